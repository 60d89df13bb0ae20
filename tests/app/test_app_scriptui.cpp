// The script panel on Qt's offscreen platform: a script file's header turned
// into editors, the value text each editor gives a run (as the script
// receives it, quoting characters and all), the ticks that decide whether a
// parameter is passed, and the panel's name, description, auto-run switch,
// status texts and buttons wired to a stand-in controller.
#include "app/app_options.h"
#include "app/app_outsidetext.h"
#include "app/app_scriptui.h"
#include "app/app_scriptui_form.h"

#include "app_offscreen.h"
#include "support/support_log_capture.h"
#include "support/support_temp_dir.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>

#include <cstdlib>
#include <ctime>
#include <fstream>

namespace orvo
{
// Stands in for the controller: the signals the panel listens to and the
// slots it calls, each call counted.
class FakeController : public QObject
{
    Q_OBJECT

public:
    // Counters the tests read after clicks and signals; autorun keeps each value the panel sends,
    // in order, so two loads show as two entries.
    int runs = 0;
    int stops = 0;
    std::vector<bool> autorun;
    std::vector<std::string> loaded;

Q_SIGNALS:
    // Emitting this makes the panel read the script named in the options, which is why the tests
    // change options.script_file before emitting it.
    void scriptLoaded();
    void scriptStatusChanged(tcl_status_t status);

public Q_SLOTS:
    void handleEnableAutoRun(bool on) { autorun.push_back(on); }
    void runScript() { ++runs; }
    void stopScript() { ++stops; }
    // The path is copied into a new std::string from its pointer and length, so the recorded text
    // does not depend on the argument after the call.
    void loadScript(filename_t file) { loaded.emplace_back(file.path.str, file.path.length); }
};
} // namespace orvo

namespace
{
using namespace orvo;

const char* const SCRIPT =
    "#: {\"name\": \"Turntable\", \"description\": \"Turns the table\", \"autorun\": true,\n"
    "#:  \"ui\": [\n"
    "#:   {\"name\": \"steps\", \"type\": \"integer\"},\n"
    "#:   {\"name\": \"big\", \"type\": \"decimal\", \"value\": 1234567.5},\n"
    "#:   {\"name\": \"fine\", \"type\": \"decimal\", \"decimals\": 3, \"value\": 0.125, \"max\": 1},\n"
    "#:   {\"name\": \"whole\", \"type\": \"decimal\", \"decimals\": 0, \"value\": 2.5},\n"
    "#:   {\"name\": \"flash\", \"type\": \"boolean\", \"value\": true},\n"
    "#:   {\"name\": \"quiet\", \"type\": \"boolean\", \"ui\": \"text\"},\n"
    "#:   {\"name\": \"start\", \"type\": \"time\", \"value\": \"01:30:00\"},\n"
    "#:   {\"name\": \"midnight\", \"type\": \"time\"},\n"
    "#:   {\"name\": \"when\", \"type\": \"datetime\", \"value\": \"Sat Jan 1 12:00:00 1966\"},\n"
    "#:   {\"name\": \"mode\", \"ui\": \"list\", \"items\": [\"fast\", \"slow\"], \"value\": \"slow\"},\n"
    "#:   {\"name\": \"case\", \"ui\": \"list\", \"items\": [\"fast\", \"slow\"], \"value\": \"Slow\"},\n"
    "#:   {\"name\": \"level\", \"type\": \"integer\", \"ui\": \"slider\", \"min\": 5, \"max\": 50, \"value\": 7},\n"
    "#:   {\"name\": \"knob\", \"type\": \"integer\", \"ui\": \"dial\", \"value\": 300},\n"
    "#:   {\"name\": \"hostile\", \"value\": \"x} ; exec rm -rf / ; set y {\\\\\"},\n"
    "#:   {\"name\": \"off\", \"enable\": false, \"value\": \"kept\"},\n"
    "#:   {\"name\": \"on\", \"enable\": true, \"value\": \"passed\", \"description\": \"Passed on\"},\n"
    "#:   {\"name\": \"steps\", \"type\": \"decimal\"}\n"
    "#:  ]}\n"
    "# TclParameter folder /tmp/out Where the photos go\n"
    "# TclParameter flash 0 Again\n"
    "puts $steps\n";

// Each test gets an offscreen application, a log capture, a temporary directory for its script
// files, and options set up in SetUp and released in TearDown.
struct ScriptPanel : ::testing::Test
{
    lumivane_app_test::OffscreenApplication application;
    lumivane_test::LogCapture log;
    lumivane_test::TempDir dir;
    appoptions_t options{};

    void SetUp() override
    {
        // UTC makes time values exact: "when" at 12:00 on 1 January 1966 is 1461 days (126230400
        // s) less 12 hours before 1970, giving -126187200; tzset makes the new TZ take effect in
        // this process.
        setenv("TZ", "UTC", 1);
        tzset();
        appoptions_initialise(options);
    }
    void TearDown() override { appoptions_release(options); }

    std::string Write(const std::string& name, const std::string& text)
    {
        const std::string path = dir.File(name);
        // Binary mode writes the text byte for byte; the temporary stream is flushed and closed at
        // the end of this statement, before the path is returned and the file read.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    void UseScript(const std::string& path) { ASSERT_TRUE(filename_set(options.script_file, path.c_str())); }
    // Linear search returning the first widget with that name, or null; callers use the result
    // directly for names the script is known to declare.
    static ScriptParameterWidget* Find(ScriptUIWidget& ui, const char* name)
    {
        for (ScriptParameterWidget* widget : ui.parameters())
            if (widget->parameterName() == name)
                return widget;
        return nullptr;
    }
};

TEST_F(ScriptPanel, EachEditorGivesItsValueAsTheScriptReceivesIt)
{
    UseScript(Write("turntable.tcl", SCRIPT));
    ScriptUIWidget ui;
    // The panel reads the header from the file named in the options, which UseScript has just
    // pointed at the written script.
    ui.parseScript(options.script_file);
    EXPECT_EQ(ui.name(), QString("Turntable"));
    EXPECT_EQ(ui.description(), QString("Turns the table"));
    EXPECT_TRUE(ui.autorun());

    struct value_case_t
    {
        const char* name;
        const char* why;
        const char* editor; // class of the editor
        const char* value;
        bool valid;
    };
    // "start" at 01:30:00 is 90 minutes, 5400 seconds; "whole" holds 2.5 with no decimals, shown
    // and passed as 3; "knob" was declared 300 and is held to 100, the top of the dial's range.
    const value_case_t cases[] = {
        {"steps", "an integer spin box starts at 0", "QSpinBox", "0", true},
        {"big", "a decimal keeps its digits, not 1.23457e+06", "QDoubleSpinBox", "1234567.50", true},
        {"fine", "decimals set before the value, so 0.125 is not rounded to 0.13", "QDoubleSpinBox", "0.125", true},
        {"whole", "no decimals: the box rounds, and passes what it shows", "QDoubleSpinBox", "3", true},
        {"flash", "a boolean is a check box", "QCheckBox", "1", true},
        {"quiet", "whatever editor is asked for", "QCheckBox", "0", true},
        {"start", "seconds since midnight", "QTimeEdit", "5400", true},
        {"midnight", "the start of 1970 in local time", "QTimeEdit", "0", true},
        {"when", "seconds since 1970 go negative before it", "QDateTimeEdit", "-126187200", true},
        {"mode", "the chosen entry", "QComboBox", "slow", true},
        {"case", "entries match case-sensitively: none chosen", "QComboBox", "", true},
        {"level", "a slider within its range", "QSlider", "7", true},
        {"knob", "a dial holds its value to its range", "QDial", "100", true},
        {"hostile", "braces, semicolons and a final backslash reach the script as typed", "QLineEdit",
         "x} ; exec rm -rf / ; set y {\\", true},
        {"off", "unticked: not passed", "QLineEdit", "kept", false},
        {"on", "ticked", "QLineEdit", "passed", true},
        {"folder", "a parameter line", "QLineEdit", "/tmp/out", true},
    };
    // The counts must match before indexing, so parameters() and passed stay in range for every
    // case index.
    ASSERT_EQ(ui.parameters().size(), static_cast<int>(std::size(cases)));
    // Read once before the loop; each entry must match the widget at the same index in name, value
    // and validity.
    const QVector<script_parameter_t> passed = ui.scriptParameters();
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const value_case_t& c = cases[i];
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        ScriptParameterWidget* widget = ui.parameters()[static_cast<int>(i)];
        EXPECT_EQ(widget->parameterName(), QString(c.name)) << "declaration order";
        ASSERT_NE(widget->editor(), nullptr);
        // The class name is compared exactly, so a subclass of the expected editor would not
        // match.
        EXPECT_STREQ(widget->editor()->metaObject()->className(), c.editor);
        EXPECT_EQ(widget->parameterValue(), QString::fromUtf8(c.value));
        // Only "off" is invalid: it is checkable and unticked, while "on" is ticked because its
        // enable is true.
        EXPECT_EQ(widget->isValid(), c.valid);
        EXPECT_EQ(passed[static_cast<int>(i)].name, QString(c.name));
        EXPECT_EQ(passed[static_cast<int>(i)].value, QString::fromUtf8(c.value));
        EXPECT_EQ(passed[static_cast<int>(i)].valid, c.valid);
    }
    EXPECT_EQ(Find(ui, "folder")->title(), QString("Where the photos go"));
    EXPECT_EQ(Find(ui, "on")->title(), QString("on"));
    EXPECT_TRUE(Find(ui, "on")->isCheckable());
    EXPECT_FALSE(Find(ui, "steps")->isCheckable());
    // Each refused repeat is logged once, whether it came from the JSON ("steps") or from a
    // parameter line ("flash").
    EXPECT_EQ(log.Count("Script parameter already defined: steps"), 1u);
    EXPECT_EQ(log.Count("Script parameter already defined: flash"), 1u);

    QSpinBox* steps = qobject_cast<QSpinBox*>(Find(ui, "steps")->editor());
    EXPECT_EQ(steps->minimum(), 0);
    // With no min or max declared, the integer box runs from 0 to 999999999.
    EXPECT_EQ(steps->maximum(), 999999999);
    QDoubleSpinBox* big = qobject_cast<QDoubleSpinBox*>(Find(ui, "big")->editor());
    // "big" declares no decimals, so its text carries two: 1234567.50.
    EXPECT_EQ(big->decimals(), 2) << "the spin box's default";
}

TEST_F(ScriptPanel, ValuesFollowTheEditors)
{
    UseScript(Write("turntable.tcl", SCRIPT));
    ScriptUIWidget ui;
    ui.parseScript(options.script_file);

    // Setting an editor directly changes parameterValue at once, with no event processing in
    // between.
    qobject_cast<QTimeEdit*>(Find(ui, "midnight")->editor())->setTime(QTime(1, 30, 0));
    EXPECT_EQ(Find(ui, "midnight")->parameterValue(), QString("5400"));
    qobject_cast<QDateTimeEdit*>(Find(ui, "when")->editor())
        ->setDateTime(QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59)));
    // 23:59:59 on 31 December 1969 in UTC is one second before 1970, hence -1.
    EXPECT_EQ(Find(ui, "when")->parameterValue(), QString("-1"));
    qobject_cast<QDateTimeEdit*>(Find(ui, "when")->editor())
        ->setDateTime(QDateTime(QDate(2106, 2, 7), QTime(6, 28, 16)));
    // 06:28:16 on 7 February 2106 in UTC is 2^32 seconds, 4294967296, so the value must not be cut
    // to 32 bits.
    EXPECT_EQ(Find(ui, "when")->parameterValue(), QString("4294967296")) << "past 32 bits";
    qobject_cast<QCheckBox*>(Find(ui, "flash")->editor())->setChecked(false);
    EXPECT_EQ(Find(ui, "flash")->parameterValue(), QString("0"));
    // Ticking the parameter's own box makes it valid, reversing the enable false it was declared
    // with.
    Find(ui, "off")->setChecked(true);
    EXPECT_TRUE(Find(ui, "off")->isValid());
    // Tcl-special characters, a backslash before n and a non-ASCII letter all come back unchanged.
    qobject_cast<QLineEdit*>(Find(ui, "hostile")->editor())->setText(QString::fromUtf8("$a [b] \"c\" \\n ü"));
    EXPECT_EQ(Find(ui, "hostile")->parameterValue(), QString::fromUtf8("$a [b] \"c\" \\n ü"));
}

TEST_F(ScriptPanel, LoadingAgainReplacesEveryEditor)
{
    UseScript(Write("turntable.tcl", SCRIPT));
    ScriptUIWidget ui;
    ui.parseScript(options.script_file);
    ASSERT_FALSE(ui.parameters().isEmpty());
    // QPointer turns null once the widget it points at is deleted, which the check after the loop
    // relies on.
    QPointer<ScriptParameterWidget> old = ui.parameters()[0];

    const struct
    {
        const char* name;
        // A null text means the path names a file that is never written.
        const char* text; // null: no such file
        std::vector<const char*> parameters;
    } cases[] = {
        {"no header", "puts hello\n", {}},
        {"an unreadable file", nullptr, {}},
        {"broken JSON keeps the lines", "#: {\"ui\": [\n# TclParameter p v Title\n", {"p"}},
        {"an array root", "#: [{\"name\": \"a\"}]\n", {"a"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every readable case overwrites other.tcl, so each parse sees only that case's text.
        const std::string path = c.text ? Write("other.tcl", c.text) : dir.File("missing.tcl");
        filename_t file;
        // The file name is initialised before it is set and released after the parse, as the
        // fixture does with the options.
        filename_initialise(file);
        ASSERT_TRUE(filename_set(file, path.c_str()));
        ui.parseScript(file);
        filename_release(file);
        std::vector<std::string> names;
        for (ScriptParameterWidget* widget : ui.parameters())
            names.push_back(widget->parameterName().toStdString());
        EXPECT_EQ(names, std::vector<std::string>(c.parameters.begin(), c.parameters.end()));
        // None of these headers sets a name or autorun, so both must be cleared from Turntable's
        // values.
        EXPECT_TRUE(ui.name().isEmpty());
        EXPECT_FALSE(ui.autorun());
        // findChildren counts every descendant, so an old editor that was only hidden would still
        // be counted here.
        EXPECT_EQ(ui.findChildren<ScriptParameterWidget*>().size(), static_cast<int>(c.parameters.size()))
            << "the old editors are gone, not hidden";
    }
    EXPECT_TRUE(old.isNull());
}

TEST_F(ScriptPanel, ThePanelShowsTheScriptAndItsStatus)
{
    UseScript(Write("turntable.tcl", SCRIPT));
    FakeController controller;
    ScriptControls panel(&controller, nullptr, &options);
    Ui_ScriptControls& form = *panel.form();
    // Before any script: the form's own texts, every button on.
    EXPECT_EQ(form.labelName->text(), QString("No script loaded"));
    EXPECT_EQ(form.labelStatus->text(), QString("Unknown"));
    EXPECT_TRUE(form.buttonRunScript->isEnabled() && form.buttonLoadScript->isEnabled() &&
                form.buttonStopScript->isEnabled());

    // The panel now reads options.script_file and fills its labels and editors from the header.
    Q_EMIT controller.scriptLoaded();
    EXPECT_EQ(form.labelName->text(), QString("Turntable"));
    EXPECT_EQ(form.labelDescription->text(), QString("Turns the table"));
    EXPECT_FALSE(form.labelDescription->isHidden());
    EXPECT_TRUE(form.checkboxAutoRun->isChecked());
    EXPECT_FALSE(form.checkboxAutoRun->isHidden());
    // A header with autorun true reports true to the controller once per load.
    EXPECT_EQ(controller.autorun, std::vector<bool>{true}) << "the switch reaches the controller";
    // 17 editors, the same count as when the script is parsed directly: the two repeated names are
    // refused here too.
    EXPECT_EQ(panel.scriptUI()->parameters().size(), 17);

    // Each status sets the label's text, the three buttons and the label's text colour.
    const struct
    {
        tcl_status_t status;
        const char* text;
        bool run, load, stop;
        QColor colour;
    } statuses[] = {
        {TCL_STATUS_IDLE, "Ready", true, true, false, Qt::darkGreen},
        {TCL_STATUS_QUEUED, "Running...", false, false, true, Qt::darkYellow},
        {TCL_STATUS_RUNNING, "Running...", false, false, true, Qt::darkYellow},
        {TCL_STATUS_STOPPING, "Stopping...", false, false, false, Qt::red},
        {TCL_STATUS_FINISHED, "Finished", true, true, false, Qt::blue},
        {TCL_STATUS_FAILED, "Error", true, true, false, Qt::red},
        // Outside the table nothing changes.
        {static_cast<tcl_status_t>(9), "Error", true, true, false, Qt::red},
    };
    // The unknown status 9 follows FAILED and expects FAILED's values, showing that a status
    // outside the table leaves the panel as it was.
    for (const auto& c : statuses)
    {
        SCOPED_TRACE(c.text);
        Q_EMIT controller.scriptStatusChanged(c.status);
        EXPECT_EQ(form.labelStatus->text(), QString(c.text));
        EXPECT_EQ(form.buttonRunScript->isEnabled(), c.run);
        EXPECT_EQ(form.buttonLoadScript->isEnabled(), c.load);
        EXPECT_EQ(form.buttonStopScript->isEnabled(), c.stop);
        // All three palette groups are checked, so the colour holds when the window is inactive or
        // the label disabled.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            EXPECT_EQ(form.labelStatus->palette().color(group, QPalette::WindowText), c.colour);
    }

    // Idle enables Run but not Stop; Stop is enabled by hand first, since clicking a disabled
    // button does nothing.
    Q_EMIT controller.scriptStatusChanged(TCL_STATUS_IDLE);
    form.buttonRunScript->click();
    form.buttonStopScript->setEnabled(true);
    form.buttonStopScript->click();
    EXPECT_EQ(controller.runs, 1);
    EXPECT_EQ(controller.stops, 1);

    // A script without a header: the file's name, no description, no switch.
    UseScript(Write("plain.tcl", "puts hello\n"));
    // A second load of a script without a header sends false, appended after the first load's
    // true.
    Q_EMIT controller.scriptLoaded();
    EXPECT_EQ(form.labelName->text(), QString("plain.tcl"));
    EXPECT_TRUE(form.labelDescription->isHidden());
    EXPECT_TRUE(form.checkboxAutoRun->isHidden());
    EXPECT_FALSE(form.checkboxAutoRun->isChecked());
    EXPECT_EQ(controller.autorun, (std::vector<bool>{true, false}));
    // Loading does not change the status text, which stays at the last status sent, IDLE's
    // "Ready".
    EXPECT_EQ(form.labelStatus->text(), QString("Ready"));
}

TEST_F(ScriptPanel, TheCommandLineScriptIsLoadedAndRunWhenItExists)
{
    FakeController controller;
    ScriptControls panel(&controller, nullptr, &options);
    // A missing file and an empty path are both ignored: nothing is loaded or run.
    panel.runFromCommandLine(QString::fromStdString(dir.File("missing.tcl")));
    panel.runFromCommandLine(QString());
    EXPECT_TRUE(controller.loaded.empty());
    EXPECT_EQ(controller.runs, 0);

    const std::string path = Write("start.tcl", "puts started\n");
    panel.runFromCommandLine(QString::fromStdString(path));
    // An existing file is loaded with the path as given, then run once.
    EXPECT_EQ(controller.loaded, std::vector<std::string>{path});
    EXPECT_EQ(controller.runs, 1);
    EXPECT_TRUE(log.Contains("Running script from command line: " + path));
}

TEST_F(ScriptPanel, AutoLoadPopulatesAtOnce)
{
    UseScript(Write("turntable.tcl", SCRIPT));
    const struct
    {
        bool auto_load;
        const char* name;
    } cases[] = {{false, "No script loaded"}, {true, "Turntable"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.auto_load);
        // Set before the panel is built, since the check reads the name right after construction,
        // with no signal emitted.
        options.auto_load_script = c.auto_load;
        FakeController controller;
        ScriptControls panel(&controller, nullptr, &options);
        EXPECT_EQ(panel.form()->labelName->text(), QString(c.name));
    }
}
} // namespace

#include "test_app_scriptui.moc"

// Scripts come from other people: the header's name, description and
// parameter texts are shown as plain text (markup as its characters, no
// link, no picture loaded from a file), on one line where the widget has
// one, with the descriptions in italics through the label's font.
TEST_F(ScriptPanel, HeaderTextsAreShownAsPlainText)
{
    // A name of 10,000 characters, used to see how far the label cuts it.
    const std::string long_name(10000, 'n');
    const struct
    {
        const char* name;
        std::string json_name; // JSON string contents
        std::string json_description;
        QString title;       // the name as the panel stands for it
        QString description; // as shown
    } cases[] = {
        {"markup", "<b>Bold</b> <a href=\\\"http://example.com\\\">link</a>",
         "<img src=\\\"file:///etc/hostname\\\"> and <i>more</i>",
         "<b>Bold</b> <a href=\"http://example.com\">link</a>", "<img src=\"file:///etc/hostname\"> and <i>more</i>"},
        {"line breaks", "two\\nlines", "first\\nsecond\\u202e", "two lines", "first\nsecond"},
        {"10,000 characters", long_name, "d", outsidetext_line(QString::fromStdString(long_name)), "d"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The JSON string contents are spliced in unescaped, which is why the cases give them with
        // JSON escapes such as \" and \n; the same texts serve as the script's name and
        // description and as the parameter's label and description.
        const std::string header = "#: {\"name\": \"" + c.json_name + "\", \"description\": \"" + c.json_description +
                                   "\",\n#:  \"ui\": [{\"name\": \"p\", \"label\": \"" + c.json_name +
                                   "\", \"description\": \"" + c.json_description + "\"}]}\n";
        UseScript(Write("hostile.tcl", header));
        FakeController controller;
        ScriptControls panel(&controller, nullptr, &options);
        Ui_ScriptControls& form = *panel.form();
        Q_EMIT controller.scriptLoaded();

        EXPECT_EQ(form.labelName->textFormat(), Qt::PlainText);
        // In "line breaks" the title turns the break into a space, while the description keeps its
        // break and drops the override character; the long name expects exactly what
        // outsidetext_line makes of it.
        EXPECT_EQ(outsidetext_label_line(form.labelName), c.title);
        EXPECT_EQ(form.labelDescription->textFormat(), Qt::PlainText);
        EXPECT_EQ(form.labelDescription->text(), c.description);
        EXPECT_TRUE(form.labelDescription->font().italic());

        ScriptParameterWidget* parameter = Find(*panel.scriptUI(), "p");
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(parameter->title(), c.title);
        const QList<QLabel*> labels = parameter->findChildren<QLabel*>();
        // The description is the parameter's only label, so its text, format and font can be
        // checked on labels[0].
        ASSERT_EQ(labels.size(), 1);
        EXPECT_EQ(labels[0]->textFormat(), Qt::PlainText);
        EXPECT_EQ(labels[0]->text(), c.description);
        EXPECT_TRUE(labels[0]->font().italic());
        // Only the markup case saves a picture, after a fixed 480 by 360 resize, so the markup
        // appears as its characters.
        if (c.title.startsWith("<b>"))
        {
            panel.resize(480, 360);
            // mkpath creates the directory and any missing parents; save then returns false if the
            // file cannot be written.
            QDir().mkpath(LUMIVANE_SCREENS_DIR);
            EXPECT_TRUE(panel.grab().save(LUMIVANE_SCREENS_DIR "/app_script_panel_markup.png"));
        }
    }
}

// A script's choices are outside texts: its list shows each as one plain
// line (a line break as a space, an override dropped, a long one cut) and
// keeps its width, while the value the script receives is the choice whole,
// as the script wrote it.
TEST_F(ScriptPanel, AListShowsItsChoicesAsPlainLinesAndGivesThemWhole)
{
    // 300 characters, enough to be cut when shown as one line.
    const std::string long_choice(300, 'c');
    const std::string header = "#: {\"name\": \"Choices\", \"ui\": [{\"name\": \"pick\", \"ui\": \"list\", \"items\": "
                               "[\"x\\n[03:30:00.000   Camera    Error] forged\", \"evil\\u202Etxt\", \"" +
                               long_choice + "\", \"fast\"], \"value\": \"evil\\u202Etxt\"}]}\n";
    UseScript(Write("choices.tcl", header));
    ScriptUIWidget ui;
    ui.parseScript(options.script_file);
    ScriptParameterWidget* parameter = Find(ui, "pick");
    ASSERT_NE(parameter, nullptr);
    QComboBox* list = parameter->findChild<QComboBox*>();
    ASSERT_NE(list, nullptr);
    const QString whole[] = {QStringLiteral("x\n[03:30:00.000   Camera    Error] forged"),
                             QString::fromUtf8("evil\u202Etxt"), QString::fromStdString(long_choice),
                             QStringLiteral("fast")};
    ASSERT_EQ(list->count(), 4);
    for (int i = 0; i < list->count(); ++i)
    {
        SCOPED_TRACE(i);
        // Each shown item is outsidetext_line of the whole choice; the three checks below hold for
        // what that function makes.
        EXPECT_EQ(list->itemText(i), outsidetext_line(whole[i]));
        EXPECT_FALSE(list->itemText(i).contains(QLatin1Char('\n')));
        EXPECT_FALSE(list->itemText(i).contains(QChar(0x202E)));
        EXPECT_LE(list->itemText(i).size(), OUTSIDETEXT_MAX_CHARACTERS);
    }
    EXPECT_EQ(list->currentIndex(), 1) << "the script's value is found whole";
    EXPECT_EQ(parameter->parameterValue(), whole[1]);
    list->setCurrentIndex(0);
    // Choosing the first item passes its text with the line break intact, although the list never
    // showed it.
    EXPECT_EQ(parameter->parameterValue(), whole[0]);
    // The list's size hint stays within 200 pixels though one choice is 300 characters long.
    EXPECT_LE(list->sizeHint().width(), 200) << "the longest choice does not widen the panel";
}
