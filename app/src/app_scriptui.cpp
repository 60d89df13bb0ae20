// The script panel's widgets: one editor per declared parameter, built from
// the header's records, and the panel that loads, shows and runs a script
// through the controller.
#include "app/app_scriptui.h"

#include "app/app_application.h"
#include "app/app_arguments.h"
#include "app/app_lumivane.h"
#include "app/app_options.h"
#include "app/app_outsidetext.h"
#include "app/app_scriptui_form.h"
#include "orvo/core/core_file.h"
#include "orvo/core/core_log.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDial>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QTimeEdit>

#include <cmath>
#include <climits>

namespace orvo
{
namespace
{
// A header number as an int: truncated toward zero, held to the int range.
int int_of(double value)
{
    // The tests are negated comparisons so a NaN fails the first one and gives INT_MIN. Examples:
    // 2.9 gives 2, -2.9 gives -2, 1e12 gives INT_MAX.
    if (!(value > static_cast<double>(INT_MIN)))
        return INT_MIN;
    if (!(value < static_cast<double>(INT_MAX)))
        return INT_MAX;
    return static_cast<int>(std::trunc(value));
}

QByteArray read_script(const filename_t& file)
{
    // A file that cannot be opened gives an empty array, which the header parser reads as a script
    // with no parameters.
    QFile script(QString::fromUtf8(file.path.str, static_cast<int>(file.path.length)));
    if (!script.open(QIODevice::ReadOnly))
        return QByteArray();
    return script.readAll();
}

// Connects by signature, so the panel needs nothing of the controller's
// class; a signature the controller lacks is logged.
void connect_by_name(const QObject* sender, const char* signal, const QObject* receiver, const char* method)
{
    // With no controller the panel stays unconnected, and no log line is written.
    if (!sender || !receiver)
        return;
    // signal + 1 and method + 1 skip the code character that Qt's SIGNAL and SLOT macros put
    // before the signature, so the log shows the signature alone.
    if (!QObject::connect(sender, signal, receiver, method))
        log_writef(LOGLEVEL_ERROR, LOGMODULE_APP, "Script panel: failed to connect %s to %s", signal + 1, method + 1);
}
} // namespace

// --- one parameter ---------------------------------------------------------------------------------------

ScriptParameterWidget::ScriptParameterWidget(const QString& name, QWidget* parent)
    : QGroupBox(name, parent), m_name(name), m_type(SCRIPTPARAMETER_TYPE_NONE),
      m_editorKind(SCRIPTPARAMETER_EDITOR_NONE), m_editor(nullptr)
{
    // The layout starts empty; build adds the editor and any description to it.
    m_layout = new QVBoxLayout(this);
}

bool ScriptParameterWidget::isValid() const
{
    // A parameter without an "enable" member is always valid; a checkable one is valid only while
    // its box is ticked.
    return !isCheckable() || isChecked();
}

QString ScriptParameterWidget::parameterName() const
{
    return m_name;
}

QString ScriptParameterWidget::parameterValue() const
{
    // Gives an empty string when no editor was built, or when m_editor is not the widget class
    // that m_editorKind names.
    if (!m_editor)
        return QString();
    switch (m_editorKind)
    {
    case SCRIPTPARAMETER_EDITOR_TEXT:
        if (QLineEdit* line = qobject_cast<QLineEdit*>(m_editor))
            return line->text();
        break;
    case SCRIPTPARAMETER_EDITOR_SPINBOX:
        // Printed with the box's decimals: 'g' with 6 digits would turn
        // 1234567.5 into 1.23457e+06, another number and no Tcl double.
        if (QDoubleSpinBox* decimal = qobject_cast<QDoubleSpinBox*>(m_editor))
            return QString::number(decimal->value(), 'f', decimal->decimals());
        if (QSpinBox* integer = qobject_cast<QSpinBox*>(m_editor))
            return QString::number(integer->value());
        break;
    // Slider and dial both leave the QAbstractSlider itself in m_editor, not its container, so one
    // cast serves both kinds.
    case SCRIPTPARAMETER_EDITOR_SLIDER:
    case SCRIPTPARAMETER_EDITOR_DIAL:
        if (QAbstractSlider* slider = qobject_cast<QAbstractSlider*>(m_editor))
            return QString::number(slider->value());
        break;
    case SCRIPTPARAMETER_EDITOR_CHECKBOX:
        if (QCheckBox* box = qobject_cast<QCheckBox*>(m_editor))
            return QString::fromLatin1(box->isChecked() ? "1" : "0");
        break;
    case SCRIPTPARAMETER_EDITOR_LIST:
        // An empty list, or one with nothing chosen, gives an empty string instead of reading item
        // -1.
        if (QComboBox* list = qobject_cast<QComboBox*>(m_editor))
            return list->currentIndex() < 0 ? QString() : outsidetext_item(list, list->currentIndex());
        break;
    case SCRIPTPARAMETER_EDITOR_TIME:
        if (QTimeEdit* time = qobject_cast<QTimeEdit*>(m_editor))
        {
            const QTime t = time->time();
            // Seconds since midnight: 01:02:03 gives 3723.
            return QString::number(t.hour() * 3600 + t.minute() * 60 + t.second());
        }
        break;
    case SCRIPTPARAMETER_EDITOR_DATETIME:
        // 64-bit seconds: a date before 1970 is negative, not 4294967295.
        if (QDateTimeEdit* date = qobject_cast<QDateTimeEdit*>(m_editor))
            return QString::number(date->dateTime().toSecsSinceEpoch());
        break;
    default: break;
    }
    return QString();
}

void ScriptParameterWidget::setTCLParameter(const QString& title, const QString& value)
{
    scriptparameter_t parameter;
    scriptparameter_initialise(parameter, m_name);
    scriptparameter_read_line(parameter, title, value);
    build(parameter);
}

void ScriptParameterWidget::parseJSONObject(const json_object_t* element)
{
    scriptparameter_t parameter;
    scriptparameter_initialise(parameter, m_name);
    scriptparameter_read(parameter, element);
    build(parameter);
}

// m_type and m_editorKind are stored before the editor is made, and each create method sets
// m_editor, so parameterValue can cast m_editor by the kind recorded here.
void ScriptParameterWidget::build(const scriptparameter_t& parameter)
{
    // Scripts come from other people: every text of the header is shown as
    // plain text on its lines.
    setTitle(outsidetext_line(parameter.label.isEmpty() ? m_name : parameter.label));
    m_type = parameter.type;
    m_editorKind = parameter.editor;
    QWidget* widget = nullptr;
    switch (parameter.editor)
    {
    case SCRIPTPARAMETER_EDITOR_TEXT: widget = createText(parameter); break;
    case SCRIPTPARAMETER_EDITOR_SPINBOX: widget = createSpinbox(parameter); break;
    case SCRIPTPARAMETER_EDITOR_SLIDER: widget = createSlider(parameter); break;
    case SCRIPTPARAMETER_EDITOR_DIAL: widget = createDial(parameter); break;
    case SCRIPTPARAMETER_EDITOR_CHECKBOX: widget = createCheckbox(parameter); break;
    case SCRIPTPARAMETER_EDITOR_LIST: widget = createList(parameter); break;
    case SCRIPTPARAMETER_EDITOR_TIME: widget = createTime(parameter); break;
    case SCRIPTPARAMETER_EDITOR_DATETIME: widget = createDatetime(parameter); break;
    default: break;
    }
    // An editor kind outside the switch builds no widget, leaving m_editor null and the value
    // empty.
    if (widget)
        m_layout->addWidget(widget);
    if (!parameter.description.isEmpty())
    {
        QLabel* description = new QLabel(this);
        QFont italic = description->font();
        italic.setItalic(true);
        description->setFont(italic);
        outsidetext_set_paragraph(description, parameter.description);
        m_layout->addWidget(description);
    }
    // While a checkable group box is unchecked Qt disables its children, so the editor stays
    // greyed out until the box is ticked.
    if (parameter.checkable)
    {
        setCheckable(true);
        setChecked(parameter.checked);
    }
}

QWidget* ScriptParameterWidget::createText(const scriptparameter_t& parameter)
{
    QLineEdit* line = new QLineEdit(this);
    // Without a string value the field starts empty; a numeric "value" is not shown here.
    if (parameter.value_text)
        line->setText(*parameter.value_text);
    m_editor = line;
    return line;
}

QWidget* ScriptParameterWidget::createSpinbox(const scriptparameter_t& parameter)
{
    QAbstractSpinBox* box = nullptr;
    // Only the decimal type gets a QDoubleSpinBox; an integer, or any other type that reaches
    // here, gets an integer box.
    if (parameter.type == SCRIPTPARAMETER_TYPE_DECIMAL)
    {
        QDoubleSpinBox* decimal = new QDoubleSpinBox(this);
        // Decimals first: the box rounds range and value to its decimals, so
        // 0.125 set before three decimals would become 0.13.
        if (parameter.decimals)
            decimal->setDecimals(qBound(0, int_of(*parameter.decimals), 15));
        // Defaults first: a range of 0 to 999999999 and a step of 1, each replaced only by a
        // member the header gives.
        decimal->setRange(0, 999999999);
        decimal->setSingleStep(1);
        if (parameter.min)
            decimal->setMinimum(*parameter.min);
        if (parameter.max)
            decimal->setMaximum(*parameter.max);
        if (parameter.step)
            decimal->setSingleStep(*parameter.step);
        // Set after the range, and Qt clamps the value into it: a value of 1500 with a max of 1000
        // starts at 1000.
        if (parameter.value_number)
            decimal->setValue(*parameter.value_number);
        decimal->setPrefix(parameter.prefix);
        decimal->setSuffix(parameter.suffix);
        box = decimal;
    }
    else
    {
        QSpinBox* integer = new QSpinBox(this);
        integer->setRange(0, 999999999);
        integer->setSingleStep(1);
        // Header numbers pass through int_of, so a min of 2.7 becomes 2 and a max of 1e12 becomes
        // INT_MAX.
        if (parameter.min)
            integer->setMinimum(int_of(*parameter.min));
        if (parameter.max)
            integer->setMaximum(int_of(*parameter.max));
        if (parameter.step)
            integer->setSingleStep(int_of(*parameter.step));
        if (parameter.value_number)
            integer->setValue(int_of(*parameter.value_number));
        integer->setPrefix(parameter.prefix);
        integer->setSuffix(parameter.suffix);
        box = integer;
    }
    m_editor = box;
    return box;
}

QWidget* ScriptParameterWidget::createRanged(const scriptparameter_t& parameter, bool dial)
{
    // The control and a label showing its value share a container; the container goes into the
    // layout, but m_editor is the control, which parameterValue reads.
    QWidget* container = new QWidget(this);
    QVBoxLayout* layout = new QVBoxLayout(container);
    QLabel* label = new QLabel(container);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    QAbstractSlider* control = nullptr;
    // A dial sits above its label and a slider below it.
    if (dial)
    {
        QDial* knob = new QDial(container);
        knob->setNotchesVisible(true);
        control = knob;
        layout->addWidget(knob);
        layout->addWidget(label);
    }
    else
    {
        QSlider* slider = new QSlider(Qt::Horizontal, container);
        slider->setTickPosition(QSlider::TicksAbove);
        control = slider;
        layout->addWidget(label);
        layout->addWidget(slider);
    }
    control->setRange(0, 100);
    control->setSingleStep(1);
    // Connected before the range and value are set, so any change those calls make to the value
    // reaches the label.
    connect(control, &QAbstractSlider::valueChanged, label, qOverload<int>(&QLabel::setNum));
    if (parameter.min)
        control->setMinimum(int_of(*parameter.min));
    if (parameter.max)
        control->setMaximum(int_of(*parameter.max));
    if (parameter.step)
        control->setSingleStep(int_of(*parameter.step));
    if (parameter.value_number)
        control->setValue(int_of(*parameter.value_number));
    // The label shows the starting value too, not only later moves.
    label->setNum(control->value());
    m_editor = control;
    return container;
}

QWidget* ScriptParameterWidget::createSlider(const scriptparameter_t& parameter)
{
    return createRanged(parameter, false);
}

QWidget* ScriptParameterWidget::createDial(const scriptparameter_t& parameter)
{
    return createRanged(parameter, true);
}

QWidget* ScriptParameterWidget::createCheckbox(const scriptparameter_t& parameter)
{
    // Starts ticked only when the header's value was JSON true.
    QCheckBox* box = new QCheckBox(tr("Enable"), this);
    box->setChecked(parameter.value_true);
    m_editor = box;
    return box;
}

QWidget* ScriptParameterWidget::createList(const scriptparameter_t& parameter)
{
    // The script's own texts: shown as outside texts, each entry's whole
    // text its value.
    QComboBox* list = new QComboBox(this);
    outsidetext_fit_combo(list);
    for (const QString& item : parameter.items)
        outsidetext_add_item(list, item);
    if (parameter.value_text)
        list->setCurrentIndex(outsidetext_find_item(list, *parameter.value_text));
    m_editor = list;
    return list;
}

QWidget* ScriptParameterWidget::createTime(const scriptparameter_t& parameter)
{
    QTimeEdit* time = new QTimeEdit(this);
    time->setDisplayFormat(QStringLiteral("hh:mm:ss"));
    time->setToolTip(tr("Time in Hour:Minute:Second"));
    // Starts at the epoch's time of day in local time, which is 00:00:00 only where local time is
    // UTC; at UTC+2 it is 02:00:00.
    time->setTime(QDateTime::fromSecsSinceEpoch(0).time());
    if (parameter.value_text)
    {
        // The string is read in Qt's TextDate form for times; text that does not parse leaves the
        // starting time.
        const QTime value = QTime::fromString(*parameter.value_text, Qt::TextDate);
        if (value.isValid())
            time->setTime(value);
    }
    // The seconds section is made current, so the arrow keys and wheel step seconds until the user
    // picks another section.
    time->setCurrentSection(QDateTimeEdit::SecondSection);
    m_editor = time;
    return time;
}

QWidget* ScriptParameterWidget::createDatetime(const scriptparameter_t& parameter)
{
    QDateTimeEdit* date = new QDateTimeEdit(this);
    const QDateTime now = QDateTime::currentDateTime();
    // Starts at the current hour with minutes and seconds zeroed: at 14:37:12 it shows 14:00:00.
    date->setDateTime(QDateTime(now.date(), QTime(now.time().hour(), 0, 0)));
    date->setDisplayFormat(QStringLiteral("d MMM yy hh:mm:ss"));
    if (parameter.value_text)
    {
        // A string that does not parse in Qt's TextDate form leaves that starting value.
        const QDateTime value = QDateTime::fromString(*parameter.value_text, Qt::TextDate);
        if (value.isValid())
            date->setDateTime(value);
    }
    m_editor = date;
    return date;
}

// --- the parameter area ------------------------------------------------------------------------------------

ScriptUIWidget::ScriptUIWidget(QWidget* parent) : QWidget(parent)
{
    // Nothing has been parsed yet, so autorun starts off.
    m_header.autorun = false;
    m_layout = new QVBoxLayout(this);
}

QVector<script_parameter_t> ScriptUIWidget::scriptParameters() const
{
    QVector<script_parameter_t> list;
    // One entry per widget, in the order the widgets were added; the third field is isValid, which
    // says whether a checkable parameter is switched on.
    for (const ScriptParameterWidget* widget : m_parameters)
        list.append(script_parameter_t{widget->parameterName(), widget->parameterValue(), widget->isValid()});
    return list;
}

void ScriptUIWidget::parseScript(const filename_t& file)
{
    log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Parsing script: %s", file.path.str ? file.path.str : "");
    // Painting is off while all widgets are torn down and rebuilt, and comes back on once the
    // stretch is in place.
    setUpdatesEnabled(false);
    scriptheader_clear(m_header);
    // Deleting the widgets takes them out of the layout; the loop then frees what is left, such as
    // the last parse's stretch, a spacer with no widget, so only its item is deleted.
    qDeleteAll(m_parameters);
    m_parameters.clear();
    while (QLayoutItem* item = m_layout->takeAt(0))
    {
        delete item->widget();
        delete item;
    }
    // JSON first, then TclParameter lines; each pass builds widgets only for the records it added.
    parseJSONData(file);
    parseTCLParameters(file);
    // The stretch goes in last so the parameters stay packed at the top of the area.
    m_layout->addStretch();
    setUpdatesEnabled(true);
}

void ScriptUIWidget::addParameters(int first)
{
    // Starting at first skips records whose widgets an earlier pass already built; a record that
    // addParameter refuses gets no widget.
    for (int i = first; i < m_header.parameters.size(); ++i)
    {
        const scriptparameter_t& parameter = m_header.parameters[i];
        if (ScriptParameterWidget* widget = addParameter(parameter.name))
            widget->build(parameter);
    }
}

void ScriptUIWidget::parseJSONData(const filename_t& file)
{
    const int first = m_header.parameters.size();
    // Each pass reads the file again; both parsers append to m_header, so the count taken first
    // marks where this pass's records begin.
    scriptheader_parse_json(m_header, read_script(file));
    addParameters(first);
}

void ScriptUIWidget::parseTCLParameters(const filename_t& file)
{
    const int first = m_header.parameters.size();
    scriptheader_parse_lines(m_header, read_script(file));
    addParameters(first);
}

ScriptParameterWidget* ScriptUIWidget::addParameter(const QString& name)
{
    // The duplicate check uses the widgets' names, not the header's, so it also covers widgets
    // added through parseJSONObject.
    QStringList names;
    for (const ScriptParameterWidget* widget : m_parameters)
        names << widget->parameterName();
    if (!scriptheader_accepts(names, name))
        return nullptr;
    ScriptParameterWidget* widget = new ScriptParameterWidget(name, this);
    m_layout->addWidget(widget);
    m_parameters.append(widget);
    log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Added UI for parameter: %s", name.toUtf8().constData());
    return widget;
}

// Builds one widget straight from a JSON element without recording it in m_header, so the header
// and later addParameters calls do not see it.
void ScriptUIWidget::parseJSONObject(const json_object_t* element)
{
    const json_value_t* name = json_get_member(element, string_make("name"));
    if (!name || name->type != JSON_TYPE_STRING || name->string.length == 0)
        return;
    if (ScriptParameterWidget* widget =
            addParameter(QString::fromUtf8(name->string.str, static_cast<int>(name->string.length))))
        widget->parseJSONObject(element);
}

// --- the panel ---------------------------------------------------------------------------------------------

ScriptControls::ScriptControls(QObject* controller, QWidget* parent, appoptions_t* options)
    : QWidget(parent), m_form(new Ui_ScriptControls()), m_controller(controller), m_options(options)
{
    m_form->setupUi(this);
    m_scriptUI = new ScriptUIWidget();
    m_form->scrollArea->setWidget(m_scriptUI); // deletes the form's placeholder
    // The form's pointer is set to the new contents so it does not keep naming the placeholder
    // that setWidget deleted.
    m_form->scrollAreaContents = m_scriptUI;

    // String signatures let the controller be any QObject; a failed connect is logged and the
    // panel goes on without that link.
    connect_by_name(controller, SIGNAL(scriptLoaded()), this, SLOT(populate()));
    connect_by_name(controller, SIGNAL(scriptStatusChanged(tcl_status_t)), this, SLOT(updateStatus(tcl_status_t)));
    connect_by_name(m_form->checkboxAutoRun, SIGNAL(toggled(bool)), controller, SLOT(handleEnableAutoRun(bool)));
    connect_by_name(m_form->buttonRunScript, SIGNAL(clicked()), controller, SLOT(runScript()));
    connect_by_name(m_form->buttonStopScript, SIGNAL(clicked()), controller, SLOT(stopScript()));
    // Without an Application instance the panel never autoruns.
    if (Application* application = Application::instance())
        connect(application, &Application::appStart, this, &ScriptControls::autorunScript);
    connect(m_form->buttonLoadScript, &QPushButton::clicked, this, &ScriptControls::promptForScript);

    // With auto_load_script set, the options' script is parsed here during construction, without
    // waiting for a scriptLoaded signal.
    if (appoptions_t* record = this->options())
        if (record->auto_load_script)
            populate();
}

ScriptControls::~ScriptControls()
{
    // m_form is allocated in the constructor and owned here; the widgets it set up are children of
    // this widget and go with it.
    delete m_form;
}

appoptions_t* ScriptControls::options() const
{
    // An options record passed to the constructor wins; otherwise the application's is used, and
    // with neither the panel parses an empty file name.
    if (m_options)
        return m_options;
    Application* application = Application::instance();
    return application ? &application->options : nullptr;
}

void ScriptControls::populate()
{
    appoptions_t* record = options();
    filename_t empty;
    filename_initialise(empty);
    // file may refer to empty, so empty is released only after its last use below.
    const filename_t& file = record ? record->script_file : empty;
    m_scriptUI->parseScript(file);

    const QString name = m_scriptUI->name();
    // The header's name wins; a script without one shows its file name.
    outsidetext_set_label(m_form->labelName, name.isEmpty() ? QString::fromUtf8(file.name.str, static_cast<int>(file.name.length))
                                                            : name);
    const QString description = m_scriptUI->description();
    outsidetext_set_paragraph(m_form->labelDescription, description);
    m_form->labelDescription->setVisible(!description.isEmpty());
    m_form->checkboxAutoRun->setChecked(m_scriptUI->autorun());
    // The autorun box appears only for a script that declares autorun, and then starts ticked.
    m_form->checkboxAutoRun->setVisible(m_scriptUI->autorun());
    filename_release(empty);
    updateStatus(TCL_STATUS_IDLE);
}

void ScriptControls::updateStatus(tcl_status_t status)
{
    struct look_t
    {
        const char* text;
        bool run, load, stop;
        Qt::GlobalColor colour;
    };
    // Indexed by status, so the rows must follow the status values in order from TCL_STATUS_IDLE
    // to TCL_STATUS_FAILED. The second and third rows look the same. QT_TR_NOOP marks each text
    // for translation, and tr translates it when shown.
    static const look_t looks[] = {
        {QT_TR_NOOP("Ready"), true, true, false, Qt::darkGreen},
        {QT_TR_NOOP("Running..."), false, false, true, Qt::darkYellow},
        {QT_TR_NOOP("Running..."), false, false, true, Qt::darkYellow},
        {QT_TR_NOOP("Stopping..."), false, false, false, Qt::red},
        {QT_TR_NOOP("Finished"), true, true, false, Qt::blue},
        {QT_TR_NOOP("Error"), true, true, false, Qt::red},
    };
    QPalette palette = m_form->labelStatus->palette();
    // A status outside the table changes no text or button and only reapplies the label's current
    // palette.
    if (status >= TCL_STATUS_IDLE && status <= TCL_STATUS_FAILED)
    {
        const look_t& look = looks[status];
        m_form->labelStatus->setText(tr(look.text));
        m_form->buttonRunScript->setEnabled(look.run);
        m_form->buttonLoadScript->setEnabled(look.load);
        m_form->buttonStopScript->setEnabled(look.stop);
        // The colour is set in every colour group so the text keeps it whether the window is
        // active, inactive or disabled.
        for (int group = 0; group < QPalette::NColorGroups; ++group)
            palette.setColor(static_cast<QPalette::ColorGroup>(group), QPalette::WindowText, look.colour);
    }
    m_form->labelStatus->setPalette(palette);
}

void ScriptControls::loadScript(const QString& file)
{
    if (!m_controller)
        return;
    filename_t name;
    filename_initialise(name);
    const QByteArray utf8 = file.toUtf8();
    // A name filename_set refuses loads nothing and logs nothing here. Otherwise the call is
    // direct, with the type named "filename_t", so the controller's loadScript runs before this
    // returns, while the local name is alive; runFromCommandLine relies on the load being done
    // before it asks to run.
    if (filename_set(name, string_make(utf8.constData(), static_cast<u64>(utf8.size()))))
        QMetaObject::invokeMethod(m_controller, "loadScript", Qt::DirectConnection,
                                  QGenericArgument("filename_t", &name));
    filename_release(name);
}

void ScriptControls::promptForScript()
{
    const QString current = QDir::currentPath();
    appoptions_t* record = options();
    QString start;
    // The dialog opens in the last script's folder while that folder exists, else in the photo
    // path; with no options record no start folder is given.
    if (record && record->script_file.dir.path.length > 0 && dir_exists(record->script_file.dir.path))
        start = QString::fromUtf8(record->script_file.dir.path.str,
                                  static_cast<int>(record->script_file.dir.path.length));
    else if (record)
        start = QString::fromUtf8(record->photo_path.path.str, static_cast<int>(record->photo_path.path.length));
    const QString file = QFileDialog::getOpenFileName(this, tr("Open Script"), start,
                                                      tr("TCL Files (*.tcl);;All Files (*.*)"));
    if (!file.isEmpty())
        loadScript(file);
    // The working directory is put back after the dialog, whatever the user did in it.
    QDir::setCurrent(current);
}

void ScriptControls::autorunScript()
{
    Lumivane* product = Lumivane::instance();
    // Runs on the application's appStart signal, and does nothing unless the command line gave -r.
    if (!product || !product->arguments || !product->arguments->autoScriptGiven)
        return;
    const Arguments& arguments = *product->arguments;
    // A script that cannot run is said once, naming it: the start goes on
    // without it, which would otherwise look like a start without "-r".
    stringbuffer_t why;
    stringbuffer_initialise(why);
    const bool named = arguments.autoScript.path.length != 0;
    // Only a name with a normal form is checked and run; why collects the reason a check fails.
    if (named && arguments_script_readable(arguments.autoScript.path, why))
        runFromCommandLine(arguments.getAutoScript());
    else
    {
        // A text without a normal form (".tcl" has no stem) is judged as
        // written, so the line gives the cause the file system gives.
        if (!named && arguments_script_readable(arguments.autoScriptText, why))
            stringbuffer_set(why, "not a script file name (it has no name before its extension)");
        log_writef(LOGLEVEL_ERROR, LOGMODULE_APP, "Script file given with -r not run: \"%s\" - %s",
                   arguments.autoScriptText.str ? arguments.autoScriptText.str : "", why.str ? why.str : "");
    }
    stringbuffer_release(why);
}

void ScriptControls::runFromCommandLine(const QString& file)
{
    // A path that is not an existing regular file is skipped with no log line.
    if (file.isEmpty() || !QFileInfo(file).isFile())
        return;
    log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Running script from command line: %s", file.toUtf8().constData());
    loadScript(file);
    if (parentWidget())
        parentWidget()->show();
    show();
    // Runs straight after loadScript, whose direct call to the controller has already finished.
    if (m_controller)
        QMetaObject::invokeMethod(m_controller, "runScript", Qt::DirectConnection);
}
} // namespace orvo
