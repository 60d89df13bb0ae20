// What the main window's central widget is to the command objects, for the
// test programs that run without the interface's window (the core makes an
// empty one): the receiver of the photos they view, through a slot named as
// they name it (handleViewPhoto(gridphoto_t*)). It notes the photo's name
// and file.
#pragma once

#include <QString>
#include <QWidget>

namespace orvo
{
struct gridphoto_t;
} // namespace orvo

namespace lumivane_gui
{
// Unqualified in the slot's signature, as the command objects connect it.
using orvo::gridphoto_t;

class PhotoViewer : public QWidget
{
    Q_OBJECT

public:
    // "<computed name>\n<local file>" of the last photo viewed; empty after null.
    QString photoText() const { return m_text; }

public slots:
    void handleViewPhoto(gridphoto_t* photo);

private:
    QString m_text;
};

// The running program's window's viewer, made its central widget the first
// time; null without a program or a window.
PhotoViewer* InstallPhotoViewer();
} // namespace lumivane_gui
