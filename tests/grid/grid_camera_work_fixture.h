// The grid on the simulated cameras with a camera processor that a test can
// hold busy, two fake linked computers and the external API's node: the
// fixture of the tests of what waits for the camera layer.
#pragma once

#include "grid_camera_fixture.h"

#include "orvo/grid/grid_api.h"
#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_request.h"

#include <algorithm>
#include <condition_variable>
#include <functional>

namespace grid_test
{
// The camera processor, recording, that a test can hold busy: a request that
// arrives while it is busy waits on the camera thread until it is let go,
// and everything sent behind it waits unread, as behind a slow camera layer.
// It may also stand in for the cameras on requests of some types (shots,
// focus, detection, which take the simulated cameras seconds by the
// hundred): such a request is recorded and answered at once, unless it
// names the camera left to fire for real. The bound under test counts
// answers, whatever the cameras did.
class BusyProcessor : public RecordingProcessor
{
public:
    void ReceiveRequest(const orvo::Message& message) override
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] { return !m_busy; });
        }
        i32 type = -1;
        cameraid_t camera{CAMERAID_NONE, 0};
        camerarequest_get_int(message, CAMERAFIELD_REQUEST, type);
        const bool named = camerarequest_get_camera(message, camera);
        if (std::find(m_standIn.begin(), m_standIn.end(), type) != m_standIn.end() &&
            !(named && cameraid_equal(camera, m_fires)))
        {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_stoodIn.push_back(type);
            }
            NotifyUnknownRequest(*message.GetHeader());
            return;
        }
        RecordingProcessor::ReceiveRequest(message);
    }
    void Busy(bool busy)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_busy = busy;
        }
        m_changed.notify_all();
    }
    // Set before the camera thread starts.
    void StandIn(const std::vector<i32>& types, const cameraid_t& fires)
    {
        m_standIn = types;
        m_fires = fires;
    }
    std::vector<i32> TakeStoodIn()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<i32> types;
        types.swap(m_stoodIn);
        return types;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_busy = false;
    std::vector<i32> m_standIn;
    cameraid_t m_fires{CAMERAID_NONE, 0};
    std::vector<i32> m_stoodIn;
};

// A selection or the options a test's messages name, let go with its scope.
inline void initialise(gridcameraselection_t& selection, gridcamera_t* camera)
{
    gridcameraselection_initialise(selection);
    selection.camera = camera;
}
inline void initialise(gridphotoselection_t& selection, gridphoto_t* photo)
{
    gridphotoselection_initialise(selection);
    selection.photo = photo;
}
inline void release(gridcameraselection_t& selection)
{
    gridcameraselection_release(selection);
}
inline void release(gridphotoselection_t& selection)
{
    gridphotoselection_release(selection);
}

template <typename Selection, typename Record>
struct Scoped
{
    Selection selection;
    explicit Scoped(gridselection_t type, Record* one = nullptr)
    {
        initialise(selection, one);
        selection.type = type;
    }
    ~Scoped() { release(selection); }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;
};
using Cameras = Scoped<gridcameraselection_t, gridcamera_t>;
using Photos = Scoped<gridphotoselection_t, gridphoto_t>;

struct Options
{
    gridoptions_t options = {};
    explicit Options(const std::string& folder)
    {
        stringbuffer_set(options.filename_expression, S("%B-%S"));
        stringbuffer_set(options.photo_path, S(folder));
    }
    ~Options()
    {
        stringbuffer_release(options.filename_expression);
        stringbuffer_release(options.photo_path);
    }
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
};

struct GridCameraWork : GridOnCameras
{
    BusyProcessor* busy = nullptr;
    gridnode_t* api = nullptr;

    void SetUp() override
    {
        GridOnCameras::SetUp();
        // The camera thread has not started: the processor is replaced.
        delete processor;
        processor = recorder = busy = new BusyProcessor();
        processor->AddDriver(new TestDriver(processor));
        processor->SetDownloadFolder(string_make(photos.c_str()));
        // One status period for the whole test: one refusal line a sender.
        grid.options.status_period_ms = 3600000;
    }
    void TearDown() override
    {
        gridrequest_set_room(0);
        if (busy)
            busy->Busy(false);
        GridOnCameras::TearDown();
    }
    bool Begin()
    {
        if (!StartGrid())
            return false;
        grid_set_local_address(S("198.51.100.7"), S("tcp://198.51.100.7:54542"));
        api = grid_find_node(S(GRIDNODE_API_KEY));
        gridnode_connect(api, ApiLink::Send, nullptr, nullptr, S("api"));
        gridnode_set_private(api);
        gridnode_set_relay(api);
        grid_update();
        Requests();
        return api != nullptr;
    }
    // As a request of the sender is handled: whether it was refused.
    bool Refused(gridnode_t* sender, const std::vector<u8>& bytes)
    {
        grid.request_refused = false;
        gridmsg_handle(sender, View(bytes));
        const bool refused = grid.request_refused;
        grid.request_refused = false;
        return refused;
    }
    // The camera layer free again, and everything held sent and answered.
    bool Drain()
    {
        busy->Busy(false);
        return PumpUntil([] {
            grid_update();
            const gridrequest_stats_t stats = gridrequest_stats();
            return stats.unanswered == 0 && stats.waiting == 0 && stats.queued == 0;
        });
    }
    // A photo the first camera takes, once the camera layer holds it; null
    // when it does not come.
    gridphoto_t* TakeLocalPhoto()
    {
        if (!TakePhoto(0) || !PumpUntil([] {
                grid_update();
                return grid_num_photos() > 0 && grid_get_photo(0)->local_index >= 0;
            }))
            return nullptr;
        return grid_get_photo(0);
    }
    // Records of count photos of this computer's camera, named by the
    // selection: the camera layer answers requests for them as for any photo
    // it does not hold.
    static bool AddLocalPhotos(gridphotoselection_t& selection, gridcamera_t* camera, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            gridphoto_t* photo = GridFixture::AddPhoto("5eed-" + std::to_string(i), camera, grid.local_node);
            if (!photo)
                return false;
            photo->local_index = 100000 + i;
            if (!vector_insert(selection.photos, photo))
                return false;
        }
        return true;
    }
    // Ten computers that may flood, left the first, all linked and counted.
    std::vector<gridnode_t*> Flooders(std::vector<FakeLink>& extra)
    {
        extra.resize(9);
        std::vector<gridnode_t*> flooders = {left.node};
        for (size_t i = 0; i < extra.size(); ++i)
        {
            EXPECT_NE(extra[i].Connect("198.51.100." + std::to_string(20 + i)), nullptr);
            flooders.push_back(extra[i].node);
        }
        grid_update();
        return flooders;
    }
    static size_t Count(const FakeLink& link, i32 id)
    {
        const std::vector<i32> ids = link.Ids();
        return static_cast<size_t>(std::count(ids.begin(), ids.end(), id));
    }
};
} // namespace grid_test
