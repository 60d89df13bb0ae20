// The script command "Lumivane" on the "TCL" thread against the four
// simulated cameras on a real "CAMERA" thread: scripts go through the script
// service as the application sends them, and the test reads what the camera
// processor did through its own data surface.
#include "../camera/camera_simulated_fixture.h"
#include "grid_tcl_fixture.h"

#include "orvo/grid/grid_script_command.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>

namespace
{
using namespace orvo;

struct Outcome
{
    int status;
    std::string result;
};

class ScriptCameras : public simulated_test::SimulatedCameras
{
protected:
    // SetUp keeps a fixed order. The base fixture comes first, then the distributor, then the
    // BeforeStart hook, which runs while the camera thread has not started so subclasses can
    // change settings or swap the processor. The cameras, the script service and the command
    // registration follow.
    void SetUp() override
    {
        SimulatedCameras::SetUp();
        // When the base SetUp failed fatally, nothing else starts; hub_ready stays false, so
        // TearDown will not release a distributor that was never initialised.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(distributor_initialise());
        // Set only after distributor_initialise succeeded, so TearDown releases exactly what SetUp
        // acquired.
        hub_ready = true;
        BeforeStart();
        ASSERT_TRUE(StartCameras());
        // Whenever the script service pumps while a script runs, the test's own queue is pumped
        // too, so the test's data surface keeps up with the camera processor.
        service.extra_pump = [this] { queue.Pump(); };
        ASSERT_TRUE(service.Start());
        // The command is registered only once the service has started; the selection state it
        // keeps lasts while it stays registered.
        ASSERT_TRUE(service.Register(camera_command_create));
    }

    void TearDown() override
    {
        // On any failure the captured log is printed line by line, since most expectations here
        // are about what the command did and logged.
        if (HasFailure())
            for (const std::string& line : log.Lines())
                std::printf("log: %s\n", line.c_str());
        // Teardown runs in reverse of SetUp: the service stops before the distributor is released
        // and before the base fixture tears down the cameras.
        service.Stop();
        if (hub_ready)
            distributor_release();
        SimulatedCameras::TearDown();
    }

    // Hook for subclasses, run before the cameras start; the default does nothing.
    virtual void BeforeStart() {}
    // The default starts the four simulated cameras connected; ScriptWithoutCameras overrides this
    // to start none.
    virtual bool StartCameras() { return StartConnected(); }

    Outcome Script(const std::string& script)
    {
        // Status starts at -1 so an outcome the service never filled in cannot pass as
        // TCL_STATUS_FINISHED.
        Outcome outcome{-1, ""};
        outcome.status = service.RunToEnd(script, &outcome.result);
        return outcome;
    }

    // The result of a script that must finish.
    std::string Result(const std::string& script)
    {
        const Outcome outcome = Script(script);
        // A script that does not finish still returns its result text; the failure message shows
        // the script and that text, which usually holds the Tcl error.
        EXPECT_EQ(outcome.status, TCL_STATUS_FINISHED) << script << ": " << outcome.result;
        return outcome.result;
    }

    // Only script and expected are checked; name and why go into the failure trace.
    struct Case
    {
        const char* name;
        const char* script;
        const char* expected;
        const char* why;
    };
    // Cases run in order through the same service, so state such as the active camera or a Set
    // value carries from one case to the next; for example, "chosen" reads the camera that "by
    // position" selected.
    void Check(const std::vector<Case>& cases)
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + ": " + c.why);
            EXPECT_EQ(Result(c.script), c.expected) << c.script;
        }
    }

    // Photos that the test's own surface mirrors, once it has seen `count`.
    bool SeePhotos(u64 count)
    {
        // PumpUntil pumps the test's surface until the predicate holds and answers false if it
        // gives up, so callers wrap it in ASSERT_TRUE.
        return PumpUntil([&] { return NumPhotos() >= count; });
    }

    tcl_test::ScriptService service;
    bool hub_ready = false;
};

// A case written "catch {...}" expecting "1" checks that the call raised a Tcl error, because
// catch answers 1 on an error; the other cases compare the command's own answer.
TEST_F(ScriptCameras, SubcommandsIgnoreCaseAndPropertyNamesDoNot)
{
    Check({
        {"exact name", "Lumivane GetNumCameras", "4", "the four simulated cameras"},
        {"lower case", "Lumivane getnumcameras", "4", "subcommands match without regard to case"},
        {"upper case", "Lumivane GETNUMCAMERAS", "4", "likewise"},
        {"lower-case shot", "Lumivane takephoto", "1", "TakePhoto written in lower case runs TakePhoto"},
        {"no subcommand", "catch {Lumivane}", "1", "the command alone fails"},
        {"unknown subcommand", "catch {Lumivane TakeAPhoto}", "1", "an unknown subcommand fails"},
        {"set then get", "Lumivane Set Iso 400; Lumivane Get Iso", "400", "Get reads the active camera's value"},
        {"get in wrong case", "catch {Lumivane Get iso}", "1", "property names are case-sensitive"},
        {"get without property", "catch {Lumivane Get}", "1", "Get needs a property"},
        {"list", "Lumivane GetList Iso", "100 200 400 800", "the active camera's value names"},
        {"list in wrong case", "catch {Lumivane GetList ISO}", "1", "unknown property"},
        {"set a value the camera lacks", "catch {Lumivane Set Iso 12345}", "1", "a refused Set fails the call"},
        {"set without value", "catch {Lumivane Set Iso}", "1", "Set needs two words"},
        {"status", "Lumivane CheckStatus", "1", "nothing stops the script"},
        {"camera name", "Lumivane GetCameraName", "TEST 0", "the first camera is active at first"},
        {"camera make", "expr {[Lumivane GetCameraMake] ne {}}", "1", "the driver's name"},
    });
    // The refused subcommand is also logged, with the word as the script wrote it.
    EXPECT_TRUE(log.Contains("Unknown Lumivane TCL function: TakeAPhoto"));
}

// The selection persists between cases. SetActiveCamera 7 answers 1, yet the active camera becomes
// 0. -1 and a miscased name answer 0 and keep camera 3.
TEST_F(ScriptCameras, SetActiveCameraByPositionDefaultAndName)
{
    Check({
        {"first at start", "Lumivane GetActiveCamera", "0", "before any choice the first camera is active"},
        {"by position", "Lumivane SetActiveCamera 2", "1", "a position in the list"},
        {"chosen", "Lumivane GetActiveCamera", "2", ""},
        {"beyond the list", "Lumivane SetActiveCamera 7", "1",
         "the default identity is stored, and it looks up the first camera"},
        {"the first again", "Lumivane GetActiveCamera", "0", ""},
        {"by name", "Lumivane SetActiveCamera {TEST 3}", "1", "a camera's exact name"},
        {"named", "Lumivane GetCameraName", "TEST 3", ""},
        {"negative", "Lumivane SetActiveCamera -1", "0", "a negative number keeps the selection"},
        {"kept", "Lumivane GetActiveCamera", "3", ""},
        {"name in wrong case", "Lumivane SetActiveCamera {test 1}", "0", "names match exactly"},
        {"still kept", "Lumivane GetActiveCamera", "3", ""},
        {"no word", "catch {Lumivane SetActiveCamera}", "1", "one word is required"},
        {"two words", "catch {Lumivane SetActiveCamera 1 2}", "1", "one word only"},
        {"selection carries to the next run", "Lumivane Get Iso; Lumivane GetActiveCamera", "3",
         "the selection lasts as long as the command is registered"},
    });
}

TEST_F(ScriptCameras, TakePhotoMakesTheNewPhotoActive)
{
    // The count is taken first, so the new photo sits at index `before` on the test's surface.
    const u64 before = NumPhotos();
    EXPECT_EQ(Result("Lumivane SetActiveCamera 1; Lumivane TakePhoto"), "1");
    ASSERT_TRUE(SeePhotos(before + 1));
    const photo_t& photo = Photo(before);
    // The photo just taken became the active photo, and its index matches the one the test sees.
    EXPECT_EQ(Result("Lumivane GetActivePhoto"), std::to_string(photo.index));
    EXPECT_EQ(Result("Lumivane GetPhotoName"), simulated_test::Text(photo.path));
    // The owner recorded in the details is 1, the camera selected by position in the same script.
    EXPECT_EQ(Result("dict get [Lumivane GetPhotoDetails] Owner"), "1");
    EXPECT_EQ(Result("dict get [Lumivane GetPhotoDetails] Origin"), "script");
    EXPECT_EQ(Result("dict get [Lumivane GetPhotoDetails] IsDownloaded"), "1");
    // A Tcl dict read as a list holds keys and values alternately, so 48 words are 24 key–value
    // pairs.
    EXPECT_EQ(Result("llength [Lumivane GetCameraDetails]"), "48");
    EXPECT_EQ(Result("dict get [Lumivane GetCameraDetails] Name"), "TEST 1");
    // The active camera is camera 1, and it has taken this one shot.
    EXPECT_EQ(Result("dict get [Lumivane GetCameraDetails] NumPhotosTaken"), "1");
    // The cases depend on order: after SetActivePhoto 99 answers 0, the active photo is the
    // default, so the next two cases read empty.
    Check({
        {"photo by position", "Lumivane SetActivePhoto 0", "1", "a photo in the list"},
        {"beyond the photos", "Lumivane SetActivePhoto 99", "0", "no photo there"},
        {"no photo active", "Lumivane GetActivePhoto", "", "the default photo counts as none"},
        {"no details", "Lumivane GetPhotoDetails", "", "empty without a photo"},
        {"no word", "catch {Lumivane SetActivePhoto}", "1", "one word is required"},
    });
}

// RenamePhoto under the naming rule: a name with a line break and a forged
// log line, a tab or a direction override fails the call, as the window
// and the API refuse it. The photo keeps its file on disk, no file takes
// such a name, and the log's lines are its own (the call's words and the
// refusal escaped, one line each). A plain name still renames the file.
TEST_F(ScriptCameras, RenamePhotoRefusesANameWithAControlCharacter)
{
    const u64 before = NumPhotos();
    EXPECT_EQ(Result("Lumivane SetActiveCamera 1; Lumivane TakePhoto"), "1");
    ASSERT_TRUE(SeePhotos(before + 1));
    const std::string file = simulated_test::Text(Photo(before).path);
    ASSERT_TRUE(std::filesystem::exists(file));
    struct Case
    {
        const char* name;
        const char* word; // a Tcl word: its escapes are Tcl's
        const char* logged;
    } cases[] = {
        {"a forged log line", "\"x\\n\\[03:30:00.000   Camera    Error\\] forged.JPG\"",
         "x\\n[03:30:00.000   Camera    Error] forged.JPG"},
        {"a tab", "\"tab\\there.JPG\"", "tab\\there.JPG"},
        {"an unclosed override", "\"evil\\u202Etxt.exe unclosed override.JPG\"",
         "evil\\u202etxt.exe unclosed override.JPG"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The log is cleared for each case, so Count sees only this case's refusal and Lines only
        // this case's output.
        log.Clear();
        EXPECT_EQ(Result(std::string("catch {Lumivane RenamePhoto ") + c.word + "}"), "1") << "the call fails";
        // A refused rename leaves the photo's recorded path unchanged.
        EXPECT_EQ(simulated_test::Text(Photo(before).path), file);
        EXPECT_TRUE(std::filesystem::exists(file));
        // Exactly one refusal line per call; a second line would mean the name was logged twice or
        // split.
        EXPECT_EQ(log.Count(std::string("Lumivane RenamePhoto: the photo name refused, it holds a control character: ") +
                            c.logged),
                  1u);
        // Every log line must begin with "[", so an injected line break could not have started a
        // line of its own.
        for (const std::string& line : log.Lines())
            EXPECT_EQ(line.rfind("[", 0), 0u) << "every line is a line of the log: " << line;
    }
    // The photo folder is scanned afterwards: no file name may contain a newline, a tab or the
    // override character.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(file).parent_path()))
    {
        const std::string name = entry.path().filename().string();
        for (const char* control : {"\n", "\t", "\u202E"})
            EXPECT_EQ(name.find(control), std::string::npos) << name;
    }
    // The road itself works: a plain name renames the file.
    EXPECT_EQ(Result("Lumivane RenamePhoto RENAMED_0001.JPG"), "1");
    // Renames take effect on the camera side after the call answers, so the test pumps until the
    // surface shows the new name.
    ASSERT_TRUE(PumpUntil([&] { return simulated_test::Text(Photo(before).name) == "RENAMED_0001.JPG"; }));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(file).parent_path() / "RENAMED_0001.JPG"));
    EXPECT_FALSE(std::filesystem::exists(file));
}

// RenamePhoto of a name longer than a file takes is judged as the file is
// saved: shortened, its "_end" lost, which the validation asks for: nothing
// is renamed. A validation that the shortened name passes
// takes it, as the photo's name and its file's.
TEST_F(ScriptCameras, RenamePhotoIsJudgedByTheNameTheFileIsSavedUnder)
{
    const u64 before = NumPhotos();
    EXPECT_EQ(Result("Lumivane SetActiveCamera 1; Lumivane TakePhoto"), "1");
    ASSERT_TRUE(SeePhotos(before + 1));
    // The test waits for the download, so the file exists on disk before its path is read and its
    // renaming is judged.
    ASSERT_TRUE(PumpUntil([&] { return Photo(before).downloaded; }));
    const std::string file = simulated_test::Text(Photo(before).path);
    const std::string name = simulated_test::Text(Photo(before).name);
    // validate sends a SetOptions request carrying the filename validation expression and answers
    // the request's result field.
    auto validate = [&](const char* expression) {
        return With(CameraRequest::SetOptions, [&](MessageEncoder& e) {
                   e.AddField(CAMERAFIELD_FILENAME_VALIDATION, expression);
               }).Bool(CAMERAFIELD_RESULT);
    };
    // wanted is far longer than a name may be. shortened is what it is saved as: a run of a's, cut
    // so the name fits, ending ".JPG" with the "_end" gone.
    const std::string wanted = std::string(4000, 'a') + "_end.JPG";
    const std::string shortened = std::string(MTP_PHOTO_MAX_NAME_BYTES - 7 - 4, 'a') + ".JPG";
    // This expression demands "_end", which the shortened name no longer has, so the rename must
    // be refused.
    ASSERT_TRUE(validate("a+_end\\.JPG"));
    // Only the effects are checked here, not the command's answer.
    Result("Lumivane RenamePhoto " + wanted);
    // Settle lets any pending camera work run before the test checks that nothing changed.
    Settle();
    EXPECT_EQ(simulated_test::Text(Photo(before).name), name);
    EXPECT_TRUE(std::filesystem::exists(file));
    // This expression takes a's followed by ".JPG", which the shortened name passes, so the same
    // request now renames.
    ASSERT_TRUE(validate("a+\\.JPG"));
    EXPECT_EQ(Result("Lumivane RenamePhoto " + wanted), "1");
    ASSERT_TRUE(PumpUntil([&] { return simulated_test::Text(Photo(before).name) == shortened; }));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(file).parent_path() / shortened));
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(ScriptCameras, MultiShotAddressesEveryCamera)
{
    u64 before = NumPhotos();
    EXPECT_EQ(Result("Lumivane MultiShot"), "1");
    ASSERT_TRUE(SeePhotos(before + 4));
    // Four distinct owner ids across the four new photos show that each camera took exactly one.
    std::set<i32> owners;
    for (u64 i = before; i < before + 4; ++i)
    {
        owners.insert(Photo(i).owner.id);
        EXPECT_EQ(simulated_test::Text(Photo(i).origin), "script");
    }
    EXPECT_EQ(owners.size(), 4u);

    before = NumPhotos();
    // With multi mode on, a plain TakePhoto also shoots on all four cameras.
    EXPECT_EQ(Result("Lumivane EnableMultiMode; Lumivane TakePhoto"), "1");
    ASSERT_TRUE(SeePhotos(before + 4));
    before = NumPhotos();
    // GetNumPhotos, in the same script right after the shot, already counts the one new photo, so
    // it answers before + 1.
    EXPECT_EQ(Result("Lumivane DisableMultiMode; Lumivane TakePhoto; Lumivane GetNumPhotos"),
              std::to_string(before + 1));
    // After settling, the count is still before + 1: with multi mode off no other camera fired
    // late.
    Settle();
    EXPECT_EQ(NumPhotos(), before + 1);
}

class ScriptCamerasInFlight : public ScriptCameras
{
protected:
    // Downloads end a few passes after they begin: DownloadAll has to wait.
    void BeforeStart() override { settings.download_passes = 3; }
};

TEST_F(ScriptCamerasInFlight, DownloadAllWaitsForEveryPhoto)
{
    // Multi mode makes the Set apply to all four cameras, so every photo of the next MultiShot
    // stays on its card. The script's answer is that of the last call.
    EXPECT_EQ(Result("Lumivane EnableMultiMode; Lumivane Set Storage Card; Lumivane DisableMultiMode"), "1");
    const u64 before = NumPhotos();
    EXPECT_EQ(Result("Lumivane MultiShot"), "1");
    ASSERT_TRUE(SeePhotos(before + 4));
    // Settle gives any download the chance to happen, so the false checks that follow mean the
    // photos really stayed on the card.
    Settle();
    for (u64 i = before; i < before + 4; ++i)
        EXPECT_FALSE(Photo(i).downloaded) << "kept on the card";
    // DownloadAll answers 1, and after settling every photo is downloaded, even though each
    // download takes several passes here.
    EXPECT_EQ(Result("Lumivane DownloadAll"), "1");
    Settle();
    for (u64 i = before; i < before + 4; ++i)
        EXPECT_TRUE(Photo(i).downloaded);
}

class ScriptCamerasRefusingNames : public ScriptCameras
{
protected:
    // No computed name passes validation, so no download can succeed.
    void BeforeStart() override { ASSERT_TRUE(processor->SetValidation(string_make("NEVER_[0-9]+"))); }
};

TEST_F(ScriptCamerasRefusingNames, DownloadAllAnswersZeroWhileAPhotoIsNotDownloaded)
{
    // On the card the photo waits for DownloadAll, whose download the refusing validation then
    // blocks.
    EXPECT_EQ(Result("Lumivane Set Storage Card"), "1");
    const u64 before = NumPhotos();
    EXPECT_EQ(Result("Lumivane TakePhoto"), "1");
    ASSERT_TRUE(SeePhotos(before + 1));
    // DownloadAll answers 0 because the photo could not be downloaded.
    EXPECT_EQ(Result("Lumivane DownloadAll"), "0");
    Settle();
    EXPECT_FALSE(Photo(before).downloaded);
}

class ScriptWithoutCameras : public ScriptCameras
{
protected:
    // Start without StartConnected leaves the processor with no detected cameras.
    bool StartCameras() override { return Start(); }
};

TEST_F(ScriptWithoutCameras, GettersAnswerEmptyAndRequestsAnswerZero)
{
    // With no camera, getters answer empty strings. TakePhoto and SetActiveCamera answer 0. Get
    // raises an error while GetList answers an empty list.
    Check({
        {"no cameras", "Lumivane GetNumCameras", "0", "nothing was detected"},
        {"get fails", "catch {Lumivane Get Iso}", "1", "no value without a camera"},
        {"list is empty", "Lumivane GetList Iso", "", "an empty list, and the call succeeds"},
        {"no active camera", "Lumivane GetActiveCamera", "", "empty without a camera"},
        {"no name", "Lumivane GetCameraName", "", ""},
        {"no details", "Lumivane GetCameraDetails", "", ""},
        {"shot refused", "Lumivane TakePhoto", "0", "the request names camera -1 and fails"},
        {"choice on an empty list", "Lumivane SetActiveCamera 0", "0", "nothing to choose"},
    });
}

// script_wait_target computes a target in microseconds: the count times 1,000,000 for seconds or
// 1,000 for milliseconds, added to now unless absolute. It answers false when the unit, the digits
// or the arithmetic fail.
TEST(ScriptWaitTarget, UnitsSignsAndRange)
{
    struct Case
    {
        const char* name;
        const char* count;
        const char* unit;
        bool absolute;
        bool ok;
        i64 target;
    };
    const i64 now = 1000;
    // Worked cases: "2" seconds gives 1000 + 2,000,000 = 2001000. "-20" ms counts as 20, giving
    // 1000 + 20,000 = 21000. Absolute "5" seconds ignores now: 5000000. "sum overflows":
    // 9223372036854775 × 1000 = 9223372036854775000 fits, but adding 1000 passes
    // 9223372036854775807.
    const Case cases[] = {
        {"seconds by default", "2", nullptr, false, true, 2001000},
        {"seconds named", "2", "seconds", false, true, 2001000},
        {"milliseconds", "1500", "milliseconds", false, true, 1501000},
        {"units in any case", "3", "MilliSeconds", false, true, 4000},
        {"negative counts by its size", "-20", "milliseconds", false, true, 21000},
        {"zero is now", "0", nullptr, false, true, 1000},
        {"absolute from 1970", "5", "seconds", true, true, 5000000},
        {"blanks around the number", " 7 ", "milliseconds", false, true, 8000},
        {"unknown unit", "1", "hours", false, false, 0},
        {"not a number", "soon", nullptr, false, false, 0},
        {"trailing garbage", "10s", nullptr, false, false, 0},
        {"hex is not decimal", "0x10", nullptr, false, false, 0},
        {"empty", "", nullptr, false, false, 0},
        {"wraps 64 bits", "18446744073709551615", "seconds", false, false, 0},
        {"beyond 64 bits", "18446744073709551616", "milliseconds", false, false, 0},
        {"microseconds overflow", "9223372036854775807", "seconds", true, false, 0},
        {"sum overflows", "9223372036854775", "milliseconds", false, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // target starts at -1 and is compared only for the cases that succeed, so a failing call
        // may leave it in any state.
        i64 target = -1;
        EXPECT_EQ(script_wait_target(c.count, c.unit, c.absolute, now, target), c.ok);
        if (c.ok)
        {
            EXPECT_EQ(target, c.target);
        }
    }
}

TEST_F(ScriptCameras, WaitAndWaitUntilEndOrFail)
{
    // These waits really elapse on the TCL thread, including the one-second case; the WaitUntil
    // cases take times measured in milliseconds since 1970 from Tcl's clock.
    Check({
        {"zero", "Lumivane Wait 0", "1", "answers at once"},
        {"milliseconds", "Lumivane Wait 20 milliseconds", "1", ""},
        {"unit in any case", "Lumivane Wait 5 MilliSeconds", "1", ""},
        {"negative", "Lumivane Wait -5 milliseconds", "1", "counts by its size"},
        {"seconds", "Lumivane Wait 1 seconds", "1", ""},
        {"unknown unit", "catch {Lumivane Wait 1 fortnights}", "1", "only seconds and milliseconds"},
        {"no count", "catch {Lumivane Wait}", "1", "one or two words"},
        {"three words", "catch {Lumivane Wait 1 seconds more}", "1", "one or two words"},
        {"until the past", "Lumivane WaitUntil 1000 milliseconds", "1", "a time gone answers at once"},
        {"until now", "Lumivane WaitUntil [clock milliseconds] milliseconds", "1", ""},
        {"until soon", "Lumivane WaitUntil [expr {[clock milliseconds] + 30}] milliseconds", "1", ""},
        {"until in an unknown unit", "catch {Lumivane WaitUntil 0 days}", "1", ""},
    });
}

TEST_F(ScriptCameras, HostileNumbersAreRefused)
{
    // The photo count is read first, so the last case can show that none of the refused calls took
    // a photo.
    const std::string before = Result("Lumivane GetNumPhotos");
    Check({
        {"wait of 2^64 - 1 s", "catch {Lumivane Wait 18446744073709551615 seconds}", "1", "wrapped before"},
        {"wait beyond 64 bits", "catch {Lumivane Wait 99999999999999999999}", "1", ""},
        {"wait overflowing microseconds", "catch {Lumivane Wait 9223372036854775807}", "1", ""},
        {"until overflowing", "catch {Lumivane WaitUntil 9223372036854775807 milliseconds}", "1", ""},
        {"wait in exponent form", "catch {Lumivane Wait 1e3}", "1", "counts are whole numbers"},
        {"bulb negative", "catch {Lumivane BulbExposure -1}", "1", ""},
        {"bulb beyond a day", "catch {Lumivane BulbExposure 86401}", "1", ""},
        {"bulb not a number", "catch {Lumivane BulbExposure nan}", "1", ""},
        {"bulb infinite", "catch {Lumivane BulbExposure inf}", "1", ""},
        {"bulb overflowing", "catch {Lumivane BulbExposure 1e999}", "1", ""},
        {"bulb with garbage", "catch {Lumivane BulbExposure 2x}", "1", "atof took the 2"},
        {"focus beyond 32 bits", "catch {Lumivane MoveFocus 2147483648}", "1", ""},
        {"focus below 32 bits", "catch {Lumivane MoveFocus -2147483649}", "1", ""},
        {"focus with garbage", "catch {Lumivane MoveFocus 12abc}", "1", "atoi took the 12"},
        {"photo beyond 32 bits", "catch {Lumivane SetActivePhoto 4294967296}", "1", "wrapped to 0 before"},
        {"camera beyond 64 bits", "catch {Lumivane SetActiveCamera 99999999999999999999}", "1", ""},
        {"no shot went out", "Lumivane GetNumPhotos", before.c_str(), "no refused call reached a camera"},
    });
    // The refusal logs the word as written: a range check, not a parse that keeps a leading
    // number.
    EXPECT_TRUE(log.Contains("Lumivane BulbExposure: not a number in range: -1"));
    EXPECT_TRUE(log.Contains("Lumivane Wait: not a time in range: 18446744073709551615 seconds"));
}

// Without the client bound to the server the stop travels only as a message,
// which the wait's pump picks up: the call returns code 2.
TEST_F(ScriptCameras, AStopDuringAWaitEndsItWithCode2)
{
    // The script runs through the client directly rather than RunToEnd, so the test can stop it
    // while it waits. The script answers catch's code followed by the result.
    const int session =
        tcl_client_run(service.client, empty_str, string_make("list [catch {Lumivane Wait 60} r] $r"));
    // The stop is sent only once the log shows the wait has begun, so it lands during the wait.
    ASSERT_TRUE(service.PumpUntil([&] { return log.Contains("Processing TCL command: Lumivane Wait 60"); }));
    // A negative answer from tcl_client_stop fails the test.
    ASSERT_GE(tcl_client_stop(service.client), 0);
    ASSERT_TRUE(service.WaitFinal(session));
    EXPECT_EQ(service.Final(session)->status, TCL_STATUS_FINISHED);
    // "2 {}" is catch's code 2 with an empty result. The script itself ran on and finished
    // normally.
    EXPECT_EQ(service.Final(session)->result, "2 {}");
    // The stop does not linger: a later script's CheckStatus still answers 1.
    EXPECT_EQ(Result("Lumivane CheckStatus"), "1");
}

TEST_F(ScriptCameras, ABoundStopEndsAWaitAndTheScript)
{
    // Once the client is bound to the server, the stop reaches the running script itself, not only
    // as a message.
    tcl_client_set_server(service.client, service.server);
    const int session = tcl_client_run(service.client, empty_str, string_make("Lumivane Wait 60; set after 1"));
    ASSERT_TRUE(service.PumpUntil([&] { return log.Contains("Processing TCL command: Lumivane Wait 60"); }));
    ASSERT_GE(tcl_client_stop(service.client), 0);
    ASSERT_TRUE(service.WaitFinal(session));
    EXPECT_EQ(service.Final(session)->status, TCL_STATUS_FINISHED);
    // An empty result shows "set after 1", which would answer 1, never ran: the stop ended the
    // whole script.
    EXPECT_EQ(service.Final(session)->result, "");
    // The command still works, with its selection.
    EXPECT_EQ(Result("Lumivane GetNumCameras"), "4");
}
} // namespace

namespace
{
// The camera processor holding back its answer to each of the script's
// requests until the test lets it answer: a request the script sent while
// one was still owed would arrive and wait beside it.
class AnswerHoldingProcessor : public CameraProcessor
{
public:
    // Runs on the camera thread and returns without handing a held request to the base processor;
    // the held request's header waits in owed.
    void ReceiveRequest(const Message& message) override
    {
        // -1 matches no request type tested here, so only a request read as Synchronise bypasses
        // holding.
        i32 type = -1;
        camerarequest_get_int(message, CAMERAFIELD_REQUEST, type);
        // Once holding, every request but the script surface's first
        // synchronise: the test sends none meanwhile.
        if (holding && type != CameraRequest::Synchronise)
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Only the header is kept, which is enough to answer the request later.
            owed.push_back(*message.GetHeader());
            ++received;
            // most_owed records the largest number of requests held at once; the test expects it
            // never to exceed 1.
            most_owed = std::max(most_owed, owed.size());
            return;
        }
        CameraProcessor::ReceiveRequest(message);
    }
    // After the base update, once answering is on, all owed headers are taken under the lock and
    // answered outside it as unknown requests. Each call then ends with an error, which the script
    // catches.
    void ProcessorUpdate() override
    {
        CameraProcessor::ProcessorUpdate();
        std::vector<MessageHeader> answer;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (answering)
                answer.swap(owed);
        }
        for (const MessageHeader& header : answer)
            NotifyUnknownRequest(header);
    }
    size_t Received()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    size_t MostOwed()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return most_owed;
    }
    // Written by the test thread and read on the camera thread, hence atomic; holding stays on
    // after Answer, so each later request still passes through owed.
    std::atomic<bool> holding{false};
    void Answer()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Answer does not release anything itself; the next ProcessorUpdate on the camera thread
        // does.
        answering = true;
    }

private:
    std::mutex mutex;
    std::vector<MessageHeader> owed;
    size_t received = 0;
    size_t most_owed = 0;
    bool answering = false;
};

class ScriptCamerasHeldAnswers : public ScriptCameras
{
protected:
    void BeforeStart() override
    {
        // The camera thread has not started: the processor is replaced.
        delete processor;
        // processor and holding point at the same object; holding gives the test access to the
        // counters.
        processor = holding = new AnswerHoldingProcessor();
        // The fresh processor is given a test driver and the photos folder before the cameras
        // start.
        processor->AddDriver(new TestDriver(processor));
        processor->SetDownloadFolder(string_make(photos.c_str()));
    }
    // Set by BeforeStart; it points at the object processor holds, and nothing deletes it through
    // this pointer.
    AnswerHoldingProcessor* holding = nullptr;
};

// A script in a tight loop of requests asks the camera layer one at a time:
// each call waits for its answer before the next is sent, so that nothing
// of a script's waits for the camera layer beyond the request under way,
// however fast it loops (the grid's bound is for what other computers and
// programs send through it).
TEST_F(ScriptCamerasHeldAnswers, AScriptInATightLoopHasOneRequestAtATimeWithTheCameraLayer)
{
    const int calls = 10;
    // Each of the 10 passes sends a Set and a TakePhoto, both caught, so the script ends normally
    // after 20 requests.
    const std::string script = "for {set i 0} {$i < " + std::to_string(calls) +
                               "} {incr i} {catch {Lumivane Set Iso 400}; catch {Lumivane TakePhoto}}";
    // Holding is switched on before the script starts, so its very first request is held.
    holding->holding = true;
    const int session = tcl_client_run(service.client, empty_str, string_make(script.c_str()));
    ASSERT_GE(session, 0);
    // The test waits until the first held request has arrived.
    ASSERT_TRUE(service.PumpUntil([&] { return holding->Received() >= 1; }));
    // The camera thread goes on passing while the answer is owed: whatever
    // else the script had sent would have arrived by then.
    EXPECT_TRUE(thread->WaitPasses(8, [&](const std::function<bool()>& done) { return PumpUntil(done); }));
    EXPECT_EQ(holding->Received(), 1u) << "nothing more sent while the first is owed";
    // From here every held request is answered on the next update, and each answer lets the script
    // send its next request.
    holding->Answer();
    ASSERT_TRUE(service.WaitFinal(session));
    EXPECT_EQ(service.Final(session)->status, TCL_STATUS_FINISHED);
    // 2 × 10 = 20 requests, each received once.
    EXPECT_EQ(holding->Received(), size_t(2 * calls)) << "every call asked once";
    // Even after answering began, no request arrived while another was still owed.
    EXPECT_EQ(holding->MostOwed(), 1u) << "never two at once";
}
} // namespace
