// Reading a script's header lines into parameter records. The text comes
// straight from a file the user picked: any byte sequence must give a
// header (possibly empty) and never more than the lines declare.
#include "app/app_scriptheader.h"

#include "app/app_scriptui_parameters.h"
#include "orvo/core/core_log.h"

#include <QPair>
#include <QRegularExpression>
#include <QVector>


namespace orvo
{
namespace
{
// The *_from_str functions return a name's index as its value, so each array's order must follow
// the order of the type and editor values. The counts passed to index_of (6 and 8) must equal the
// array sizes.
const char* const type_names[] = {"string", "integer", "decimal", "boolean", "time", "datetime"};
const char* const editor_names[] = {"text", "spinbox", "slider", "dial", "checkbox", "list", "time", "datetime"};

string_t key(const char* name)
{
    return string_make(name);
}

// Builds the text from the pointer and byte length, so it needs no terminating zero; bytes that
// are not UTF-8 become replacement characters.
QString text_of(const string_t& text)
{
    return QString::fromUtf8(text.str, static_cast<int>(text.length));
}

// A member that is a non-empty string.
std::optional<QString> member_text(const json_object_t* object, const char* name)
{
    // A missing, non-string or empty member gives nullopt, so in each of these cases the caller
    // keeps the field's default.
    const json_value_t* value = json_get_member(object, key(name));
    if (!value || value->type != JSON_TYPE_STRING || value->string.length == 0)
        return std::nullopt;
    return text_of(value->string);
}

// Only a JSON number counts: a string such as "5" gives nullopt, and the editor keeps its own
// default for that field.
std::optional<double> member_number(const json_object_t* object, const char* name)
{
    const json_value_t* value = json_get_member(object, key(name));
    if (!value || value->type != JSON_TYPE_NUMBER)
        return std::nullopt;
    return json_number_to_double(value);
}

// The lines of the text, without their line ends ("\n", "\r\n" or "\r"),
// as a text editor and QTextStream::readLine see them. Invalid UTF-8 reads
// as replacement characters.
QStringList lines_of(const QByteArray& text)
{
    // The "\r\n" alternative comes first so a Windows line end is one break: "a\r\nb" gives ["a",
    // "b"], not ["a", "", "b"]. The pattern is static, so it is compiled once.
    static const QRegularExpression line_end(QStringLiteral("\r\n|\n|\r"));
    return QString::fromUtf8(text).split(line_end);
}

// A linear, exact, case-sensitive search; it returns -1 when nothing matches, and the callers turn
// that into their NONE value.
int index_of(const char* const* names, int count, const QString& text)
{
    for (int i = 0; i < count; ++i)
        if (text == QLatin1String(names[i]))
            return i;
    return -1;
}

// Seeds the duplicate check with the names already in the header, so a later pass refuses any name
// an earlier pass declared.
QStringList names_of(const scriptheader_t& header)
{
    QStringList names;
    for (const scriptparameter_t& parameter : header.parameters)
        names << parameter.name;
    return names;
}
} // namespace

i32 scriptparameter_type_from_str(const QString& text)
{
    // Example: "decimal" is at index 2, so the result is 2; "Decimal" matches nothing and gives
    // SCRIPTPARAMETER_TYPE_NONE.
    const int i = index_of(type_names, 6, text);
    return i < 0 ? SCRIPTPARAMETER_TYPE_NONE : i;
}

i32 scriptparameter_editor_from_str(const QString& text)
{
    const int i = index_of(editor_names, 8, text);
    return i < 0 ? SCRIPTPARAMETER_EDITOR_NONE : i;
}

// Keeps the declared editor only where the type can use it, else falls back to a default.
// Examples: integer with "dial" keeps the dial; decimal with "slider" becomes a spinbox; boolean
// gets a checkbox whatever was declared; string with "spinbox" becomes a text field.
i32 scriptparameter_choose_editor(i32 type, i32 editor)
{
    switch (type)
    {
    case SCRIPTPARAMETER_TYPE_INTEGER:
        // Accepts every editor value from TEXT up to but not including NONE, so this relies on
        // NONE following all real editors in the enumeration.
        return editor >= SCRIPTPARAMETER_EDITOR_TEXT && editor < SCRIPTPARAMETER_EDITOR_NONE
                   ? editor
                   : SCRIPTPARAMETER_EDITOR_SPINBOX;
    case SCRIPTPARAMETER_TYPE_DECIMAL:
        return editor == SCRIPTPARAMETER_EDITOR_TEXT || editor == SCRIPTPARAMETER_EDITOR_SPINBOX ||
                       editor == SCRIPTPARAMETER_EDITOR_LIST
                   ? editor
                   : SCRIPTPARAMETER_EDITOR_SPINBOX;
    case SCRIPTPARAMETER_TYPE_BOOLEAN: return SCRIPTPARAMETER_EDITOR_CHECKBOX;
    case SCRIPTPARAMETER_TYPE_TIME: return SCRIPTPARAMETER_EDITOR_TIME;
    case SCRIPTPARAMETER_TYPE_DATETIME: return SCRIPTPARAMETER_EDITOR_DATETIME;
    // String, NONE and any other type value get a list only when one was asked for, otherwise a
    // text field.
    default:
        return editor == SCRIPTPARAMETER_EDITOR_LIST ? SCRIPTPARAMETER_EDITOR_LIST : SCRIPTPARAMETER_EDITOR_TEXT;
    }
}

bool scriptheader_accepts(const QStringList& names, const QString& name)
{
    // An empty name is refused with no log line; an element without a "name" member arrives here
    // as an empty name.
    if (name.isEmpty())
        return false;
    const QByteArray utf8 = name.toUtf8();
    // The value is set as this variable on the script thread; a name that
    // is not a plain variable could name an array element, another
    // namespace, or nothing the script can read.
    if (!script_variable_name_is_valid(name))
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_APP, "Script parameter name is not a Tcl variable name: %s",
                   utf8.constData());
        return false;
    }
    // Names are compared exactly, so "Size" and "size" are two separate parameters.
    if (names.contains(name))
    {
        log_writef(LOGLEVEL_WARNING, LOGMODULE_APP, "Script parameter already defined: %s", utf8.constData());
        return false;
    }
    return true;
}

void scriptparameter_initialise(scriptparameter_t& parameter, const QString& name)
{
    // Resets every field first, so a reused record keeps nothing from its last use; the label
    // falls back to the name until the header gives one.
    parameter = scriptparameter_t{};
    parameter.name = name;
    parameter.label = name;
    parameter.type = SCRIPTPARAMETER_TYPE_NONE;
    parameter.editor = SCRIPTPARAMETER_EDITOR_NONE;
}

// Fills an initialised record from one JSON element; a member that is absent or of the wrong JSON
// type leaves its field as initialise set it.
void scriptparameter_read(scriptparameter_t& parameter, const json_object_t* element)
{
    if (std::optional<QString> label = member_text(element, "label"))
        parameter.label = *label;
    if (std::optional<QString> type = member_text(element, "type"))
        parameter.type = scriptparameter_type_from_str(*type);
    // A missing type and an unknown type both end as a string.
    if (parameter.type == SCRIPTPARAMETER_TYPE_NONE)
        parameter.type = SCRIPTPARAMETER_TYPE_STRING;
    if (std::optional<QString> editor = member_text(element, "ui"))
        parameter.editor = scriptparameter_editor_from_str(*editor);
    // Runs even when "ui" is absent, so every parameter ends with an editor that its type can use.
    parameter.editor = scriptparameter_choose_editor(parameter.type, parameter.editor);
    parameter.description = member_text(element, "description").value_or(QString());

    const json_value_t* enable = json_get_member(element, key("enable"));
    // Any "enable" member, even false or a string, makes the group checkable; only a JSON true
    // starts it checked.
    parameter.checkable = enable != nullptr;
    parameter.checked = enable && enable->type == JSON_TYPE_TRUE;

    // The one "value" member fills whichever field its JSON type fits: a string sets value_text, a
    // number value_number, and true sets value_true. Each editor later reads only the field it
    // uses.
    const json_value_t* value = json_get_member(element, key("value"));
    if (value && value->type == JSON_TYPE_STRING)
        parameter.value_text = text_of(value->string);
    if (value && value->type == JSON_TYPE_NUMBER)
        parameter.value_number = json_number_to_double(value);
    parameter.value_true = value && value->type == JSON_TYPE_TRUE;

    parameter.min = member_number(element, "min");
    parameter.max = member_number(element, "max");
    parameter.step = member_number(element, "step");
    parameter.decimals = member_number(element, "decimals");
    parameter.prefix = member_text(element, "prefix").value_or(QString());
    parameter.suffix = member_text(element, "suffix").value_or(QString());

    // Items that are not strings, or are empty, are skipped, so the list holds only texts a script
    // can be given.
    const json_array_t* items = json_get_member_array(element, key("items"));
    for (const json_value_t* item = json_get_next_member(items, nullptr); item;
         item = json_get_next_member(items, item))
    {
        if (item->type == JSON_TYPE_STRING && item->string.length > 0)
            parameter.items << text_of(item->string);
    }
}

// A TclParameter line always gives a string shown in a text field; an empty title leaves the label
// at the name.
void scriptparameter_read_line(scriptparameter_t& parameter, const QString& title, const QString& value)
{
    if (!title.isEmpty())
        parameter.label = title;
    parameter.type = SCRIPTPARAMETER_TYPE_STRING;
    parameter.editor = SCRIPTPARAMETER_EDITOR_TEXT;
    parameter.value_text = value;
}

void scriptheader_clear(scriptheader_t& header)
{
    header.name.clear();
    header.description.clear();
    header.autorun = false;
    header.parameters.clear();
}

void scriptheader_parse_json(scriptheader_t& header, const QByteArray& text)
{
    // Matches lines that begin, after optional white space, with "#:"; all that follows the marker
    // is JSON, so one JSON text may span many such lines.
    static const QRegularExpression json_line(QStringLiteral("^[\\s]*#:(.*)"));
    QString document;
    // Where each line of the document stands in the script: its line number
    // and the column its JSON begins at, so that an error is placed there.
    QVector<QPair<int, int>> origins;
    const QStringList lines = lines_of(text);
    for (int i = 0; i < lines.size(); ++i)
    {
        const QRegularExpressionMatch match = json_line.match(lines[i]);
        if (match.hasMatch())
        {
            // Each kept line ends with a newline so the reader's line numbers count document
            // lines, which is what lets origins be indexed by them below.
            document += match.captured(1) + QLatin1Char('\n');
            origins.append(qMakePair(i + 1, match.capturedStart(1)));
        }
    }
    // A script with no "#:" lines leaves the header as the caller had it and logs nothing.
    if (document.isEmpty())
        return;
    const QByteArray utf8 = document.toUtf8();
    log_writef(LOGLEVEL_VERBOSE, LOGMODULE_APP, "JSON UI data: %s", utf8.constData());

    json_reader_t reader;
    json_initialise(reader);
    if (!json_load(reader, string_make(utf8.constData(), static_cast<u64>(utf8.size()))))
    {
        const int index = static_cast<int>(reader.error_line) - 1;
        if (index >= 0 && index < origins.size())
        {
            reader.error_line = static_cast<u32>(origins[index].first);
            reader.error_column += static_cast<u32>(origins[index].second);
        }
        char where[JSON_ERROR_TEXT_SIZE];
        log_writef(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to load script UI: its \"#:\" lines are not JSON, script %s",
                   json_error_text(reader, where));
        json_release(reader);
        return;
    }
    const json_value_t* root = json_get_root(reader);
    const json_array_t* elements = nullptr;
    // An object carries the script's name, description, autorun flag and its "ui" array; a bare
    // array is the list of parameters itself; any other root gives no parameters.
    if (root && root->type == JSON_TYPE_OBJECT)
    {
        header.name = text_of(json_get_member_string(root, key("name")));
        header.description = text_of(json_get_member_string(root, key("description")));
        header.autorun = json_get_member_bool(root, key("autorun"));
        elements = json_get_member_array(root, key("ui"));
    }
    else if (root && root->type == JSON_TYPE_ARRAY)
        elements = root;

    QStringList names = names_of(header);
    for (const json_value_t* element = json_get_next_member(elements, nullptr); element;
         element = json_get_next_member(elements, element))
    {
        // Elements that are not objects are skipped with no log line.
        if (element->type != JSON_TYPE_OBJECT)
            continue;
        const QString name = member_text(element, "name").value_or(QString());
        if (!scriptheader_accepts(names, name))
            continue;
        scriptparameter_t parameter;
        scriptparameter_initialise(parameter, name);
        scriptparameter_read(parameter, element);
        header.parameters.append(parameter);
        // Each accepted name joins the list at once, so a second element with the same name in
        // this document is refused.
        names << name;
    }
    // Released only after the loop, since the records' texts are built from the reader's values
    // while it is still alive.
    json_release(reader);
}

void scriptheader_parse_lines(scriptheader_t& header, const QByteArray& text)
{
    // After "#" and "TclParameter", captures a name and a value that are single non-space tokens
    // and a title that is the rest of the line. Example: "# TclParameter size 10 Frame size" gives
    // name "size", value "10", label "Frame size"; a value cannot hold a space.
    static const QRegularExpression parameter_line(
        QStringLiteral("^[\\s]*#[\\s]*TclParameter[\\s]+([\\S]+)[\\s]+([\\S]+)[\\s]+(\\S.*)"));
    QStringList names = names_of(header);
    for (const QString& line : lines_of(text))
    {
        const QRegularExpressionMatch match = parameter_line.match(line);
        if (!match.hasMatch())
            continue;
        // Every matching line is logged, including one whose name is refused next.
        log_writef(LOGLEVEL_VERBOSE, LOGMODULE_APP, "TCL parameter data: %s", line.toUtf8().constData());
        const QString name = match.captured(1);
        if (!scriptheader_accepts(names, name))
            continue;
        scriptparameter_t parameter;
        scriptparameter_initialise(parameter, name);
        // Capture 3 is the title and capture 2 the value, the reverse of their order on the line.
        scriptparameter_read_line(parameter, match.captured(3), match.captured(2));
        header.parameters.append(parameter);
        names << name;
    }
}

void scriptheader_parse(scriptheader_t& header, const QByteArray& text)
{
    // Clears first, so a new script keeps nothing of the last. JSON runs before the TclParameter
    // lines, so a name declared in both keeps its JSON form and the line is refused as a
    // duplicate.
    scriptheader_clear(header);
    scriptheader_parse_json(header, text);
    scriptheader_parse_lines(header, text);
}
} // namespace orvo
