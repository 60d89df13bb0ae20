// What the grid's tests share: a fixture that sets the grid up and releases
// it, an observer that logs every callback, fake remote nodes whose send
// callback keeps a copy of each message, an allocator that knows which
// blocks are alive (to prove records are freed), and small helpers to put
// records into the grid.
#pragma once

#include "grid_tracking_heap.h"

#include "orvo/grid/grid_api.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_state.h"
#include "support/support_log_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace grid_test
{
using namespace orvo;

inline std::string Text(const string_t& text)
{
    return text.str ? std::string(text.str, text.length) : std::string();
}

inline string_t S(const std::string& text)
{
    return string_make(text.c_str(), text.size());
}

// A message's bytes, kept past the buffer it was built or received in, and
// the message they hold.
inline std::vector<u8> Copy(const msg_t* msg)
{
    if (!msg)
        return {};
    const u8* bytes = reinterpret_cast<const u8*>(msg);
    return std::vector<u8>(bytes, bytes + msg->num_bytes);
}

inline const msg_t* View(const std::vector<u8>& bytes)
{
    return reinterpret_cast<const msg_t*>(bytes.data());
}

inline std::string Key(const gridcamera_t* camera)
{
    return camera ? Text(camera->header.id) : std::string("(null)");
}

inline std::string Key(const gridphoto_t* photo)
{
    return photo ? Text(photo->header.id) : std::string("(null)");
}

// A node behind a fake link: connected with a transport (so it counts as a
// remote computer) whose send callback keeps a copy of every message; Ready
// as after its first answer, unless asked to stay Pending.
struct FakeLink
{
    gridnode_t* node = nullptr;
    std::vector<std::vector<u8>> sent;

    // A link still attached when the link goes (a case that ended early, a
    // fixture that never took it down) is taken down: the grid would send
    // through it into freed memory on the next case's tick. Found through
    // the grid's own table, so a grid already released is never touched.
    ~FakeLink()
    {
        for (u64 i = 0; i < grid_num_nodes(); ++i)
        {
            gridnode_t* linked = grid_get_node(i);
            if (linked && linked->send == Send && linked->transport == this)
                gridnode_disconnect(linked);
        }
    }

    static void Send(gridnode_t* node, const msg_t* msg)
    {
        FakeLink* self = static_cast<FakeLink*>(node->transport);
        const u8* bytes = reinterpret_cast<const u8*>(msg);
        self->sent.emplace_back(bytes, bytes + msg->num_bytes);
    }
    // Connects the node of that key through this link.
    gridnode_t* Connect(const std::string& key, bool ready = true)
    {
        node = grid_find_node(S(key));
        if (node)
            gridnode_connect(node, Send, nullptr, this, S("tcp://" + key + ":54542"));
        if (node && ready)
            node->status = GRIDNODE_STATUS_READY;
        return node;
    }
    const msg_t* Message(size_t i) const { return reinterpret_cast<const msg_t*>(sent.at(i).data()); }
    // The message ids received, in order.
    std::vector<i32> Ids() const
    {
        std::vector<i32> ids;
        for (const std::vector<u8>& bytes : sent)
            ids.push_back(reinterpret_cast<const msg_t*>(bytes.data())->field);
        return ids;
    }
};

// The external API's node as a test links it: no network link (so not
// remote), and a send callback that keeps what it is handed (what the API's
// subscribers would hear).
struct ApiLink
{
    static std::vector<std::vector<u8>>& Sent()
    {
        static std::vector<std::vector<u8>> sent;
        return sent;
    }
    static void Send(gridnode_t*, const msg_t* msg)
    {
        const u8* bytes = reinterpret_cast<const u8*>(msg);
        Sent().emplace_back(bytes, bytes + msg->num_bytes);
    }
    // The ids handed over, in order; pings too unless left out.
    static std::vector<i32> Ids(bool pings = true)
    {
        std::vector<i32> ids;
        for (const std::vector<u8>& bytes : Sent())
        {
            const i32 id = reinterpret_cast<const msg_t*>(bytes.data())->field;
            if (pings || id != MSGFIELD_NETWORK_PING_MSG)
                ids.push_back(id);
        }
        return ids;
    }
};

// The external API's node as the API links it, for its request handler
// (externalapi_handle_request, no sockets) to hand requests to: no network
// link, an ApiLink keeping what it is sent, private and the relay node.
// externalapi_initialise must have run. Null when it cannot be made.
inline gridnode_t* LinkApi()
{
    gridnode_t* api = grid_find_node(S(GRIDNODE_API_KEY));
    if (!api)
        return nullptr;
    gridnode_connect(api, ApiLink::Send, nullptr, nullptr, api->header.id);
    gridnode_set_private(api);
    gridnode_set_relay(api);
    externalapi_ctx.node = api;
    return api;
}

// Starts a status period for the API's refusals, as if the program had
// paused: its next refused request has a line of its own.
inline void ApiPaused()
{
    if (externalapi_ctx.node)
        externalapi_ctx.node->refusals = {};
    externalapi_ctx.refusals = {};
}

// The "Result" of the API's reply to a request (JSON text), as a program
// reads it, within the status period of the requests before it.
inline bool ApiAnswerUnpaused(const std::string& request)
{
    stringbuffer_t reply;
    stringbuffer_initialise(reply);
    const std::string text = Text(externalapi_handle_request(request.data(), request.size(), reply, nullptr));
    stringbuffer_release(reply);
    const size_t result = text.find("\"Result\"");
    EXPECT_NE(result, std::string::npos) << text;
    return result != std::string::npos && text.compare(text.find(':', result) + 1, 5, " true") == 0;
}

// The same asked after a pause: each request's refusal has its own line.
inline bool ApiAnswer(const std::string& request)
{
    ApiPaused();
    return ApiAnswerUnpaused(request);
}

// Logs every callback as "slot:key" ("slot" alone for the two without a
// record) and can run an action inside a chosen callback.
struct Observer
{
    gridclient_t client;
    std::string name;
    std::vector<std::string> events;
    std::vector<u32> masks;
    // Runs inside every callback, after the event is logged.
    std::function<void(Observer&, const std::string&)> inside;

    explicit Observer(std::string observer_name = "observer") : name(std::move(observer_name))
    {
        gridclient_initialise(client, this);
        client.camera_added = [](void* u, gridcamera_t* c, gridclient_t*) { Self(u).Log("camera_added:" + Key(c)); };
        client.photo_added = [](void* u, gridphoto_t* p, gridclient_t*) { Self(u).Log("photo_added:" + Key(p)); };
        client.node_added = [](void* u, gridnode_t* n, gridclient_t*) {
            Self(u).Log("node_added:" + Text(n->header.id));
        };
        client.camera_updated = [](void* u, gridcamera_t* c, gridclient_t*) {
            Self(u).Log("camera_updated:" + Key(c));
        };
        client.photo_updated = [](void* u, gridphoto_t* p, gridclient_t*) { Self(u).Log("photo_updated:" + Key(p)); };
        client.node_updated = [](void* u, gridnode_t* n, gridclient_t*) {
            Self(u).Log("node_updated:" + Text(n->header.id));
        };
        client.property_updated = [](void* u, gridcamera_t* c, u32 mask) {
            Self(u).masks.push_back(mask);
            Self(u).Log("property_updated:" + Key(c));
        };
        client.options_updated = [](void* u, gridoptions_t*, gridclient_t*) { Self(u).Log("options_updated"); };
        client.photo_saved = [](void* u, gridphoto_t* p, gridclient_t*) { Self(u).Log("photo_saved:" + Key(p)); };
        client.warnings_updated = [](void* u, gridwarnings_t*, gridclient_t*) { Self(u).Log("warnings_updated"); };
        client.camera_stats_updated = [](void* u) { Self(u).Log("camera_stats_updated"); };
        client.camera_groups_updated = [](void* u) { Self(u).Log("camera_groups_updated"); };
    }
    ~Observer() { gridclient_release(client); }
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;

    size_t Count(const std::string& event) const
    {
        size_t n = 0;
        for (const std::string& e : events)
            n += e == event;
        return n;
    }
    // Events that begin with the prefix ("camera_updated:").
    size_t CountPrefix(const std::string& prefix) const
    {
        size_t n = 0;
        for (const std::string& e : events)
            n += e.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    void Clear()
    {
        events.clear();
        masks.clear();
    }

private:
    static Observer& Self(void* user) { return *static_cast<Observer*>(user); }
    void Log(const std::string& event)
    {
        events.push_back(event);
        if (inside)
            inside(*this, event);
    }
};

// The grid set up for one test and released after it.
struct GridFixture : ::testing::Test
{
    lumivane_test::LogCapture log;

    void SetUp() override { ASSERT_TRUE(grid_initialise()); }
    void TearDown() override { grid_release(); }

    // A camera known to the grid with its make, model and serial set.
    static gridcamera_t* AddCamera(const std::string& make, const std::string& model, const std::string& serial,
                                   gridnode_t* owner = nullptr,
                                   gridcamera_status_t status = GRIDCAMERA_STATUS_READY)
    {
        stringbuffer_t key;
        stringbuffer_initialise(key);
        gridcamera_t* camera = nullptr;
        if (gridcamera_compute_key(key, S(serial), S(make), S(model)))
            camera = grid_find_camera(static_cast<const string_t&>(key));
        stringbuffer_release(key);
        if (!camera)
            return nullptr;
        stringbuffer_set(camera->make, S(make));
        stringbuffer_set(camera->model, S(model));
        stringbuffer_set(camera->serial_number, S(serial));
        camera->status = status;
        gridnode_link_camera(owner, camera);
        return camera;
    }
    static gridphoto_t* AddPhoto(const std::string& uuid, gridcamera_t* camera = nullptr, gridnode_t* owner = nullptr)
    {
        gridphoto_t* photo = grid_find_photo(S(uuid));
        if (!photo)
            return nullptr;
        stringbuffer_set(photo->uuid, S(uuid));
        gridcamera_link_photo(camera, photo);
        gridnode_link_photo(owner, photo);
        return photo;
    }
};
} // namespace grid_test
