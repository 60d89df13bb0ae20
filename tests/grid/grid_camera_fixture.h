// The grid bound to the simulated cameras on a real "CAMERA" thread, with a
// camera processor that keeps a copy of every request as it arrives there,
// and two fake remote nodes whose send callbacks record what they are sent.
// Requests and messages are rendered field by field as text, so that a table
// can state what an operation must make of them.
#pragma once

#include "grid_test_support.h"

#include "camera/camera_simulated_fixture.h"
#include "orvo/core/core_msgbuilder.h"
#include "orvo/grid/grid_update.h"

#include <mutex>
#include <sstream>

namespace grid_test
{
// The camera processor, recording each request before it handles it. Runs
// on the camera thread; the test reads what it kept under the lock.
class RecordingProcessor : public CameraProcessor
{
public:
    void ReceiveRequest(const orvo::Message& message) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(camera_test::Copy(message));
        }
        CameraProcessor::ReceiveRequest(message);
    }
    std::vector<camera_test::Seen> Take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<camera_test::Seen> requests;
        requests.swap(m_requests);
        return requests;
    }

private:
    std::mutex m_mutex;
    std::vector<camera_test::Seen> m_requests;
};

// A message's fields as text, "Name=value" by each id's declared type, the
// two sender fields every top-level message starts with left out.
inline std::string RenderFields(const msg_t* msg)
{
    std::ostringstream out;
    msgdata_helper_t helper;
    msgdata_helper_initialise(helper);
    for (const msgdata_t* field = msg_next(msg, nullptr); field; field = msg_next(msg, field))
    {
        if (field->field == MSGFIELD_NETWORK_ADDRESS || field->field == MSGFIELD_NETWORK_ENDPOINT)
            continue;
        out << ' ' << Text(msgfield_to_str(field->field)) << '=';
        if (!msgdata_helper_get(field, helper))
        {
            out << "(unreadable)";
            continue;
        }
        switch (helper.type)
        {
        case MSGDATA_TYPE_BOOL: out << (helper.boolean ? "true" : "false"); break;
        case MSGDATA_TYPE_INT32: out << helper.int32; break;
        case MSGDATA_TYPE_UINT32: out << helper.uint32; break;
        case MSGDATA_TYPE_INT64: out << helper.int64; break;
        case MSGDATA_TYPE_UINT64: out << helper.uint64; break;
        case MSGDATA_TYPE_FLOAT32: out << helper.float32; break;
        case MSGDATA_TYPE_STRING: out << Text(helper.string); break;
        case MSGDATA_TYPE_STRINGLIST:
        {
            out << '[';
            for (u64 i = 0; i < helper.stringlist.strings.count; ++i)
                out << (i ? "," : "") << Text(helper.stringlist.strings.data[i]);
            out << ']';
            break;
        }
        case MSGDATA_TYPE_RAW: out << helper.raw.num_bytes << " bytes"; break;
        case MSGDATA_TYPE_MSG: out << '{' << Text(msgfield_to_str(helper.child->field)) << RenderFields(helper.child) << " }"; break;
        default: out << '?'; break;
        }
    }
    msgdata_helper_release(helper);
    return out.str();
}

// "ShootMsg Request CameraSelection=All".
inline std::string Render(const msg_t* msg)
{
    return Text(msgfield_to_str(msg->field)) + " " + Text(msg_type_to_str(msg->type)) + RenderFields(msg);
}

inline std::vector<std::string> Rendered(const FakeLink& link)
{
    std::vector<std::string> texts;
    for (size_t i = 0; i < link.sent.size(); ++i)
        texts.push_back(Render(link.Message(i)));
    return texts;
}

struct GridOnCameras : simulated_test::SimulatedCameras
{
    RecordingProcessor* recorder = nullptr;
    FakeLink left;  // the node "198.51.100.9"
    FakeLink right; // the node "198.51.100.10"

    void SetUp() override
    {
        SimulatedCameras::SetUp();
        // The processor that records, in place of the fixture's own (the
        // camera thread has not started yet).
        delete processor;
        processor = recorder = new RecordingProcessor();
        processor->AddDriver(new TestDriver(processor));
        processor->SetDownloadFolder(string_make(photos.c_str()));
        ASSERT_TRUE(grid_initialise());
    }
    void TearDown() override
    {
        grid_release();
        SimulatedCameras::TearDown();
    }

    // The four cameras connected and mirrored into the grid, the two fake
    // nodes linked and counted; nothing recorded yet.
    bool StartGrid(bool connected = true)
    {
        if (!(connected ? StartConnected() : Start()))
            return false;
        grid_set_datasurface(*surface);
        if (!left.Connect("198.51.100.9") || !right.Connect("198.51.100.10"))
            return false;
        grid_update();
        Requests();
        left.sent.clear();
        right.sent.clear();
        return grid.num_remote_nodes == 2;
    }

    // The grid camera of the surface's camera at the index.
    gridcamera_t* GridCamera(u64 index)
    {
        const camera_t& record = CameraRecord(index);
        stringbuffer_t key;
        stringbuffer_initialise(key);
        gridcamera_t* camera = nullptr;
        if (gridcamera_compute_key(key, record.serial, record.make, record.model))
            camera = grid_find_camera(static_cast<const string_t&>(key));
        stringbuffer_release(key);
        return camera;
    }

    // Every request that reached the camera processor since the last call,
    // rendered. A round trip of a request that changes nothing comes back
    // only after everything sent before it on the test's queue has arrived.
    std::vector<std::string> Requests()
    {
        Simple(CameraRequest::LiveviewRecord);
        std::vector<camera_test::Seen> seen = recorder->Take();
        std::vector<std::string> texts;
        for (size_t i = 0; i + 1 < seen.size(); ++i)
            texts.push_back(RenderRequest(seen[i]));
        EXPECT_FALSE(seen.empty());
        return texts;
    }

    // "TakePhoto bulb=0.25 origin=Test surface camera=2": the request type,
    // then each field in the order it was encoded.
    std::string RenderRequest(const camera_test::Seen& seen)
    {
        std::ostringstream out;
        const orvo::Message message = seen.View();
        const MessageField* field = nullptr;
        if (message.GetNumBytes() <= MESSAGE_HEADER_SIZE)
            return "(empty)";
        field = reinterpret_cast<const MessageField*>(message.GetData() + MESSAGE_HEADER_SIZE);
        do
        {
            const u8* data = field->GetData();
            i32 number = 0;
            float real = 0.0f;
            if (field->type == MESSAGEFIELD_INT || field->type == MESSAGEFIELD_BOOL)
                std::memcpy(&number, data, 4);
            if (field->type == MESSAGEFIELD_FLOAT)
                std::memcpy(&real, data, 4);
            if (field->id == CAMERAFIELD_REQUEST)
            {
                out << CameraRequest::GetCStr(number);
                continue;
            }
            out << ' ' << FieldName(field->id) << '=';
            switch (field->type)
            {
            case MESSAGEFIELD_INT: out << number; break;
            case MESSAGEFIELD_BOOL: out << (number ? "true" : "false"); break;
            case MESSAGEFIELD_FLOAT: out << real; break;
            case MESSAGEFIELD_STRING: out << reinterpret_cast<const char*>(data); break;
            default:
                if (field->id == CAMERAFIELD_CAMERA && field->elementSize == sizeof(cameraid_t))
                {
                    cameraid_t id;
                    std::memcpy(&id, data, sizeof(id));
                    out << CameraName(id);
                }
                else if (field->elementSize == 4)
                {
                    for (u32 i = 0; i < field->count; ++i)
                    {
                        std::memcpy(&number, data + 4 * i, 4);
                        out << (i ? "," : "") << number;
                    }
                }
                else
                    out << field->GetNumBytes() << " bytes";
                break;
            }
        } while (message.GetNext(field));
        return out.str();
    }

    // The index of the surface camera with the identity, or "none".
    std::string CameraName(const cameraid_t& id) const
    {
        for (u64 i = 0; i < surface->GetCameras().count; ++i)
            if (cameraid_equal(surface->GetCameras().data[i].id, id))
                return std::to_string(i);
        return id.id < 0 ? "none" : "unknown";
    }

    static const char* FieldName(i32 id)
    {
        switch (id)
        {
        case CAMERAFIELD_CAMERA: return "camera";
        case CAMERAFIELD_PHOTO: return "photo";
        case CAMERAFIELD_PROPERTY_TYPE: return "property";
        case CAMERAFIELD_PROPERTY_VALUE: return "value";
        case CAMERAFIELD_LIVEVIEW: return "liveview";
        case CAMERAFIELD_LIVEVIEW_ZOOM: return "zoom";
        case CAMERAFIELD_LIVEVIEW_RECORD: return "record";
        case CAMERAFIELD_LIVEVIEW_FOCUS: return "focus";
        case CAMERAFIELD_LIVEVIEW_POSITION: return "position";
        case CAMERAFIELD_LIVEVIEW_FPS: return "fps";
        case CAMERAFIELD_VIDEO_FPS: return "video_fps";
        case CAMERAFIELD_DOF: return "dof";
        case CAMERAFIELD_VIDEO: return "video";
        case CAMERAFIELD_SEQUENCE: return "sequence";
        case CAMERAFIELD_BATCH: return "batch";
        case CAMERAFIELD_DOWNLOAD_FOLDER: return "download_folder";
        case CAMERAFIELD_BACKUP_FOLDER: return "backup_folder";
        case CAMERAFIELD_LIVEVIEW_FOLDER: return "liveview_folder";
        case CAMERAFIELD_LIVEVIEW_LIMIT: return "liveview_limit";
        case CAMERAFIELD_BULB: return "bulb";
        case CAMERAFIELD_FILENAME_EXPRESSION: return "expression";
        case CAMERAFIELD_FILENAME_VALIDATION: return "validation";
        case CAMERAFIELD_TEXT_A: return "node_name";
        case CAMERAFIELD_TEXT_U: return "unique_tag";
        case CAMERAFIELD_TEXT_Z: return "barcode";
        case CAMERAFIELD_GENERATE_NAMES: return "generate_names";
        case CAMERAFIELD_AUTO_CONNECT: return "auto_connect";
        case CAMERAFIELD_SYNC_CLOCKS: return "sync_clocks";
        case CAMERAFIELD_RESET_SEQUENCE: return "scan_sequence";
        case CAMERAFIELD_RESET_BATCH: return "scan_batch";
        case CAMERAFIELD_DEFAULT_STORAGE: return "default_storage";
        case CAMERAFIELD_DEFAULT_FOCUS: return "default_focus";
        case CAMERAFIELD_ALL_CAMERAS: return "all";
        case CAMERAFIELD_CAMERA_NAME: return "name";
        case CAMERAFIELD_PHOTO_NAME: return "photo_name";
        case CAMERAFIELD_ORIGIN: return "origin";
        case CAMERAFIELD_SERIAL: return "serial";
        case CAMERAFIELD_TIME: return "time";
        case CAMERAFIELD_SHUTTER_BUTTON: return "shutter";
        case CAMERAFIELD_CAMERA_GROUP: return "group";
        default: return "field";
        }
    }
};
} // namespace grid_test
