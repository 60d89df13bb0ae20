// The script panel, the content of the main window's script dock: it loads a
// Tcl script, shows its name, description and state, offers Load, Run and
// Stop and the auto-run switch, and builds one editor per parameter that the
// script's header declares (app_scriptheader.h reads the header; this file
// only builds and reads widgets). A run reads the editors through the
// ScriptParameters interface as names and value texts; the controller sets
// them as Tcl variables, so nothing here quotes or builds script text.
// Interface thread only.
#pragma once

#include "app/app_scriptheader.h"
#include "app/app_scriptui_parameters.h"
#include "orvo/core/core_filename.h"
#include "orvo/grid/grid_tcl.h"

#include <QGroupBox>
#include <QVBoxLayout>
#include <QVector>
#include <QWidget>

namespace orvo
{
struct appoptions_t;
class Ui_ScriptControls;

// One parameter: a group box titled by the parameter, holding its editor
// and, when the header says so, a description and a tick box that decides
// whether the parameter is passed.
class ScriptParameterWidget : public QGroupBox
{
    Q_OBJECT

public:
    ScriptParameterWidget(const QString& name, QWidget* parent);

    // False only when the box has a tick and it is off.
    bool isValid() const;
    QString parameterName() const;
    // The editor's value as text: the line's text; a decimal spin box's
    // value with the box's own decimals (never an exponent); an integer; "1"
    // or "0" for a check box; the chosen entry's text; seconds since
    // midnight for a time; seconds since 1970 (negative before) for a date.
    QString parameterValue() const;
    i32 parameterType() const { return m_type; }
    i32 editorKind() const { return m_editorKind; }
    QWidget* editor() const { return m_editor; }

    // A TclParameter line: a line edit holding the value.
    void setTCLParameter(const QString& title, const QString& value);
    // A "ui" element of the header.
    void parseJSONObject(const json_object_t* element);
    // Builds the editor a parameter record describes.
    void build(const scriptparameter_t& parameter);

    QWidget* createText(const scriptparameter_t& parameter);
    QWidget* createSpinbox(const scriptparameter_t& parameter);
    QWidget* createSlider(const scriptparameter_t& parameter);
    QWidget* createDial(const scriptparameter_t& parameter);
    QWidget* createCheckbox(const scriptparameter_t& parameter);
    QWidget* createList(const scriptparameter_t& parameter);
    QWidget* createTime(const scriptparameter_t& parameter);
    QWidget* createDatetime(const scriptparameter_t& parameter);

private:
    QWidget* createRanged(const scriptparameter_t& parameter, bool dial);

    QString m_name;
    i32 m_type;       // scriptparameter_type_t
    i32 m_editorKind; // scriptparameter_editor_t
    QWidget* m_editor; // owned by the group box; for a slider or dial the control itself
    QVBoxLayout* m_layout;
};

// The parameter area: parses a script's header and holds its editors.
class ScriptUIWidget : public QWidget, public ScriptParameters
{
    Q_OBJECT

public:
    explicit ScriptUIWidget(QWidget* parent = nullptr);

    QString name() const { return m_header.name; }
    QString description() const { return m_header.description; }
    bool autorun() const { return m_header.autorun; }
    const QVector<ScriptParameterWidget*>& parameters() const { return m_parameters; }
    QVector<script_parameter_t> scriptParameters() const override;

    void parseJSONData(const filename_t& file);
    void parseTCLParameters(const filename_t& file);
    // Null for an empty name, a name that is not a Tcl variable, or one
    // already defined (with a warning).
    ScriptParameterWidget* addParameter(const QString& name);
    void parseJSONObject(const json_object_t* element);

public Q_SLOTS:
    virtual void parseScript(const filename_t& file);

private:
    // Editors for the parameters of the header from position first on.
    void addParameters(int first);

    scriptheader_t m_header;
    QVector<ScriptParameterWidget*> m_parameters;
    QVBoxLayout* m_layout;
};

// The panel. The controller is the object with the signals scriptLoaded()
// and scriptStatusChanged(tcl_status_t) and the slots handleEnableAutoRun(bool),
// runScript(), stopScript() and loadScript(filename_t); null leaves the
// panel unconnected. The options record (scriptFile, photoPath,
// autoLoadScript) is the application's unless one is given.
class ScriptControls : public QWidget
{
    Q_OBJECT

public:
    ScriptControls(QObject* controller, QWidget* parent = nullptr, appoptions_t* options = nullptr);
    ~ScriptControls() override;

    ScriptUIWidget* scriptUI() const { return m_scriptUI; }
    Ui_ScriptControls* form() const { return m_form; }
    // What autorunScript does with the script named on the command line.
    void runFromCommandLine(const QString& file);

public Q_SLOTS:
    void populate();
    void updateStatus(tcl_status_t status);
    void autorunScript();
    void promptForScript();

private:
    appoptions_t* options() const;
    void loadScript(const QString& file);

    Ui_ScriptControls* m_form;
    ScriptUIWidget* m_scriptUI;
    QObject* m_controller;
    appoptions_t* m_options;
};
} // namespace orvo
