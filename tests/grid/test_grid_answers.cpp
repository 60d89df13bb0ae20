// What the external API's answer promises, through its own request handler
// and the grid's dispatch, with two other computers behind fake links: one
// always Ready ("near"), one put in every state a link can be in ("away"):
// - one table of every message kind that names cameras or photos × every
//   state of the away computer (Ready, Ready but answering nothing for three
//   ping periods, Ready with its photo gone from it, Pending, Disconnected,
//   Removed, gone with its cameras Lost) × every selection: true exactly when every record
//   a Single or Multiple selection names, or some record of a Group or All
//   one, was handed to the computer that acts on it; what can be reached is
//   still sent; one line of the log says what was not; a rename of several
//   records is refused;
// - one table of every kind that names records × a key no node knows, an
//   empty key, an all-zero photo UUID and the key of a computer that left,
//   and selections that cannot be read: false, one line each;
// - a refusal repeated by the API, or by another computer, is logged once a
//   status period, and every kind of a program's refusals shares its line;
// - a value the cameras do not take refuses the request with its reason;
// - a transfer is true exactly when a chunk of a copy here was served.
#include "grid_test_support.h"

#include "orvo/core/core_json_reader.h"
#include "orvo/core/core_msg_json.h"
#include "orvo/grid/grid_api.h"
#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_update.h"
#include "support/ptpsim/ptpsim_clock.h"
#include "support/support_temp_dir.h"

#include <algorithm>
#include <fstream>

namespace
{
using namespace grid_test;

const std::string NEAR_NODE = "198.51.100.2";
const std::string AWAY_NODE = "198.51.100.3";
const std::string NEAR_CAMERA = "Nikon|Z 9|1";
const std::string AWAY_CAMERA = "Nikon|Z 9|2";
const std::string NEAR_PHOTO = "near-photo";
const std::string AWAY_PHOTO = "away-photo";

// How a kind's answer follows from what its selection reaches.
enum rule_t
{
    EACH,   // every record of a Single or Multiple selection, one of a Group or All
    SHOT,   // a shot fires when one camera it names can: Multiple as Group and All
    RENAME, // a Single selection only
};

struct kind_t
{
    const char* id;
    std::string fields;   // its own members, after the selection
    bool photos;          // names photos, else cameras
    rule_t rule;
    const char* unlinked;      // the line that says the away record was not reached
    bool record_only = false;  // changes the record its owner keeps: a Lost camera's too
};

const char* const HANDED = "not handed on";

// Every kind that names cameras or photos and hands a request on.
std::vector<kind_t> Kinds()
{
    const std::string on = R"("Enable": true)";
    return {
        {"ConnectMsg", "", false, EACH, HANDED},
        {"DisconnectMsg", "", false, EACH, HANDED},
        {"AutofocusMsg", "", false, EACH, HANDED},
        {"IdentifyMsg", "", false, EACH, HANDED},
        {"SetShutterButtonMsg", R"("CameraShutterButton": "Half")", false, EACH, HANDED},
        {"LiveviewFocusMsg", R"("CameraLiveviewFocus": "Near1")", false, EACH, HANDED},
        {"LiveviewPositionMsg", R"("CameraLiveviewPositionX": 10, "CameraLiveviewPositionY": 20)", false, EACH,
         HANDED},
        {"LiveviewFPSMsg", R"("CameraLiveviewFPS": 5)", false, EACH, HANDED},
        {"EnableLiveviewMsg", on, false, EACH, HANDED},
        {"EnableLiveviewZoomMsg", on, false, EACH, HANDED},
        {"EnableLiveviewDOFMsg", on, false, EACH, HANDED},
        {"EnableLiveviewRecordMsg", on, false, EACH, HANDED},
        {"EnableVideoMsg", on, false, EACH, HANDED},
        {"SetPropertyMsg", R"("CameraPropertyType": "ISO", "CameraPropertyValue": "400")", false, EACH, HANDED},
        {"SetCameraGroupMsg", R"("CameraGroup": "New")", false, EACH, "Camera group not set", true},
        {"ShootMsg", "", false, SHOT, "SHOOT: no camera can shoot"},
        {"RenameCameraMsg", R"("CameraName": "Front")", false, RENAME, "Camera not renamed", true},
        {"DownloadMsg", "", true, EACH, HANDED},
        {"ReshootMsg", "", true, EACH, HANDED},
        {"DeleteMsg", "", true, EACH, HANDED},
        {"RenamePhotoMsg", R"("PhotoComputedName": "A.JPG")", true, RENAME, "Photo not renamed"},
    };
}

struct selection_t
{
    const char* name;
    std::string camera_fields; // empty: not a selection photos have
    std::string photo_fields;
    bool single;
    bool single_or_multiple;
    bool names_near;        // the near computer's record is among those named
    const char* away_group; // the away camera's group for the case
};

std::vector<selection_t> Selections()
{
    const auto single_camera = R"("CameraSelection": "Single", "CameraKey": ")" + AWAY_CAMERA + "\"";
    const auto single_photo = R"("PhotoSelection": "Single", "PhotoKey": ")" + AWAY_PHOTO + "\"";
    return {
        {"Single", single_camera, single_photo, true, true, false, "Rig"},
        {"Multiple",
         R"("CameraSelection": "Multiple", "CameraKeys": [")" + NEAR_CAMERA + R"(", ")" + AWAY_CAMERA + "\"]",
         R"("PhotoSelection": "Multiple", "PhotoKeys": [")" + NEAR_PHOTO + R"(", ")" + AWAY_PHOTO + "\"]", false, true,
         true, "Rig"},
        {"Group of both", R"("CameraSelection": "Group", "CameraGroup": "Rig")", "", false, false, true, "Rig"},
        {"Group of the away camera alone", R"("CameraSelection": "Group", "CameraGroup": "Far")", "", false, false,
         false, "Far"},
        {"All", R"("CameraSelection": "All")", R"("PhotoSelection": "All")", false, false, true, "Rig"},
    };
}

std::string Request(const std::string& id, const std::string& selection, const std::string& fields)
{
    std::string text = R"({"msg_type": "Request", "msg_id": ")" + id + R"(", "msg_ref_num": 5)";
    for (const std::string& part : {selection, fields})
        if (!part.empty())
            text += ", " + part;
    return text + "}";
}

size_t CountSent(const FakeLink& link, const std::string& id)
{
    const std::vector<i32> ids = link.Ids();
    return static_cast<size_t>(std::count_if(ids.begin(), ids.end(), [&](i32 field) {
        return Text(msgfield_to_str(field)) == id;
    }));
}

// The grid with the API's request handler open on its own node (no sockets:
// the handler is the answer's one road), and the two other computers.
struct GridAnswers : GridFixture
{
    // Another computer: its link, its camera and its photo.
    struct computer_t
    {
        FakeLink link;
        gridcamera_t* camera = nullptr;
        gridphoto_t* photo = nullptr;
    };
    computer_t near;
    computer_t away;

    void SetUp() override
    {
        GridFixture::SetUp();
        externalapi_initialise();
        ASSERT_NE(LinkApi(), nullptr);
        ASSERT_NE(near.link.Connect(NEAR_NODE), nullptr);
        ASSERT_NE(away.link.Connect(AWAY_NODE), nullptr);
        near.camera = AddCamera("Nikon", "Z 9", "1", near.link.node);
        away.camera = AddCamera("Nikon", "Z 9", "2", away.link.node);
        ASSERT_TRUE(near.camera && away.camera);
        near.photo = AddPhoto(NEAR_PHOTO, near.camera, near.link.node);
        away.photo = AddPhoto(AWAY_PHOTO, away.camera, away.link.node);
        ASSERT_TRUE(near.photo && away.photo);
        grid_update(); // counts the other computers, so the remote halves run
    }
    void TearDown() override
    {
        externalapi_release();
        GridFixture::TearDown();
    }

    // Both cameras Ready in the group "Rig" ("Far" the away one's alone
    // before a Group case), the away computer put in the state, nothing sent
    // and nothing logged yet.
    void Reset(const std::function<void(GridAnswers&)>& state, const char* away_group = "Rig")
    {
        // A tick of its own: what the case hands on goes within the links'
        // allowance of a tick, not into their lines.
        grid_update();
        ASSERT_NE(away.link.Connect(AWAY_NODE), nullptr);
        for (gridcamera_t* camera : {near.camera, away.camera})
            camera->status = GRIDCAMERA_STATUS_READY;
        away.photo->location = GRIDPHOTO_LOCATION_CAMERA;
        stringbuffer_set(near.camera->group, S("Rig"));
        stringbuffer_set(away.camera->group, S(away_group));
        state(*this);
        near.link.sent.clear();
        away.link.sent.clear();
        log.Clear();
    }

    // The API's answer to the request.
    static bool Ask(const std::string& request) { return ApiAnswer(request); }
};

struct state_t
{
    const char* name;
    std::function<void(GridAnswers&)> set;
    bool linked;              // the away computer's link is Ready, and it answers
    bool camera_lost = false; // the away camera is Lost on it
    bool photo_gone = false;  // the away photo is gone from it (Deleted)
};

// Every state the away computer's link can be in.
std::vector<state_t> States()
{
    return {
        {"Ready", [](GridAnswers&) {}, true},
        {"Ready, the camera Lost on it", [](GridAnswers& t) { t.away.camera->status = GRIDCAMERA_STATUS_LOST; }, true,
         true},
        {"Pending: linked again, not answered yet", [](GridAnswers& t) { t.away.link.Connect(AWAY_NODE, false); },
         false},
        {"Disconnected, its cameras still shown as they were",
         [](GridAnswers& t) { gridnode_disconnect(t.away.link.node); }, false},
        {"Removed from the network table", [](GridAnswers& t) { gridnode_remove(t.away.link.node); }, false},
        // The tick marks them so while a camera layer is bound (GridUpdate's
        // tests); here there is none.
        // Its answers stopped three ping periods ago (a cable out, a process
        // held): what is asked of it now would wait for as long as that
        // lasts, and be dropped should it give the link up meanwhile.
        {"Ready, answering nothing for three status periods",
         [](GridAnswers& t) {
             auto& heard = t.away.link.node->silence_timeout.timer;
             const u64 silence = 3 * grid_status_period();
             ASSERT_GT(heard.start, silence);
             heard.start -= silence;
         },
         false},
        // Its first answer after it was started again did not name the photo.
        {"Ready, the photo gone from it (Deleted)",
         [](GridAnswers& t) { t.away.photo->location = GRIDPHOTO_LOCATION_DELETED; }, true, false, true},
        {"gone: its link closed and its cameras Lost",
         [](GridAnswers& t) {
             gridnode_disconnect(t.away.link.node);
             t.away.camera->status = GRIDCAMERA_STATUS_LOST;
         },
         false, true},
    };
}

TEST_F(GridAnswers, TrueOnlyWhenWhatTheSelectionNamesWasHandedOn)
{
    for (const kind_t& kind : Kinds())
    {
        for (const state_t& state : States())
        {
            for (const selection_t& selection : Selections())
            {
                const std::string& fields = kind.photos ? selection.photo_fields : selection.camera_fields;
                if (fields.empty())
                    continue;
                SCOPED_TRACE(std::string(kind.id) + ", " + selection.name + ", the away computer " + state.name);
                Reset(state.set, selection.away_group);
                const bool single = selection.single;
                // Whether the away record can be handed on: its computer
                // linked and, for a request to the camera itself, the
                // camera still there.
                const bool reached = state.linked && !(state.camera_lost && !kind.photos && !kind.record_only) &&
                                     !(state.photo_gone && kind.photos);
                // What the request may promise, kind by kind.
                bool answer = false;
                switch (kind.rule)
                {
                case EACH: answer = reached || (!selection.single_or_multiple && selection.names_near); break;
                case SHOT: answer = reached || selection.names_near; break;
                case RENAME: answer = single && reached; break;
                }
                const bool handed = kind.rule != RENAME || single;
                EXPECT_EQ(Ask(Request(kind.id, fields, kind.fields)), answer);
                // A selection of several goes whole to every linked computer
                // (each acts on its own cameras); a Single one only to a
                // camera that can take it. A shot no camera can take fires
                // nothing anywhere.
                const bool to_away = handed && (single ? reached : state.linked) && (kind.rule != SHOT || answer);
                EXPECT_EQ(CountSent(away.link, kind.id), to_away ? 1u : 0u)
                    << "a computer whose link is not Ready is sent nothing, nor one for a camera it no longer has";
                EXPECT_EQ(CountSent(near.link, kind.id), handed && !single && (kind.rule != SHOT || answer) ? 1u : 0u)
                    << "what can be reached is still handed on";
                const char* line = kind.rule == RENAME && !single ? "a rename takes a Single selection" : kind.unlinked;
                EXPECT_EQ(log.Count(line), answer ? 0u : 1u) << line;
                if (!answer && kind.unlinked == HANDED)
                {
                    EXPECT_TRUE(log.Contains("\"" + (kind.photos ? AWAY_PHOTO : AWAY_CAMERA) + "\": its computer"))
                        << "the line names the record left out and why";
                }
            }
        }
    }
}

// Every kind that names records, the transfer and the node kinds included,
// for records no node knows, keys that are empty, and selections that
// cannot be read at all.
TEST_F(GridAnswers, EveryKindAnswersFalseForWhatItCannotName)
{
    struct key_t
    {
        const char* name;
        std::string camera, photo, node; // "" in a column that has no such case
        const char* camera_line;         // the line logged for a camera key
        const char* photo_line;
        const char* node_line;
        bool gone; // the key's computer left first
    };
    const std::string zero = "00000000-0000-0000-0000-000000000000";
    const std::vector<key_t> keys = {
        {"a key no node knows", "nope|x|1", "no-such-photo", "198.51.100.77", "a camera that no node knows",
         "a photo that no node knows", "a node that no node knows", false},
        {"an empty key", "", "", "", "a camera that no node knows: \"\"", "a photo that no node knows: \"\"",
         "naming node \"\"", false},
        {"an all-zero photo UUID", "", zero, "", nullptr, "a photo that no node knows", nullptr, false},
        {"the key of a computer that left", AWAY_CAMERA, AWAY_PHOTO, AWAY_NODE, nullptr, nullptr,
         "Node not renamed, it is not linked", true},
    };
    std::vector<kind_t> kinds = Kinds();
    kinds.push_back({"TransferPhotoMsg", R"("TransferOffset": 0, "TransferSize": 1024)", true, RENAME,
                     "Transfer request for photo that is not downloaded"});
    for (const key_t& key : keys)
    {
        for (const kind_t& kind : kinds)
        {
            const std::string& value = kind.photos ? key.photo : key.camera;
            const char* line = kind.photos ? key.photo_line : key.camera_line;
            if (!line && !key.gone)
                continue;
            SCOPED_TRACE(std::string(kind.id) + ", " + key.name);
            Reset(key.gone ? States().back().set : States().front().set);
            const std::string selection = kind.photos ? R"("PhotoSelection": "Single", "PhotoKey": ")" + value + "\""
                                                      : R"("CameraSelection": "Single", "CameraKey": ")" + value + "\"";
            const u64 cameras = grid_num_cameras();
            const u64 photos = grid_num_photos();
            EXPECT_FALSE(Ask(Request(kind.id, selection, kind.fields)));
            EXPECT_EQ(log.Count(line ? line : kind.unlinked), 1u) << (line ? line : kind.unlinked);
            EXPECT_EQ(CountSent(near.link, kind.id) + CountSent(away.link, kind.id), 0u);
            EXPECT_EQ(grid_num_cameras(), cameras) << "a request makes no record";
            EXPECT_EQ(grid_num_photos(), photos);
        }
        // The kinds that name a node. A removal of a computer that left is
        // this computer's own act, carried out here: true.
        for (const char* id : {"RenameNodeMsg", "RemoveNodeMsg"})
        {
            if (!key.node_line)
                continue;
            SCOPED_TRACE(std::string(id) + ", " + key.name);
            Reset(key.gone ? States().back().set : States().front().set);
            const bool removal_done = key.gone && std::string(id) == "RemoveNodeMsg";
            EXPECT_EQ(Ask(Request(id, R"("NodeKey": ")" + key.node + "\"", R"("NodeName": "Annex")")), removal_done);
            EXPECT_EQ(log.Count(key.node_line), removal_done ? 0u : 1u) << key.node_line;
        }
    }

    // Selections that cannot be read name nothing to act on.
    const std::vector<std::pair<const char*, const char*>> unread = {
        {"no selection at all", ""},
        {"a kind no selection has", R"("CameraSelection": "Some", "PhotoSelection": "Some")"},
        {"a Single without its key", R"("CameraSelection": "Single", "PhotoSelection": "Single")"},
    };
    for (const auto& selection : unread)
    {
        for (const kind_t& kind : kinds)
        {
            SCOPED_TRACE(std::string(kind.id) + ", " + selection.first);
            Reset(States().front().set);
            EXPECT_FALSE(Ask(Request(kind.id, selection.second, kind.fields)));
            EXPECT_EQ(log.Count(std::string(kind.id) + " refused: its " + (kind.photos ? "photo" : "camera") +
                                " selection cannot be read"),
                      1u);
            EXPECT_EQ(CountSent(near.link, kind.id) + CountSent(away.link, kind.id), 0u);
        }
    }
    // A Multiple selection of no key names nothing either.
    for (const kind_t& kind : Kinds())
    {
        SCOPED_TRACE(std::string(kind.id) + ", a Multiple selection of no key");
        Reset(States().front().set);
        const std::string selection = kind.photos ? R"("PhotoSelection": "Multiple", "PhotoKeys": [])"
                                                  : R"("CameraSelection": "Multiple", "CameraKeys": [])";
        EXPECT_FALSE(Ask(Request(kind.id, selection, kind.fields)));
        const std::string line = std::string(kind.id) + " refused: its " + (kind.photos ? "photo" : "camera") +
                                 " selection names no " + (kind.photos ? "photo" : "camera");
        EXPECT_EQ(log.Count(line), 1u) << line;
        EXPECT_EQ(CountSent(near.link, kind.id) + CountSent(away.link, kind.id), 0u);
    }
}

// The same refusal asked again and again: a program's and another
// computer's once a status period, the program's count in its next line,
// every request still answered false, and nothing handed on.
TEST_F(GridAnswers, ARepeatedRefusalIsLoggedOnceAPeriodForTheApiAndForAnotherComputer)
{
    const int times = 8;
    ptpsim::TestClock clock;
    Reset([](GridAnswers& t) { t.away.link.Connect(AWAY_NODE, false); });
    ApiPaused();
    const std::string request = Request("SetPropertyMsg",
                                        R"("CameraSelection": "Single", "CameraKey": ")" + AWAY_CAMERA + "\"",
                                        R"("CameraPropertyType": "ISO", "CameraPropertyValue": "400")");
    const std::string line = "SetPropertyMsg not handed on for the camera \"" + AWAY_CAMERA + "\": its computer " +
                             AWAY_NODE + " is not linked (Pending)";
    for (int i = 0; i < times; ++i)
        EXPECT_FALSE(ApiAnswerUnpaused(request));
    EXPECT_EQ(log.Count(line), 1u);
    EXPECT_EQ(log.Count(line + " (0 more refused since the last line)"), 1u);
    clock.advance_us(grid_status_period() - 1);
    EXPECT_FALSE(ApiAnswerUnpaused(request));
    EXPECT_EQ(log.Count(line), 1u) << "the period has not ended";
    clock.advance_us(1);
    EXPECT_FALSE(ApiAnswerUnpaused(request));
    EXPECT_EQ(log.Count(line), 2u);
    EXPECT_EQ(log.Count(line + " (" + std::to_string(times) + " more refused since the last line)"), 1u);
    EXPECT_EQ(CountSent(away.link, "SetPropertyMsg"), 0u);

    // Another computer names this computer's camera that the camera layer
    // no longer holds: nothing is asked of it, and the log is spared.
    gridcamera_t* lost = AddCamera("Nikon", "Z 9", "3", grid.local_node, GRIDCAMERA_STATUS_LOST);
    ASSERT_NE(lost, nullptr);
    gridcameraselection_t selection;
    gridcameraselection_initialise(selection);
    selection.type = GRIDSELECTION_SINGLE;
    selection.camera = lost;
    const msg_t* built = gridmsg_set_property_request(selection, GRIDPROPERTY_ISO, S("400"));
    ASSERT_NE(built, nullptr);
    const u8* start = reinterpret_cast<const u8*>(built);
    const std::vector<u8> bytes(start, start + built->num_bytes);
    gridcameraselection_release(selection);
    log.Clear();
    near.link.sent.clear();
    for (int i = 0; i < times; ++i)
        gridmsg_handle(near.link.node, reinterpret_cast<const msg_t*>(bytes.data()));
    EXPECT_EQ(log.Count("SetPropertyMsg not handed on for the camera \"Nikon|Z 9|3\": "
                        "its computer does not have it (Lost)"),
              1u);
    EXPECT_TRUE(near.link.sent.empty() && away.link.sent.empty())
        << "another computer's request is carried out here alone";
}

// The refusals the lines of the log counted without a line: the sum of
// their " (N more refused since the last line)".
size_t CountedWithoutALine(const std::vector<std::string>& lines)
{
    const std::string mark = " more refused since the last line)";
    size_t sum = 0;
    for (const std::string& line : lines)
    {
        const size_t end = line.rfind(mark);
        const size_t open = end == std::string::npos ? end : line.rfind(" (", end);
        if (open != std::string::npos)
            sum += std::stoul(line.substr(open + 2, end - open - 2));
    }
    return sum;
}

// A program repeating refused requests of every kind without pause: each is
// answered false, and the log has one line a status period for each level
// of them (Info: what never reached the grid, Warning: what the grid
// refused), whose counts the next period's lines carry. The window's own
// refusals keep a line each meanwhile.
TEST_F(GridAnswers, AProgramRepeatingRefusedRequestsOfEveryKindHasOneLineAPeriod)
{
    const int times = 25;
    const std::string single = R"("CameraSelection": "Single", "CameraKey": ")" + NEAR_CAMERA + "\"";
    const std::vector<std::pair<const char*, std::string>> kinds = {
        {"not JSON", "{\"msg_type\": "},
        {"a message no grid handles", R"({"msg_type": "Request", "msg_id": "ShotMsg"})"},
        {"sent as an event", R"({"msg_type": "Event", "msg_id": "ShootMsg", "CameraSelection": "All"})"},
        {"a text longer than the cameras take",
         Request("RenameCameraMsg", single, R"("CameraName": ")" + std::string(5000, 'n') + "\"")},
        {"a key no node knows",
         Request("SetPropertyMsg", R"("CameraSelection": "Single", "CameraKey": "Nikon|Z 9|404")",
                 R"("CameraPropertyType": "ISO", "CameraPropertyValue": "400")")},
        {"a value the cameras do not take",
         Request("SetShutterButtonMsg", single, R"("CameraShutterButton": "Sideways")")},
        {"a name the rule refuses", Request("RenameCameraMsg", single, R"("CameraName": "a\nb")")},
        {"an option refused", Request("SetOptionsMsg", "", R"("GridFilenameValidation": "(a")")},
        {"a selection of nothing", Request("ShootMsg", R"("CameraSelection": "Multiple", "CameraKeys": [])", "")},
    };
    ptpsim::TestClock clock;
    Reset(States().front().set);
    ApiPaused();
    const std::string before = Text(near.camera->name);
    const auto refused_lines = [&] { return log.Count(" more refused since the last line)"); };
    for (int round = 0; round < times; ++round)
        for (const auto& [what, request] : kinds)
            EXPECT_FALSE(ApiAnswerUnpaused(request)) << what;
    const size_t asked = kinds.size() * times;
    const size_t levels = 2;
    EXPECT_EQ(refused_lines(), levels);
    EXPECT_EQ(log.Lines().size(), levels) << "nothing but the period's lines";
    EXPECT_EQ(log.Count("    Info] "), 1u);
    EXPECT_EQ(log.Count(" Warning] "), 1u);
    EXPECT_EQ(externalapi_ctx.node->refusals.total, asked);
    EXPECT_EQ(refusalline_quiet(externalapi_ctx.node->refusals, LOGLEVEL_INFO) +
                  refusalline_quiet(externalapi_ctx.node->refusals, LOGLEVEL_WARNING),
              asked - levels);
    EXPECT_EQ(Text(near.camera->name), before) << "nothing of them acted on";
    EXPECT_TRUE(near.link.sent.empty() && away.link.sent.empty());

    // The window's refusals in the program's period have a line each.
    grid_rename_camera(near.camera, S("a\nb"));
    grid_rename_camera(near.camera, S("a\nb"));
    EXPECT_EQ(log.Count("Camera name refused, it holds a control character"), 2u);
    EXPECT_EQ(refused_lines(), levels);
    EXPECT_EQ(Text(near.camera->name), before);

    // Each period has a line a level, which count those of the period before.
    for (int period = 0; period < 3; ++period)
    {
        SCOPED_TRACE(period);
        clock.advance_us(grid_status_period());
        log.Clear();
        for (int round = 0; round < times; ++round)
            for (const auto& [what, request] : kinds)
                EXPECT_FALSE(ApiAnswerUnpaused(request)) << what;
        EXPECT_EQ(refused_lines(), levels);
        EXPECT_EQ(log.Lines().size(), levels);
        EXPECT_EQ(CountedWithoutALine(log.Lines()), asked - levels);
    }
}

// A value the cameras do not take, or none where one is needed, refuses the
// request with its reason: nothing is sent for a camera that could take it.
TEST_F(GridAnswers, AValueTheCamerasDoNotTakeRefusesTheRequest)
{
    struct case_t
    {
        const char* id;
        std::string fields;
        const char* why;
    };
    const char* const STATE = "it has no CameraShutterButton state the cameras take";
    const char* const STEP = "it has no CameraLiveviewFocus step the cameras take";
    const char* const PROPERTY = "it has no property type and value the cameras take";
    const std::vector<case_t> cases = {
        {"SetShutterButtonMsg", R"("CameraShutterButton": "Sideways")", STATE},
        {"SetShutterButtonMsg", "", STATE},
        {"LiveviewFocusMsg", R"("CameraLiveviewFocus": "Near9")", STEP},
        {"LiveviewFocusMsg", "", STEP},
        {"LiveviewPositionMsg", R"("CameraLiveviewPositionX": 10)", "it lacks a position"},
        {"LiveviewFPSMsg", "", "it has no frame rate"},
        {"EnableLiveviewMsg", "", "it has no Enable"},
        {"EnableLiveviewZoomMsg", "", "it has no Enable"},
        {"EnableLiveviewDOFMsg", "", "it has no Enable"},
        {"EnableLiveviewRecordMsg", "", "it has no Enable"},
        {"EnableVideoMsg", "", "it has no Enable"},
        {"SetPropertyMsg", R"("CameraPropertyType": "Colour", "CameraPropertyValue": "400")", PROPERTY},
        {"SetPropertyMsg", R"("CameraPropertyType": "ISO")", PROPERTY},
        {"RenameCameraMsg", "", "it has no CameraName"},
        {"SetCameraGroupMsg", "", "it has no CameraGroup"},
        {"RenamePhotoMsg", "", "it has no PhotoComputedName"},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.id) + " with " + (c.fields.empty() ? "no value" : c.fields));
        Reset(States().front().set);
        const bool photo = std::string(c.id) == "RenamePhotoMsg";
        const std::string selection = photo ? R"("PhotoSelection": "Single", "PhotoKey": ")" + NEAR_PHOTO + "\""
                                            : R"("CameraSelection": "Single", "CameraKey": ")" + NEAR_CAMERA + "\"";
        EXPECT_FALSE(Ask(Request(c.id, selection, c.fields)));
        EXPECT_EQ(log.Count(std::string(c.id) + " refused: " + c.why), 1u) << c.why;
        EXPECT_EQ(CountSent(near.link, c.id), 0u);
    }
}

// A transfer is served from the copy of a photo on this computer: true in
// every state of its owner's link while the copy is here, false (and the
// asker given its empty chunk) once it is not.
TEST_F(GridAnswers, ATransferIsTrueExactlyWhenAChunkWasServed)
{
    lumivane_test::TempDir folder;
    const std::string path = folder.File("away.jpg");
    std::ofstream(path, std::ios::binary) << "jpeg bytes";
    const std::string request = Request("TransferPhotoMsg",
                                        R"("PhotoSelection": "Single", "PhotoKey": ")" + AWAY_PHOTO + "\"",
                                        R"("TransferOffset": 0, "TransferSize": 1024)");
    for (const state_t& state : States())
    {
        for (const bool here : {true, false})
        {
            SCOPED_TRACE(std::string(here ? "a copy here" : "no copy here") + ", the owner " + state.name);
            Reset(state.set);
            away.photo->is_local = here;
            ASSERT_TRUE(filename_set(away.photo->local_file, S(path)));
            ApiLink::Sent().clear();
            EXPECT_EQ(Ask(request), here);
            EXPECT_EQ(log.Count("Failed to handle photo transfer request"), here ? 0u : 1u);
            const std::vector<i32> ids = ApiLink::Ids(false);
            EXPECT_EQ(std::count(ids.begin(), ids.end(), MSGFIELD_TRANSFER_PHOTO_MSG), 1)
                << "the asker has its chunk, or the empty one that ends its transfer";
        }
    }
}
} // namespace

namespace
{
// Every Response the publisher carried for the request numbered 5 of the
// kind: their Results, in order.
std::vector<bool> PublishedResponses(const std::string& id)
{
    std::vector<bool> results;
    for (const std::vector<u8>& bytes : ApiLink::Sent())
    {
        const msg_t* msg = reinterpret_cast<const msg_t*>(bytes.data());
        if (msg->type != MSG_TYPE_RESPONSE || msg->ref_num != 5 || Text(msgfield_to_str(msg->field)) != id)
            continue;
        bool result = false;
        EXPECT_TRUE(gridmsg_get(msg, MSGFIELD_RESULT, result)) << "a Response says its Result";
        results.push_back(result);
    }
    return results;
}
} // namespace

// One answer per request: when the publisher carries a Response to a
// program's request (the chunk of a transfer, the answer to a ping or a
// synchronise request), its Result is the reply's. A transfer in every
// refusal, beside the chunk served; every other kind, carried out or
// refused, publishes no Response of its own or one that agrees.
TEST_F(GridAnswers, APublishedResponseToARequestSaysWhatTheReplySaid)
{
    lumivane_test::TempDir folder;
    const std::string path = folder.File("away.jpg");
    std::ofstream(path, std::ios::binary) << "jpeg bytes";
    const std::string zero = "00000000-0000-0000-0000-000000000000";
    const auto transfer = [](const std::string& selection, const std::string& fields) {
        return Request("TransferPhotoMsg", selection, fields);
    };
    const std::string single = R"("PhotoSelection": "Single", "PhotoKey": ")" + AWAY_PHOTO + "\"";
    const std::string chunk = R"("TransferOffset": 0, "TransferSize": 1024)";
    const auto copy_here = [&](GridAnswers& t) {
        t.away.photo->is_local = true;
        ASSERT_TRUE(filename_set(t.away.photo->local_file, S(path)));
    };
    const auto copy_gone = [&](GridAnswers& t) {
        t.away.photo->is_local = true;
        ASSERT_TRUE(filename_set(t.away.photo->local_file, S(folder.File("gone.jpg"))));
    };
    const auto no_copy = [](GridAnswers& t) { t.away.photo->is_local = false; };
    const auto nothing = [](GridAnswers&) {};
    struct case_t
    {
        const char* name;
        std::string id;
        std::string request;
        std::function<void(GridAnswers&)> set;
        bool answer;
        size_t responses; // Responses the publisher carries for it
    };
    std::vector<case_t> cases = {
        {"a chunk served from a copy here", "TransferPhotoMsg", transfer(single, chunk), copy_here, true, 1},
        {"the empty chunk past the end of a copy here", "TransferPhotoMsg",
         transfer(single, R"("TransferOffset": 10, "TransferSize": 1024)"), copy_here, true, 1},
        {"no copy here", "TransferPhotoMsg", transfer(single, chunk), no_copy, false, 1},
        {"a key no node knows", "TransferPhotoMsg",
         transfer(R"("PhotoSelection": "Single", "PhotoKey": "no-such-photo")", chunk), nothing, false, 1},
        {"an empty key", "TransferPhotoMsg", transfer(R"("PhotoSelection": "Single", "PhotoKey": "")", chunk),
         nothing, false, 0},
        {"an all-zero UUID", "TransferPhotoMsg",
         transfer(R"("PhotoSelection": "Single", "PhotoKey": ")" + zero + "\"", chunk), nothing, false, 1},
        {"no offset", "TransferPhotoMsg", transfer(single, R"("TransferSize": 1024)"), copy_here, false, 1},
        {"no size", "TransferPhotoMsg", transfer(single, R"("TransferOffset": 0)"), copy_here, false, 1},
        {"a Multiple selection", "TransferPhotoMsg",
         transfer(R"("PhotoSelection": "Multiple", "PhotoKeys": [")" + AWAY_PHOTO + "\"]", chunk), copy_here, false,
         0},
        {"an All selection", "TransferPhotoMsg", transfer(R"("PhotoSelection": "All")", chunk), copy_here, false, 0},
        {"a Group selection", "TransferPhotoMsg", transfer(R"("PhotoSelection": "Group")", chunk), copy_here, false,
         0},
        {"a chunk that cannot be served (the copy's file is gone)", "TransferPhotoMsg", transfer(single, chunk),
         copy_gone, false, 1},
        {"a ping", "NetworkPingMsg", Request("NetworkPingMsg", R"("NetworkTimestamp": 1000)", ""), nothing, true, 1},
        {"a ping without its timestamp", "NetworkPingMsg", Request("NetworkPingMsg", "", ""), nothing, false, 0},
        {"a synchronise request", "SynchroniseMsg", Request("SynchroniseMsg", "", ""), nothing, true, 1},
        {"a sequence number", "SetSequenceNumMsg", Request("SetSequenceNumMsg", R"("GridSequenceNum": 4)", ""),
         nothing, true, 0},
        {"options refused", "SetOptionsMsg", Request("SetOptionsMsg", R"("GridFilenameValidation": "(a")", ""),
         nothing, false, 0},
        {"a node renamed", "RenameNodeMsg",
         Request("RenameNodeMsg", R"("NodeKey": ")" + NEAR_NODE + R"(", "NodeName": "Annex")", ""), nothing, true, 0},
        {"a node no node knows renamed", "RenameNodeMsg",
         Request("RenameNodeMsg", R"("NodeKey": "198.51.100.77", "NodeName": "Annex")", ""), nothing, false, 0},
    };
    // Every kind that names cameras or photos, handed on and refused.
    for (const kind_t& kind : Kinds())
    {
        const std::string near = kind.photos ? R"("PhotoSelection": "Single", "PhotoKey": ")" + NEAR_PHOTO + "\""
                                             : R"("CameraSelection": "Single", "CameraKey": ")" + NEAR_CAMERA + "\"";
        const std::string unknown = kind.photos ? R"("PhotoSelection": "Single", "PhotoKey": "no-such-photo")"
                                                : R"("CameraSelection": "Single", "CameraKey": "nope|x|1")";
        cases.push_back({"handed on", kind.id, Request(kind.id, near, kind.fields), nothing, true, 0});
        cases.push_back({"a key no node knows", kind.id, Request(kind.id, unknown, kind.fields), nothing, false, 0});
    }
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.id + ": " + c.name);
        Reset(States().front().set);
        c.set(*this);
        ApiLink::Sent().clear();
        const bool answer = Ask(c.request);
        EXPECT_EQ(answer, c.answer);
        const std::vector<bool> published = PublishedResponses(c.id);
        EXPECT_EQ(published.size(), c.responses);
        for (bool result : published)
            EXPECT_EQ(result, answer) << "the publisher's Response says what the reply said";
    }
}

// A SetCameraGroupMsg with a Group selection carries two CameraGroup
// members, the group selected first and the new one second: the cameras of
// the first group go to the second, on every computer. One alone would name
// the group selected and none to go to: refused, nothing sent.
TEST_F(GridAnswers, ASetCameraGroupMsgWithAGroupSelectionNamesTheGroupSelectedFirstAndTheNewOneSecond)
{
    const auto groups_sent = [](const FakeLink& link) {
        std::vector<std::string> groups;
        for (size_t i = 0; i < link.sent.size(); ++i)
        {
            const msg_t* msg = link.Message(i);
            if (msg->field != MSGFIELD_SET_CAMERA_GROUP_MSG)
                continue;
            for (const msgdata_t* field = msg_find(msg, MSGFIELD_CAMERA_GROUP, nullptr); field;
                 field = msg_find(msg, MSGFIELD_CAMERA_GROUP, field))
            {
                msgdata_helper_t helper;
                msgdata_helper_initialise(helper);
                if (msgdata_helper_get(field, helper) && helper.type == MSGDATA_TYPE_STRING)
                    groups.push_back(Text(helper.string));
                msgdata_helper_release(helper);
            }
        }
        return groups;
    };
    const std::string group = R"("CameraSelection": "Group", "CameraGroup": "Rig")";

    Reset(States().front().set);
    EXPECT_TRUE(Ask(Request("SetCameraGroupMsg", group, R"("CameraGroup": "Front")")));
    for (const FakeLink* link : {&near.link, &away.link})
        EXPECT_EQ(groups_sent(*link), (std::vector<std::string>{"Rig", "Front"}));

    Reset(States().front().set);
    EXPECT_FALSE(Ask(Request("SetCameraGroupMsg", group, "")));
    EXPECT_EQ(log.Count("SetCameraGroupMsg refused: its Group selection's CameraGroup names the group selected, "
                        "and no second CameraGroup names the new one"),
              1u);
    EXPECT_TRUE(near.link.sent.empty() && away.link.sent.empty());
    EXPECT_EQ(Text(near.camera->group), "Rig");
}

// A removal through the API, its spread and its undoing, step after step:
// each answer says what was done, the removal and the Add by address reach
// the other linked computer, and only a request brings a removed computer
// back (its word of itself and another computer's synchronise do not).
TEST_F(GridAnswers, ARemovalAndItsUndoingAreAnsweredAsWhatTheyDidAndReachTheOtherComputers)
{
    gridnode_t* away_node = away.link.node;
    const std::string away_key = "\"NodeKey\": \"" + AWAY_NODE + "\"";
    struct step_t
    {
        const char* name;
        std::function<bool()> ask; // the API's answer; true for a message of another computer
        bool answer;
        const char* status; // the away computer's, after
        std::vector<std::string> to_near; // "NodeEndpointMsg Request", as sent to the near computer
        const char* line = nullptr;       // a line of the log it writes
    };
    const auto from_near = [&](const msg_t* msg) {
        const std::vector<u8> bytes = Copy(msg);
        gridmsg_handle(near.link.node, View(bytes));
        return true;
    };
    const std::vector<step_t> steps = {
        {"a program removes it", [&] { return Ask(Request("RemoveNodeMsg", away_key, "")); }, true, "Removed",
         {"RemoveNodeMsg Request"}},
        {"removing it again does nothing", [&] { return Ask(Request("RemoveNodeMsg", away_key, "")); }, false,
         "Removed", {}, "RemoveNodeMsg refused: its node is removed already"},
        {"a program's word of its record changes nothing",
         [&] { return Ask(Request("NodeUpdatedMsg", away_key, R"("NodeName": "Annex")")); }, false, "Removed", {}},
        {"removing this computer itself does nothing",
         [&] { return Ask(Request("RemoveNodeMsg", R"("NodeKey": "local")", "")); }, false, "Removed", {},
         "RemoveNodeMsg refused: its node is this computer's own"},
        {"another computer's synchronise naming it does not bring it back",
         [&] { return from_near(gridmsg_node_endpoint_event(away_node)); }, true, "Removed", {}},
        {"a program adds it by its address: back, here and on the other computer",
         [&] { return Ask(Request("NodeEndpointMsg", away_key, "")); }, true, "Disconnected",
         {"NodeEndpointMsg Request"}, "Manually added GRID node: 198.51.100.3"},
        {"adding it again does nothing", [&] { return Ask(Request("NodeEndpointMsg", away_key, "")); }, false,
         "Disconnected", {}, "NodeEndpointMsg refused: its node was added by hand already and is not removed"},
        {"a program adds no address of another computer", [&] {
             return Ask(Request("NodeEndpointMsg", R"("NodeKey": "local")", ""));
         }, false, "Disconnected", {}, "Manually added GRID node is not the IPv4 address of another computer: local"},
        {"another computer removes it: removed here, not sent on",
         [&] { return from_near(gridmsg_remove_node_request(away_node)); }, true, "Removed", {}},
        {"another computer adds it back: back here, not sent on",
         [&] { return from_near(gridmsg_node_endpoint_request(away_node)); }, true, "Disconnected", {},
         "GRID node added again at the request of node 198.51.100.2: 198.51.100.3"},
    };
    near.link.sent.clear();
    for (const step_t& step : steps)
    {
        SCOPED_TRACE(step.name);
        log.Clear();
        EXPECT_EQ(step.ask(), step.answer);
        EXPECT_EQ(Text(gridnode_status_to_str(away_node->status)), step.status);
        std::vector<std::string> sent;
        for (size_t i = 0; i < near.link.sent.size(); ++i)
        {
            const msg_t* msg = near.link.Message(i);
            if (msg->field != MSGFIELD_NETWORK_PING_MSG)
                sent.push_back(Text(msgfield_to_str(msg->field)) + " " + Text(msg_type_to_str(msg->type)));
        }
        EXPECT_EQ(sent, step.to_near);
        if (step.line)
            EXPECT_EQ(log.Count(step.line), 1u) << step.line;
        near.link.sent.clear();
    }
}
