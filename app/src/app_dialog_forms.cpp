// The small dialogs' widget trees and texts.
#include "app/app_dialog_forms.h"

#include <QCoreApplication>
#include <QIcon>
#include <QSpacerItem>

namespace orvo
{
namespace
{
// A 20 by 40 spacer that grows vertically. Placed between the message grid and the lower rows, it
// pushes the checkbox and buttons to the bottom as the dialog grows.
QSpacerItem* vertical_spacer()
{
    return new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
}

// A 40 by 20 spacer that grows horizontally. Put before buttons it pushes them to the right edge,
// and in the error form it keeps Browse on the left apart from Close on the right.
QSpacerItem* horizontal_spacer()
{
    return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

// The warning icon label shown at the top left of the confirmation and warning forms. Every call
// names it label_3, the member it is stored in.
QLabel* exclamation(QDialog* dialog)
{
    QLabel* label = new QLabel(dialog);
    label->setObjectName(QStringLiteral("label_3"));
    label->setSizePolicy(QSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum));
    label->setPixmap(QPixmap(QStringLiteral(":/icons/24/exclamation.png")));
    return label;
}

// A label whose default font is made bold. The error form copies this font and enlarges it.
QLabel* bold_label(QDialog* dialog, const char* name)
{
    QLabel* label = new QLabel(dialog);
    label->setObjectName(QString::fromLatin1(name));
    QFont font;
    font.setBold(true);
    font.setWeight(75);
    label->setFont(font);
    return label;
}

// Looks the text up under the given form's context with no disambiguation, so each form's strings
// are translated apart from the others.
QString tr(const char* context, const char* text)
{
    return QCoreApplication::translate(context, text, nullptr);
}

// A width of zero or less leaves the button's minimum width at its default; the error and about
// forms pass 60.
QPushButton* button(QWidget* parent, const char* name, int minimum_width)
{
    QPushButton* b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    if (minimum_width > 0)
        b->setMinimumWidth(minimum_width);
    return b;
}
} // namespace

// The delete-all and format forms share this layout. A grid holds the icon and bold headline in
// row 0 and the warning line under the headline in row 1. Below it come a spacer, the arming
// checkbox, and a row with Cancel and the confirm button at the right.
void Ui_ConfirmDialog::setupUi(QDialog* dialog, const char* confirm_name)
{
    dialog->setWindowIcon(QIcon(QStringLiteral(":/icons/normal/burn--minus.png")));
    // Modal, so the rest of the application takes no input while the question is open.
    dialog->setModal(true);
    dialog->setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding));
    // Given the dialog as parent, this layout is installed on it and takes ownership of the inner
    // layouts added below.
    verticalLayout_2 = new QVBoxLayout(dialog);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    // SetMinimumSize keeps the dialog from shrinking below what the headline and buttons need.
    verticalLayout_2->setSizeConstraint(QLayout::SetMinimumSize);
    gridLayout = new QGridLayout();
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    label_3 = exclamation(dialog);
    gridLayout->addWidget(label_3, 0, 0);
    label_2 = bold_label(dialog, "label_2");
    // Word wrap lets a long headline break over lines instead of widening the dialog.
    label_2->setWordWrap(true);
    gridLayout->addWidget(label_2, 0, 1);
    label = new QLabel(dialog);
    label->setObjectName(QStringLiteral("label"));
    gridLayout->addWidget(label, 1, 1);
    verticalLayout_2->addLayout(gridLayout);
    verticalLayout_2->addItem(vertical_spacer());
    checkConfirmation = new QCheckBox(dialog);
    checkConfirmation->setObjectName(QStringLiteral("checkConfirmation"));
    verticalLayout_2->addWidget(checkConfirmation);
    horizontalLayout_2 = new QHBoxLayout();
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout_2->addItem(horizontal_spacer());
    buttonCancel = button(dialog, "buttonCancel", 0);
    horizontalLayout_2->addWidget(buttonCancel);
    // The caller's name becomes the confirm button's object name, so each form gives that button
    // its own name.
    confirm = button(dialog, confirm_name, 0);
    horizontalLayout_2->addWidget(confirm);
    verticalLayout_2->addLayout(horizontalLayout_2);
}

// Fills the shared form's texts under the given translation context. The warning line and Cancel
// are the same for both forms; the headline, checkbox and confirm texts come from the caller.
void Ui_ConfirmDialog::retranslateUi(QDialog*, const char* context, const char* headline, const char* enable,
                                     const char* confirm_text)
{
    label_3->setText(QString());
    label_2->setText(tr(context, headline));
    label->setText(tr(context, "Warning, this operation is not reversible."));
    checkConfirmation->setText(tr(context, enable));
    buttonCancel->setText(tr(context, "Cancel"));
    confirm->setText(tr(context, confirm_text));
}

void Ui_DeleteAllDialog::setupUi(QDialog* dialog)
{
    // Builds the shared layout, then fills its texts at once, so the dialog never shows empty
    // labels.
    Ui_ConfirmDialog::setupUi(dialog, "buttonDeleteAll");
    retranslateUi(dialog);
}

void Ui_DeleteAllDialog::retranslateUi(QDialog* dialog)
{
    Ui_ConfirmDialog::retranslateUi(dialog, "DeleteAllDialog", "This will delete all photos on the hard disk.",
                                    "Enable delete operation", "Delete All");
}

void Ui_FormatDialog::setupUi(QDialog* dialog)
{
    Ui_ConfirmDialog::setupUi(dialog, "buttonFormat");
    retranslateUi(dialog);
}

void Ui_FormatDialog::retranslateUi(QDialog* dialog)
{
    Ui_ConfirmDialog::retranslateUi(dialog, "FormatDialog",
                                    "This will format the memory cards in all connected cameras.",
                                    "Enable format operation", "Format");
}

// Same shape as the confirmation form but with one button: icon and bold headline, an advice line,
// the checkbox that turns the popup off, and Close on the right.
void Ui_WarningDialog::setupUi(QDialog* dialog)
{
    dialog->setWindowIcon(QIcon(QStringLiteral(":/icons/normal/burn--minus.png")));
    dialog->setModal(true);
    dialog->setSizePolicy(QSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding));
    verticalLayout_2 = new QVBoxLayout(dialog);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSizeConstraint(QLayout::SetMinimumSize);
    gridLayout = new QGridLayout();
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    label_2 = bold_label(dialog, "label_2");
    gridLayout->addWidget(label_2, 0, 1);
    label_3 = exclamation(dialog);
    gridLayout->addWidget(label_3, 0, 0);
    label = new QLabel(dialog);
    label->setObjectName(QStringLiteral("label"));
    gridLayout->addWidget(label, 1, 1);
    verticalLayout_2->addLayout(gridLayout);
    verticalLayout_2->addItem(vertical_spacer());
    check_DisablePopup = new QCheckBox(dialog);
    check_DisablePopup->setObjectName(QStringLiteral("check_DisablePopup"));
    verticalLayout_2->addWidget(check_DisablePopup);
    horizontalLayout_2 = new QHBoxLayout();
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout_2->addItem(horizontal_spacer());
    button_Close = button(dialog, "button_Close", 0);
    horizontalLayout_2->addWidget(button_Close);
    verticalLayout_2->addLayout(horizontalLayout_2);
    // Here the texts are set inside setupUi itself. The confirmation forms instead have their
    // derived setupUi call retranslateUi.
    retranslateUi(dialog);
}

void Ui_WarningDialog::retranslateUi(QDialog*)
{
    label_2->setText(tr("WarningDialog", "Connection to a camera has been lost."));
    label_3->setText(QString());
    label->setText(tr("WarningDialog", "Check USB cables and power supply to the camera."));
    check_DisablePopup->setText(tr("WarningDialog", "Do not show this warning again"));
    button_Close->setText(tr("WarningDialog", "Close"));
}

// The layout is a headline, three info lines, a read-only area for the report and log, and a row
// with Browse on the left and Close on the right.
void Ui_ErrorDialog::setupUi(QDialog* dialog)
{
    // Starting size of 800 by 300 pixels for the report and log text.
    dialog->resize(800, 300);
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    labelTitle = bold_label(dialog, "labelTitle");
    // Copies the bold font the helper set, so raising the point size to 12 keeps it bold.
    QFont font = labelTitle->font();
    font.setPointSize(12);
    labelTitle->setFont(font);
    verticalLayout->addWidget(labelTitle);
    label_2 = new QLabel(dialog);
    label_2->setObjectName(QStringLiteral("label_2"));
    // With external links on, clicking the link hands it to the system's handler instead of only
    // emitting linkActivated.
    label_2->setOpenExternalLinks(true);
    verticalLayout->addWidget(label_2);
    label_3 = new QLabel(dialog);
    label_3->setObjectName(QStringLiteral("label_3"));
    label_3->setOpenExternalLinks(true);
    verticalLayout->addWidget(label_3);
    label_4 = new QLabel(dialog);
    label_4->setObjectName(QStringLiteral("label_4"));
    verticalLayout->addWidget(label_4);
    text = new QPlainTextEdit(dialog);
    text->setObjectName(QStringLiteral("text"));
    // A fixed-pitch face at 10 points keeps the log's columns aligned.
    QFont courier(QStringLiteral("Courier"), 10);
    text->setFont(courier);
    // Keeps the text width the same whether or not the content overflows.
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The user can select and copy the report but not change it.
    text->setReadOnly(true);
    verticalLayout->addWidget(text);
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    buttonBrowse = button(dialog, "buttonBrowse", 60);
    horizontalLayout->addWidget(buttonBrowse);
    horizontalLayout->addItem(horizontal_spacer());
    buttonClose = button(dialog, "buttonClose", 60);
    buttonClose->setDefault(true);
    horizontalLayout->addWidget(buttonClose);
    verticalLayout->addLayout(horizontalLayout);
    retranslateUi(dialog);
    // Close is wired here inside the form. ErrorDialog connects Browse to its own handleBrowse().
    QObject::connect(buttonClose, &QPushButton::clicked, dialog, &QDialog::accept);
}

void Ui_ErrorDialog::retranslateUi(QDialog*)
{
    // ErrorDialog's constructor replaces this headline after setupUi returns.
    labelTitle->setText(tr("ErrorDialog", "An error has caused the application to close"));
    label_2->setText(tr("ErrorDialog", "For support with this issue, please contact support at: "
                                       "<a href=\"mailto:support@brisquel.com\">support@brisquel.com</a>"));
    label_3->setText(tr("ErrorDialog", "The latest version is available at: "
                                       "<a href=\"https://brisquel.com/lumivane\">brisquel.com/lumivane</a>"));
    label_4->setText(tr("ErrorDialog", "Please include the following information:"));
    buttonBrowse->setText(tr("ErrorDialog", "Browse Log"));
    buttonClose->setText(tr("ErrorDialog", "Close"));
}

// The layout is a logo on top, a right-aligned italic caption beside the version label, a spacer,
// a credit line, and a row with a link at the left and OK at the right.
void Ui_AboutDialog::setupUi(QDialog* dialog)
{
    dialog->resize(418, 259);
    dialog->setWindowIcon(QIcon(QStringLiteral(":/icons/normal/information-balloon.png")));
    dialog->setModal(true);
    verticalLayout_2 = new QVBoxLayout(dialog);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    labelLogo = new QLabel(dialog);
    labelLogo->setObjectName(QStringLiteral("labelLogo"));
    labelLogo->setMinimumSize(QSize(0, 0));
    // The built-in title image. AboutDialog swaps in the product logo when the options name a file
    // that exists.
    labelLogo->setPixmap(QPixmap(QStringLiteral(":/images/title.png")));
    verticalLayout_2->addWidget(labelLogo);
    gridLayout = new QGridLayout();
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    // Margins of 20 pixels left and right and 10 above and below set the version row in from the
    // edges.
    gridLayout->setContentsMargins(20, 10, 20, 10);
    label_3 = new QLabel(dialog);
    label_3->setObjectName(QStringLiteral("label_3"));
    QFont italic;
    italic.setItalic(true);
    label_3->setFont(italic);
    label_3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    gridLayout->addWidget(label_3, 0, 0);
    label_Version = new QLabel(dialog);
    label_Version->setObjectName(QStringLiteral("label_Version"));
    label_Version->setSizePolicy(QSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred));
    gridLayout->addWidget(label_Version, 0, 1);
    verticalLayout_2->addLayout(gridLayout);
    verticalLayout_2->addItem(vertical_spacer());
    label_2 = new QLabel(dialog);
    label_2->setObjectName(QStringLiteral("label_2"));
    verticalLayout_2->addWidget(label_2);
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    label_5 = new QLabel(dialog);
    label_5->setObjectName(QStringLiteral("label_5"));
    label_5->setCursor(QCursor(Qt::ArrowCursor));
    label_5->setOpenExternalLinks(true);
    horizontalLayout->addWidget(label_5);
    horizontalLayout->addItem(horizontal_spacer());
    buttonOK = button(dialog, "buttonOK", 60);
    // As the default button, OK is pressed by Return and accepts the dialog.
    buttonOK->setDefault(true);
    horizontalLayout->addWidget(buttonOK);
    verticalLayout_2->addLayout(horizontalLayout);
    retranslateUi(dialog);
    QObject::connect(buttonOK, &QPushButton::clicked, dialog, &QDialog::accept);
}

void Ui_AboutDialog::retranslateUi(QDialog*)
{
    label_3->setText(tr("AboutDialog", "Version:"));
    // A placeholder that AboutDialog's constructor overwrites with the version from app_version().
    label_Version->setText(tr("AboutDialog", "1.0.0"));
    label_2->setText(tr("AboutDialog", "Icons and artwork drawn for Lumivane by its developers."));
    label_5->setText(tr("AboutDialog", "<a href=\"https://brisquel.com/lumivane\" style=\"text-decoration:none\">"
                                       "brisquel.com/lumivane</a>"));
}
} // namespace orvo
