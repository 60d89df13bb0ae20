// orvo::MainWidget, the main window's central widget: a tab widget with the
// five pages Display, Photos, Cameras, Network and OIS in that fixed order
// (form Ui_MainWidget, src/mainwindow_tabs.ui), the status strip in the
// corner of its tab bar, and the way photo-view requests reach the display.
// Each page's content is made once by the page's own small function in the
// source; the widget keeps the display to forward photos to it. Interface
// thread only.
#pragma once

#include <QWidget>

class QIcon;
class QTabWidget;
class Ui_MainWidget;

namespace orvo
{
struct gridphoto_t;
class StatusBarWidget;

class MainWidget : public QWidget
{
    Q_OBJECT

public:
    explicit MainWidget(QWidget* parent);
    ~MainWidget() override;

    // Gives the page its content once (a page with a layout keeps what it
    // has) and makes sure the tab widget holds it, appended with the icon
    // and the title when it does not.
    void enableTab(QWidget* page, const QIcon* icon, const char* title);

    QTabWidget* tabs() const;
    Ui_MainWidget* form() const { return m_ui; }
    // The display the Display page shows, or null while there is none.
    QWidget* display() const { return m_display; }
    StatusBarWidget* status() const { return m_status; }

public slots:
    // An image photo switches to the Display page and is shown there; a
    // null photo, or one that is not an image, changes nothing.
    void handleViewPhoto(gridphoto_t* photo);

private:
    Ui_MainWidget* m_ui;
    QWidget* m_display;
    StatusBarWidget* m_status;
};
} // namespace orvo
