// The dispatch of grid messages against the simulated cameras, with two
// linked fake nodes (left, right) and an API-like node that relays:
// - one table, a row per message id: what it does here (the camera
//   requests it makes), whether it is passed on to the other nodes when it
//   came from the API, and that it is never passed on when it came from
//   another computer; events of another computer reach the relay node and
//   nothing the API sent comes back to it; a message of the wrong type
//   does nothing;
// - the faults mended on the way in: a peer's selection makes no records and
//   a camera it names twice shoots once; a peer cannot claim, rename or
//   overwrite this computer's records nor move its photo folder; a remote
//   frame is stored without being sent on;
// - SetOptionsMsg: every field the options refuse is logged with its
//   reason; a program's request is then refused whole, a master's other
//   fields are followed.
#include "grid_camera_fixture.h"
#include "grid_flood.h"
#include "grid_golden.h"

#include "orvo/camera/camera_naming.h"
#include "orvo/camera/camera_request.h"
#include "orvo/core/core_folders.h"
#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_judged.h"
#include "orvo/grid/grid_liveview.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_transfer.h"
#include "support/ptpsim/ptpsim_clock.h"
#include "support/support_validation_cases.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <sstream>

namespace
{
using namespace grid_test;

// The message bytes with another type byte.
std::vector<u8> Retyped(std::vector<u8> bytes, u8 type)
{
    reinterpret_cast<msg_t*>(bytes.data())->type = type;
    return bytes;
}

std::vector<std::string> Names(const std::vector<std::string>& requests)
{
    std::vector<std::string> names;
    for (const std::string& request : requests)
        names.push_back(request.substr(0, request.find(' ')));
    return names;
}

struct GridDispatch : GridOnCameras
{
    gridnode_t* api = nullptr;

    void SetUp() override
    {
        GridOnCameras::SetUp();
        ApiLink::Sent().clear();
    }

    bool Start()
    {
        if (!StartGrid())
            return false;
        api = grid_find_node(S(GRIDNODE_API_KEY));
        gridnode_connect(api, ApiLink::Send, nullptr, nullptr, S("api"));
        gridnode_set_private(api);
        gridnode_set_relay(api);
        grid_update();
        Clear();
        return api && grid.relay_node == api;
    }
    void Clear()
    {
        Requests();
        left.sent.clear();
        right.sent.clear();
        ApiLink::Sent().clear();
    }
    // The ids the right node was sent, ping traffic left out.
    std::vector<i32> RightIds() const
    {
        std::vector<i32> ids;
        for (i32 id : right.Ids())
            if (id != MSGFIELD_NETWORK_PING_MSG)
                ids.push_back(id);
        return ids;
    }
};

TEST_F(GridDispatch, EveryMessageIdDoesItsOwnWorkAndOnlyWhatTheApiSentGoesOn)
{
    ASSERT_TRUE(Start());
    gridcamera_t* here = GridCamera(0);
    ASSERT_NE(here, nullptr);
    gridcamera_t* theirs = GridFixture::AddCamera("Nikon", "Z 9", "77", left.node);
    gridphoto_t* their_photo = GridFixture::AddPhoto("their-photo", theirs, left.node);
    gridnode_t* third = grid_find_node(S("198.51.100.30"));

    gridcameraselection_t all;
    gridcameraselection_initialise(all);
    all.type = GRIDSELECTION_ALL;
    gridcameraselection_t one;
    gridcameraselection_initialise(one);
    one.type = GRIDSELECTION_SINGLE;
    one.camera = here;
    gridcameraselection_t both;
    gridcameraselection_initialise(both);
    both.type = GRIDSELECTION_MULTIPLE;
    vector_insert(both.cameras, here);
    vector_insert(both.cameras, theirs);
    gridphotoselection_t photos;
    gridphotoselection_initialise(photos);
    photos.type = GRIDSELECTION_ALL;
    gridoptions_t options = {};
    stringbuffer_set(options.filename_expression, S("%B-%S"));
    options.liveview_data_limit = 10;
    options.generate_filename = true;

    const u8 E = MSG_TYPE_EVENT;
    const u8 R = MSG_TYPE_REQUEST;
    struct row_t
    {
        const char* name;
        std::function<std::vector<u8>()> make;
        u8 type;                             // the type it is sent with
        std::vector<std::string> requests;   // camera requests it makes here
        bool forwarded;                      // from the API: to the other nodes
        bool relayed;                        // from another computer: to the API
        bool any_type = false;               // the handler takes every type
        bool answered = false;               // a reply goes back to the sender
        std::vector<i32> announced = {};     // from the API: updates the other nodes hear besides
        // The announcements are the owner's word on a record of this
        // computer: every other node and the API hear them whoever asked.
        bool owner = false;
    };
    const std::vector<row_t> rows = {
        {"21 ping request: answered, see the ping test", [] { return Copy(gridmsg_ping_request()); }, R, {}, false, false,
         true, true},
        {"33 set options (new values each time)",
         [&] {
             ++options.liveview_data_limit;
             return Copy(gridmsg_set_options_request(&options));
         },
         R, {"SetOptions"}, false, false},
        {"34 set sequence number", [] { return Copy(gridmsg_set_sequence_num_request(40)); }, R, {"SetSequenceNum"}, true,
         false},
        {"35 set batch number", [] { return Copy(gridmsg_set_batch_num_request(41)); }, R, {"SetBatchNum"}, true, false},
        {"36 rename camera: an event, any type; renamed here, announced as the owner's word",
         [&] { return Copy(gridmsg_rename_camera_request(here, S("Front"))); }, E, {"SetName"}, false, true, true, false,
         {MSGFIELD_CAMERA_UPDATED_MSG}, true},
        {"37 rename node of the left node: asked of it alone, whose word names it",
         [&] { return Copy(gridmsg_rename_node_request(left.node, S("Left"))); }, E, {}, false, true, true},
        {"38 rename photo of the left node: goes to its owner from the API",
         [&] { return Copy(gridmsg_rename_photo_request(their_photo, S("X.JPG"))); }, E, {}, false, true},
        {"39 detect cameras", [] { return Copy(gridmsg_detect_cameras_request()); }, R, {"DetectCameras"}, true, false},
        {"40 connect", [&] { return Copy(gridmsg_connect_request(all)); }, R, {"Connect"}, true, false},
        {"41 disconnect", [&] { return Copy(gridmsg_disconnect_request(all)); }, R, {"Disconnect"}, true, false},
        {"42 shoot: a camera here and one of the left node", [&] { return Copy(gridmsg_shoot_request(both)); }, R,
         {"TakePhoto"}, true, false},
        {"43 autofocus", [&] { return Copy(gridmsg_autofocus_request(all)); }, R, {"Autofocus"}, true, false},
        {"44 identify", [&] { return Copy(gridmsg_identify_request(one)); }, R, {"TakePhoto"}, false, false},
        {"45 live-view focus",
         [&] { return Copy(gridmsg_liveview_focus_request(all, GRIDCAMERA_LIVEVIEW_FOCUS_FAR2)); }, R,
         {"LiveviewFocus"}, true, false},
        {"46 live-view position", [&] { return Copy(gridmsg_liveview_position_request(all, 10, 20)); }, R,
         {"LiveviewPosition", "LiveviewPosition", "LiveviewPosition", "LiveviewPosition"}, true, false},
        {"47 enable live view", [&] { return Copy(gridmsg_enable_liveview_request(all, true)); }, R, {"EnableLiveview"},
         true, false},
        {"48 enable live-view zoom", [&] { return Copy(gridmsg_enable_liveview_zoom_request(all, true)); }, R,
         {"LiveviewZoom"}, true, false},
        {"49 enable depth of field", [&] { return Copy(gridmsg_enable_liveview_dof_request(all, true)); }, R,
         {"EnableDof"}, true, false},
        {"50 enable live-view recording", [&] { return Copy(gridmsg_enable_liveview_record_request(all, true)); }, R,
         {"LiveviewRecord"}, true, false},
        {"51 enable video", [&] { return Copy(gridmsg_enable_video_request(all, true)); }, R, {"EnableVideo"}, true,
         false},
        {"52 set property",
         [&] { return Copy(gridmsg_set_property_request(all, GRIDPROPERTY_ISO, S("400"))); }, R, {"SetProperty"},
         true, false},
        {"53 download", [&] { return Copy(gridmsg_download_request(photos)); }, R, {"DownloadAll"}, true, false},
        {"54 reshoot: no photo here to reshoot", [&] { return Copy(gridmsg_reshoot_request(photos)); }, R, {}, true,
         false},
        {"55 delete: no file here to delete", [&] { return Copy(gridmsg_delete_request(photos)); }, R, {}, true, false},
        {"56 format all", [] { return Copy(gridmsg_format_all_request()); }, R, {"Format"}, true, false},
        {"57 sync clocks", [] { return Copy(gridmsg_sync_clocks_request(-1500)); }, R, {"SetTime"}, true, false},
        {"58 check clocks", [] { return Copy(gridmsg_check_clocks_request()); }, R, {"QueryTime"}, true, false},
        {"59 camera updated: merged", [&] { return Copy(gridmsg_camera_updated_event(theirs)); }, E, {}, false, true},
        {"60 node updated of a third node: only that node's own word is taken",
         [&] { return Copy(gridmsg_node_updated_event(third)); }, E, {}, false, false},
        {"61 photo updated: merged", [&] { return Copy(gridmsg_photo_updated_event(their_photo)); }, E, {}, false, true},
        {"63 property updated: merged from the camera's owner; the API's word on it is not taken",
         [&] { return Copy(gridmsg_property_updated_event(theirs, 0xFFFFFFFFu)); }, E, {}, false, true},
        {"64 property info alone: ignored, still relayed",
         [] { return Golden::Message(MSGFIELD_PROPERTY_INFO_MSG, MSG_TYPE_EVENT, 0, {Str(MSGFIELD_CAMERA_PROPERTY_TYPE, "ISO")}); },
         E, {}, false, true},
        {"65 synchronise request: answered to the asker only", [] { return Copy(gridmsg_synchronise_request()); }, R,
         {}, false, false, true, true},
        {"66 transfer request: answered to the asker only",
         [&] { return Copy(gridmsg_transfer_photo_request(their_photo)); }, R, {}, false, false, true, true},
        {"67 reserved: ignored, still relayed",
         [] { return Golden::Message(67, MSG_TYPE_EVENT, 0, {}); }, E, {}, false, true},
        {"151 reserved: ignored, still relayed",
         [] { return Golden::Message(151, MSG_TYPE_EVENT, 0, {}); }, E, {}, false, true},
        {"152 live-view frame rates", [&] { return Copy(gridmsg_liveview_fps_request(all, -1, 25)); }, R,
         {"LiveviewFPS"}, true, false},
        {"155 shutter button",
         [&] { return Copy(gridmsg_shutterbutton_request(all, GRIDCAMERA_SHUTTERBUTTON_HALF)); }, R,
         {"SetShutterButton"}, true, false},
        {"159 node endpoint of a third node: merged", [&] { return Copy(gridmsg_node_endpoint_event(third)); }, E, {},
         false, true},
        {"160 remove node: one not removed yet (a removal of a removed one does nothing, and is refused)",
         [&] {
             gridnode_reconnect(third);
             return Copy(gridmsg_remove_node_request(third));
         },
         R, {}, true, false},
        {"169 sync batch number: every camera agrees, nothing to do",
         [] {
             for (u64 i = 0; i < grid_num_cameras(); ++i)
                 grid_get_camera(i)->batch_num = 5;
             return Golden::Message(MSGFIELD_SYNC_BATCH_NUM_MSG, MSG_TYPE_REQUEST, 0, {});
         },
         R, {}, false, false},
        {"173 set camera group of a camera here: announced as the owner's word",
         [&] { return Copy(gridmsg_set_camera_group_request(one, S("Left wall"))); }, R, {"SetName"}, false, false,
         false, false, {MSGFIELD_CAMERA_UPDATED_MSG}, true},
        {"175 relay custom text", [] { return Copy(gridmsg_relay_custom_text_event(S("hello"))); }, E, {}, true, true},
    };
    for (const row_t& row : rows)
    {
        for (bool from_api : {false, true})
        {
            SCOPED_TRACE(std::string(row.name) + (from_api ? ", from the API" : ", from another computer"));
            Clear();
            const std::vector<u8> bytes = row.make();
            ASSERT_FALSE(bytes.empty());
            ASSERT_EQ(View(bytes)->type, row.type);
            const i32 id = View(bytes)->field;
            gridmsg_handle(from_api ? api : left.node, View(bytes));
            EXPECT_FALSE(grid.from_remote) << "restored after the dispatch";
            EXPECT_EQ(Names(Requests()), row.requests);
            const std::vector<i32> left_ids = left.Ids();
            const std::vector<i32> api_ids = ApiLink::Ids();
            if (from_api)
            {
                std::vector<i32> expected = row.forwarded ? std::vector<i32>{id} : std::vector<i32>{};
                expected.insert(expected.end(), row.announced.begin(), row.announced.end());
                EXPECT_EQ(RightIds(), expected);
                EXPECT_EQ(std::count(api_ids.begin(), api_ids.end(), id), row.forwarded || row.answered ? 1 : 0)
                    << "the API hears what it sent only as one of the other nodes, or as the answer";
            }
            else
            {
                // A received operation is never sent on; what the owner
                // carried out on its own records is announced.
                const std::vector<i32> announced = row.owner ? row.announced : std::vector<i32>{};
                EXPECT_EQ(RightIds(), announced);
                std::vector<i32> heard = announced;
                if (row.relayed)
                    heard.push_back(id);
                EXPECT_EQ(api_ids, heard);
                EXPECT_EQ(std::count(left_ids.begin(), left_ids.end(), id), row.answered ? 1 : 0);
            }
            // The wrong type does nothing, except to handlers that take
            // any: it is refused with one line, which the API answers false,
            // and another computer's is not relayed.
            if (row.type == MSG_TYPE_REQUEST && !row.any_type && id != MSGFIELD_NETWORK_PING_MSG)
            {
                for (u8 type : {u8(MSG_TYPE_EVENT), u8(MSG_TYPE_RESPONSE), u8(MSG_TYPE_UNKNOWN)})
                {
                    SCOPED_TRACE("sent as " + Text(msg_type_to_str(type)));
                    Clear();
                    log.Clear();
                    left.node->refusals = {}; // its refusals are logged sparingly
                    api->refusals = {};
                    grid.request_refused = false;
                    const std::vector<u8> retyped = Retyped(bytes, type);
                    gridmsg_handle(from_api ? api : left.node, View(retyped));
                    EXPECT_TRUE(Requests().empty());
                    EXPECT_TRUE(RightIds().empty());
                    EXPECT_TRUE(ApiLink::Ids().empty()) << "not relayed";
                    EXPECT_TRUE(grid.request_refused);
                    EXPECT_EQ(log.Count(Text(msgfield_to_str(id)) + " refused: it is sent as " +
                                        Text(msg_type_to_str(type)) + ", which it is not taken as"),
                              1u);
                    grid.request_refused = false;
                }
            }
        }
    }
    gridcameraselection_release(all);
    gridcameraselection_release(one);
    gridcameraselection_release(both);
    gridphotoselection_release(photos);
    stringbuffer_release(options.filename_expression);
}

// Every option of the grid, rendered: what a refused request must leave as
// it was.
std::string OptionsText()
{
    const gridoptions_t& o = grid.options;
    std::ostringstream out;
    out << Text(o.photo_path) << '|' << Text(o.filename_expression) << '|' << Text(o.filename_validation) << '|'
        << Text(o.unique_tag) << '|' << Text(o.barcode) << '|' << Text(o.default_storage) << '|'
        << Text(o.default_focus_mode) << '|' << o.generate_filename << o.auto_connect << o.auto_synchronise_time
        << o.scan_sequence_num << o.scan_batch_num << '|' << o.liveview_data_limit;
    return out.str();
}

// The grid's text option that a SetOptionsMsg field sets.
const stringbuffer_t& TextOption(msgfield_t id)
{
    const gridoptions_t& o = grid.options;
    switch (id)
    {
    case MSGFIELD_GRID_PHOTO_PATH: return o.photo_path;
    case MSGFIELD_GRID_FILENAME_EXPRESSION: return o.filename_expression;
    case MSGFIELD_GRID_FILENAME_VALIDATION: return o.filename_validation;
    case MSGFIELD_GRID_UNIQUE_TAG: return o.unique_tag;
    case MSGFIELD_GRID_BARCODE: return o.barcode;
    case MSGFIELD_GRID_DEFAULT_STORAGE: return o.default_storage;
    default: return o.default_focus_mode;
    }
}

// SetOptionsMsg from another computer or from a program through the API: a
// validation text the cameras would refuse (no ERE, or too large for the
// bounded engine: the texts that held a node in glibc's compiler for
// seconds to minutes among them) is not taken, so it is neither handed to
// the cameras nor kept in the options that are saved and sent on. A
// master's other options are followed; a program's request is refused
// whole. A slow text the engine takes is taken.
TEST_F(GridDispatch, AFilenameValidationTheCamerasWouldRefuseIsNotTaken)
{
    ASSERT_TRUE(Start());
    struct Case
    {
        std::string why;
        std::string validation;
        bool taken;
    };
    std::vector<Case> cases = {
        {"a back-reference over an empty group", "(|)(\\1\\1)*", false},
        {"a back-reference behind greedy groups", "(.*)(.*)(.*)(.*)(.*)\\5x", false},
        {"a text that does not compile", "[", false},
        {"an ordinary pattern", "^LVP_[0-9]+", true},
        {"a literal backslash before a digit", "LVP\\\\1", true},
        {"no validation", "", true},
    };
    for (const lumivane_test::SlowValidation& slow : lumivane_test::SlowValidations())
        cases.push_back({slow.why, slow.expression, slow.refusal == nullptr});
    i32 limit = 20; // a new value each time, so that every message changes something
    for (bool from_api : {false, true})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.why + (from_api ? ", from the API" : ", from another computer"));
            stringbuffer_set(grid.options.filename_validation, S("^before"));
            const i32 limit_before = grid.options.liveview_data_limit;
            Clear();
            log.Clear();
            api->refusals = {}; // so are a program's
            left.node->refusals = {};
            grid.request_refused = false;
            gridoptions_t options = {};
            stringbuffer_set(options.filename_expression, S("[S4]"));
            stringbuffer_set(options.filename_validation, S(c.validation.c_str()));
            options.liveview_data_limit = ++limit;
            const std::vector<u8> bytes = Copy(gridmsg_set_options_request(&options));
            stringbuffer_release(options.filename_expression);
            stringbuffer_release(options.filename_validation);
            ASSERT_FALSE(bytes.empty());
            gridmsg_handle(from_api ? api : left.node, View(bytes));

            const bool applied = c.taken || !from_api;
            const std::string kept = c.taken ? c.validation : std::string("^before");
            EXPECT_EQ(std::string(grid.options.filename_validation.str, grid.options.filename_validation.length), kept);
            EXPECT_EQ(grid.options.liveview_data_limit, applied ? limit : limit_before)
                << "a master's other options are followed, a program's request is refused whole";
            EXPECT_EQ(grid.request_refused, !applied);
            const std::vector<std::string> requests = Requests();
            if (applied)
            {
                ASSERT_EQ(Names(requests), std::vector<std::string>{"SetOptions"});
                EXPECT_NE(requests[0].find(" validation=" + kept + " "), std::string::npos) << requests[0];
            }
            else
                EXPECT_TRUE(requests.empty());
            EXPECT_EQ(log.Count(" not applied, GridFilenameValidation refused: "), c.taken ? 0u : 1u);
        }
    }
}

// A text longer than the cameras take would only be refused by them, and
// saved with the options, where a large one keeps the options file from
// loading at the next start: it is not taken (a program's request not at
// all, a master's other options are followed).
TEST_F(GridDispatch, ASetOptionsTextLongerThanTheCamerasTakeIsNotTaken)
{
    ASSERT_TRUE(Start());
    i32 limit = 40;
    for (bool from_api : {false, true})
    {
        for (const u64 bytes : {CAMERAREQUEST_MAX_TEXT, CAMERAREQUEST_MAX_TEXT + 1, u64(5) << 20})
        {
            SCOPED_TRACE(std::to_string(bytes) + (from_api ? " bytes from the API" : " bytes from another computer"));
            stringbuffer_set(grid.options.unique_tag, S("Before"));
            const i32 limit_before = grid.options.liveview_data_limit;
            Clear();
            log.Clear();
            api->refusals = {}; // so are a program's
            left.node->refusals = {};
            const std::string tag(bytes, 't');
            gridoptions_t options = {};
            stringbuffer_set(options.filename_expression, S("[S4]"));
            stringbuffer_set(options.unique_tag, S(tag));
            options.liveview_data_limit = ++limit;
            const std::vector<u8> message = Copy(gridmsg_set_options_request(&options));
            stringbuffer_release(options.filename_expression);
            stringbuffer_release(options.unique_tag);
            ASSERT_FALSE(message.empty());
            gridmsg_handle(from_api ? api : left.node, View(message));
            const bool taken = bytes <= CAMERAREQUEST_MAX_TEXT;
            EXPECT_EQ(Text(grid.options.unique_tag), taken ? tag : std::string("Before"));
            EXPECT_EQ(grid.options.liveview_data_limit, taken || !from_api ? limit : limit_before);
            EXPECT_EQ(log.Count(" not applied, GridUniqueTag refused: \"ttt"), taken ? 0u : 1u);
            EXPECT_EQ(log.Count(std::to_string(bytes) + " bytes, longer than the 4096 the cameras take"),
                      taken ? 0u : 1u);
        }
    }
}

// Every field of SetOptionsMsg that the options cannot take, alone and
// together, from a program on this computer (through the API's node) and
// from a master over its link, on a node that is master itself (so that
// whatever it takes from a program goes on to the others). Each refused
// field is one line with its reason, the engine's or the folder rule's own.
// A program's request is refused whole: it is answered false, no option
// changes, the cameras are asked nothing and no node hears of it. A
// master's refused fields are left as they were and the rest followed; its
// download folder is never taken, nor logged. Every message also switches
// auto-connect and moves the live-view limit, which are always fine.
TEST_F(GridDispatch, EveryRefusedSetOptionsFieldIsLoggedAndAProgramsRequestChangesNothing)
{
    ASSERT_TRUE(Start());
    grid.options.network_master = true;
    grid.local_node->is_master = true;
    stringbuffer_set(grid.options.photo_path, S("/srv/photos"));
    stringbuffer_set(grid.options.filename_validation, S("^before"));
    stringbuffer_set(grid.options.unique_tag, S("Tag"));
    const std::string NO_FOLDER = "no folder is given, and without one no photo is saved";
    const std::string OVER = "4097 bytes, longer than the 4096 the cameras take";
    const std::string long_text(CAMERAREQUEST_MAX_TEXT + 1, 'x');
    // The reasons the rules give, which the lines must carry.
    const auto engine = [](const std::string& text) {
        stringbuffer_t why;
        stringbuffer_initialise(why);
        EXPECT_FALSE(photo_validation_explain(S(text), why)) << text;
        const std::string reason = Text(why);
        stringbuffer_release(why);
        EXPECT_NE(reason, "") << text;
        return reason;
    };
    const auto folder_rule = [](const std::string& text) {
        stringbuffer_t taken, why;
        stringbuffer_initialise(taken);
        stringbuffer_initialise(why);
        EXPECT_FALSE(dir_take_absolute(taken, S(text), why)) << text;
        const std::string reason = Text(why);
        stringbuffer_release(why);
        stringbuffer_release(taken);
        EXPECT_NE(reason, "") << text;
        return reason;
    };
    struct Field
    {
        msgfield_t id;
        std::string text;
        std::string refusal; // empty: taken
    };
    struct Case
    {
        const char* why;
        std::vector<Field> fields;
    };
    const Case cases[] = {
        {"every text taken", {{MSGFIELD_GRID_PHOTO_PATH, "/srv/new", ""},
                              {MSGFIELD_GRID_FILENAME_VALIDATION, "^LVP_[0-9]+", ""},
                              {MSGFIELD_GRID_UNIQUE_TAG, "Studio", ""}}},
        {"a validation that is no ERE", {{MSGFIELD_GRID_FILENAME_VALIDATION, "(a", engine("(a")}}},
        {"a validation past the engine's bound", {{MSGFIELD_GRID_FILENAME_VALIDATION, "(.|..|...)*a(.|..|...){250}x", engine("(.|..|...)*a(.|..|...){250}x")}}},
        {"a validation of 1,025 bytes",
         {{MSGFIELD_GRID_FILENAME_VALIDATION, std::string(1025, 'a'), engine(std::string(1025, 'a'))}}},
        {"a relative folder", {{MSGFIELD_GRID_PHOTO_PATH, "relative/x", folder_rule("relative/x")}}},
        {"a folder with a line feed", {{MSGFIELD_GRID_PHOTO_PATH, "/srv/a\nb", folder_rule("/srv/a\nb")}}},
        {"a folder of 4,097 bytes",
         {{MSGFIELD_GRID_PHOTO_PATH, "/" + std::string(4096, 'a'), folder_rule("/" + std::string(4096, 'a'))}}},
        {"a folder that is not UTF-8", {{MSGFIELD_GRID_PHOTO_PATH, "/srv/a\xFF" "b", folder_rule("/srv/a\xFF" "b")}}},
        {"a blank folder", {{MSGFIELD_GRID_PHOTO_PATH, "   ", NO_FOLDER}}},
        {"an empty folder", {{MSGFIELD_GRID_PHOTO_PATH, "", NO_FOLDER}}},
        {"a filename expression over the cameras' limit", {{MSGFIELD_GRID_FILENAME_EXPRESSION, long_text, OVER}}},
        {"a validation over the cameras' limit", {{MSGFIELD_GRID_FILENAME_VALIDATION, long_text, OVER}}},
        {"a unique tag over the cameras' limit", {{MSGFIELD_GRID_UNIQUE_TAG, long_text, OVER}}},
        {"a barcode over the cameras' limit", {{MSGFIELD_GRID_BARCODE, long_text, OVER}}},
        {"a default storage over the cameras' limit", {{MSGFIELD_GRID_DEFAULT_STORAGE, long_text, OVER}}},
        {"a default focus mode over the cameras' limit", {{MSGFIELD_GRID_DEFAULT_FOCUS_MODE, long_text, OVER}}},
        {"a text with a zero byte", {{MSGFIELD_GRID_BARCODE, std::string("a\0b", 3), "it holds a zero byte"}}},
        {"a refused field beside taken ones", {{MSGFIELD_GRID_UNIQUE_TAG, "Studio", ""},
                                               {MSGFIELD_GRID_FILENAME_VALIDATION, "(a", engine("(a")},
                                               {MSGFIELD_GRID_BARCODE, "Code", ""}}},
        {"two refused fields, one line each", {{MSGFIELD_GRID_PHOTO_PATH, "relative/x", folder_rule("relative/x")},
                                               {MSGFIELD_GRID_FILENAME_VALIDATION, "(a", engine("(a")},
                                               {MSGFIELD_GRID_DEFAULT_STORAGE, long_text, OVER}}},
    };
    for (bool from_api : {true, false})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.why) + (from_api ? ", from the API" : ", from the master"));
            Clear();
            log.Clear();
            api->refusals = {}; // so are a program's
            left.node->refusals = {};
            grid.request_refused = false;
            const std::string before = OptionsText();
            const bool auto_connect = !grid.options.auto_connect;
            const i32 limit = grid.options.liveview_data_limit + 1;
            ASSERT_TRUE(gridmsg_begin(MSGFIELD_SET_OPTIONS_MSG));
            size_t refusals = 0;
            for (const Field& field : c.fields)
            {
                ASSERT_TRUE(gridmsg_add(field.id, S(field.text)));
                // Only this computer names its download folder.
                refusals += !field.refusal.empty() && (from_api || field.id != MSGFIELD_GRID_PHOTO_PATH);
            }
            gridmsg_add(MSGFIELD_GRID_AUTO_CONNECT, auto_connect);
            gridmsg_add(MSGFIELD_GRID_LIVEVIEW_DATALIMIT, limit);
            const std::vector<u8> bytes = Copy(gridmsg_finish(MSG_TYPE_REQUEST, 0));
            ASSERT_FALSE(bytes.empty());
            gridmsg_handle(from_api ? api : left.node, View(bytes));

            // A program, as a computer, has one line a period, for its
            // first refusal; the others are counted into its next line.
            const std::string line = from_api ? "Options not applied, " : "Option of node 198.51.100.9 not applied, ";
            EXPECT_EQ(log.Count(" not applied, "), std::min<size_t>(refusals, 1));
            EXPECT_EQ(refusalline_quiet((from_api ? api : left.node)->refusals, LOGLEVEL_WARNING), refusals > 0 ? refusals - 1 : 0);
            size_t written = 0;
            for (const Field& field : c.fields)
            {
                if (field.refusal.empty() || (!from_api && field.id == MSGFIELD_GRID_PHOTO_PATH))
                    continue;
                const size_t expected = written == 0 ? 1u : 0u;
                ++written;
                const std::string name = Text(msgfield_to_str(field.id));
                EXPECT_EQ(log.Count(line + name + " refused: \""), expected) << name;
                EXPECT_EQ(log.Count("\" - " + field.refusal), expected) << name;
            }
            const bool refused = from_api && refusals > 0;
            EXPECT_EQ(grid.request_refused, refused) << "the API answers false";
            const std::vector<std::string> requests = Requests();
            const std::vector<i32> sent = left.Ids();
            const bool sent_on = std::count(sent.begin(), sent.end(), MSGFIELD_SET_OPTIONS_MSG) > 0;
            if (refused)
            {
                EXPECT_EQ(OptionsText(), before) << "nothing of it applied";
                EXPECT_TRUE(requests.empty()) << "the cameras are asked nothing";
                EXPECT_FALSE(sent_on) << "and no node hears of it";
                continue;
            }
            EXPECT_EQ(grid.options.auto_connect, auto_connect);
            EXPECT_EQ(grid.options.liveview_data_limit, limit);
            EXPECT_EQ(Names(requests), std::vector<std::string>{"SetOptions"});
            EXPECT_EQ(sent_on, from_api) << "only what a program set here goes on, from the master";
            for (const Field& field : c.fields)
            {
                const bool taken = field.refusal.empty() && (from_api || field.id != MSGFIELD_GRID_PHOTO_PATH);
                const stringbuffer_t& option = TextOption(field.id);
                if (taken)
                    EXPECT_EQ(Text(option), field.text) << Text(msgfield_to_str(field.id));
                else
                    EXPECT_NE(Text(option), field.text) << Text(msgfield_to_str(field.id));
            }
            // Back to where the next case starts.
            stringbuffer_set(grid.options.photo_path, S("/srv/photos"));
            stringbuffer_set(grid.options.filename_validation, S("^before"));
            stringbuffer_set(grid.options.unique_tag, S("Tag"));
        }
    }

    // A master that repeats a refused field with every change of its
    // options is logged once a status period, and its other options still followed.
    api->refusals = {}; // so are a program's
    left.node->refusals = {};
    log.Clear();
    for (i32 i = 1; i <= 8; ++i)
    {
        ASSERT_TRUE(gridmsg_begin(MSGFIELD_SET_OPTIONS_MSG));
        gridmsg_add(MSGFIELD_GRID_FILENAME_VALIDATION, S("(a"));
        gridmsg_add(MSGFIELD_GRID_LIVEVIEW_DATALIMIT, 100 + i);
        const std::vector<u8> bytes = Copy(gridmsg_finish(MSG_TYPE_REQUEST, 0));
        gridmsg_handle(left.node, View(bytes));
        EXPECT_EQ(grid.options.liveview_data_limit, 100 + i);
    }
    EXPECT_EQ(log.Count("GridFilenameValidation refused: "), 1u) << "one line a status period";
    EXPECT_EQ(Text(grid.options.filename_validation), "^before");
}

// A validation text is judged by compiling it, which takes milliseconds for
// a costly one: the same text from the same sender is compiled once, and its
// refusals logged as before (another computer's once a status period, the
// API's every time), the node keeping its own value and following the master's other
// options. Another sender's, or another text, is judged on its own.
TEST_F(GridDispatch, ARefusedTextIsJudgedOncePerSenderAndLoggedAsBefore)
{
    ASSERT_TRUE(Start());
    stringbuffer_set(grid.options.filename_validation, S("^before"));
    const std::string A = FloodRefusedText(), B = FloodRefusedOtherText();
    const std::string T1 = FLOOD_TAKEN_TEXTS[0], T2 = FLOOD_TAKEN_TEXTS[1];
    // The line a refusal of the text gets, as a fresh judgement words it:
    // its start, with as much of the text as the log quotes of a long one,
    // and its end, the reason.
    const auto line = [](const std::string& from, const std::string& text) {
        stringbuffer_t why;
        stringbuffer_initialise(why);
        EXPECT_FALSE(photo_validation_explain(S(text), why)) << text;
        const std::string reason = Text(why);
        stringbuffer_release(why);
        return std::make_pair(from + " not applied, GridFilenameValidation refused: \"" + text.substr(0, 100),
                              "\" - " + reason);
    };
    const std::string LEFT = "Option of node 198.51.100.9", RIGHT = "Option of node 198.51.100.10", API = "Options";
    struct step_t
    {
        const char* what;
        int sender; // 0 left, 1 right, 2 the API
        std::string text;
        u64 judged;    // compiled for it
        size_t logged; // its refusal's line
        std::string kept;
        bool later = false; // a status period after the step before
    };
    ptpsim::TestClock clock;
    const step_t steps[] = {
        {"the master's refused text", 0, A, 1, 1, "^before"},
        {"again: its verdict stands, its line waits for the period's end", 0, A, 0, 0, "^before"},
        {"a period later: logged", 0, A, 0, 1, "^before", true},
        {"the same text from another computer", 1, A, 1, 1, "^before"},
        {"another refused text of the master, within its period", 0, B, 1, 0, "^before"},
        {"the first text still known", 0, A, 0, 0, "^before"},
        {"the second one too", 0, B, 0, 0, "^before"},
        {"a period later, logged", 0, A, 0, 1, "^before", true},
        {"the same text from the API", 2, A, 1, 1, "^before"},
        {"again from the API: its line waits for the period's end", 2, A, 0, 0, "^before"},
        {"a period later from the API: logged", 2, A, 0, 1, "^before", true},
        {"a costly text the node takes", 0, T1, 1, 0, T1},
        {"another one it takes", 0, T2, 1, 0, T2},
        {"the first, taken again without a compile", 0, T1, 0, 0, T1},
        {"the second, likewise", 0, T2, 0, 0, T2},
    };
    api->refusals = {}; // so are a program's
    left.node->refusals = {};
    right.node->refusals = {};
    i32 limit = grid.options.liveview_data_limit;
    for (const step_t& step : steps)
    {
        SCOPED_TRACE(step.what);
        gridnode_t* sender = step.sender == 0 ? left.node : step.sender == 1 ? right.node : api;
        const std::string from = step.sender == 0 ? LEFT : step.sender == 1 ? RIGHT : API;
        if (step.later)
            clock.advance_us(grid_status_period());
        log.Clear();
        grid.request_refused = false;
        const u64 judged = gridmsg_options_num_judged();
        ASSERT_TRUE(gridmsg_begin(MSGFIELD_SET_OPTIONS_MSG));
        gridmsg_add(MSGFIELD_GRID_FILENAME_VALIDATION, S(step.text));
        gridmsg_add(MSGFIELD_GRID_LIVEVIEW_DATALIMIT, ++limit);
        const std::vector<u8> bytes = Copy(gridmsg_finish(MSG_TYPE_REQUEST, 0));
        gridmsg_handle(sender, View(bytes));
        EXPECT_EQ(gridmsg_options_num_judged() - judged, step.judged);
        EXPECT_EQ(log.Count(" not applied, "), step.logged);
        if (step.logged)
        {
            const auto [start, end] = line(from, step.text);
            EXPECT_EQ(log.Count(start), 1u) << start;
            EXPECT_EQ(log.Count(end), 1u) << end;
        }
        EXPECT_EQ(Text(grid.options.filename_validation), step.kept) << "the node keeps its own value";
        if (step.sender == 2 && step.kept == "^before")
        {
            EXPECT_TRUE(grid.request_refused) << "the API answers false";
            --limit;
        }
        EXPECT_EQ(grid.options.liveview_data_limit, limit) << "a master's other options are followed";
    }
    EXPECT_EQ(Text(grid.options.filename_validation), T2);

    // The memory is bounded: past its texts, the first is judged again.
    for (u32 i = 0; i < GRID_JUDGED_TEXTS; ++i)
    {
        ASSERT_TRUE(gridmsg_begin(MSGFIELD_SET_OPTIONS_MSG));
        gridmsg_add(MSGFIELD_GRID_FILENAME_VALIDATION, S("(a" + std::to_string(i)));
        gridmsg_handle(left.node, View(Copy(gridmsg_finish(MSG_TYPE_REQUEST, 0))));
    }
    const u64 judged = gridmsg_options_num_judged();
    ASSERT_TRUE(gridmsg_begin(MSGFIELD_SET_OPTIONS_MSG));
    gridmsg_add(MSGFIELD_GRID_FILENAME_VALIDATION, S(A));
    gridmsg_handle(left.node, View(Copy(gridmsg_finish(MSG_TYPE_REQUEST, 0))));
    EXPECT_EQ(gridmsg_options_num_judged() - judged, 1u);
    EXPECT_EQ(Text(grid.options.filename_validation), T2);
}
} // namespace

namespace
{
// The value of one field in a rendered message, or "(none)".
std::string FieldOf(const std::string& rendered, const std::string& field)
{
    const std::string key = " " + field + "=";
    const size_t at = rendered.find(key);
    if (at == std::string::npos)
        return "(none)";
    // The value runs to the next " Field=".
    const size_t from = at + key.size();
    size_t end = from;
    for (; end < rendered.size(); ++end)
    {
        if (rendered[end] != ' ')
            continue;
        size_t letters = end + 1;
        while (letters < rendered.size() && std::isalpha(static_cast<unsigned char>(rendered[letters])))
            ++letters;
        if (letters > end + 1 && letters < rendered.size() && rendered[letters] == '=')
            break;
    }
    return rendered.substr(from, end - from);
}

// What the last CameraUpdatedMsg among the messages says of a field.
std::string LastUpdate(const std::vector<std::vector<u8>>& sent, const std::string& field)
{
    std::string value = "(no update)";
    for (const std::vector<u8>& bytes : sent)
        if (View(bytes)->field == MSGFIELD_CAMERA_UPDATED_MSG)
            value = FieldOf(Render(View(bytes)), field);
    return value;
}

// One way a rename reaches the grid.
struct road_t
{
    const char* name;
    int sender; // 0: the window, 1: the API, 2: another computer (the right node)
};
const road_t ROADS[] = {{"the window", 0}, {"the API", 1}, {"another computer", 2}};

struct GridRenames : GridDispatch
{
    // Renames the camera (or, with group set, sets its group) by the road.
    void Rename(const road_t& road, gridcamera_t* camera, const std::string& text, bool group = false)
    {
        gridcameraselection_t one;
        gridcameraselection_initialise(one);
        one.type = GRIDSELECTION_SINGLE;
        one.camera = camera;
        if (road.sender == 0 && group)
            grid_set_camera_group(one, S(text));
        else if (road.sender == 0)
            grid_rename_camera(camera, S(text));
        else
        {
            // The API sends what its programs write (a Request); nodes send
            // their renames as events and their group changes as requests.
            std::vector<u8> bytes = Copy(group ? gridmsg_set_camera_group_request(one, S(text))
                                               : gridmsg_rename_camera_request(camera, S(text)));
            if (road.sender == 1)
                bytes = Retyped(bytes, MSG_TYPE_REQUEST);
            gridmsg_handle(road.sender == 1 ? api : right.node, View(bytes));
        }
        gridcameraselection_release(one);
    }
};
} // namespace

// A camera renamed, or given a group, from the window, the API or another
// computer: on its owner the record, the camera layer and the announcement
// agree, the next scan pushes nothing back, and a camera of another node is
// renamed or regrouped by its owner when the window or the API asks: its
// record here waits for the owner's word, and nothing of it is announced
// from here (another computer's word on it is not this node's to act on). A
// group travels as a name does.
TEST_F(GridRenames, TheRecordTheCameraAndTheOtherNodesTakeTheNewName)
{
    ASSERT_TRUE(Start());
    gridcamera_t* here = GridCamera(0);
    gridcamera_t* theirs = GridFixture::AddCamera("Nikon", "Z 9", "77", left.node);
    ASSERT_TRUE(here && theirs);
    Observer observer;
    int n = 0;
    for (bool group : {false, true})
    {
        for (const road_t& road : ROADS)
        {
            for (gridcamera_t* camera : {here, theirs})
            {
                const bool local = camera == here;
                SCOPED_TRACE(std::string(group ? "group" : "name") + " from " + road.name + ", a camera " +
                             (local ? "of this computer" : "of the left node"));
                const std::string text = std::string(group ? "Group " : "Name ") + std::to_string(++n);
                const std::string before = Text(group ? camera->group : camera->name);
                Clear();
                observer.events.clear();
                Rename(road, camera, text, group);

                // A camera here is renamed whoever asks; another computer's
                // camera is renamed by its owner alone, which the window and
                // the API ask (another computer asks it itself).
                const bool asked = !local && road.sender != 2;
                const std::string field = group ? "CameraGroup" : "CameraName";
                EXPECT_EQ(Text(group ? camera->group : camera->name), local ? text : before)
                    << "another computer's record waits for its owner's word";
                const std::vector<std::string> requests = Requests();
                if (local)
                {
                    ASSERT_EQ(Names(requests), std::vector<std::string>{"SetName"});
                    EXPECT_NE(requests[0].find((group ? " group=" : " name=") + text + " "), std::string::npos)
                        << requests[0];
                    // The camera layer holds it; mirroring it again pushes nothing back.
                    ASSERT_TRUE(Simple(CameraRequest::Synchronise).Bool(CAMERAFIELD_RESULT));
                    EXPECT_EQ(Text(group ? CameraRecord(0).group : CameraRecord(0).name), text);
                    grid_update();
                    EXPECT_EQ(Names(Requests()), std::vector<std::string>{"Synchronise"})
                        << "the test's own request only: no SetName pushes another name back";
                    EXPECT_EQ(Text(group ? here->group : here->name), text);
                }
                else
                {
                    EXPECT_TRUE(requests.empty());
                    const std::vector<i32> ids = left.Ids();
                    const i32 id = group ? MSGFIELD_SET_CAMERA_GROUP_MSG : MSGFIELD_RENAME_CAMERA_MSG;
                    EXPECT_EQ(std::count(ids.begin(), ids.end(), id), asked ? 1 : 0) << "the owner is asked";
                    EXPECT_EQ(observer.CountPrefix("camera_updated:"), 0u);
                    for (const std::vector<std::vector<u8>>* sent : {&left.sent, &right.sent, &ApiLink::Sent()})
                        EXPECT_EQ(LastUpdate(*sent, field), "(no update)")
                            << "another computer's record is announced by its owner alone";
                }
                if (local)
                {
                    EXPECT_GE(observer.CountPrefix("camera_updated:"), 1u) << "the window's views hear it";
                    if (road.sender != 2)
                    {
                        // Told to the other nodes and the API's publisher.
                        EXPECT_EQ(LastUpdate(right.sent, field), text);
                        EXPECT_EQ(LastUpdate(ApiLink::Sent(), field), text);
                    }
                }
                if (road.sender == 2)
                {
                    const std::vector<i32> ids = RightIds();
                    EXPECT_EQ(std::count_if(ids.begin(), ids.end(),
                                            [](i32 id) { return id != MSGFIELD_CAMERA_UPDATED_MSG; }),
                              0)
                        << "a received operation is never sent on";
                    // The owner's word on its own camera: the node that
                    // asked, the others and the API hear what holds.
                    const std::string told = local ? text : "(no update)";
                    EXPECT_EQ(LastUpdate(left.sent, field), told);
                    EXPECT_EQ(LastUpdate(right.sent, field), told);
                    EXPECT_EQ(LastUpdate(ApiLink::Sent(), field), told);
                }
            }
        }
    }
}

// A new name that breaks the naming rule (a line break with a forged log
// line after it, a tab, a direction override, more than the camera layer
// takes, bytes that are not UTF-8, nothing at all where a name is needed)
// is refused whole, whichever road it takes and whatever it names: no
// record takes it, the camera layer and the other nodes are not asked,
// nothing is announced, one line of the log says so (the name escaped),
// and the API's request is marked refused for its answer.
TEST_F(GridRenames, ANameTheNamingRuleRefusesChangesNothingWhicheverRoad)
{
    ASSERT_TRUE(Start());
    grid_set_local_address(S("198.51.100.7"), S("tcp://198.51.100.7:54542"));
    gridcamera_t* here = GridCamera(0);
    gridcamera_t* theirs = GridFixture::AddCamera("Nikon", "Z 9", "77", left.node);
    gridphoto_t* mine = GridFixture::AddPhoto("my-photo", here, grid.local_node);
    gridphoto_t* their_photo = GridFixture::AddPhoto("their-photo", theirs, left.node);
    ASSERT_TRUE(here && theirs && mine && their_photo);
    grid_rename_camera(here, S("Front"));
    stringbuffer_set(mine->computed_name, "LVP_0001.JPG");
    stringbuffer_set(their_photo->computed_name, "LVP_0002.JPG");
    struct Name
    {
        const char* name;
        std::string text;
        namefault_t fault;
    };
    const Name names[] = {
        {"a forged log line", "x\n[03:30:00.000   Camera    Error] forged.JPG", NAMEFAULT_CONTROL},
        {"a tab", "tab\there.JPG", NAMEFAULT_CONTROL},
        {"a direction override", "evil\u202Etxt.exe unclosed override.JPG", NAMEFAULT_CONTROL},
        {"longer than the camera layer takes", std::string(NAME_MAX_BYTES + 1, 'n'), NAMEFAULT_TOO_LONG},
        {"not UTF-8", "bad\xFF.JPG", NAMEFAULT_NOT_UTF8},
        {"empty", "", NAMEFAULT_EMPTY},
    };
    enum kind_t { CAMERA, GROUP, NODE, PHOTO };
    struct Target
    {
        const char* name;
        kind_t kind;
        gridcamera_t* camera;
        gridnode_t* node;
        gridphoto_t* photo;
    };
    const Target targets[] = {
        {"this computer's camera", CAMERA, here, nullptr, nullptr},
        {"the left node's camera", CAMERA, theirs, nullptr, nullptr},
        {"this computer's camera's group", GROUP, here, nullptr, nullptr},
        {"this computer", NODE, nullptr, grid.local_node, nullptr},
        {"the left node", NODE, nullptr, left.node, nullptr},
        {"this computer's photo", PHOTO, nullptr, nullptr, mine},
        {"the left node's photo", PHOTO, nullptr, nullptr, their_photo},
    };
    const auto text_of = [](const Target& t) {
        return t.kind == CAMERA ? Text(t.camera->name)
               : t.kind == GROUP ? Text(t.camera->group)
               : t.kind == NODE  ? Text(t.node->name)
                                 : Text(t.photo->computed_name);
    };
    const i32 asks[] = {MSGFIELD_RENAME_CAMERA_MSG, MSGFIELD_SET_CAMERA_GROUP_MSG, MSGFIELD_RENAME_NODE_MSG,
                        MSGFIELD_RENAME_PHOTO_MSG};
    for (const road_t& road : ROADS)
    {
        for (const Target& target : targets)
        {
            for (const Name& name : names)
            {
                SCOPED_TRACE(std::string(name.name) + " for " + target.name + " from " + road.name);
                if (target.kind == GROUP && name.fault == NAMEFAULT_EMPTY)
                    continue; // the cameras leave their group
                const std::string before = text_of(target);
                const std::string before_option = Text(grid.options.node_name);
                Clear();
                log.Clear();
                grid.name_refused = NAMEFAULT_NONE;
                // Another computer's refusals are logged one a period: each
                // case starts it anew, so its first is logged.
                api->refusals = {}; // so are a program's
                right.node->refusals = {};
                gridcameraselection_t one;
                gridcameraselection_initialise(one);
                one.type = GRIDSELECTION_SINGLE;
                one.camera = target.camera;
                const string_t text = string_make(name.text.data(), name.text.size());
                std::vector<u8> bytes;
                if (road.sender == 0)
                {
                    if (target.kind == CAMERA)
                        grid_rename_camera(target.camera, text);
                    else if (target.kind == GROUP)
                        grid_set_camera_group(one, text);
                    else if (target.kind == NODE)
                        grid_rename_node(target.node, text);
                    else
                        grid_rename_photo(target.photo, text);
                }
                else
                {
                    if (target.kind == CAMERA)
                        bytes = Copy(gridmsg_rename_camera_request(target.camera, text));
                    else if (target.kind == GROUP)
                        bytes = Copy(gridmsg_set_camera_group_request(one, text));
                    else if (target.kind == NODE && target.node == grid.local_node)
                        bytes = Golden::Message(MSGFIELD_RENAME_NODE_MSG, MSG_TYPE_EVENT, 0,
                                                {Str(MSGFIELD_NODE_KEY, "198.51.100.7"),
                                                 Str(MSGFIELD_NODE_NAME, name.text)});
                    else if (target.kind == NODE)
                        bytes = Copy(gridmsg_rename_node_request(target.node, text));
                    else
                        bytes = Copy(gridmsg_rename_photo_request(target.photo, text));
                    ASSERT_FALSE(bytes.empty());
                    if (road.sender == 1)
                        bytes = Retyped(bytes, MSG_TYPE_REQUEST);
                    gridmsg_handle(road.sender == 1 ? api : right.node, View(bytes));
                }
                gridcameraselection_release(one);

                EXPECT_EQ(text_of(target), before);
                EXPECT_EQ(Text(grid.options.node_name), before_option);
                EXPECT_TRUE(Requests().empty()) << "the camera layer is not asked";
                const std::vector<i32> asked = left.Ids();
                EXPECT_EQ(std::count(asked.begin(), asked.end(), asks[target.kind]), 0) << "nor the owner";
                EXPECT_TRUE(RightIds().empty()) << "nothing is announced";
                // Another computer's rename of another node's camera is not
                // this node's to act on: dropped before any rule is asked,
                // and relayed as every event of another computer is.
                const bool judged = road.sender != 2 || target.kind != CAMERA || target.camera == here;
                if (judged)
                    EXPECT_TRUE(ApiLink::Sent().empty()) << "a refused event is not relayed";
                size_t refusals = 0;
                for (const std::string& line : log.Lines())
                {
                    EXPECT_NE(line.rfind("[03:30:00.000", 0), 0u) << "no forged line: " << line;
                    refusals += line.find("Warning] ") != std::string::npos &&
                                line.find(" name refused, it " + std::string(namefault_to_str(name.fault))) !=
                                    std::string::npos;
                }
                EXPECT_EQ(refusals, judged ? 1u : 0u);
                EXPECT_EQ(grid.name_refused, judged ? name.fault : NAMEFAULT_NONE);
            }
        }
    }
}

// A name or group the camera layer refuses for a reason of its own (here
// the record's serial, which it takes with the name, is longer than it
// takes; the naming rule has passed the name): the camera's own name
// holds. The record takes it back, the refusal is an error in the log, and
// the other nodes and the API are told the name that holds, whichever road
// the rename came by.
TEST_F(GridRenames, ANameTheCameraRefusesLeavesTheRecordOnTheCamerasOwnName)
{
    ASSERT_TRUE(Start());
    gridcamera_t* here = GridCamera(0);
    ASSERT_NE(here, nullptr);
    int n = 0;
    for (bool regroup : {false, true})
    {
        for (const road_t& road : ROADS)
        {
            SCOPED_TRACE(std::string(regroup ? "group" : "name") + " from " + road.name);
            // A name and a group the camera took before: those hold.
            const std::string name = "Holds " + std::to_string(++n);
            const std::string group = "Group " + std::to_string(n);
            grid_rename_camera(here, S(name));
            gridcameraselection_t one;
            gridcameraselection_initialise(one);
            one.type = GRIDSELECTION_SINGLE;
            one.camera = here;
            grid_set_camera_group(one, S(group));
            gridcameraselection_release(one);
            Clear();
            log.Clear();
            const std::string serial = Text(here->serial_number);
            stringbuffer_set(here->serial_number, std::string(10000, 's').c_str());
            Rename(road, here, regroup ? "Refused group" : "Refused name", regroup);
            stringbuffer_set(here->serial_number, serial.c_str());
            EXPECT_EQ(Names(Requests()), std::vector<std::string>{"SetName"}); // its answer has come back too

            EXPECT_EQ(Text(here->name), name);
            EXPECT_EQ(Text(here->group), group);
            EXPECT_EQ(Text(CameraRecord(0).name), name) << "the camera kept its name";
            size_t errors = 0;
            for (const std::string& line : log.Lines())
                if (line.find("Camera refused its name") != std::string::npos)
                    errors += line.find("Error]") != std::string::npos;
            EXPECT_EQ(errors, 1u);
            const std::string field = regroup ? "CameraGroup" : "CameraName";
            const std::string holds = regroup ? group : name;
            EXPECT_EQ(LastUpdate(right.sent, field), holds);
            EXPECT_EQ(LastUpdate(ApiLink::Sent(), field), holds);
            if (road.sender == 2)
            {
                EXPECT_EQ(LastUpdate(left.sent, field), holds) << "the node that asked hears it too";
            }
        }
    }
}


// A node renamed from the window, the API or another computer: this node
// takes its own new name whoever asks (the node-name option too, and the
// camera layer hears the options) and announces it to the other nodes and
// the API; another node is asked, from the window or the API, and its record
// here waits for its word; what another computer asks of a third node is
// not this node's to pass on.
TEST_F(GridRenames, ANodeIsRenamedByItselfAndAnotherIsAskedOnly)
{
    ASSERT_TRUE(Start());
    grid_set_local_address(S("198.51.100.7"), S("tcp://198.51.100.7:54542"));
    int n = 0;
    for (const road_t& road : ROADS)
    {
        for (gridnode_t* node : {grid.local_node, left.node})
        {
            const bool local = node == grid.local_node;
            SCOPED_TRACE(std::string("from ") + road.name + (local ? ", this node" : ", the left node"));
            const std::string name = "Node " + std::to_string(++n);
            const std::string before = Text(node->name);
            Clear();
            if (road.sender == 0)
                grid_rename_node(node, S(name));
            else
            {
                std::vector<u8> bytes = Copy(gridmsg_rename_node_request(node, S(name)));
                if (local) // other computers name this one by its address
                {
                    bytes = Golden::Message(MSGFIELD_RENAME_NODE_MSG, MSG_TYPE_EVENT, 0,
                                            {Str(MSGFIELD_NODE_KEY, "198.51.100.7"), Str(MSGFIELD_NODE_NAME, name)});
                }
                if (road.sender == 1)
                    bytes = Retyped(bytes, MSG_TYPE_REQUEST);
                gridmsg_handle(road.sender == 1 ? api : right.node, View(bytes));
            }
            EXPECT_EQ(Text(node->name), local ? name : before);
            if (local)
            {
                EXPECT_EQ(Text(grid.options.node_name), name);
                const std::vector<std::string> requests = Names(Requests());
                EXPECT_FALSE(requests.empty());
                EXPECT_EQ(std::count(requests.begin(), requests.end(), "SetOptions"),
                          static_cast<long>(requests.size()));
            }
            const std::vector<i32> asked = left.Ids();
            EXPECT_EQ(std::count(asked.begin(), asked.end(), MSGFIELD_RENAME_NODE_MSG),
                      !local && road.sender != 2 ? 1 : 0);
            std::string told_right = "(none)", told_api = "(none)";
            for (size_t i = 0; i < right.sent.size(); ++i)
                if (right.Message(i)->field == MSGFIELD_NODE_UPDATED_MSG)
                    told_right = FieldOf(Render(right.Message(i)), "NodeName");
            for (const std::vector<u8>& bytes : ApiLink::Sent())
                if (View(bytes)->field == MSGFIELD_NODE_UPDATED_MSG)
                    told_api = FieldOf(Render(View(bytes)), "NodeName");
            // A node's name is announced by that node alone: its word to give.
            EXPECT_EQ(told_right, local ? name : "(none)");
            EXPECT_EQ(told_api, local ? name : "(none)");
        }
    }
}
