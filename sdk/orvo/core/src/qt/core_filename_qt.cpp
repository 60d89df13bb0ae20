// QString bridges of the path records and the Qt-located pictures folder.
#include "orvo/core/core_filename_qt.h"
#include "orvo/core/core_folders.h"
#include "orvo/core/core_string_qt.h"

#include <QStandardPaths>
#include <QString>

#include <cstdlib>

namespace orvo
{
bool filename_set(filename_t& filename, const QString& path)
{
    stringbuffer_t text;
    stringbuffer_initialise(text);
    bool ok = stringbuffer_set(text, path);
    ok = ok && filename_set(filename, static_cast<const string_t&>(text));
    if (!ok)
        filename_clear(filename);
    stringbuffer_release(text);
    return ok;
}

bool dirname_set(dirname_t& dirname, const QString& path)
{
    stringbuffer_t text;
    stringbuffer_initialise(text);
    bool ok = stringbuffer_set(text, path);
    ok = ok && dirname_set(dirname, static_cast<const string_t&>(text));
    if (!ok)
        dirname_clear(dirname);
    stringbuffer_release(text);
    return ok;
}

bool dir_get_pictures_qt(dirname_t& dirname, stringbuffer_t* note)
{
    const char* home = std::getenv("HOME");
    const QString location = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (home && home[0] == '/' && location.startsWith(QLatin1Char('/')) && dirname_set(dirname, location) &&
        dirname.path.length > 0)
    {
        if (note)
            stringbuffer_clear(*note);
        return true;
    }
    const bool found = dir_get_pictures(dirname, note);
    if (note && !location.isEmpty() && !location.startsWith(QLatin1Char('/')))
    {
        const QByteArray text = location.toUtf8();
        stringbuffer_appendf(*note, "%sthe user's pictures folder is not a full path and is not used (%s)",
                             note->length ? "; " : "", text.constData());
    }
    return found;
}
} // namespace orvo
