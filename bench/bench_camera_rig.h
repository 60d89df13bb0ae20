// The grid on a real "CAMERA" thread with simulated cameras, bound to a
// data surface on this thread, with two linked computers whose sends are
// counted: the rig of the benchmarks of camera work. The processor is the
// benchmark's own (a CameraProcessor that notes what reaches it).
#pragma once

#include "orvo/camera/camera_datasurface.h"
#include "orvo/camera/camera_processor.h"
#include "orvo/camera/camera_testdriver.h"
#include "orvo/core/core_distributor.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_message_queue.h"
#include "orvo/core/core_message_thread.h"
#include "orvo/core/core_thread.h"
#include "orvo/core/core_time.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_state.h"
#include "orvo/grid/grid_update.h"

#include <string>

namespace bench_camera_rig
{
using namespace orvo;

// Log handler that drops every message, so the rig's logging prints nothing during a run.
inline void discard(const string_t&, void*)
{
}

// A linked computer whose sends are counted.
struct Counted
{
    gridnode_t* node = nullptr;
    // Counts only messages whose field is MSGFIELD_CAMERA_UPDATED_MSG; every other message sent to
    // this node is ignored.
    u64 camera_updates = 0;
    static void Send(gridnode_t* node, const msg_t* msg)
    {
        // Connect stores this object as the node's transport, so the Counted must stay alive for
        // as long as the grid can send to the node.
        Counted* self = static_cast<Counted*>(node->transport);
        if (msg->field == MSGFIELD_CAMERA_UPDATED_MSG)
            ++self->camera_updates;
    }
    bool Connect(const char* key)
    {
        node = grid_find_node(string_make(key));
        if (!node)
            return false;
        gridnode_connect(node, Send, nullptr, this, string_make((std::string("tcp://") + key + ":54542").c_str()));
        node->status = GRIDNODE_STATUS_READY;
        return true;
    }
};

template <typename Processor>
struct Rig
{
    MessageThread camera_thread;
    Processor* processor = nullptr;
    MessageQueue queue;
    CameraDataSurface* surface = nullptr;
    Counted flooder;
    Counted healthy;
    bool ready = false;

    // The simulated cameras, each with the autofocus time given (microseconds).
    explicit Rig(int cameras = 4, u64 autofocus_ticks = 4000000)
    {
        testdriver_settings_t settings = testdriver_default_settings();
        settings.cameras = cameras;
        settings.autofocus_ticks = autofocus_ticks;
        testdriver_set_settings(settings);
        log_open();
        log_set_handler(discard, nullptr);
        CameraProcessor::SupportPTP = false;
        if (!Distributor::Initialise() || !Distributor::Start())
            return;
        queue.SetName("BENCH");
        if (!queue.Initialise())
            return;
        processor = new Processor();
        processor->AddDriver(new TestDriver(processor));
        camera_thread.Add(processor);
        if (!camera_thread.Start("CAMERA", Pump, &queue))
            return;
        surface = new CameraDataSurface("Bench surface");
        if (!queue.Register(surface) || !surface->Initialise() || !grid_initialise())
            return;
        grid_set_datasurface(*surface);
        if (!flooder.Connect("198.51.100.9") || !healthy.Connect("198.51.100.10"))
            return;
        grid_detect_cameras();
        // Connecting is only attempted once the surface lists at least `cameras` cameras, waiting
        // at most 30 s.
        if (!Until([&] { return surface->GetCameras().count >= u64(cameras); }))
            return;
        gridcameraselection_t all;
        gridcameraselection_initialise(all);
        all.type = GRIDSELECTION_ALL;
        grid_connect(all);
        gridcameraselection_release(all);
        // Ready only when the surface reports every camera connected and the grid holds as many
        // cameras; grid_update runs on each check so the grid can catch up.
        ready = Until([&] {
            grid_update();
            u64 connected = 0;
            for (u64 i = 0; i < surface->GetCameras().count; ++i)
                connected += surface->GetCameras().data[i].connected ? 1 : 0;
            return connected >= u64(cameras) && grid_num_cameras() >= u64(cameras);
        });
    }
    // Tears down roughly in reverse: the grid before the camera thread stops, the surface before
    // its queue, and the distributor last.
    ~Rig()
    {
        grid_release();
        camera_thread.Stop(Pump, &queue);
        delete surface;
        queue.Release();
        Distributor::Stop();
        Distributor::Release();
    }
    static void Pump(void* queue) { static_cast<MessageQueue*>(queue)->Pump(); }

    template <typename Done>
    bool Until(Done done)
    {
        // Ticks are microseconds, so 30000000 gives a 30 s limit; Until returns false when it
        // passes.
        const u64 limit = time_get_ticks() + 30000000;
        while (!done())
        {
            if (time_get_ticks() > limit)
                return false;
            // Pumping this thread's queue between checks lets the surface receive the camera
            // thread's messages the condition waits on.
            queue.Pump();
            thread_sleep(1, TIMEUNIT_MILLISECONDS);
        }
        return true;
    }

    // `index` must be below the surface's camera count; the grid camera is found by matching its
    // local_id to that record's id, or nullptr when none matches.
    gridcamera_t* Camera(u64 index)
    {
        const camera_t& record = surface->GetCameras().data[index];
        for (u64 i = 0; i < grid_num_cameras(); ++i)
        {
            gridcamera_t* camera = grid_get_camera(i);
            if (cameraid_equal(camera->local_id, record.id))
                return camera;
        }
        return nullptr;
    }
};

} // namespace bench_camera_rig
