// Grid operations against the simulated cameras on a real "CAMERA" thread and
// two fake remote nodes: for each operation and each kind of selection, the
// camera requests that reach the camera processor through the grid's data
// surface (decoded field by field) and the messages each other node is sent.
#include "grid_camera_fixture.h"

#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_operations.h"

#include <functional>

namespace
{
using namespace grid_test;

// Returns text with every occurrence of from replaced by to. Each search resumes just past the
// inserted text, so a replacement that itself contains from is not matched again. For example,
// Replace("{target} and {target}", "{target}", "all=true") gives "all=true and all=true".
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    // Advancing by to.size() from the start of the replacement skips exactly the inserted text,
    // whatever its length compared with from.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// True when text begins with prefix. An empty prefix always matches. A text shorter than the
// prefix compares unequal, so it gives false rather than reading past the end.
bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Each received message begins with the expected text (update events carry
// a whole record; the table names the part that matters).
void ExpectMessages(const FakeLink& link, const std::vector<std::string>& expected)
{
    // The messages the link was sent, each rendered as text, in the order they were sent.
    const std::vector<std::string> got = Rendered(link);
    // The count is asserted first so the loop below may index expected by i. On failure the ASSERT
    // returns from this helper only, and the calling test goes on.
    ASSERT_EQ(got.size(), expected.size()) << ::testing::PrintToString(got);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(StartsWith(got[i], expected[i])) << got[i] << "\n  expected to begin with\n" << expected[i];
}

// Fixture of simulated local cameras with two remote cameras added, one owned by each fake node
// (left and right). Every test here calls StartWithRemoteCameras first.
struct GridOperations : GridOnCameras
{
    gridcamera_t* remote_left = nullptr;  // a camera of the node "left"
    gridcamera_t* remote_right = nullptr; // a camera of the node "right"

    // Starts the grid and registers one camera for each fake node. Both are checked for null
    // before ResetGroups, because ResetGroups dereferences them.
    void StartWithRemoteCameras()
    {
        ASSERT_TRUE(StartGrid());
        remote_left = GridFixture::AddCamera("Nikon", "Z 9", "A1", left.node);
        remote_right = GridFixture::AddCamera("Nikon", "Z 9", "B1", right.node);
        ASSERT_NE(remote_left, nullptr);
        ASSERT_NE(remote_right, nullptr);
        ResetGroups();
    }

    // Cameras 1 and 2 of this computer and the right node's camera form the
    // group "Left"; the others have none. Every camera has batch 1, so that
    // shooting them all has nothing to equalise.
    void ResetGroups()
    {
        // The four local cameras are indexed 0 to 3. Every table in this file assumes that count.
        for (u64 i = 0; i < 4; ++i)
        {
            // Cameras 1 and 2 get "Left"; cameras 0 and 3 get the empty group, so a Group
            // selection of "Left" finds exactly {1, 2} here.
            stringbuffer_set(GridCamera(i)->group, S(i == 1 || i == 2 ? "Left" : ""));
            GridCamera(i)->batch_num = 1;
        }
        // The left node's camera is outside the group and the right node's camera is in it. A
        // Group selection therefore still has a remote member on one node only.
        stringbuffer_set(remote_left->group, S(""));
        stringbuffer_set(remote_right->group, S("Left"));
        remote_left->batch_num = 1;
        remote_right->batch_num = 1;
    }

    // Requests() is called for its effect: it takes the pending camera requests, so the next call
    // returns only what the operation under test produces. The sent lists of both links are
    // emptied too.
    void ClearTraffic()
    {
        Requests();
        left.sent.clear();
        right.sent.clear();
    }
};

// How one kind of selection is made and whom it must reach.
struct kind_t
{
    // Shown in the failure trace; SelectionText also matches on it to build the expected selection
    // text.
    const char* name;
    const char* why;
    // Fills an initialised selection in place. It receives the fixture so it can reach cameras
    // that exist only after StartWithRemoteCameras.
    std::function<void(GridOperations&, gridcameraselection_t&)> make;
    std::vector<int> cameras; // local cameras that get a request of their own
    bool all_request;         // one all-cameras request instead
    // Whether the left node must be sent exactly one operation message; when false it must be sent
    // none.
    bool to_left;
    bool to_right;
};

// One operation: how it runs and, with {target} standing for the request's
// target and {selection} for the selection block, what it makes. An empty
// request means no camera request at all.
struct operation_t
{
    const char* name;
    const char* why;
    // Runs the operation on a selection that the test has already filled.
    std::function<void(const gridcameraselection_t&)> run;
    // Template of the expected camera request. Besides {target}, the camera group operation uses
    // {name} and {serial}, which RequestFor fills from the camera's record. A template without
    // {target} is used as it stands.
    std::string request;
    // Template of the expected message to another node, with {selection} filled by SelectionText.
    std::string message;
    bool per_camera_for_all; // the camera layer cannot take this one for all cameras
    // Each camera it changes is also announced (CameraUpdatedMsg, to every
    // node but the camera's owner); those are checked on their own.
    bool announces = false;
};

// The messages a node was sent, the announcements of an operation that
// makes them left out.
std::vector<std::string> OperationMessages(const FakeLink& link, const operation_t& op)
{
    // Keeps every rendered message, except that CameraUpdatedMsg announcements are dropped for an
    // operation that announces. For the other operations a stray announcement stays in the list
    // and fails the equality check.
    std::vector<std::string> texts;
    for (const std::string& text : Rendered(link))
        if (!op.announces || !StartsWith(text, "CameraUpdatedMsg"))
            texts.push_back(text);
    return texts;
}

// The five selection kinds every camera operation is run with. The cameras listed must match what
// ResetGroups sets up.
std::vector<kind_t> Kinds()
{
    return {
        {"Single local", "a camera of this computer: its own request, no message", [](GridOperations& t, gridcameraselection_t& s) {
             // Local camera 0 alone: one request for camera 0, and both to_left and to_right are
             // false.
             s.type = GRIDSELECTION_SINGLE;
             s.camera = t.GridCamera(0);
         },
         {0}, false, false, false},
        {"Single remote", "another node's camera goes to its owner only, no request here",
         [](GridOperations& t, gridcameraselection_t& s) {
             s.type = GRIDSELECTION_SINGLE;
             // The left node's camera: no local request, and only its owner, the left node, gets
             // the message.
             s.camera = t.remote_left;
         },
         {}, false, true, false},
        {"Group", "every other node acts on its own cameras of the group", [](GridOperations&, gridcameraselection_t& s) {
             s.type = GRIDSELECTION_GROUP;
             // Local members are cameras 1 and 2. Both nodes get the message even though the left
             // node's camera has no group: each node applies the group to its own cameras.
             stringbuffer_set(s.group, S("Left"));
         },
         {1, 2}, false, true, true},
        {"Multiple", "local cameras of the list in its order; the list goes to every node",
         [](GridOperations& t, gridcameraselection_t& s) {
             s.type = GRIDSELECTION_MULTIPLE;
             // The order 3, remote, 0 is deliberate. The expected local requests {3, 0} keep the
             // list's order and skip the remote entry.
             vector_insert(s.cameras, t.GridCamera(3));
             vector_insert(s.cameras, t.remote_left);
             vector_insert(s.cameras, t.GridCamera(0));
         },
         {3, 0}, false, true, true},
        {"All", "one all-cameras request here, the kind to every node", [](GridOperations&, gridcameraselection_t& s) {
             // No camera is listed. The expected requests depend on the operation's
             // per_camera_for_all flag.
             s.type = GRIDSELECTION_ALL;
         },
         {}, true, true, true},
    };
}

// One entry per camera operation. Fields are in declaration order: name, why, run, request,
// message, per_camera_for_all, and for the last entry announces. The why text explains each case
// whose expected numbers or fields differ between the camera layer and the message.
std::vector<operation_t> Operations()
{
    // Requests here carry all=true or camera=N in place of {target}; messages carry the selection
    // text in place of {selection}.
    return {
        {"connect", "", [](const gridcameraselection_t& s) { grid_connect(s); }, "Connect {target}",
         "ConnectMsg Request {selection}", false},
        {"disconnect", "", [](const gridcameraselection_t& s) { grid_disconnect(s); }, "Disconnect {target}",
         "DisconnectMsg Request {selection}", false},
        {"shoot", "the bulb time in seconds", [](const gridcameraselection_t& s) { grid_shoot(s); },
         "TakePhoto bulb=0.25 origin=Test surface {target}", "ShootMsg Request {selection}", false},
        {"identify", "a photo without bulb", [](const gridcameraselection_t& s) { grid_identify(s); },
         "TakePhoto bulb=0 origin=Test surface {target}", "IdentifyMsg Request {selection}", false},
        {"shutter button", "the state's number here, its name between nodes",
         [](const gridcameraselection_t& s) { grid_shutterbutton(s, GRIDCAMERA_SHUTTERBUTTON_HALF); }, "SetShutterButton shutter=1 {target}",
         "SetShutterButtonMsg Request {selection} CameraShutterButton=Half", false},
        {"autofocus", "", [](const gridcameraselection_t& s) { grid_autofocus(s); }, "Autofocus {target}",
         "AutofocusMsg Request {selection}", false},
        {"focus Far2", "far steps are negative in the camera layer",
         [](const gridcameraselection_t& s) { grid_liveview_focus(s, GRIDCAMERA_LIVEVIEW_FOCUS_FAR2); },
         "LiveviewFocus focus=-2 {target}", "LiveviewFocusMsg Request {selection} CameraLiveviewFocus=Far2", false},
        {"focus Near3", "near steps are positive",
         [](const gridcameraselection_t& s) { grid_liveview_focus(s, GRIDCAMERA_LIVEVIEW_FOCUS_NEAR3); },
         "LiveviewFocus focus=3 {target}", "LiveviewFocusMsg Request {selection} CameraLiveviewFocus=Near3", false},
        {"position", "a position names one camera's frame, so All goes camera by camera",
         [](const gridcameraselection_t& s) { grid_liveview_position(s, 12, -7); },
         "LiveviewPosition position=12,-7 {target}",
         "LiveviewPositionMsg Request {selection} CameraLiveviewPositionX=12 CameraLiveviewPositionY=-7", true},
        {"frame rates", "a rate of -1 is kept here and left out of the message",
         [](const gridcameraselection_t& s) { grid_liveview_fps(s, 25, -1); }, "LiveviewFPS fps=25 video_fps=-1 {target}",
         "LiveviewFPSMsg Request {selection} CameraLiveviewFPS=25", false},
        {"live view off", "", [](const gridcameraselection_t& s) { grid_enable_liveview(s, false); },
         "EnableLiveview liveview=false {target}", "EnableLiveviewMsg Request {selection} Enable=false", false},
        {"zoom on", "", [](const gridcameraselection_t& s) { grid_enable_liveview_zoom(s, true); },
         "LiveviewZoom zoom=true {target}", "EnableLiveviewZoomMsg Request {selection} Enable=true", false},
        {"depth of field on", "", [](const gridcameraselection_t& s) { grid_enable_liveview_dof(s, true); },
         "EnableDof dof=true {target}", "EnableLiveviewDOFMsg Request {selection} Enable=true", false},
        {"recording off", "the camera layer's recording switch names no camera",
         [](const gridcameraselection_t& s) { grid_enable_liveview_record(s, false); }, "LiveviewRecord record=false",
         "EnableLiveviewRecordMsg Request {selection} Enable=false", false},
        {"video on", "", [](const gridcameraselection_t& s) { grid_enable_video(s, true); }, "EnableVideo video=true {target}",
         "EnableVideoMsg Request {selection} Enable=true", false},
        {"focus mode", "the grid's FocusMode (7) is the camera layer's 8",
         [](const gridcameraselection_t& s) { grid_set_property(s, GRIDPROPERTY_FOCUSMODE, S("AI Servo")); },
         "SetProperty property=8 value=AI Servo {target}",
         "SetPropertyMsg Request {selection} CameraPropertyType=FocusMode CameraPropertyValue=AI Servo", false},
        {"drive mode", "the grid's DriveMode (8) is the camera layer's 7",
         [](const gridcameraselection_t& s) { grid_set_property(s, GRIDPROPERTY_DRIVEMODE, S("Continuous")); },
         "SetProperty property=7 value=Continuous {target}",
         "SetPropertyMsg Request {selection} CameraPropertyType=DriveMode CameraPropertyValue=Continuous", false},
        {"ISO", "types before the swap keep their number",
         [](const gridcameraselection_t& s) { grid_set_property(s, GRIDPROPERTY_ISO, S("400")); },
         "SetProperty property=2 value=400 {target}",
         "SetPropertyMsg Request {selection} CameraPropertyType=ISO CameraPropertyValue=400", false},
        {"camera group", "each local camera's name and serial go with the new group, in the camera layer's order",
         [](const gridcameraselection_t& s) { grid_set_camera_group(s, S("Right")); },
         "SetName name={name} group=Right serial={serial} {target}", "SetCameraGroupMsg Request {selection} CameraGroup=Right",
         true, true},
    };
}

// The selection text expected in an operation message. Single local also falls through to
// "CameraSelection=All", but that kind sends no message, so the text is never compared.
std::string SelectionText(GridOperations& t, const kind_t& kind)
{
    if (std::string(kind.name) == "Single remote")
        return "CameraSelection=Single CameraKey=" + Key(t.remote_left);
    if (std::string(kind.name) == "Group")
        return "CameraSelection=Group CameraGroup=Left";
    // The Multiple list travels whole, in its own order, remote entry included; camera indices are
    // not used.
    if (std::string(kind.name) == "Multiple")
        return "CameraSelection=Multiple CameraKeys=[" + Key(t.GridCamera(3)) + "," + Key(t.remote_left) + "," +
               Key(t.GridCamera(0)) + "]";
    return "CameraSelection=All";
}

// Expands an operation's request template. A negative camera means the all-cameras form; otherwise
// camera=N and that local camera's name and serial. For example, the position operation with
// camera 2 gives "LiveviewPosition position=12,-7 camera=2".
std::string RequestFor(GridOperations& t, const operation_t& op, int camera)
{
    std::string text = op.request;
    if (camera < 0)
        return Replace(text, "{target}", "all=true");
    text = Replace(text, "{target}", "camera=" + std::to_string(camera));
    text = Replace(text, "{name}", Text(t.GridCamera(static_cast<u64>(camera))->name));
    // The serial comes from the camera layer's record, not the grid's, so the test also checks
    // that the grid passes the camera layer's own serial back.
    return Replace(text, "{serial}", Text(t.CameraRecord(static_cast<u64>(camera)).serial));
}

// Runs every operation with every selection kind. It compares the exact camera requests and the
// operation messages each node receives.
TEST_F(GridOperations, EachOperationReachesTheCamerasItNamesAndTheNodesThatOwnTheRest)
{
    StartWithRemoteCameras();
    // 250 ms appears as bulb=0.25 in the shoot request, which is in seconds.
    grid_set_bulb_interval(250, TIMEUNIT_MILLISECONDS);
    for (const operation_t& op : Operations())
    {
        for (const kind_t& kind : Kinds())
        {
            // *op.why is false for an empty why, which leaves out the ": " part of the trace.
            SCOPED_TRACE(std::string(op.name) + " / " + kind.name + (*op.why ? std::string(": ") + op.why : "") + " (" +
                         kind.why + ")");
            // Groups are reset on every pass because the camera group operation regroups cameras,
            // and ResetGroups also sets every batch back to 1. Without this a later pass would see
            // other members for "Left".
            ResetGroups();
            ClearTraffic();
            gridcameraselection_t selection;
            gridcameraselection_initialise(selection);
            kind.make(*this, selection);
            op.run(selection);
            // The expected values below are built from the fixture's cameras, not from the
            // selection, so it can be released here.
            gridcameraselection_release(selection);

            std::vector<std::string> expected;
            // Three cases. All on an operation the camera layer takes for every camera gives one
            // all=true request. All on a per-camera operation gives cameras 0 to 3 in order. Any
            // other kind gives its own camera list. For example, position with All expects four
            // requests, camera=0 through camera=3.
            if (kind.all_request && !op.per_camera_for_all)
                expected.push_back(RequestFor(*this, op, -1));
            else if (kind.all_request)
                for (int camera = 0; camera < 4; ++camera)
                    expected.push_back(RequestFor(*this, op, camera));
            else
                for (int camera : kind.cameras)
                    expected.push_back(RequestFor(*this, op, camera));
            EXPECT_EQ(Requests(), expected);

            // Every node that is reached gets the same single message, built from the same
            // selection text.
            const std::string message = Replace(op.message, "{selection}", SelectionText(*this, kind));
            EXPECT_EQ(OperationMessages(left, op), kind.to_left ? std::vector<std::string>{message} : std::vector<std::string>{});
            EXPECT_EQ(OperationMessages(right, op), kind.to_right ? std::vector<std::string>{message} : std::vector<std::string>{});
            // Every message to a node carries that node's own next number.
            if (!left.sent.empty())
            {
                // The last message to the left node carries the number one below the node's
                // next_msg_id. That means the message took the node's current counter, which was
                // then advanced.
                EXPECT_EQ(left.Message(left.sent.size() - 1)->ref_num, static_cast<u32>(left.node->next_msg_id - 1));
            }
        }
    }
}

// Runs every operation as if it came from another node: local cameras are reached, but no
// operation message is passed on.
TEST_F(GridOperations, AnOperationFromAnotherComputerReachesOnlyTheCamerasHere)
{
    StartWithRemoteCameras();
    grid_set_bulb_interval(250, TIMEUNIT_MILLISECONDS);
    for (const operation_t& op : Operations())
    {
        SCOPED_TRACE(op.name);
        ResetGroups();
        ClearTraffic();
        gridcameraselection_t selection;
        gridcameraselection_initialise(selection);
        selection.type = GRIDSELECTION_ALL;
        // from_remote is set only around the call. It is reset at once so later iterations and the
        // fixture run as local again.
        grid.from_remote = true; // as while a message from a link is handled
        op.run(selection);
        grid.from_remote = false;
        gridcameraselection_release(selection);
        // An All selection must still produce at least one local request for every operation.
        EXPECT_FALSE(Requests().empty());
        EXPECT_EQ(OperationMessages(left, op), std::vector<std::string>{});
        EXPECT_EQ(OperationMessages(right, op), std::vector<std::string>{});
        // What the owner carried out on its own cameras is its word to
        // give: each of the four here is announced, the others' are not.
        const size_t announced = op.announces ? 4u : 0u;
        EXPECT_EQ(left.sent.size(), announced);
        EXPECT_EQ(right.sent.size(), announced);
    }
}

// Checks that shooting All first raises every camera to the largest batch number among the Ready
// local cameras, both here and on the other nodes, and that a shoot arriving from another node
// skips this step.
TEST_F(GridOperations, ShootingEveryCameraFirstGivesThemOneBatchNumber)
{
    StartWithRemoteCameras();
    struct case_t
    {
        const char* name;
        const char* why;
        // Batch number and status of local cameras 0 to 3, in index order.
        std::vector<std::pair<i32, gridcamera_status_t>> batches; // cameras 0 to 3
        bool from_remote;
        std::vector<std::string> requests;
        std::vector<std::string> messages; // to each other node
    };
    const gridcamera_status_t ready = GRIDCAMERA_STATUS_READY;
    // The expected shoot requests carry bulb=0 because this test sets no bulb interval.
    const std::vector<case_t> cases = {
        {"equal", "nothing to equalise", {{3, ready}, {3, ready}, {3, ready}, {3, ready}}, false,
         {"TakePhoto bulb=0 origin=Test surface all=true"}, {"ShootMsg Request CameraSelection=All"}},
        {"3 and 5", "the largest is set everywhere before the shot",
         {{3, ready}, {5, ready}, {3, ready}, {3, ready}}, false,
         {"SetBatchNum batch=5", "TakePhoto bulb=0 origin=Test surface all=true"},
         {"SetBatchNumMsg Request GridBatchNum=5", "ShootMsg Request CameraSelection=All"}},
        {"only Ready cameras count", "a busy camera's number is not compared",
         {{3, ready}, {9, GRIDCAMERA_STATUS_BUSY}, {3, ready}, {3, ready}}, false,
         {"TakePhoto bulb=0 origin=Test surface all=true"}, {"ShootMsg Request CameraSelection=All"}},
        {"from another computer", "the sender equalised already", {{3, ready}, {5, ready}, {3, ready}, {3, ready}}, true,
         {"TakePhoto bulb=0 origin=Test surface all=true"}, {}},
    };
    // The expected number is 5 in "3 and 5" (camera 1), and no equalising in "only Ready cameras
    // count", where the 9 belongs to a busy camera.
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        for (u64 i = 0; i < 4; ++i)
        {
            GridCamera(i)->batch_num = c.batches[i].first;
            GridCamera(i)->status = c.batches[i].second;
        }
        // Remote cameras stay at 3, never above the local numbers, so each case's result depends
        // on the local table alone.
        remote_left->batch_num = 3;
        remote_right->batch_num = 3;
        // The grid's own number starts at 0 in each case, so the check at the end shows whether
        // equalising stored the largest number.
        grid.batch_num = 0;
        ClearTraffic();
        gridcameraselection_t selection;
        gridcameraselection_initialise(selection);
        selection.type = GRIDSELECTION_ALL;
        grid.from_remote = c.from_remote;
        if (c.from_remote)
            gridtask_shoot(selection); // as the Shoot handler does
        else
            grid_shoot(selection);
        grid.from_remote = false;
        gridcameraselection_release(selection);
        EXPECT_EQ(Requests(), c.requests);
        EXPECT_EQ(Rendered(left), c.messages);
        EXPECT_EQ(Rendered(right), c.messages);
        // Only the "3 and 5" case expects two requests, SetBatchNum and then TakePhoto, and only
        // there does the grid keep 5.
        EXPECT_EQ(grid.batch_num, c.requests.size() == 2 ? 5 : 0);
    }
    // Checked once after all cases: at least one of the shoots must have logged this line.
    EXPECT_TRUE(log.Contains("SHOOT: Multiple cameras"));
}

// Out-of-range enum values, above the count or negative, must be refused by the whole operation
// and by each half called on its own.
TEST_F(GridOperations, InvalidStepsTypesAndStatesReachNeitherTheCamerasNorTheNodes)
{
    StartWithRemoteCameras();
    struct case_t
    {
        const char* name;
        std::function<void(const gridcameraselection_t&)> run;
        // The halves as a message handler would reach them: the local and remote parts, or the
        // task entry point.
        std::function<void(const gridcameraselection_t&)> halves; // as a handler would call them
    };
    const std::vector<case_t> cases = {
        {"focus step past Far3",
         [](const gridcameraselection_t& s) { grid_liveview_focus(s, GRIDCAMERA_LIVEVIEW_FOCUS_COUNT); },
         [](const gridcameraselection_t& s) {
             gridlocal_liveview_focus(s, GRIDCAMERA_LIVEVIEW_FOCUS_COUNT);
             gridremote_liveview_focus(s, GRIDCAMERA_LIVEVIEW_FOCUS_COUNT);
         }},
        {"negative focus step",
         [](const gridcameraselection_t& s) { grid_liveview_focus(s, static_cast<gridcamera_liveview_focus_t>(-1)); },
         [](const gridcameraselection_t& s) {
             gridtask_liveview_focus(s, static_cast<gridcamera_liveview_focus_t>(-1));
         }},
        {"property type past MirrorLockup",
         [](const gridcameraselection_t& s) { grid_set_property(s, GRIDPROPERTY_COUNT, S("1")); },
         [](const gridcameraselection_t& s) {
             // The halves are also called with the NONE type, which must be refused like a type
             // past the end.
             gridlocal_set_property(s, GRIDPROPERTY_NONE, S("1"));
             gridremote_set_property(s, GRIDPROPERTY_NONE, S("1"));
         }},
        {"negative property type",
         [](const gridcameraselection_t& s) { grid_set_property(s, static_cast<gridproperty_type_t>(-3), S("1")); },
         [](const gridcameraselection_t& s) { gridtask_set_property(s, static_cast<gridproperty_type_t>(-3), S("1")); }},
        {"shutter button past Full",
         [](const gridcameraselection_t& s) { grid_shutterbutton(s, GRIDCAMERA_SHUTTERBUTTON_COUNT); },
         [](const gridcameraselection_t& s) {
             gridlocal_shutterbutton(s, GRIDCAMERA_SHUTTERBUTTON_COUNT);
             gridremote_shutterbutton(s, GRIDCAMERA_SHUTTERBUTTON_COUNT);
         }},
    };
    // One All selection serves every case, since each call receives it by const reference.
    gridcameraselection_t selection;
    gridcameraselection_initialise(selection);
    selection.type = GRIDSELECTION_ALL;
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        ClearTraffic();
        // The stored selection is cleared before each call, so the type check below shows that the
        // refused call never stored its selection.
        gridcameraselection_clear(grid.camera_selection);
        c.run(selection);
        c.halves(selection);
        EXPECT_EQ(Requests(), std::vector<std::string>{});
        EXPECT_TRUE(left.sent.empty());
        EXPECT_TRUE(right.sent.empty());
        EXPECT_EQ(grid.camera_selection.type, GRIDSELECTION_NONE); // refused before it was stored
    }
    gridcameraselection_release(selection);
    // The refusals must leave log entries for both the focus step and the property type.
    EXPECT_TRUE(log.Contains("Refusing live-view focus step 6"));
    EXPECT_TRUE(log.Contains("Refusing camera property type 12"));
}

// Operations without a selection, the renames and node removal: the
// requests here and what each other node receives.
TEST_F(GridOperations, OperationsWithoutASelection)
{
    // The cases run in order on shared state. "rename this node" sets the node name Studio, which
    // the later options_request relies on. The first options case must run while the node is not
    // the master, before the next case makes it one.
    StartWithRemoteCameras();
    // Taken before any rename, for the expected SetName request of camera 0.
    const std::string serial0 = Text(CameraRecord(0).serial);
    // The full options request expected from the camera layer. node_name=Studio holds only after
    // the "rename this node" case, so every case that expects it comes after that case.
    const std::string options_request =
        "SetOptions download_folder= backup_folder= liveview_folder= liveview_limit=10 expression=LVP_[S] "
        "validation= node_name=Studio unique_tag= barcode= generate_names=true auto_connect=false sync_clocks=false "
        "scan_sequence=false scan_batch=false default_storage= default_focus=";
    // The expression appears both in options_request and in the master's SetOptionsMsg.
    stringbuffer_set(grid.options.filename_expression, S("LVP_[S]"));
    struct case_t
    {
        const char* name;
        const char* why;
        std::function<void(GridOperations&)> run;
        std::vector<std::string> requests;
        std::vector<std::string> to_left;  // each message begins with this
        std::vector<std::string> to_right;
        std::function<void(GridOperations&)> check;
    };
    // Check used by cases that need nothing beyond the traffic comparison.
    const auto none = [](GridOperations&) {};
    const std::vector<case_t> cases = {
        {"format all", "", [](GridOperations&) { grid_format_all(); }, {"Format"}, {"FormatAllMsg Request"},
         {"FormatAllMsg Request"}, none},
        {"detect cameras", "", [](GridOperations&) { grid_detect_cameras(); }, {"DetectCameras"},
         {"DetectCamerasMsg Request"}, {"DetectCamerasMsg Request"}, none},
        {"check clocks", "", [](GridOperations&) { grid_check_clocks(); }, {"QueryTime"}, {"CheckClocksMsg Request"},
         {"CheckClocksMsg Request"}, none},
        {"sync clocks 2 s", "seconds times 1000", [](GridOperations&) { grid_sync_clocks(2, TIMEUNIT_SECONDS); },
         {"SetTime time=2000"}, {"SyncClocksMsg Request CameraDateTimeOffset=2000"},
         {"SyncClocksMsg Request CameraDateTimeOffset=2000"}, none},
        {"sync clocks -1.5 s in microseconds", "a negative offset stays negative",
         [](GridOperations&) { grid_sync_clocks(-1500000, TIMEUNIT_MICROSECONDS); }, {"SetTime time=-1500"},
         {"SyncClocksMsg Request CameraDateTimeOffset=-1500"}, {"SyncClocksMsg Request CameraDateTimeOffset=-1500"}, none},
        {"sync clocks -2.5 s in ticks", "a negative offset stays negative",
         [](GridOperations&) { grid_sync_clocks(-2500000, TIMEUNIT_TICKS); }, {"SetTime time=-2500"},
         {"SyncClocksMsg Request CameraDateTimeOffset=-2500"}, {"SyncClocksMsg Request CameraDateTimeOffset=-2500"}, none},
        {"sync clocks 7 ms", "milliseconds kept", [](GridOperations&) { grid_sync_clocks(7, TIMEUNIT_MILLISECONDS); },
         {"SetTime time=7"}, {"SyncClocksMsg Request CameraDateTimeOffset=7"},
         {"SyncClocksMsg Request CameraDateTimeOffset=7"}, none},
        {"sync clocks in an unknown unit", "gives 0: the computer's own time",
         [](GridOperations&) { grid_sync_clocks(5, static_cast<timeunit_t>(9)); }, {"SetTime time=0"},
         {"SyncClocksMsg Request CameraDateTimeOffset=0"}, {"SyncClocksMsg Request CameraDateTimeOffset=0"}, none},
        {"sequence number", "the grid keeps it too", [](GridOperations&) { grid_set_sequence_num(41); },
         {"SetSequenceNum sequence=41"}, {"SetSequenceNumMsg Request GridSequenceNum=41"},
         {"SetSequenceNumMsg Request GridSequenceNum=41"}, [](GridOperations&) { EXPECT_EQ(grid.sequence_num, 41); }},
        {"batch number", "the grid keeps it too", [](GridOperations&) { grid_set_batch_num(9); }, {"SetBatchNum batch=9"},
         {"SetBatchNumMsg Request GridBatchNum=9"}, {"SetBatchNumMsg Request GridBatchNum=9"},
         [](GridOperations&) { EXPECT_EQ(grid.batch_num, 9); }},
        {"sync batch numbers that differ", "the largest of the Ready cameras",
         [](GridOperations& t) {
             // Camera 2 gets 5 and the other local cameras 3. The remote cameras stay at 1 from
             // ResetGroups, so 5 is the largest and the only number sent.
             for (u64 i = 0; i < 4; ++i)
                 t.GridCamera(i)->batch_num = i == 2 ? 5 : 3;
             grid_sync_batch_num();
         },
         {"SetBatchNum batch=5"}, {"SetBatchNumMsg Request GridBatchNum=5"}, {"SetBatchNumMsg Request GridBatchNum=5"}, none},
        {"sync batch numbers that agree", "nothing to send",
         [](GridOperations& t) {
             for (u64 i = 0; i < 4; ++i)
                 t.GridCamera(i)->batch_num = 4;
             // Remote cameras are set to 4 as well, so no camera, local or remote, differs and
             // nothing is sent.
             t.remote_left->batch_num = 4;
             t.remote_right->batch_num = 4;
             grid_sync_batch_num();
         },
         {}, {}, {}, none},
        {"rename a camera of this computer", "name, group and serial in the camera layer's order",
         [](GridOperations& t) { grid_rename_camera(t.GridCamera(0), S("Front")); },
         {"SetName name=Front group= serial=" + serial0 + " camera=0"},
         {"CameraUpdatedMsg Event CameraSelection=Single"}, {"CameraUpdatedMsg Event CameraSelection=Single"},
         [](GridOperations& t) { EXPECT_EQ(Text(t.GridCamera(0)->name), "Front"); }},
        {"rename a camera of another node",
         "the owner alone is asked: its word, when it comes, renames the record here and on every node",
         [](GridOperations& t) { grid_rename_camera(t.remote_left, S("Back")); }, {},
         {"RenameCameraMsg Event CameraSelection=Single CameraKey=Nikon|Z 9|A1 CameraName=Back"}, {},
         [](GridOperations& t) { EXPECT_EQ(Text(t.remote_left->name), ""); }},
        {"rename this node", "the options reach the camera layer (the task and the rename each send them)",
         [](GridOperations&) { grid_rename_node(grid.local_node, S("Studio")); }, {options_request, options_request},
         {"NodeUpdatedMsg Event NodeName=Studio"}, {"NodeUpdatedMsg Event NodeName=Studio"},
         [](GridOperations&) { EXPECT_EQ(Text(grid.options.node_name), "Studio"); }},
        {"rename another node", "that node alone is asked: its word names it here and on every node",
         [](GridOperations& t) { grid_rename_node(t.left.node, S("Annex")); }, {},
         {"RenameNodeMsg Event NodeKey=198.51.100.9 NodeName=Annex"}, {},
         [](GridOperations& t) { EXPECT_EQ(Text(t.left.node->name), ""); }},
        {"options of a node that is not the master", "kept to itself: only its node update travels",
         [](GridOperations&) { grid_set_options(); }, {options_request}, {"NodeUpdatedMsg Event NodeName=Studio"},
         {"NodeUpdatedMsg Event NodeName=Studio"}, [](GridOperations&) { EXPECT_FALSE(grid.local_node->is_master); }},
        {"options of the master", "shared with every node",
         [](GridOperations&) {
             grid.options.network_master = true;
             grid_set_options();
         },
         {options_request}, {"NodeUpdatedMsg Event NodeName=Studio", "SetOptionsMsg Request GridFilenameExpression=LVP_[S]"},
         {"NodeUpdatedMsg Event NodeName=Studio", "SetOptionsMsg Request GridFilenameExpression=LVP_[S]"},
         [](GridOperations&) { EXPECT_TRUE(grid.local_node->is_master); }},
        {"rename a private node", "never announced and never asked",
         [](GridOperations& t) {
             gridnode_set_private(t.right.node);
             grid_rename_node(t.right.node, S("Hidden"));
             // The flag is cleared directly so later cases see an ordinary right node again.
             t.right.node->is_private = false;
         },
         {}, {}, {}, none},
        {"remove a node", "it hears it first, over its link about to close; then the others",
         [](GridOperations& t) { grid_remove_node(t.left.node); }, {},
         {"RemoveNodeMsg Request NodeKey=198.51.100.9 NodeEndpoint=tcp://198.51.100.9:54542"},
         {"RemoveNodeMsg Request NodeKey=198.51.100.9 NodeEndpoint=tcp://198.51.100.9:54542"},
         [](GridOperations& t) { EXPECT_EQ(t.left.node->status, GRIDNODE_STATUS_REMOVED); }},
    };
    // ExpectMessages matches prefixes because update events carry a whole record; requests are
    // compared exactly.
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + (*c.why ? std::string(": ") + c.why : ""));
        ClearTraffic();
        c.run(*this);
        EXPECT_EQ(Requests(), c.requests);
        ExpectMessages(left, c.to_left);
        ExpectMessages(right, c.to_right);
        // Each case's own check runs after the traffic checks, on the state the case left.
        c.check(*this);
    }
}

// Checks that a rename and a regroup each pass the camera layer its existing serial, and that the
// grid keeps name, group and serial when it mirrors the camera layer again.
TEST_F(GridOperations, RenamingACameraKeepsItsSerialInTheCameraLayer)
{
    StartWithRemoteCameras();
    const std::string serial = Text(CameraRecord(2).serial);
    // The grid's group is set first, so the SetName sent by the rename carries "Rig A", and the
    // camera layer's record must show it.
    stringbuffer_set(GridCamera(2)->group, S("Rig A"));
    grid_rename_camera(GridCamera(2), S("Top left"));
    // The camera layer tells a new name with its next full status.
    ASSERT_TRUE(Simple(CameraRequest::Synchronise).Bool(CAMERAFIELD_RESULT));
    EXPECT_EQ(Text(CameraRecord(2).name), "Top left");
    EXPECT_EQ(Text(CameraRecord(2).group), "Rig A");
    EXPECT_EQ(Text(CameraRecord(2).serial), serial);

    // A new group keeps the name and the serial.
    gridcameraselection_t selection;
    gridcameraselection_initialise(selection);
    selection.type = GRIDSELECTION_SINGLE;
    selection.camera = GridCamera(2);
    grid_set_camera_group(selection, S("Rig B"));
    gridcameraselection_release(selection);
    ASSERT_TRUE(Simple(CameraRequest::Synchronise).Bool(CAMERAFIELD_RESULT));
    EXPECT_EQ(Text(CameraRecord(2).group), "Rig B");
    EXPECT_EQ(Text(CameraRecord(2).name), "Top left");
    EXPECT_EQ(Text(CameraRecord(2).serial), serial);
    // And the grid, mirroring the camera layer again, keeps what it gave.
    grid_update();
    EXPECT_EQ(Text(GridCamera(2)->name), "Top left");
    EXPECT_EQ(Text(GridCamera(2)->group), "Rig B");
    EXPECT_EQ(Text(GridCamera(2)->serial_number), serial);
}

// A group travels as a name does: a camera of this computer takes it and is
// announced to every node; another computer's camera is regrouped by its
// owner, which is asked, and whose word then reaches every node (the record
// here waits for it). A camera whose owner is not linked is refused: its
// owner is not asked, and the request is marked refused.
TEST_F(GridOperations, SettingAGroupIsAnnouncedAndWaitsForNoOwnerThatIsAway)
{
    // The first pass has both owners linked; the second disconnects the left node, which stays
    // disconnected because it is the last pass.
    StartWithRemoteCameras();
    Observer observer;
    for (bool left_away : {false, true})
    {
        SCOPED_TRACE(left_away ? "the left node's link is down" : "both owners linked");
        if (left_away)
            gridnode_disconnect(left.node);
        ClearTraffic();
        // Observer counts, log and refusal flag are reset on each pass, so each check sees only
        // this pass.
        observer.Clear();
        log.Clear();
        grid.request_refused = false;
        // A different group on each pass, so a value left from the first pass cannot satisfy the
        // second.
        const std::string group = left_away ? "Near" : "Far";
        gridcameraselection_t selection;
        gridcameraselection_initialise(selection);
        selection.type = GRIDSELECTION_MULTIPLE;
        vector_insert(selection.cameras, GridCamera(0));
        vector_insert(selection.cameras, remote_left);
        vector_insert(selection.cameras, remote_right);
        grid_set_camera_group(selection, S(group));
        gridcameraselection_release(selection);
        const std::vector<std::string> requests = Requests();
        // Only camera 0 is local. The two remote cameras get no request here.
        ASSERT_EQ(requests.size(), 1u) << "the camera of this computer only";
        EXPECT_TRUE(StartsWith(requests[0], "SetName ") &&
                    requests[0].find(" group=" + group + " ") != std::string::npos)
            << requests[0];
        EXPECT_EQ(Text(GridCamera(0)->group), group);
        EXPECT_EQ(Text(remote_left->group), "") << "its owner's word has not come";
        // The right camera keeps the "Left" that ResetGroups gave it until its owner replies.
        EXPECT_EQ(Text(remote_right->group), "Left") << "its owner's word has not come";
        EXPECT_EQ(observer.Count("camera_groups_updated"), 1u);
        EXPECT_EQ(observer.Count("camera_updated:" + Key(GridCamera(0))), 1u);
        // Only the local camera is reported as updated.
        EXPECT_EQ(observer.CountPrefix("camera_updated:"), 1u);
        EXPECT_EQ(grid.request_refused, left_away);
        // One camera (the left node's) cannot be grouped while its owner is unlinked. The request
        // is marked refused and this log line is written.
        EXPECT_EQ(log.Contains("Camera group not set for 1 of the cameras, their computer is not linked"), left_away);
        // The announcement of this computer's camera, then the request of
        // the remote half, to each owner that answers.
        for (const FakeLink* link : {&right, &left})
        {
            const std::vector<std::string> to = Rendered(*link);
            if (link == &left && left_away)
            {
                EXPECT_TRUE(to.empty()) << ::testing::PrintToString(to);
                continue;
            }
            // Exactly two messages: the announcement of camera 0 with its new group, then the
            // remote part of the request.
            ASSERT_EQ(to.size(), 2u) << ::testing::PrintToString(to);
            EXPECT_TRUE(StartsWith(to[0], "CameraUpdatedMsg Event CameraSelection=Single CameraKey=" +
                                              Key(GridCamera(0))));
            EXPECT_NE(to[0].find("CameraGroup=" + group), std::string::npos);
            EXPECT_TRUE(StartsWith(to[1], "SetCameraGroupMsg Request CameraSelection=Multiple"));
        }
    }
}

// Orientation is set on the grid's records only. No camera request is made, and each local camera
// that changes is announced.
TEST_F(GridOperations, OrientationIsAnnouncedAndSentToNoCamera)
{
    StartWithRemoteCameras();
    Observer observer;
    ClearTraffic();
    gridcameraselection_t selection;
    gridcameraselection_initialise(selection);
    // Group "Left" covers local cameras 1 and 2 and the right node's camera.
    selection.type = GRIDSELECTION_GROUP;
    stringbuffer_set(selection.group, S("Left"));
    grid_set_camera_orientation(selection, IMAGEORIENTATION_ROTATE90);
    gridcameraselection_release(selection);
    EXPECT_EQ(GridCamera(1)->orientation, IMAGEORIENTATION_ROTATE90);
    EXPECT_EQ(GridCamera(2)->orientation, IMAGEORIENTATION_ROTATE90);
    // Unlike a group, orientation is written straight into the other node's camera record here.
    EXPECT_EQ(remote_right->orientation, IMAGEORIENTATION_ROTATE90);
    EXPECT_EQ(GridCamera(0)->orientation, IMAGEORIENTATION_NONE);
    EXPECT_EQ(Requests(), std::vector<std::string>{});
    // Three updates are observed here, the remote camera included; only the local ones are sent
    // on.
    EXPECT_EQ(observer.CountPrefix("camera_updated:"), 3u);
    // One update per camera of this computer, to every node: another
    // computer's camera is announced by its owner alone.
    ASSERT_EQ(left.sent.size(), 2u);
    EXPECT_TRUE(StartsWith(Render(left.Message(0)), "CameraUpdatedMsg Event"));
    EXPECT_NE(Render(left.Message(0)).find("CameraOrientation=Rotate90"), std::string::npos);
    // Camera operations do not keep their selection as the grid's current camera selection.
    EXPECT_EQ(grid.camera_selection.type, GRIDSELECTION_NONE); // not stored
}

// --- photos ---------------------------------------------------------------------------------------------

struct GridPhotoOperations : GridOperations
{
    gridphoto_t* local0 = nullptr; // taken by camera 0, index 0 in the camera layer
    gridphoto_t* local1 = nullptr; // taken by camera 1, index 1
    gridphoto_t* remote_a = nullptr;
    gridphoto_t* remote_b = nullptr;
    std::vector<std::string> offered; // photos offered to the transfer queue

    // Takes a photo with each of cameras 0 and 1, adds one photo owned by each fake node, and
    // starts recording what is offered to the transfer queue. Traffic from all this is cleared
    // before the test proper.
    void StartWithPhotos()
    {
        StartWithRemoteCameras();
        ASSERT_TRUE(TakePhoto(0));
        ASSERT_TRUE(TakePhoto(1));
        // Polls the grid until the camera layer has reported both photos and both have downloaded.
        // Only then can they be found by id.
        ASSERT_TRUE(PumpUntil([&] {
            grid_update();
            return grid_num_photos() == 2 && Photo(0).downloaded && Photo(1).downloaded;
        }));
        local0 = grid_find_photo(static_cast<photoid_t>(0));
        local1 = grid_find_photo(static_cast<photoid_t>(1));
        ASSERT_TRUE(local0 && local1);
        // Checked so that later expectations can treat local0 as this computer's photo.
        ASSERT_EQ(local0->node, grid.local_node);
        remote_a = GridFixture::AddPhoto("remote-a", remote_left, left.node);
        remote_b = GridFixture::AddPhoto("remote-b", remote_right, right.node);
        // The hook lambda captures nothing, so it reaches the fixture through the static self
        // pointer, which is set just before the hook.
        self = this;
        grid.hooks.transfer_add = [](gridphoto_t* photo) { Self()->offered.push_back(Key(photo)); };
        ClearTraffic();
    }
    static GridPhotoOperations* Self() { return self; }
    // Points at the running test's fixture once StartWithPhotos has run.
    static GridPhotoOperations* self;
};
GridPhotoOperations* GridPhotoOperations::self = nullptr;

// Runs download, reshoot and delete with every photo selection kind. It compares the requests, the
// messages each node receives, and what download offers to the transfer queue.
TEST_F(GridPhotoOperations, EachPhotoOperationReachesThePhotosItNamesAndTheirOwners)
{
    StartWithPhotos();
    struct photo_kind_t
    {
        const char* name;
        const char* why;
        std::function<void(GridPhotoOperations&, gridphotoselection_t&)> make;
        std::vector<int> photos; // local photos with a request of their own, by index
        // For All, the operation's all_request, if it has one, replaces the per-photo requests.
        bool all;
        bool to_left;
        bool to_right;
        // Expected selection text. {0} and {1} stand for the keys of local0 and local1, which
        // exist only after setup.
        std::string selection;
    };
    const std::vector<photo_kind_t> kinds = {
        {"Single local", "this computer's photo: a request, no message",
         [](GridPhotoOperations& t, gridphotoselection_t& s) {
             s.type = GRIDSELECTION_SINGLE;
             s.photo = t.local1;
         },
         {1}, false, false, false, ""},
        {"Single remote", "the owner only",
         [](GridPhotoOperations& t, gridphotoselection_t& s) {
             s.type = GRIDSELECTION_SINGLE;
             s.photo = t.remote_a;
         },
         {}, false, true, false, "PhotoSelection=Single PhotoKey=remote-a"},
        {"Group", "photos have no groups: nothing here, the kind goes on",
         [](GridPhotoOperations&, gridphotoselection_t& s) { s.type = GRIDSELECTION_GROUP; }, {}, false, true, true,
         "PhotoSelection=Group"},
        {"Multiple", "local photos of the list in its order",
         [](GridPhotoOperations& t, gridphotoselection_t& s) {
             s.type = GRIDSELECTION_MULTIPLE;
             vector_insert(s.photos, t.local1);
             vector_insert(s.photos, t.remote_a);
             // Local photos 1 and then 0 get requests, in the list's order; remote-a goes by key
             // in the message only.
             vector_insert(s.photos, t.local0);
         },
         {1, 0}, false, true, true, "PhotoSelection=Multiple PhotoKeys=[{1},remote-a,{0}]"},
        {"All", "every local photo", [](GridPhotoOperations&, gridphotoselection_t& s) { s.type = GRIDSELECTION_ALL; },
         {0, 1}, true, true, true, "PhotoSelection=All"},
    };
    struct photo_op_t
    {
        const char* name;
        std::function<void(const gridphotoselection_t&)> run;
        std::string request; // {photo} and {camera} stand for the photo's index and camera
        // Only download has an all-photos request. Reshoot and delete go photo by photo for All.
        std::string all_request; // for All, when it differs
        std::string message;
    };
    const std::vector<photo_op_t> operations = {
        {"download", [](const gridphotoselection_t& s) { grid_download(s); }, "Download photo={photo}", "DownloadAll",
         "DownloadMsg Request {selection}"},
        {"reshoot", [](const gridphotoselection_t& s) { grid_reshoot(s); },
         "Reshoot camera={camera} photo={photo} bulb=0 origin=Test surface", "", "ReshootMsg Request {selection}"},
        {"delete", [](const gridphotoselection_t& s) { grid_delete(s); }, "Delete photo={photo}", "",
         "DeleteMsg Request {selection}"},
    };
    for (const photo_op_t& op : operations)
    {
        for (const photo_kind_t& kind : kinds)
        {
            SCOPED_TRACE(std::string(op.name) + " / " + kind.name + ": " + kind.why);
            ClearTraffic();
            offered.clear();
            gridphotoselection_t selection;
            gridphotoselection_initialise(selection);
            kind.make(*this, selection);
            op.run(selection);

            std::vector<std::string> expected;
            // Example: reshoot with Multiple expects "Reshoot camera=1 photo=1 ..." and then
            // camera=0, photo=0.
            if (kind.all && !op.all_request.empty())
                expected.push_back(op.all_request);
            else
                for (int index : kind.photos)
                    // Photo i was taken by camera i.
                    expected.push_back(Replace(Replace(op.request, "{photo}", std::to_string(index)), "{camera}",
                                               std::to_string(index)));
            EXPECT_EQ(Requests(), expected);
            // The placeholders are filled from the fixture's photo keys, so the text matches what
            // is sent.
            std::string keys = Replace(Replace(kind.selection, "{1}", Key(local1)), "{0}", Key(local0));
            const std::string message = Replace(op.message, "{selection}", keys);
            EXPECT_EQ(Rendered(left), kind.to_left ? std::vector<std::string>{message} : std::vector<std::string>{});
            EXPECT_EQ(Rendered(right), kind.to_right ? std::vector<std::string>{message} : std::vector<std::string>{});
            if (std::string(op.name) == "download")
            {
                // Every photo of the selection is offered to the transfer queue,
                // which takes only other nodes' photos that are not here.
                vector_t<gridphoto_t*> list;
                vector_initialise(list, 0, false);
                // Computed from the same selection before it is released. Every photo in it, local
                // ones included, must have been offered, in list order.
                gridphotoselection_computelist(selection, list);
                std::vector<std::string> keys_offered;
                for (u64 i = 0; i < list.count; ++i)
                    keys_offered.push_back(Key(list.data[i]));
                vector_release(list);
                EXPECT_EQ(offered, keys_offered);
            }
            else
                EXPECT_TRUE(offered.empty());
            gridphotoselection_release(selection);
        }
    }
}

// Hiding changes grid records only. It never touches a photo marked deleted, and a second hide
// changes and sends nothing.
TEST_F(GridPhotoOperations, HidingIsGridOnlyAndNeverHidesADeletedPhoto)
{
    StartWithPhotos();
    // The right node's photo is marked deleted before hiding, so All must pass over it.
    remote_b->location = GRIDPHOTO_LOCATION_DELETED;
    Observer observer;
    gridphotoselection_t selection;
    gridphotoselection_initialise(selection);
    selection.type = GRIDSELECTION_ALL;
    grid_hide(selection);
    EXPECT_EQ(local0->location, GRIDPHOTO_LOCATION_HIDDEN);
    EXPECT_EQ(local1->location, GRIDPHOTO_LOCATION_HIDDEN);
    EXPECT_EQ(remote_a->location, GRIDPHOTO_LOCATION_HIDDEN);
    EXPECT_EQ(remote_b->location, GRIDPHOTO_LOCATION_DELETED);
    EXPECT_EQ(Requests(), std::vector<std::string>{});
    // Three photos change here, including remote_a, which is owned by the left node.
    EXPECT_EQ(observer.CountPrefix("photo_updated:"), 3u);
    // The updates carry the hiding of this computer's photos to the other
    // nodes; another computer's photo is announced by its owner alone.
    ASSERT_EQ(left.sent.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_NE(Render(left.Message(i)).find("PhotoLocation=Hidden"), std::string::npos);
    // Unlike camera operations, hiding stores its selection as the grid's current photo selection.
    EXPECT_EQ(grid.photo_selection.type, GRIDSELECTION_ALL);

    // Hiding again announces nothing.
    observer.Clear();
    left.sent.clear();
    // Every photo is already hidden or deleted, so nothing changes and nothing is announced.
    grid_hide(selection);
    EXPECT_EQ(observer.CountPrefix("photo_updated:"), 0u);
    EXPECT_TRUE(left.sent.empty());
    gridphotoselection_release(selection);
}

// The numbering rule seen from the camera layer: a node without connected
// cameras of its own follows the numbers of photos it is told about.
TEST_F(GridOperations, ANodeWithoutCamerasKeepsItsNumberingOneAhead)
{
    // No remote cameras are added, so remote_left and remote_right stay null; this test uses only
    // the left node itself.
    ASSERT_TRUE(StartGrid(false)); // the camera layer has found no camera
    grid.sequence_num = 10;
    // The grid's numbers start below the photo's, so following the photo must raise them.
    grid.batch_num = 3;
    gridphoto_t* photo = GridFixture::AddPhoto("taken-elsewhere", nullptr, left.node);
    photo->sequence_num = 41;
    photo->batch_num = 7;
    grid.from_remote = true; // as the photo's update arrives from its node
    // A photo numbered 41 in batch 7 raises the grid to 42 and 8, one ahead of it. Both are stored
    // and sent to the camera layer.
    gridtask_photo_updated(photo);
    grid.from_remote = false;
    EXPECT_EQ(Requests(), (std::vector<std::string>{"SetSequenceNum sequence=42", "SetBatchNum batch=8"}));
    EXPECT_EQ(grid.sequence_num, 42);
    EXPECT_EQ(grid.batch_num, 8);
    // The photo's update came from a node, so nothing is sent on to either node.
    EXPECT_TRUE(left.sent.empty());
    EXPECT_TRUE(right.sent.empty());
}
} // namespace
