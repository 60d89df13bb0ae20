// The forms of the small dialogs, written as a form compiler would write
// them: setupUi builds the widget tree on the dialog (children die with it),
// retranslateUi sets every text through QCoreApplication::translate with the
// form's class name as context.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvo
{
// The delete-all and format dialogs share one tree; confirm is "Delete All"
// or "Format".
struct Ui_ConfirmDialog
{
    QVBoxLayout* verticalLayout_2;
    QGridLayout* gridLayout;
    QLabel* label_3;
    QLabel* label_2;
    QLabel* label;
    QCheckBox* checkConfirmation;
    QHBoxLayout* horizontalLayout_2;
    QPushButton* buttonCancel;
    QPushButton* confirm;

    void setupUi(QDialog* dialog, const char* confirm_name);
    void retranslateUi(QDialog* dialog, const char* context, const char* headline, const char* enable,
                       const char* confirm_text);
};

struct Ui_DeleteAllDialog : Ui_ConfirmDialog
{
    QPushButton*& buttonDeleteAll = confirm;
    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

struct Ui_FormatDialog : Ui_ConfirmDialog
{
    QPushButton*& buttonFormat = confirm;
    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

struct Ui_WarningDialog
{
    QVBoxLayout* verticalLayout_2;
    QGridLayout* gridLayout;
    QLabel* label_2;
    QLabel* label_3;
    QLabel* label;
    QCheckBox* check_DisablePopup;
    QHBoxLayout* horizontalLayout_2;
    QPushButton* button_Close;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

struct Ui_ErrorDialog
{
    QVBoxLayout* verticalLayout;
    QLabel* labelTitle;
    QLabel* label_2;
    QLabel* label_3;
    QLabel* label_4;
    QPlainTextEdit* text;
    QHBoxLayout* horizontalLayout;
    QPushButton* buttonBrowse;
    QPushButton* buttonClose;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

struct Ui_AboutDialog
{
    QVBoxLayout* verticalLayout_2;
    QLabel* labelLogo;
    QGridLayout* gridLayout;
    QLabel* label_3;
    QLabel* label_Version;
    QLabel* label_2;
    QHBoxLayout* horizontalLayout;
    QLabel* label_5;
    QPushButton* buttonOK;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};
} // namespace orvo
