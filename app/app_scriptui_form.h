// The script panel's form: the three buttons, the script's name, status and
// auto-run switch in "Script Details", its description, and the scroll area
// that the parameter editors go into. Built by setupUi, texted by
// retranslateUi, as a designer form is.
#pragma once

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace orvo
{
// Holds the panel's widgets and builds none until setupUi runs, so every member is uninitialised
// before that call. Each widget is created with the form or the group box as its parent (the
// contents widget through the scroll area), so Qt's parent chain deletes them and this record owns
// nothing and has no destructor.
class Ui_ScriptControls
{
public:
    QVBoxLayout* verticalLayout;
    QGridLayout* gridLayout;
    QPushButton* buttonStopScript;
    QPushButton* buttonLoadScript;
    QPushButton* buttonRunScript;
    QGroupBox* groupBox;
    QVBoxLayout* verticalLayout_2;
    QGridLayout* gridLayout_2;
    QLabel* label;
    QLabel* labelName;
    QLabel* label_3;
    QLabel* labelStatus;
    QCheckBox* checkboxAutoRun;
    QLabel* labelDescription;
    QScrollArea* scrollArea;
    QWidget* scrollAreaContents;

    // Nests three rows in the form's vertical layout (the button grid, the details group, the
    // scroll area) and ends with retranslateUi, which must come after every widget exists because
    // it writes to each one.
    void setupUi(QWidget* form)
    {
        // A name the caller has already given the form is kept; "ScriptControls" is set only when
        // the form has none.
        if (form->objectName().isEmpty())
            form->setObjectName(QStringLiteral("ScriptControls"));
        form->resize(486, 527);
        form->setFocusPolicy(Qt::ClickFocus);
        verticalLayout = new QVBoxLayout(form);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setContentsMargins(6, 6, 6, 6);

        gridLayout = new QGridLayout();
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        buttonStopScript = new QPushButton(form);
        buttonStopScript->setObjectName(QStringLiteral("buttonStopScript"));
        gridLayout->addWidget(buttonStopScript, 0, 0);
        buttonLoadScript = new QPushButton(form);
        buttonLoadScript->setObjectName(QStringLiteral("buttonLoadScript"));
        gridLayout->addWidget(buttonLoadScript, 0, 1);
        buttonRunScript = new QPushButton(form);
        buttonRunScript->setObjectName(QStringLiteral("buttonRunScript"));
        // Run goes in column 3 and nothing fills column 2, so the row reads Stop, Load, Run from
        // left to right.
        gridLayout->addWidget(buttonRunScript, 0, 3);
        verticalLayout->addLayout(gridLayout);

        groupBox = new QGroupBox(form);
        groupBox->setObjectName(QStringLiteral("groupBox"));
        verticalLayout_2 = new QVBoxLayout(groupBox);
        verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
        gridLayout_2 = new QGridLayout();
        gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
        label = new QLabel(groupBox);
        label->setObjectName(QStringLiteral("label"));
        // Both captions in column 0 are right-aligned, so each one ends next to its value in
        // column 1.
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        gridLayout_2->addWidget(label, 0, 0);
        labelName = new QLabel(groupBox);
        labelName->setObjectName(QStringLiteral("labelName"));
        gridLayout_2->addWidget(labelName, 0, 1);
        label_3 = new QLabel(groupBox);
        label_3->setObjectName(QStringLiteral("label_3"));
        label_3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        gridLayout_2->addWidget(label_3, 1, 0);
        labelStatus = new QLabel(groupBox);
        labelStatus->setObjectName(QStringLiteral("labelStatus"));
        // Copies the label's current font before setting bold, so the family and size it inherits
        // stay the same.
        QFont bold = labelStatus->font();
        bold.setBold(true);
        labelStatus->setFont(bold);
        gridLayout_2->addWidget(labelStatus, 1, 1);
        checkboxAutoRun = new QCheckBox(groupBox);
        checkboxAutoRun->setObjectName(QStringLiteral("checkboxAutoRun"));
        gridLayout_2->addWidget(checkboxAutoRun, 2, 1);
        verticalLayout_2->addLayout(gridLayout_2);
        labelDescription = new QLabel(groupBox);
        labelDescription->setObjectName(QStringLiteral("labelDescription"));
        QFont italic = labelDescription->font();
        italic.setItalic(true);
        labelDescription->setFont(italic);
        // Word wrap lets a long description grow downward instead of widening the dock. The text
        // stays empty until it is set.
        labelDescription->setWordWrap(true);
        verticalLayout_2->addWidget(labelDescription);
        verticalLayout->addWidget(groupBox);

        scrollArea = new QScrollArea(form);
        scrollArea->setObjectName(QStringLiteral("scrollArea"));
        scrollArea->setFrameShape(QFrame::NoFrame);
        // With the bar always shown, the width left for the editors is the same whether or not
        // they overflow.
        scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // The contents widget is resized to the viewport, so the parameter editors stretch with
        // the panel's width.
        scrollArea->setWidgetResizable(true);
        // Created without a parent. setWidget reparents it into the scroll area, which then owns
        // and deletes it.
        scrollAreaContents = new QWidget();
        scrollAreaContents->setObjectName(QStringLiteral("scrollAreaContents"));
        scrollArea->setWidget(scrollAreaContents);
        verticalLayout->addWidget(scrollArea);

        retranslateUi(form);
    }

    // Every text goes through translate under the context "ScriptControls". Calling this again
    // after a script is loaded puts back "No script loaded" and "Unknown" and clears the
    // description, so those labels must then be filled in again.
    void retranslateUi(QWidget* form)
    {
        form->setWindowTitle(QCoreApplication::translate("ScriptControls", "Form"));
        buttonStopScript->setText(QCoreApplication::translate("ScriptControls", "Stop Script"));
        buttonLoadScript->setText(QCoreApplication::translate("ScriptControls", "Load Script"));
        buttonRunScript->setText(QCoreApplication::translate("ScriptControls", "Run Script"));
        groupBox->setTitle(QCoreApplication::translate("ScriptControls", "Script Details"));
        label->setText(QCoreApplication::translate("ScriptControls", "Name:"));
        labelName->setText(QCoreApplication::translate("ScriptControls", "No script loaded"));
        label_3->setText(QCoreApplication::translate("ScriptControls", "Status:"));
        labelStatus->setText(QCoreApplication::translate("ScriptControls", "Unknown"));
        checkboxAutoRun->setToolTip(QCoreApplication::translate(
            "ScriptControls", "Automatically run the current script when a new photo is taken"));
        checkboxAutoRun->setText(QCoreApplication::translate("ScriptControls", "Auto Run"));
        labelDescription->setText(QString());
    }
};
} // namespace orvo
