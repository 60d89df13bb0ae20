// The extra display window: its form, its display widget and full screen.
#include "app/display/display_dialog.h"

#include "app/app_logic.h"
#include "app/app_lumivane.h"
#include "app/display/display_widget.h"
#include "ui_display_dialog.h"

namespace orvo
{
DisplayDialog::DisplayDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
      m_ui(new Ui_DisplayDialog), m_display(nullptr)
{
    m_ui->setupUi(this);
    Application* application = Application::instance();
    const string_t product = application ? static_cast<const string_t&>(application->options.product_name) : empty_str;
    setWindowTitle(QString::fromUtf8(product.str, static_cast<int>(product.length)) + QStringLiteral(" Display"));
    setModal(false);
    // Opened and closed many times a day: a closed window goes with its
    // display, its view and context, its Actions and its observers.
    setAttribute(Qt::WA_DeleteOnClose);
    m_ui->vboxLayout->setSpacing(0);
    m_ui->vboxLayout->setContentsMargins(0, 0, 0, 0);
    m_display = new DisplayWidget(this);
    m_ui->vboxLayout->addWidget(m_display);
    addAction(m_ui->actionFullScreen);
    addAction(m_ui->actionExitFullScreen);
    connect(m_ui->actionFullScreen, &QAction::triggered, this, &DisplayDialog::enableFullScreen);
    connect(m_ui->actionExitFullScreen, &QAction::triggered, this, &DisplayDialog::exitFullScreen);
}

DisplayDialog::~DisplayDialog()
{
    // The display widget goes first, while the dialog is whole: it writes
    // its settings back into the application's options.
    delete m_display;
    m_display = nullptr;
    delete m_ui;
}

void DisplayDialog::enableFullScreen(bool on)
{
    if (on)
    {
        showFullScreen();
        m_ui->actionFullScreen->setText(tr("Exit Full Screen"));
        Lumivane* application = Lumivane::instance();
        if (application && application->logic)
            application->logic->receiveMessage("Press ESC to exit full screen");
        return;
    }
    showNormal();
    m_ui->actionFullScreen->setText(tr("Full Screen"));
}

void DisplayDialog::exitFullScreen()
{
    m_ui->actionFullScreen->setChecked(false);
    enableFullScreen(false);
}
} // namespace orvo
