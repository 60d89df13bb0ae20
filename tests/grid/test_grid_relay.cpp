// Requests handed on to the computer that owns the cameras and photos they
// name: programs of the external API (connections of its request socket,
// each a sender of its own) flooding every kind of camera and photo work
// toward the owner, while the window, a calm program and a healthy computer
// shoot through this node. The owner's link is a queue of the size a link's
// DEALER holds (NETWORK_LINK_QUEUE_MESSAGES), read once a tick as a healthy
// computer reads: what does not fit is dropped and counted.
// - no message is dropped on the link, and a tick hands the owner at most
//   its allowances of shots and of other relayed requests (and the window's
//   own);
// - every request answered true reaches the owner (words replaced by newer
//   ones excepted, whose last one arrives); past a sender's part of the
//   room the rest is refused with one line for the API's programs; the
//   others' shots are never refused and go at once;
// - the window's word takes the place of a flooder's waiting one and goes
//   at once; a line waits while its computer lags, goes on a link made
//   again, and is let go with a link given up.
#include "grid_test_support.h"

#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_network.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_relay.h"
#include "orvo/grid/grid_update.h"
#include "orvo/grid/grid_api.h"
#include "support/support_temp_dir.h"

#include <zmq.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <functional>
#include <map>

namespace
{
using namespace grid_test;

// The owner behind a link that holds what a DEALER's queue holds until the
// owner reads it; past that a message is dropped, as ZeroMQ drops it.
struct OwnerLink
{
    gridnode_t* node = nullptr;
    std::vector<std::vector<u8>> queue;
    std::vector<std::vector<u8>> read; // everything the owner read
    u64 dropped = 0;

    static void Send(gridnode_t* node, const msg_t* msg)
    {
        OwnerLink* self = static_cast<OwnerLink*>(node->transport);
        if (self->queue.size() >= size_t(NETWORK_LINK_QUEUE_MESSAGES))
        {
            ++self->dropped;
            return;
        }
        const u8* bytes = reinterpret_cast<const u8*>(msg);
        self->queue.emplace_back(bytes, bytes + msg->num_bytes);
    }
    gridnode_t* Connect(const std::string& key)
    {
        node = grid_find_node(S(key));
        if (node)
        {
            gridnode_connect(node, Send, nullptr, this, S("tcp://" + key + ":54542"));
            node->status = GRIDNODE_STATUS_READY;
        }
        return node;
    }
    // The owner's read of its tick: what arrived since the last, by kind.
    size_t Read()
    {
        const size_t count = queue.size();
        for (std::vector<u8>& bytes : queue)
            read.push_back(std::move(bytes));
        queue.clear();
        return count;
    }
    size_t Count(i32 field) const
    {
        size_t n = 0;
        for (const std::vector<u8>& bytes : read)
            n += reinterpret_cast<const msg_t*>(bytes.data())->field == field;
        return n;
    }
    const msg_t* Last(i32 field) const
    {
        for (size_t i = read.size(); i-- > 0;)
            if (reinterpret_cast<const msg_t*>(read[i].data())->field == field)
                return reinterpret_cast<const msg_t*>(read[i].data());
        return nullptr;
    }
};

// A kind of work handed on: the i-th message, and for a word the field that
// holds its text, which its i-th message sets to "<i>".
struct relaykind_t
{
    const char* name;
    std::function<std::vector<u8>(int)> make;
    msgfield_t text = MSGFIELD_UNKNOWN; // a word's text: the last one must arrive
    const char* suffix = "";             // after the number in the word's text
    bool fires = false;                  // a shot, a press or a focus: handed on before everything else
};


struct GridRelay : GridFixture
{
    OwnerLink owner;   // "198.51.100.9": owns the cameras and photos
    FakeLink healthy;  // "198.51.100.10"
    gridnode_t* api = nullptr;             // the external API's node, whose connections are the programs
    const std::string calm = "calm";       // a program that shoots now and then
    std::vector<std::string> programs;     // the flooding programs' routing ids
    gridcamera_t* first = nullptr;
    gridcamera_t* second = nullptr;
    gridphoto_t* photo = nullptr;
    size_t ticks = 0;
    size_t most_in_tick = 0;

    void SetUp() override
    {
        GridFixture::SetUp();
        // One status period for the whole test: one refusal line a sender.
        grid.options.status_period_ms = 3600000;
        grid_set_local_address(S("198.51.100.7"), S("tcp://198.51.100.7:54542"));
        ASSERT_NE(owner.Connect("198.51.100.9"), nullptr);
        ASSERT_NE(healthy.Connect("198.51.100.10"), nullptr);
        api = grid_find_node(S(GRIDNODE_API_KEY));
        ASSERT_NE(api, nullptr);
        gridnode_connect(api, ApiLink::Send, nullptr, nullptr, S("api"));
        gridnode_set_private(api);
        for (int i = 0; i < 10; ++i)
            programs.push_back("flood-" + std::to_string(i));
        // A small room, so that a flood reaches a sender's part soon.
        gridrelay_set_room(ROOM, 16 * ROOM);
        first = AddCamera("Canon", "R5", "A1", owner.node);
        second = AddCamera("Canon", "R5", "A2", owner.node);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        photo = AddPhoto("0e1f-relay", first, owner.node);
        ASSERT_NE(photo, nullptr);
        stringbuffer_set(photo->computed_name, S("IMG_0001.JPG"));
        Tick();
        ASSERT_GE(grid.num_remote_nodes, 1);
        owner.read.clear();
    }
    void TearDown() override
    {
        gridrelay_set_room(0, 0);
        GridFixture::TearDown();
    }
    // The room of a line in these tests: a few hundred requests.
    static const u64 ROOM = 32 * 1024;
    // The owner reads what this node sent it since its last tick (the
    // requests of the tick and the line's), then this node's next tick.
    void Tick()
    {
        most_in_tick = std::max(most_in_tick, owner.Read());
        grid_update();
        ++ticks;
    }
    // As a request of the sender is handled: whether it was answered true.
    static bool Taken(gridnode_t* sender, const std::vector<u8>& bytes)
    {
        grid.request_refused = false;
        gridmsg_handle(sender, View(bytes));
        const bool taken = !grid.request_refused;
        grid.request_refused = false;
        return taken;
    }
    // The same for a program of the API, as the API hands on its request.
    bool Taken(const std::string& program, const std::vector<u8>& bytes) const
    {
        gridsender_set_program(api, program.data(), program.size());
        const bool taken = Taken(api, bytes);
        gridsender_set_program(nullptr, nullptr, 0);
        return taken;
    }
    gridsender_t Program(const std::string& program) const
    {
        gridsender_t sender{api, u8(program.size()), {}};
        std::copy(program.begin(), program.end(), sender.program);
        return sender;
    }
    // A selection of the kind (the caller releases it).
    static gridcameraselection_t Cameras(gridselection_t type, gridcamera_t* camera = nullptr)
    {
        gridcameraselection_t selection;
        gridcameraselection_initialise(selection);
        selection.type = type;
        selection.camera = camera;
        return selection;
    }
    // The message the builder makes for a Single selection of the camera.
    static std::vector<u8> Of(msg_t* (*build)(const gridcameraselection_t&), gridcamera_t* camera)
    {
        gridcameraselection_t selection = Cameras(GRIDSELECTION_SINGLE, camera);
        std::vector<u8> bytes = Copy(build(selection));
        gridcameraselection_release(selection);
        return bytes;
    }
    // Ticks until nothing waits (a bounded number).
    bool Drain()
    {
        for (int i = 0; i < 1000; ++i)
        {
            Tick();
            if (gridrelay_stats().waiting == 0)
            {
                Tick();
                owner.Read();
                return true;
            }
        }
        return false;
    }
    std::vector<relaykind_t> Kinds()
    {
        auto one = [this] { return Cameras(GRIDSELECTION_SINGLE, first); };
        auto all = [] { return Cameras(GRIDSELECTION_ALL); };
        auto the_photo = [this] {
            gridphotoselection_t selection;
            gridphotoselection_initialise(selection);
            selection.type = GRIDSELECTION_SINGLE;
            selection.photo = photo;
            return selection;
        };
        // The builders copy what they are given: a selection is only read.
        const auto camera_msg = [=](std::function<msg_t*(const gridcameraselection_t&)> build, bool single) {
            return [=](int) {
                gridcameraselection_t selection = single ? one() : all();
                std::vector<u8> bytes = Copy(build(selection));
                gridcameraselection_release(selection);
                return bytes;
            };
        };
        const auto photo_msg = [=](std::function<msg_t*(const gridphotoselection_t&)> build) {
            return [=](int) {
                gridphotoselection_t selection = the_photo();
                std::vector<u8> bytes = Copy(build(selection));
                gridphotoselection_release(selection);
                return bytes;
            };
        };
        return {
            {"shots of one camera", camera_msg(gridmsg_shoot_request, true), MSGFIELD_UNKNOWN, "", true},
            {"autofocus of all", camera_msg(gridmsg_autofocus_request, false), MSGFIELD_UNKNOWN, "", true},
            {"identify", camera_msg(gridmsg_identify_request, true), MSGFIELD_UNKNOWN, "", true},
            {"live-view focus",
             camera_msg([](const gridcameraselection_t& s) { return gridmsg_liveview_focus_request(s, GRIDCAMERA_LIVEVIEW_FOCUS_NEAR1); },
                        false)},
            {"live-view position",
             camera_msg([](const gridcameraselection_t& s) { return gridmsg_liveview_position_request(s, 10, 20); },
                        true)},
            {"live view", camera_msg([](const gridcameraselection_t& s) { return gridmsg_enable_liveview_request(s, true); },
                                     true)},
            {"live-view zoom",
             camera_msg([](const gridcameraselection_t& s) { return gridmsg_enable_liveview_zoom_request(s, true); }, true)},
            {"depth of field",
             camera_msg([](const gridcameraselection_t& s) { return gridmsg_enable_liveview_dof_request(s, true); }, true)},
            {"live-view recording",
             camera_msg([](const gridcameraselection_t& s) { return gridmsg_enable_liveview_record_request(s, false); },
                        true)},
            {"video", camera_msg([](const gridcameraselection_t& s) { return gridmsg_enable_video_request(s, false); }, true)},
            {"frame rates",
             camera_msg([](const gridcameraselection_t& s) { return gridmsg_liveview_fps_request(s, -1, 25); }, false)},
            {"properties",
             camera_msg([](const gridcameraselection_t& s) { return gridmsg_set_property_request(s, GRIDPROPERTY_ISO, S("400")); },
                        false)},
            {"shutter button",
             camera_msg([](const gridcameraselection_t& s) {
                 return gridmsg_shutterbutton_request(s, GRIDCAMERA_SHUTTERBUTTON_OFF);
             },
                        true),
             MSGFIELD_UNKNOWN, "", true},
            {"connections", camera_msg(gridmsg_connect_request, true)},
            {"disconnections", camera_msg(gridmsg_disconnect_request, true)},
            {"downloads of a photo", photo_msg(gridmsg_download_request)},
            {"reshoots of a photo", photo_msg(gridmsg_reshoot_request), MSGFIELD_UNKNOWN, "", true},
            {"clock settings", [](int) { return Copy(gridmsg_sync_clocks_request(-1500)); }},
            {"clock checks", [](int) { return Copy(gridmsg_check_clocks_request()); }},
            {"detection", [](int) { return Copy(gridmsg_detect_cameras_request()); }},
            {"renames of a camera",
             [this](int i) { return Copy(gridmsg_rename_camera_request(first, S(std::to_string(i)))); },
             MSGFIELD_CAMERA_NAME},
            {"groups of a camera",
             [=](int i) {
                 gridcameraselection_t selection = one();
                 std::vector<u8> bytes = Copy(gridmsg_set_camera_group_request(selection, S(std::to_string(i))));
                 gridcameraselection_release(selection);
                 return bytes;
             },
             MSGFIELD_CAMERA_GROUP},
            {"renames of a photo",
             [this](int i) { return Copy(gridmsg_rename_photo_request(photo, S(std::to_string(i) + ".JPG"))); },
             MSGFIELD_PHOTO_COMPUTED_NAME, ".JPG"},
            {"renames of the owner",
             [this](int i) { return Copy(gridmsg_rename_node_request(owner.node, S(std::to_string(i)))); },
             MSGFIELD_NODE_NAME},
            {"sequence numbers", [](int i) { return Copy(gridmsg_set_sequence_num_request(i)); },
             MSGFIELD_GRID_SEQUENCE_NUM},
            {"batch numbers", [](int i) { return Copy(gridmsg_set_batch_num_request(i)); }, MSGFIELD_GRID_BATCH_NUM},
            {"deletes of a photo", photo_msg(gridmsg_delete_request)},
        };
    }
    // The i-th message's word, as the owner reads it.
    static std::string WordOf(const msg_t* msg, msgfield_t field)
    {
        if (!msg)
            return "(none)";
        string_t text;
        if (gridmsg_get(msg, field, text))
            return Text(text);
        i32 number = 0;
        if (gridmsg_get(msg, field, number))
            return std::to_string(number);
        return "(unreadable)";
    }
};

// Messages a flooding program sends a tick, over two ticks: past its part
// of the room, and with five programs more than a link's queue holds at once.
const int FLOOD_A_TICK = NETWORK_LINK_QUEUE_MESSAGES / 2;
const int FLOOD_TICKS = 2;

TEST_F(GridRelay, FloodingProgramsNeitherOverflowTheOwnersLinkNorKeepAShotAnsweredTrueFromIt)
{
    const std::vector<relaykind_t> kinds = Kinds();
    gridcameraselection_t shot = Cameras(GRIDSELECTION_SINGLE, second);
    const std::vector<u8> shot_bytes = Of(gridmsg_shoot_request, second);
    const std::string programs_line = "of " + Text(api->header.id) + "'s program not handed on";
    for (size_t flooding : {size_t(1), size_t(5), size_t(10)})
    {
        for (const relaykind_t& kind : kinds)
        {
            SCOPED_TRACE(std::to_string(flooding) + " programs flooding " + kind.name);
            ASSERT_TRUE(Drain());
            owner.read.clear();
            owner.dropped = 0;
            most_in_tick = 0;
            log.Clear();
            api->refusals = {};
            const gridrelay_stats_t before = gridrelay_stats();
            const bool fires = kind.fires;
            const size_t kind_field = size_t(View(kind.make(0))->field);
            std::vector<int> refused(flooding, 0);
            size_t taken = 0;
            size_t shots_taken = 0;
            int last_taken = -1;
            int message = 0;
            for (int tick = 0; tick < FLOOD_TICKS; ++tick)
            {
                for (int i = 0; i < FLOOD_A_TICK; ++i, ++message)
                    for (size_t f = 0; f < flooding; ++f)
                    {
                        if (Taken(programs[f], kind.make(message)))
                        {
                            ++taken;
                            last_taken = message;
                        }
                        else
                            ++refused[f];
                    }
                // Meanwhile the window, the calm program and the healthy
                // computer shoot the second camera through this node: at
                // once, unless the flood is of shots, then within the tick
                // after, the calm program's in its turn.
                const size_t before_shots = owner.queue.size();
                grid_shoot(shot);
                EXPECT_TRUE(Taken(calm, shot_bytes)) << "the calm program's shot is handed on";
                EXPECT_TRUE(Taken(healthy.node, shot_bytes)) << "the healthy computer's shot is not refused";
                if (!fires)
                    EXPECT_EQ(owner.queue.size(), before_shots + 2) << "the window's and the calm program's shots at once";
                shots_taken += 2; // a computer's request is never handed on again
                Tick();
            }
            ASSERT_TRUE(Drain());
            EXPECT_EQ(owner.dropped, 0u) << "nothing dropped on the owner's link";
            EXPECT_LE(most_in_tick, size_t(GRID_RELAY_TICK_MESSAGES + GRID_RELAY_TICK_FIRES + GRID_RELAY_PROMOTED) + 1)
                << "a tick's allowances and the window's shot";
            const size_t shot_field = MSGFIELD_SHOOT_MSG;
            size_t shots = owner.Count(MSGFIELD_SHOOT_MSG);
            size_t of_kind = owner.Count(i32(kind_field));
            if (kind_field == shot_field)
            {
                EXPECT_EQ(shots, shots_taken + taken) << "every shot answered true reached the owner";
            }
            else
            {
                EXPECT_EQ(shots, shots_taken) << "every shot answered true reached the owner";
                if (kind.text == MSGFIELD_UNKNOWN)
                    EXPECT_EQ(of_kind, taken) << "every request answered true reached the owner";
                else
                {
                    EXPECT_LE(of_kind, taken);
                    EXPECT_EQ(WordOf(owner.Last(i32(kind_field)), kind.text), std::to_string(last_taken) + kind.suffix)
                        << "the last word reached the owner";
                }
            }
            const gridrelay_stats_t after = gridrelay_stats();
            int all_refused = 0;
            for (size_t f = 0; f < flooding; ++f)
            {
                all_refused += refused[f];
                if (kind.text != MSGFIELD_UNKNOWN)
                    EXPECT_EQ(refused[f], 0) << "words take the place of the one waiting";
                else
                    EXPECT_GT(refused[f], 0) << "past its part a sender is refused";
            }
            // The API's programs share its one line a status period.
            EXPECT_EQ(log.Count(programs_line), all_refused > 0 ? 1u : 0u);
            EXPECT_EQ(after.let_go, before.let_go) << "nothing let go on a healthy link";
        }
    }
    gridcameraselection_release(shot);
}

// A flood that outgrows its part: past it the sender is refused, while a
// second sender with nothing waiting is not, and each is sent in turn.
TEST_F(GridRelay, ASenderPastItsShareIsRefusedWhileAnotherIsSentInTurn)
{
    gridcameraselection_t one = Cameras(GRIDSELECTION_SINGLE, first);
    const std::vector<u8> bytes = Copy(gridmsg_connect_request(one));
    gridcameraselection_release(one);
    int refused = 0;
    int taken = 0;
    while (refused == 0 && taken < 100000)
        (Taken(programs[0], bytes) ? taken : refused) += 1;
    ASSERT_EQ(refused, 1);
    // Alone, it kept the room nobody needed: half of it.
    const gridrelay_stats_t flooded = gridrelay_stats();
    EXPECT_LE(flooded.waiting_bytes, ROOM / 2);
    EXPECT_GT(flooded.waiting_bytes + 2 * GRID_RELAY_ENTRY_BYTES, ROOM / 2);
    EXPECT_EQ(log.Count("ConnectMsg of " + Text(api->header.id) + "'s program not handed on to 198.51.100.9"), 1u);
    // A second program has its own part: a third of the line, one kept for a newcomer.
    EXPECT_EQ(gridrelay_share(owner.node, Program(calm)), std::max(GRID_RELAY_SENDER_FLOOR_BYTES, ROOM / 2 / 2))
        << "the API's part, shared by its two programs";
    one = Cameras(GRIDSELECTION_SINGLE, second);
    const std::vector<u8> calm_bytes = Copy(gridmsg_connect_request(one));
    gridcameraselection_release(one);
    EXPECT_TRUE(Taken(calm, calm_bytes)) << "another sender has its own part";
    // The next tick: the calm program's request is among the first sent.
    Tick();
    ASSERT_EQ(owner.queue.size(), size_t(GRID_RELAY_TICK_MESSAGES));
    size_t calm_at = owner.queue.size();
    for (size_t i = 0; i < owner.queue.size(); ++i)
    {
        string_t key;
        if (gridmsg_get(reinterpret_cast<const msg_t*>(owner.queue[i].data()), MSGFIELD_CAMERA_KEY, key) &&
            Text(key) == Key(second))
            calm_at = std::min(calm_at, i);
    }
    EXPECT_LE(calm_at, 1u) << "the senders are sent in turn";
    ASSERT_TRUE(Drain());
    EXPECT_EQ(owner.dropped, 0u);
    EXPECT_EQ(owner.Count(MSGFIELD_CONNECT_MSG), size_t(taken) + 1) << "every request answered true arrived";
}

// A program's shot goes at once, past another program's flood of other
// work, and the few requests it has waiting for that computer go before
// it (a setting asked before the shot); behind a flood of its own, the
// shot does not wait.
TEST_F(GridRelay, AShotGoesAtOnceAfterItsSendersFewWaitingRequestsNotBehindAFlood)
{
    const std::vector<u8> flood = Copy(gridmsg_detect_cameras_request());
    const std::vector<u8> shot = Of(gridmsg_shoot_request, second);
    gridcameraselection_t one = Cameras(GRIDSELECTION_SINGLE, second);
    const std::vector<u8> setting = Copy(gridmsg_set_property_request(one, GRIDPROPERTY_ISO, S("800")));
    gridcameraselection_release(one);
    // Another program fills the tick's allowance and waits in the line.
    for (int i = 0; i < int(GRID_RELAY_TICK_MESSAGES) + 40; ++i)
        ASSERT_TRUE(Taken(programs[0], flood));
    // The calm program's setting waits behind it; its shot goes at once, the setting first.
    ASSERT_TRUE(Taken(calm, setting));
    const size_t queued = owner.queue.size();
    ASSERT_TRUE(Taken(calm, shot));
    ASSERT_EQ(owner.queue.size(), queued + 2) << "the setting, then the shot";
    EXPECT_EQ(View(owner.queue[queued])->field, MSGFIELD_SET_PROPERTY_MSG);
    EXPECT_EQ(View(owner.queue[queued + 1])->field, MSGFIELD_SHOOT_MSG);
    // Behind a flood of its own, its shot goes at once all the same.
    for (int i = 0; i < int(GRID_RELAY_PROMOTED) + 1; ++i)
        ASSERT_TRUE(Taken(calm, setting));
    const size_t before = owner.queue.size();
    ASSERT_TRUE(Taken(calm, shot));
    ASSERT_EQ(owner.queue.size(), before + 1);
    EXPECT_EQ(View(owner.queue[before])->field, MSGFIELD_SHOOT_MSG);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(owner.dropped, 0u);
}

// The window's word for a record whose earlier word waits goes at once and
// takes its place: the owner ends on the window's word.
TEST_F(GridRelay, TheWindowsWordGoesAtOnceInPlaceOfAWaitingOne)
{
    for (int i = 0; i < int(GRID_RELAY_TICK_MESSAGES) + 5; ++i)
        ASSERT_TRUE(Taken(programs[0], Copy(gridmsg_rename_camera_request(first, S("Flood " + std::to_string(i))))));
    EXPECT_EQ(gridrelay_stats().waiting, 1u) << "one place for the one camera";
    const size_t read = owner.queue.size();
    grid_rename_camera(first, S("Window"));
    EXPECT_EQ(owner.queue.size(), read + 1) << "the window's rename goes at once";
    EXPECT_EQ(gridrelay_stats().waiting, 0u) << "the flooder's word is gone";
    ASSERT_TRUE(Drain());
    EXPECT_EQ(WordOf(owner.Last(MSGFIELD_RENAME_CAMERA_MSG), MSGFIELD_CAMERA_NAME), "Window");
}

// What waits for a computer waits while it lags and reaches it once it
// answers again; on a link made again it goes on the new link, each request
// answered true; with a link given up it is let go, with one line.
TEST_F(GridRelay, ALineWaitsWhileItsComputerLagsGoesOnALinkMadeAgainAndIsLetGoWithOneGivenUp)
{
    gridcameraselection_t one = Cameras(GRIDSELECTION_SINGLE, first);
    const std::vector<u8> bytes = Copy(gridmsg_connect_request(one));
    gridcameraselection_release(one);
    {
        SCOPED_TRACE("the computer lags");
        ASSERT_TRUE(Drain());
        for (int i = 0; i < int(GRID_RELAY_TICK_MESSAGES) + 20; ++i)
            ASSERT_TRUE(Taken(programs[0], bytes));
        owner.Read();
        const size_t read = owner.read.size();
        const u64 let_go = gridrelay_stats().let_go;
        owner.node->answered_ping_sent = time_get_wallclock() - i64(10 * grid_status_period());
        ASSERT_TRUE(gridnode_is_overdue(owner.node));
        Tick();
        owner.Read();
        EXPECT_EQ(owner.read.size(), read) << "nothing is sent to a computer that lags";
        EXPECT_EQ(gridrelay_stats().waiting, 20u);
        owner.node->answered_ping_sent = 0;
        Tick();
        owner.Read();
        EXPECT_EQ(owner.read.size(), read + 20) << "the line goes once it answers";
        EXPECT_EQ(gridrelay_stats().waiting, 0u);
        EXPECT_EQ(gridrelay_stats().let_go, let_go);
    }
    struct case_t
    {
        const char* name;
        std::function<void()> change;
        std::function<void()> restore;
        bool sent; // on the new link, or let go with a line
    };
    const std::vector<case_t> cases = {
        {"the link is made again", [this] { ++owner.node->num_connects; }, [] {}, true},
        {"the link is made again while the computer lags",
         [this] {
             ++owner.node->num_connects;
             owner.node->answered_ping_sent = time_get_wallclock() - i64(10 * grid_status_period());
         },
         [this] { owner.node->answered_ping_sent = 0; }, true},
        {"the link goes down", [this] { owner.node->status = GRIDNODE_STATUS_DISCONNECTED; },
         [this] { owner.node->status = GRIDNODE_STATUS_READY; }, false},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Drain());
        log.Clear();
        for (int i = 0; i < int(GRID_RELAY_TICK_MESSAGES) + 20; ++i)
            ASSERT_TRUE(Taken(programs[0], bytes));
        ASSERT_EQ(gridrelay_stats().waiting, 20u);
        const u64 let_go = gridrelay_stats().let_go;
        owner.Read();
        const size_t read = owner.Count(MSGFIELD_CONNECT_MSG);
        c.change();
        Tick();
        c.restore();
        Tick();
        owner.Read();
        EXPECT_EQ(gridrelay_stats().waiting, 0u);
        if (c.sent)
        {
            EXPECT_EQ(owner.Count(MSGFIELD_CONNECT_MSG), read + 20)
                << "every request answered true went on the new link";
            EXPECT_EQ(gridrelay_stats().let_go, let_go);
        }
        else
        {
            EXPECT_EQ(gridrelay_stats().let_go, let_go + 20);
            EXPECT_EQ(owner.Count(MSGFIELD_CONNECT_MSG), read) << "nothing of the line was sent";
            EXPECT_EQ(log.Count("was given up"), 1u);
        }
    }
}

// A message to every other computer waits in each of their lines: its copies
// count together against the sender's part of all the lines, so a program
// flooding twenty computers keeps no more waiting than that part, and the
// refusal says so in its one line.
TEST_F(GridRelay, CopiesToEveryComputerCountTogetherAgainstTheSendersShareOfAllTheLines)
{
    std::vector<FakeLink> others(20);
    for (size_t i = 0; i < others.size(); ++i)
        ASSERT_NE(others[i].Connect("198.51.100." + std::to_string(200 + i)), nullptr);
    Tick();
    // Alone, a program may keep half the room of all the lines (16 lines' worth).
    const u64 all = 16 * ROOM;
    const std::vector<u8> bytes = Copy(gridmsg_detect_cameras_request());
    int refused = 0;
    int taken = 0;
    for (int i = 0; i < 4096 && refused == 0; ++i)
        (Taken(programs[0], bytes) ? taken : refused) += 1;
    ASSERT_EQ(refused, 1);
    const gridrelay_stats_t stats = gridrelay_stats();
    EXPECT_LE(stats.waiting_bytes, all / 2) << "within the room nobody needs";
    EXPECT_GT(stats.waiting_bytes + 22 * GRID_RELAY_ENTRY_BYTES, all / 2) << "and it was reached";
    EXPECT_LT(u64(taken - int(GRID_RELAY_TICK_MESSAGES)) * GRID_RELAY_ENTRY_BYTES, ROOM / 2)
        << "before any one line was full";
    EXPECT_EQ(log.Count("DetectCamerasMsg of " + Text(api->header.id) + "'s program not handed on: " +
                        std::to_string(stats.waiting_bytes) + " bytes of its requests wait for the other computers"),
              1u);
    EXPECT_TRUE(Taken(calm, bytes)) << "another program has its own part";
    ASSERT_TRUE(Drain());
    for (const FakeLink& other : others)
        EXPECT_EQ(std::count_if(other.sent.begin(), other.sent.end(),
                                [](const std::vector<u8>& b) { return View(b)->field == MSGFIELD_DETECT_CAMERAS_MSG; }),
                  taken + 1)
            << "every copy answered true reached its computer";
    EXPECT_EQ(gridrelay_stats().waiting_bytes, 0u);
}

// Programs of the external API on its real socket (ipc, in a folder of the
// test's own), relaying to the owner's cameras: each connection a sender of
// its own.
struct GridRelayPrograms : GridRelay
{
    lumivane_test::TempDir folder;
    void* context = nullptr;

    void SetUp() override
    {
        GridRelay::SetUp();
        network_initialise();
        externalapi_initialise();
        context = zmq_ctx_new();
        networkoptions_t& options = *network_get_options();
        options.enable_api = true;
        stringbuffer_set(options.api_server_endpoint, S("ipc://" + folder.File("api")));
        stringbuffer_set(options.api_publisher_endpoint, S("ipc://" + folder.File("events")));
        externalapi_check_status();
        grid_update();
        ASSERT_TRUE(externalapi_is_open());
        ASSERT_EQ(externalapi_ctx.node, api);
    }
    void TearDown() override
    {
        zmq_ctx_term(context);
        externalapi_release();
        network_release();
        GridRelay::TearDown();
    }
    // Repeats until done, a millisecond apart; false after ten seconds.
    static bool PumpUntil(const std::function<bool()>& done)
    {
        for (int i = 0; i < 10000; ++i)
        {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    void* Connection(int type)
    {
        void* socket = zmq_socket(context, type);
        const int linger = 0;
        zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof(linger));
        zmq_connect(socket, ("ipc://" + folder.File("api")).c_str());
        return socket;
    }
    static std::string Request(const char* type, const gridcamera_t* camera, int ref)
    {
        return std::string(R"({"msg_type": "Request", "msg_id": ")") + type + R"(", "msg_ref_num": )" +
               std::to_string(ref) + R"(, "CameraSelection": "Single", "CameraKey": ")" + Key(camera) + "\"}";
    }
    // The replies a socket has now, true ones counted.
    static int TakeReplies(void* socket, int& replies)
    {
        int taken = 0;
        char buffer[512];
        for (;;)
        {
            const int size = zmq_recv(socket, buffer, sizeof(buffer), ZMQ_DONTWAIT);
            if (size < 0)
                return taken;
            if (size == 0)
                continue; // a DEALER's delimiter
            ++replies;
            const std::string reply(buffer, size_t(size) < sizeof(buffer) ? size_t(size) : sizeof(buffer));
            taken += reply.find("\"Result\": true") != std::string::npos ? 1 : 0;
        }
    }
};

// Two and ten programs relaying to another computer, one of them asking
// work of the owner's camera without pause: every other program's shot is
// answered true and handed to the owner's link as the API reads it, in the
// same tick, behind nothing of the flooder's; every request answered true
// reaches the owner, and nothing is dropped on its link.
TEST_F(GridRelayPrograms, AProgramsShotGoesAtOnceWhateverAnotherProgramFloods)
{
    for (int programs : {2, 10})
    {
        SCOPED_TRACE(std::to_string(programs) + " programs");
        ASSERT_TRUE(Drain());
        owner.read.clear();
        owner.dropped = 0;
        void* flooder = Connection(ZMQ_DEALER);
        std::vector<void*> shooters;
        for (int i = 1; i < programs; ++i)
            shooters.push_back(Connection(ZMQ_REQ));
        int flood_taken = 0;
        int flood_replies = 0;
        int shots_taken = 0;
        for (int tick = 0; tick < 10; ++tick)
        {
            // The flooder's requests, pipelined past the tick's allowance.
            for (int i = 0; i < 200; ++i)
            {
                const std::string request = Request("ConnectMsg", first, i);
                zmq_send(flooder, "", 0, ZMQ_SNDMORE);
                zmq_send(flooder, request.data(), request.size(), 0);
            }
            // Every other program shoots.
            for (void* shooter : shooters)
            {
                const std::string shot = Request("ShootMsg", second, tick);
                zmq_send(shooter, shot.data(), shot.size(), 0);
            }
            // The API reads what came, as a tick does, until every shooter
            // has its answer; each shot is on the owner's link by then.
            const size_t shots_before = owner.Count(MSGFIELD_SHOOT_MSG) + size_t(std::count_if(
                owner.queue.begin(), owner.queue.end(),
                [](const std::vector<u8>& b) { return View(b)->field == MSGFIELD_SHOOT_MSG; }));
            int answered = 0;
            EXPECT_TRUE(PumpUntil([&] {
                externalapi_update();
                flood_taken += TakeReplies(flooder, flood_replies);
                for (void* shooter : shooters)
                {
                    int replies = 0;
                    shots_taken += TakeReplies(shooter, replies);
                    answered += replies;
                }
                return answered == int(shooters.size());
            }));
            const size_t shots_now = owner.Count(MSGFIELD_SHOOT_MSG) + size_t(std::count_if(
                owner.queue.begin(), owner.queue.end(),
                [](const std::vector<u8>& b) { return View(b)->field == MSGFIELD_SHOOT_MSG; }));
            EXPECT_EQ(shots_now, shots_before + shooters.size()) << "each shot on the owner's link at once";
            Tick();
        }
        EXPECT_EQ(shots_taken, 10 * int(shooters.size())) << "every shot answered true";
        ASSERT_TRUE(PumpUntil([&] {
            externalapi_update();
            flood_taken += TakeReplies(flooder, flood_replies);
            Tick();
            return flood_replies == 10 * 200;
        }));
        ASSERT_TRUE(Drain());
        EXPECT_EQ(owner.dropped, 0u) << "nothing dropped on the owner's link";
        EXPECT_EQ(owner.Count(MSGFIELD_SHOOT_MSG), size_t(shots_taken)) << "every shot answered true reached the owner";
        EXPECT_EQ(owner.Count(MSGFIELD_CONNECT_MSG), size_t(flood_taken))
            << "every request answered true reached the owner";
        EXPECT_GT(flood_taken, 0);
        zmq_close(flooder);
        for (void* shooter : shooters)
            zmq_close(shooter);
    }
}

} // namespace
