// The controller inside a real application on Qt's offscreen platform: the
// worker threads up and down (with the tick armed while it stops), signals
// only on change, the camera-lost edges, photos taken into the grid with the
// automatic script run, script parameters that reach real Tcl unchanged,
// live-view frames in the frame store, and the filename warning that never
// holds the tick.
#include "app/app_logic.h"

#include "app/app_barcode.h"
#include "app/app_log.h"
#include "app/app_options.h"
#include "app/app_outsidetext.h"
#include "app/app_lumivane.h"
#include "app/app_logic_script.h"
#include "app/app_models.h"
#include "app/app_scriptui.h"
#include "app/app_scriptui_form.h"
#include "app/app_test_support.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_selection.h"
#include "orvo/grid/grid_state.h"
#include "support/image/image_camera_samples.h"
#include "support/support_barcode.h"
#include "support/support_text.h"

#pragma push_macro("slots")
#undef slots
#include "orvo/camera/camera_testdriver.h"
#pragma pop_macro("slots")

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QImage>
#include <QLabel>
#include <QTableView>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

using lumivane_test::CountOf;
using namespace orvo;
using lumivane_app_test::Sandbox;
using lumivane_test::ReadFile;
using lumivane_test::S;
using lumivane_test::WriteFile;

namespace
{
// Sanitizer builds are slow; each wait below ends at this.
const int WAIT_LIMIT_MS = 30000;

struct LogicTest : ::testing::Test
{
    Sandbox sandbox; // first: the application reads the environment it sets
    int argc = 1;
    char name[9] = "lumivane";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<Lumivane> app;
    bool simulated = true;
    bool started = false;

    void TearDown() override
    {
        if (app)
            app->release();
        app.reset();
        unsetenv(CAMERA_SIMULATED_ENVIRONMENT);
    }

    // The application initialised with options seeded for a test: photos in
    // the sandbox, cameras connected as found, no links, no API.
    void Start(const std::function<void(appoptions_t&)>& adjust = nullptr)
    {
        if (simulated)
        {
            const std::string samples = sandbox.File("samples");
            ASSERT_TRUE(lumivane_test::WriteCameraSamples(samples, 4, 4));
            testdriver_settings_t settings = testdriver_default_settings();
            settings.sample_folder = samples;
            testdriver_set_settings(settings);
            setenv(CAMERA_SIMULATED_ENVIRONMENT, "1", 1);
        }
        else
            unsetenv(CAMERA_SIMULATED_ENVIRONMENT);
        app = std::make_unique<Lumivane>(argc, argv);
        ASSERT_TRUE(app->initialise(argc, argv));
        appoptions_t& options = app->options;
        dirname_set(options.photo_path, S(sandbox.File("photos")));
        options.auto_connect = true;
        // The screen saver is woken over the session bus, which tests leave alone.
        options.wake_screen_saver = false;
        options.enable_network = false;
        options.enable_api = false;
        stringbuffer_set(options.network_discovery_mode, "Manual");
        if (adjust)
            adjust(options);
        ASSERT_TRUE(app->start());
        ASSERT_NE(app->logic, nullptr);
        started = true;
    }

    Logic& logic() { return *app->logic; }

    void Tick()
    {
        app->handleUpdate();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

    // Ticks every 5 ms until the condition holds or the limit passes.
    bool TickUntil(const std::function<bool()>& condition, int limit_ms = WAIT_LIMIT_MS)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        while (std::chrono::steady_clock::now() < end)
        {
            Tick();
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    static int ConnectedCameras()
    {
        int connected = 0;
        int present = 0;
        grid_camera_stats(connected, present);
        return connected;
    }

    void ShootAll()
    {
        gridcameraselection_t all;
        gridcameraselection_initialise(all);
        all.type = GRIDSELECTION_ALL;
        grid_shoot(all);
        gridcameraselection_release(all);
    }

    std::string LogText()
    {
        if (app && app->log)
            app->log->flush();
        return ReadFile(sandbox.DataFile("lumivane3_log.txt"));
    }

    // Every simulated camera photographs the same printed code.
    void PhotographTheCode(const char* text)
    {
        const std::string samples = sandbox.File("samples");
        for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(samples))
            if (entry.is_regular_file())
                std::filesystem::remove(entry.path());
        lumivane_test::Modules code;
        ASSERT_TRUE(lumivane_test::QrModules(text, code));
        const lumivane_test::GreyPicture picture = lumivane_test::RenderModules(code, 8, 4);
        QImage image(picture.width, picture.height, QImage::Format_Grayscale8);
        for (int y = 0; y < picture.height; ++y)
            std::copy(&picture.grey[static_cast<size_t>(y) * picture.width],
                      &picture.grey[static_cast<size_t>(y + 1) * picture.width], image.scanLine(y));
        ASSERT_TRUE(image.save(QString::fromStdString(samples + "/IMG_0001.JPG"), "JPEG", 95));
    }
};
} // namespace

TEST_F(LogicTest, StartAndStopBringTheThreadsUpAndDownWithTheTickArmed)
{
    struct Case
    {
        const char* name;
        bool simulated;
        const char* reason;
    } cases[] = {
        {"simulated cameras", true, "the four cameras connect, and go with the camera thread"},
        {"no camera at all", false, "no USB camera (nor USB access) is no reason to fail the start"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.reason);
        simulated = c.simulated;
        ASSERT_NO_FATAL_FAILURE(Start());
        EXPECT_TRUE(logic().isStarted());
        if (c.simulated)
            EXPECT_TRUE(TickUntil([] { return ConnectedCameras() == 4; }));
        else
            EXPECT_TRUE(TickUntil([this] { return LogText().find("Found 0 new PTP cameras") != std::string::npos; }));
        // Ticks keep coming while everything stops: the camera thread's stop
        // delivers Qt's events, timers among them.
        app->tickTimer.start(1);
        app->release();
        const std::string log = ReadFile(sandbox.DataFile("lumivane3_log.txt"));
        for (const char* line : {"Started message thread: LOAD", "Started message thread: TCL", "CameraProcessor initialised",
                                 "Application logic started", "Stopped message thread: TCL",
                                 "Stopped message thread: LOAD", "Camera database saved to:", "CameraProcessor released"})
            EXPECT_EQ(CountOf(log, line), 1u) << line;
        // The script thread is gone before the distributor closes the camera
        // thread's channels.
        EXPECT_LT(log.find("Stopped message thread: TCL"), log.find("CameraProcessor released"));
        EXPECT_EQ(log.find("Forcing"), std::string::npos);
        for (const char* failure : {"Failed to start", "Failed to stop", "Failed to save"})
            EXPECT_EQ(log.find(failure), std::string::npos) << failure;
        // Nothing holds an interned text any more once everything is released.
        EXPECT_EQ(log.find("ref_count"), std::string::npos);
        EXPECT_TRUE(std::filesystem::exists(sandbox.DataFile("lumivane3_db.json")));
        app.reset();
        std::filesystem::remove(sandbox.DataFile("lumivane3_log.txt"));
        std::filesystem::remove(sandbox.DataFile("lumivane3_prevlog.txt"));
    }
}

TEST_F(LogicTest, SignalsFireOnlyWhenTheirValueChanges)
{
    simulated = false;
    // No detection of its own then: the camera thread's only one is the
    // start's, asked before anything the test asks.
    ASSERT_NO_FATAL_FAILURE(Start([](appoptions_t& options) { options.auto_connect = false; }));
    int numbering = 0;
    int network = 0;
    int bandwidth = 0;
    QObject::connect(&logic(), &Logic::numberingChanged, [&] { ++numbering; });
    QObject::connect(&logic(), &Logic::networkStatus, [&] { ++network; });
    QObject::connect(&logic(), &Logic::bandwidthChanged, [&] { ++bandwidth; });
    for (int i = 0; i < 20; ++i)
        Tick();
    EXPECT_EQ(numbering, 1) << "the first tick announces the numbers once";
    EXPECT_EQ(network, 1) << "and the network state once";
    EXPECT_EQ(bandwidth, 0) << "rates of zero were never anything else";

    // The numbers change as a user's edit changes them: the camera thread
    // takes them and tells them back. Its start-up notices, which carry the
    // numbers it held then, arrive before the answer (one queue each way), so
    // however late the thread runs, nothing tells an older number afterwards.
    const i32 sequence = app->options.sequence_num + 5;
    grid_set_sequence_num(sequence);
    ASSERT_TRUE(TickUntil([&] { return app->options.sequence_num == sequence; }));
    for (int i = 0; i < 10; ++i)
        Tick();
    EXPECT_EQ(numbering, 2);
    const i32 batch = app->options.batch_num + 1;
    grid_set_batch_num(batch);
    ASSERT_TRUE(TickUntil([&] { return app->options.batch_num == batch; }));
    Tick();
    Tick();
    EXPECT_EQ(numbering, 3);
    EXPECT_EQ(network, 1);

    // A camera event numbered 0 or -1 leaves the numbers alone.
    for (int number : {0, -1})
    {
        const i32 before = app->options.sequence_num;
        CameraEvent event{CAMERAEVENT_INFORMATION, cameraid_t{CAMERAID_NONE, 0}, -1, number, number, nullptr};
        logic().EventNotify(event);
        EXPECT_EQ(app->options.sequence_num, before);
    }
    CameraEvent event{CAMERAEVENT_INFORMATION, cameraid_t{CAMERAID_NONE, 0}, -1, 77, 9, nullptr};
    logic().EventNotify(event);
    Tick();
    EXPECT_EQ(app->options.sequence_num, 77);
    EXPECT_EQ(numbering, 4);
    EXPECT_EQ(logic().nestedTicks(), 0);
}

TEST_F(LogicTest, TheCameraLostEdgesBeepAndShowTheDialogOnlyWithTheOption)
{
    simulated = false;
    ASSERT_NO_FATAL_FAILURE(Start());
    // A camera of no node keeps the status the test gives it.
    gridcamera_t* camera = grid_find_camera(S("Test|Lost|1"));
    ASSERT_NE(camera, nullptr);
    camera->status = GRIDCAMERA_STATUS_READY;
    Tick();

    struct Case
    {
        const char* name;
        std::vector<bool> lost; // the camera's state at each tick
        bool popup;
        int beeps;
        bool dialog;
    } cases[] = {
        {"a rising edge beeps once and shows the dialog", {true}, true, 1, true},
        {"staying lost beeps once", {true, true, true}, true, 1, true},
        {"lost, found, lost beeps twice", {true, false, true}, true, 2, true},
        {"found again does nothing", {false, false}, true, 0, false},
        {"with the option off: the beep, no dialog", {true}, false, 1, false},
        {"option off and lost twice", {true, false, true}, false, 2, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        app->options.show_camera_lost_popup = c.popup;
        const int before = logic().cameraLostBeeps();
        for (bool lost : c.lost)
        {
            camera->status = lost ? GRIDCAMERA_STATUS_LOST : GRIDCAMERA_STATUS_READY;
            Tick();
        }
        EXPECT_EQ(logic().cameraLostBeeps() - before, c.beeps);
        ASSERT_NE(logic().cameraLostDialog(), nullptr);
        EXPECT_EQ(logic().cameraLostDialog()->isVisible(), c.dialog);
        // Shown, it beeps on its own timer until its user closes it.
        WarningDialog* dialog = logic().cameraLostDialog();
        EXPECT_EQ(dialog->timer.isActive(), c.dialog);
        const int shown = logic().cameraLostBeeps();
        ASSERT_TRUE(QMetaObject::invokeMethod(&dialog->timer, "timeout", Qt::DirectConnection));
        EXPECT_EQ(logic().cameraLostBeeps(), shown + 1) << "the dialog's timer reaches the controller's beep";
        // Back to the start: found, the dialog closed by its user.
        camera->status = GRIDCAMERA_STATUS_READY;
        Tick();
        dialog->reject();
        EXPECT_FALSE(dialog->timer.isActive());
    }
}

TEST_F(LogicTest, AScriptPanelInTheWindowRunsTheCommandLineScriptAndTheModelsFollowTheCameras)
{
    const std::string out = sandbox.File("panel.txt");
    const std::string script = sandbox.File("panel.tcl");
    // Parameters from the header, with a value that would close a brace.
    WriteFile(script, "#: {\"name\": \"Wire\", \"ui\": [{\"name\": \"label\", \"value\": \"x} ; set y {\"},\n"
                      "#:   {\"name\": \"steps\", \"type\": \"integer\", \"value\": 12}]}\n"
                      "# TclParameter outfile " + out + " Where the parameters go\n"
                      "set f [open $outfile w]\nputs $f \"label=$label steps=$steps argv=$argv\"\nclose $f\n");
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NE(app->mainWindow, nullptr);
    // The panel as the interface's window holds it: somewhere in the window.
    ScriptControls* panel = new ScriptControls(app->logic, app->mainWindow);
    EXPECT_EQ(app->scriptParameters(), panel->scriptUI()) << "the script panel is found in the window";

    // The panel reaches the controller through the signatures it names.
    panel->runFromCommandLine(QString::fromStdString(script));
    EXPECT_EQ(std::string(app->options.script_file.path.str, app->options.script_file.path.length), script);
    ASSERT_NE(panel->scriptUI(), nullptr);
    EXPECT_EQ(panel->scriptUI()->name(), QStringLiteral("Wire")) << "scriptLoaded populated the panel";
    ASSERT_TRUE(TickUntil([&] { return ReadFile(out).find("argv=") != std::string::npos; }));
    EXPECT_EQ(ReadFile(out), "label=x} ; set y { steps=12 argv=\n");
    ASSERT_TRUE(TickUntil([&] { return panel->form()->labelStatus->text() == "Finished"; }))
        << "the script's status reached the panel";
    EXPECT_EQ(LogText().find("Script panel: failed to connect"), std::string::npos) << LogText();

    // The camera table shows the four cameras; the photo table fills as
    // they shoot.
    ASSERT_TRUE(TickUntil([] { return ConnectedCameras() == 4; }));
    ASSERT_TRUE(TickUntil([&] { return app->cameraModel->rowCount() == 4; }));
    ShootAll();
    ASSERT_TRUE(TickUntil([&] { return app->photoModel->rowCount() == 4; }));
}

TEST_F(LogicTest, ABarcodeInASavedPhotoNamesThePhotosAfterIt)
{
    ASSERT_NO_FATAL_FAILURE(Start([](appoptions_t& options) {
        options.auto_scan_barcode = true;
        stringbuffer_set(options.filename_expression, "LVP_[Z]_[S]");
    }));
    ASSERT_NO_FATAL_FAILURE(PhotographTheCode("SHELF42"));
    ASSERT_TRUE(TickUntil([] { return ConnectedCameras() == 4; }));

    auto saved_with = [&](const std::string& part) {
        size_t n = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(sandbox.File("photos"), error))
            if (entry.is_regular_file() && entry.path().filename().string().find(part) != std::string::npos)
                ++n;
        return n;
    };
    ShootAll();
    ASSERT_TRUE(TickUntil([&] { return lumivane_test::Str(app->options.barcode) == "SHELF42"; })) << LogText();
    // Photos saved before the scan ended keep the name they were saved with;
    // every photo after it carries the code.
    const size_t before = saved_with("LVP_SHELF42_");
    ShootAll();
    ASSERT_TRUE(TickUntil([&] { return saved_with("LVP_SHELF42_") >= before + 4; })) << LogText();
    EXPECT_EQ(logic().nestedTicks(), 0);
}

// The scanner's pictures belong to the "LOAD" thread's image service, which
// frees them when the controller stops it. Released after that thread, the
// scanner was handed pictures already freed by answers still on their way
// (a use after free, found as a rare crash of the test above); now it lets
// them go first, and a scan cut short by the exit renames nothing.
TEST_F(LogicTest, AnExitWithPhotoScansOnTheirWayHandsThePicturesBackUnscanned)
{
    ASSERT_NO_FATAL_FAILURE(Start([](appoptions_t& options) { options.auto_scan_barcode = true; }));
    ASSERT_NO_FATAL_FAILURE(PhotographTheCode("EXIT7"));
    ASSERT_TRUE(TickUntil([] { return ConnectedCameras() == 4; }));
    // Shots until a tick ends with scans waiting for their pictures: under
    // load a photo can be queued and answered within one tick.
    bool waiting_at_a_tick_end = false;
    for (int shot = 0; shot < 10 && !waiting_at_a_tick_end; ++shot)
    {
        const size_t results = CountOf(LogText(), "Scanned barcode: ");
        ShootAll();
        ASSERT_TRUE(TickUntil([&] {
            return barcode_num_pending() > 0 || CountOf(LogText(), "Scanned barcode: ") >= results + 4;
        })) << LogText();
        waiting_at_a_tick_end = barcode_num_pending() > 0;
    }
    ASSERT_TRUE(waiting_at_a_tick_end) << LogText();
    // No more ticks: the pictures are decoded and their answers wait in the
    // interface thread's queue.
    const size_t waiting = barcode_num_pending();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_LIMIT_MS);
    while (CountOf(LogText(), "Created ") < waiting && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(CountOf(LogText(), "Created "), waiting) << LogText();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A photo whose answer came within the ticks above has been scanned
    // already; only those still waiting must stay unscanned.
    const size_t scanned = CountOf(LogText(), "Scanned barcode");

    app->release();
    app.reset();
    const std::string log = ReadFile(sandbox.DataFile("lumivane3_log.txt"));
    EXPECT_EQ(CountOf(log, "Scanned barcode"), scanned) << log;
    EXPECT_EQ(log.find("Forcing client termination"), std::string::npos) << log;
}

// Every way the shared options change the photo folder and the filename
// expression reaches the grid and, through it, the camera layer: the next
// photos are named and stored by the new ones. Activating an output preset
// copied them into the grid's record but never had the grid apply them, so
// the cameras kept the old folder and names.
TEST_F(LogicTest, ThePhotosAfterAnOptionsChangeAreNamedAndStoredByTheNewOptions)
{
    struct Case
    {
        const char* name;
        std::function<void(appoptions_t&, const std::string& folder, const std::string& expression)> change;
    };
    // A preset of the folder and expression, added last; its index.
    auto add_preset = [](appoptions_t& options, const std::string& folder, const std::string& expression) {
        appoptions_add_preset(options, S("Preset " + expression));
        apppreset_t& preset = options.presets.data[options.presets.count - 1];
        dirname_set(preset.photo_path, S(folder));
        stringbuffer_set(preset.filename_expression, S(expression));
        return options.presets.count - 1;
    };
    const Case cases[] = {
        {"an output preset activated",
         [&](appoptions_t& options, const std::string& folder, const std::string& expression) {
             options_activate_preset(add_preset(options, folder, expression));
         }},
        {"the options edited and committed, as the editors do",
         [](appoptions_t& options, const std::string& folder, const std::string& expression) {
             dirname_set(options.photo_path, S(folder));
             stringbuffer_set(options.filename_expression, S(expression));
             options_commit();
         }},
        {"a second preset activated after the first",
         [&](appoptions_t& options, const std::string& folder, const std::string& expression) {
             const size_t second = add_preset(options, folder, expression);
             options_activate_preset(0);
             options_activate_preset(second);
         }},
    };
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(TickUntil([] { return ConnectedCameras() == 4; }));
    auto saved_in = [](const std::string& folder, const std::string& prefix) {
        size_t n = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
            if (entry.is_regular_file() && entry.path().filename().string().rfind(prefix, 0) == 0)
                ++n;
        return n;
    };
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string folder = sandbox.File("shots" + std::to_string(index));
        const std::string prefix = "SET" + std::to_string(index++) + "_";
        c.change(app->options, folder, prefix + "[S]");
        EXPECT_EQ(lumivane_test::Str(grid_get_options()->photo_path), folder);
        ShootAll();
        EXPECT_TRUE(TickUntil([&] { return saved_in(folder, prefix) >= 4; })) << LogText();
        EXPECT_EQ(saved_in(sandbox.File("photos"), prefix), 0u) << "nothing by the new name in the old folder";
    }
    EXPECT_EQ(logic().nestedTicks(), 0);
}

TEST_F(LogicTest, HostileParameterValuesReachTclUnchanged)
{
    simulated = false;
    const std::string out = sandbox.File("parameters.txt");
    const std::string script = sandbox.File("parameters.tcl");
    // Each value is written back byte for byte, one per line, with its name.
    WriteFile(script, "set out_ [open $outfile w]\n"
                      "fconfigure $out_ -encoding utf-8 -translation lf\n"
                      "foreach n_ {a b c d e f g} {\n"
                      "  if {[info exists $n_]} { puts $out_ \"$n_=[set $n_]\" } else { puts $out_ \"$n_ unset\" }\n"
                      "}\n"
                      "puts $out_ \"argv=$argv\"\n"
                      "close $out_\n");
    ASSERT_NO_FATAL_FAILURE(Start([&](appoptions_t& options) { filename_set(options.script_file, S(script)); }));

    struct Value
    {
        const char* name;
        std::string value;
        bool valid;
        const char* reason;
    };
    const std::vector<Value> values = {
        {"a", "x} ; exec touch " + sandbox.File("owned") + " ; set y {", true, "a value that closes the braces of a set"},
        {"b", "{{{", true, "unbalanced braces"},
        {"c", "ends with a backslash\\", true, "a final backslash joined the next line"},
        {"d", "[exec touch " + sandbox.File("owned") + "] $argv", true, "command and variable substitution"},
        {"e", "Grüße 名前 \"quoted\"\ttab", true, "non-ASCII text, quotes and a tab"},
        {"f", "left over", false, "a parameter switched off is unset"},
        {"g", "", true, "an empty value"},
    };
    std::vector<scriptvariable_t> parameters;
    for (const Value& v : values)
        parameters.push_back({v.name, v.value, v.valid});
    parameters.push_back({"outfile", out, true});
    logic().setParameterSource([&](std::vector<scriptvariable_t>& list) { list = parameters; });

    logic().runScript();
    ASSERT_TRUE(TickUntil([&] { return ReadFile(out).find("argv=") != std::string::npos; }));
    const std::string text = ReadFile(out);
    for (const Value& v : values)
    {
        SCOPED_TRACE(std::string(v.name) + ": " + v.reason);
        const std::string line = v.valid ? std::string(v.name) + "=" + v.value + "\n" : std::string(v.name) + " unset\n";
        EXPECT_NE(text.find(line), std::string::npos) << text;
    }
    EXPECT_NE(text.find("argv=\n"), std::string::npos) << "no current photo: an empty argument text";
    EXPECT_FALSE(std::filesystem::exists(sandbox.File("owned"))) << "no value ran as code";
    EXPECT_EQ(scriptparameters_pending(), 0u);

    // Names that Tcl would read as something other than one variable.
    struct Name
    {
        const char* name;
        const char* reason;
    } names[] = {
        {"a(b)", "an array element"},   {"::a", "a namespace path"}, {"a b", "two words"},
        {"$a", "a substitution"},       {"1a", "starts with a digit"}, {"", "empty"},
        {"a;exec", "a command separator"},
    };
    for (const Name& n : names)
    {
        SCOPED_TRACE(std::string(n.name) + ": " + n.reason);
        EXPECT_FALSE(scriptparameter_name_is_valid(S(n.name)));
        std::filesystem::remove(out);
        logic().setParameterSource([&](std::vector<scriptvariable_t>& list) {
            list = {{n.name, "1", true}, {"outfile", out, true}};
        });
        const int session = logic().lastScriptSession();
        logic().runScript();
        EXPECT_EQ(logic().lastScriptSession(), session) << "the run is refused";
        EXPECT_EQ(scriptparameters_pending(), 0u);
    }
    for (int i = 0; i < 10; ++i)
        Tick();
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_NE(LogText().find("Refusing script parameter name: a(b)"), std::string::npos);
}

TEST_F(LogicTest, APhotoTakenBecomesAGridPhotoAndRunsTheScriptUnlessAScriptTookIt)
{
    const std::string out = sandbox.File("runs.txt");
    const std::string script = sandbox.File("auto.tcl");
    // Appends its argument; with "shoot" set it shoots the cameras itself.
    WriteFile(script, "set f [open $outfile a]\nputs $f \"run $argv\"\nclose $f\n"
                      "if {$shoot} { Lumivane EnableMultiMode; Lumivane TakePhoto }\n");
    ASSERT_NO_FATAL_FAILURE(Start([&](appoptions_t& options) { filename_set(options.script_file, S(script)); }));
    bool shoot = false;
    logic().setParameterSource([&](std::vector<scriptvariable_t>& list) {
        list = {{"outfile", out, true}, {"shoot", shoot ? "1" : "0", true}};
    });
    std::vector<gridphoto_t*> taken;
    QObject::connect(&logic(), &Logic::photoTaken, [&](gridphoto_t* photo) { taken.push_back(photo); });
    ASSERT_TRUE(TickUntil([] { return ConnectedCameras() == 4; }));

    logic().handleEnableAutoRun(true);
    ShootAll();
    ASSERT_TRUE(TickUntil([&] { return CountOf(ReadFile(out), "run ") == 4; }));
    ASSERT_EQ(taken.size(), 4u);
    for (gridphoto_t* photo : taken)
        EXPECT_NE(photo, nullptr);
    for (int index = 0; index < 4; ++index)
        EXPECT_NE(ReadFile(out).find("run " + std::to_string(index) + "\n"), std::string::npos) << ReadFile(out);

    // The script's own photos start no run: one run in, four photos out.
    shoot = true;
    logic().runScript();
    ASSERT_TRUE(TickUntil([&] { return taken.size() == 8; }));
    for (int i = 0; i < 60; ++i)
        Tick();
    EXPECT_EQ(CountOf(ReadFile(out), "run "), 5u) << ReadFile(out);

    // Auto-run off: photos, no runs.
    shoot = false;
    logic().handleEnableAutoRun(false);
    ShootAll();
    ASSERT_TRUE(TickUntil([&] { return taken.size() == 12; }));
    for (int i = 0; i < 30; ++i)
        Tick();
    EXPECT_EQ(CountOf(ReadFile(out), "run "), 5u);
    EXPECT_EQ(logic().nestedTicks(), 0);
}

TEST_F(LogicTest, LiveViewFramesReachTheFrameStore)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(TickUntil([] { return ConnectedCameras() == 4; }));
    gridcamera_t* camera = grid_get_camera(0);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->liveview_jpeg.num_bytes, 0u);
    gridcameraselection_t one;
    gridcameraselection_initialise(one);
    one.type = GRIDSELECTION_SINGLE;
    one.camera = camera;
    grid_enable_liveview(one, true);
    gridcameraselection_release(one);
    ASSERT_TRUE(TickUntil([&] { return camera->liveview_jpeg.num_bytes > 0; }));
    // A JPEG, as the simulated camera plays it.
    EXPECT_EQ(camera->liveview_jpeg.data[0], 0xFF);
    EXPECT_EQ(camera->liveview_jpeg.data[1], 0xD8);
    const version_t first = camera->liveview_stamp;
    ASSERT_TRUE(TickUntil([&] { return !version_equal(camera->liveview_stamp, first); })) << "frames keep coming";
    // Only the camera whose live view is on has frames.
    EXPECT_EQ(grid_get_camera(1)->liveview_jpeg.num_bytes, 0u);
}

TEST_F(LogicTest, TheFilenameWarningNeverHoldsTheTickAndMergesItsRepeats)
{
    // No name passes: every photo raises the warning.
    ASSERT_NO_FATAL_FAILURE(
        Start([](appoptions_t& options) { stringbuffer_set(options.filename_validation, "^never$"); }));
    std::vector<gridphoto_t*> taken;
    QObject::connect(&logic(), &Logic::photoTaken, [&](gridphoto_t* photo) { taken.push_back(photo); });
    ASSERT_TRUE(TickUntil([] { return ConnectedCameras() == 4; }));
    ShootAll();
    ASSERT_TRUE(TickUntil([&] { return taken.size() == 4; }));
    ASSERT_NE(logic().filenameWarning(), nullptr);
    QMessageBox* box = logic().filenameWarning();
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), QStringLiteral("The photo did not pass filename validation and has not been downloaded."));
    EXPECT_TRUE(box->windowTitle().endsWith(QStringLiteral(" Warning")));
    EXPECT_GE(logic().filenameWarnings(), 4) << "one box for the burst, counting every photo";

    // The box stays open while ticks run on: none runs inside another.
    ShootAll();
    ASSERT_TRUE(TickUntil([&] { return taken.size() == 8; }));
    EXPECT_EQ(logic().filenameWarning(), box);
    EXPECT_GE(logic().filenameWarnings(), 8);
    EXPECT_EQ(logic().nestedTicks(), 0);

    // Closed by its user, the next photo opens a new one.
    box->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(logic().filenameWarning(), nullptr);
    ShootAll();
    ASSERT_TRUE(TickUntil([&] { return logic().filenameWarning() != nullptr; }));
}

// The rollback's question names the photo: an outside text, shown as one
// plain line in a box of plain text, so that markup in a name is its
// characters and a right-to-left name cannot turn the question around.
TEST_F(LogicTest, TheRollbackQuestionShowsThePhotosNameAsPlainText)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    std::vector<gridphoto_t*> taken;
    QObject::connect(&logic(), &Logic::photoTaken, [&](gridphoto_t* photo) { taken.push_back(photo); });
    ASSERT_TRUE(TickUntil([] { return ConnectedCameras() == 4; }));
    ShootAll();
    ASSERT_TRUE(TickUntil([&] { return taken.size() == 4; }));
    // Names the naming rule takes: markup and letters of a right-to-left
    // script are no control characters.
    const std::string name = "<b>bold <i>x \u05e9\u05dc\u05d5\u05dd.JPG";
    grid_rename_photo(taken[0], string_make(name.c_str()));
    const i32 index = taken[0]->local_index;
    CameraDataSurface& surface = logic().surface();
    ASSERT_TRUE(TickUntil([&] {
        const vector_t<photo_t>& photos = surface.GetPhotos();
        return index >= 0 && static_cast<u64>(index) < photos.count &&
               std::string(photos.data[index].name.str, photos.data[index].name.length) == name;
    }));
    surface.m_activePhoto = index;
    logic().handleRollback();
    QMessageBox* box = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (QMessageBox* found = qobject_cast<QMessageBox*>(widget))
            if (found->isVisible() && found->text().contains(QStringLiteral("rollback")))
                box = found;
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_TRUE(box->text().contains(QStringLiteral("'") + outsidetext_line(QString::fromStdString(name)) + "'"))
        << box->text().toStdString();
    box->reject();
}

TEST_F(LogicTest, TheTickIsCutOffBeforeTheControllerGoes)
{
    simulated = false;
    ASSERT_NO_FATAL_FAILURE(Start());
    Logic* controller = app->logic;
    // Deleted with a tick that fires on every event-loop pass.
    app->tickTimer.start(0);
    delete controller;
    app->logic = nullptr;
    for (int i = 0; i < 10; ++i)
        Tick();
    const std::string log = LogText();
    EXPECT_NE(log.find("Stopped message thread: TCL"), std::string::npos);
    EXPECT_EQ(log.find("Forcing"), std::string::npos);
}
