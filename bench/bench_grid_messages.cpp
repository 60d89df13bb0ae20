// The two grid messages that carry most of the traffic, CameraUpdatedMsg (a
// camera's whole state, 38 fields) and PhotoUpdatedMsg (a photo's, 17
// fields), built on the grid's builder and read back as a receiver does:
// validated and every field read with the grid's typed readers, and then
// also the record the message names found through its selection block (the
// key interned and looked up, as a receiver's merge does). Beside it, the
// reference: the foundation's validation plus a typed read of every field of
// the same bytes (msgdata_helper_get over the chain). Rows: build, read,
// read and find the record, and all three; counter of_reference: the row's
// time over the reference's (goal: within 2x for building and for reading).
#include "orvo/core/core_log.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_state.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace orvo;

namespace
{
// Log handler that drops every line it is given; Records installs it so that log output does not
// mix with the benchmark's output.
void discard(const string_t&, void*) {}

// One camera record and one photo record that all rows share, plus a copy of each one's built
// update message. The constructor runs once, through records().
struct Records
{
    // The camera record found by its key and linked to the local node; BM_Build rebuilds its
    // message from this record on every iteration.
    gridcamera_t* camera = nullptr;
    gridphoto_t* photo = nullptr;
    // The camera message's bytes as built in the constructor. Both the reference and the read rows
    // use these bytes, so every row measures the same message.
    std::vector<u8> camera_bytes;
    std::vector<u8> photo_bytes;

    Records()
    {
        // The log is opened and silenced before grid_initialise, so anything the grid logs while
        // it starts is dropped too.
        log_open();
        log_set_handler(discard, nullptr);
        grid_initialise();
        grid_set_local_address(string_make("198.51.100.7"), string_make("tcp://198.51.100.7:54542"));
        camera = grid_find_camera(string_make("Canon|EOS R5|012345"));
        gridnode_link_camera(grid.local_node, camera);
        stringbuffer_set(camera->make, "Canon");
        stringbuffer_set(camera->model, "EOS R5");
        stringbuffer_set(camera->serial_number, "012345");
        stringbuffer_set(camera->name, "Left 12");
        stringbuffer_set(camera->group, "Left");
        camera->status = GRIDCAMERA_STATUS_READY;
        camera->powersource = GRIDCAMERA_POWERSOURCE_BATTERY;
        camera->battery_level = 87;
        camera->sensor_width = 6000;
        camera->sensor_height = 4000;
        camera->num_photos_taken = 1234;
        // The photo is linked to the camera and to the local node before its message is built, and
        // its uuid is set from the record's own key.
        photo = grid_find_photo(string_make("6b1f2a3c-0d4e-4f50-8a6b-7c8d9e0f1a2b"));
        gridcamera_link_photo(camera, photo);
        gridnode_link_photo(grid.local_node, photo);
        stringbuffer_set(photo->uuid, photo->header.id);
        stringbuffer_set(photo->original_name, "IMG_1234.CR3");
        stringbuffer_set(photo->computed_name, "Left12_001234_0007.CR3");
        stringbuffer_set(photo->date_captured, "20240301 12:00:00.000");
        stringbuffer_set(photo->hash, "9f86d081884c7d659a2feaa0c55ad015");
        photo->location = GRIDPHOTO_LOCATION_LOCAL_DISK;
        photo->format = IMAGEFORMAT_RAW;
        // 48u << 20 is 50331648 bytes, that is 48 MiB.
        photo->filesize = 48u << 20;
        const msg_t* msg = gridmsg_camera_updated_event(camera);
        // Keeps the message's first num_bytes bytes, the length its own header gives; the photo
        // message is built only after this copy is taken.
        camera_bytes.assign(reinterpret_cast<const u8*>(msg), reinterpret_cast<const u8*>(msg) + msg->num_bytes);
        msg = gridmsg_photo_updated_event(photo);
        photo_bytes.assign(reinterpret_cast<const u8*>(msg), reinterpret_cast<const u8*>(msg) + msg->num_bytes);
    }
};

Records& records()
{
    // A function-local static, so it is built on the first benchmark that asks for it rather than
    // at program start.
    static Records instance;
    return instance;
}

// What a receiver of a camera update reads: validation, (with find) the
// selection, which finds the camera by its key, and every field of the
// catalogue's table.
bool read_camera(const msg_t* msg, bool find, gridcameraselection_t& selection, gridmsg_reader_t& reader)
{
    // Validation comes first; with find, the selection (the record the message names) must also be
    // read, and either failure returns false so the row stops with an error.
    if (!msg_validate(msg) || (find && !gridmsg_get_cameraselection(msg, selection)))
        return false;
    gridmsg_reader_set(reader, msg);
    string_t text;
    i32 number = 0;
    i64 offset = 0;
    float real = 0;
    bool flag = false;
    u32 found = 0;
    // Each typed read adds its result to found. The camera gets 41 reads in all: 9 text, 12 i32, 1
    // i64, 5 float and 14 flag fields.
    for (msgfield_t id : {MSGFIELD_CAMERA_STATUS, MSGFIELD_CAMERA_SERIAL_NUMBER, MSGFIELD_CAMERA_NAME,
                          MSGFIELD_CAMERA_GROUP, MSGFIELD_CAMERA_MAKE, MSGFIELD_CAMERA_MODEL,
                          MSGFIELD_CAMERA_POWERSOURCE, MSGFIELD_CAMERA_ORIENTATION, MSGFIELD_NODE_KEY})
        found += gridmsg_get(reader, id, text);
    for (msgfield_t id :
         {MSGFIELD_CAMERA_NUM_CARDS, MSGFIELD_GRID_BATCH_NUM, MSGFIELD_CAMERA_LIVEVIEW_SENSOR_WIDTH,
          MSGFIELD_CAMERA_LIVEVIEW_SENSOR_HEIGHT, MSGFIELD_CAMERA_BATTERYLEVEL, MSGFIELD_CAMERA_NUM_PHOTOS_TAKEN,
          MSGFIELD_CAMERA_NUM_PHOTOS_FAILED, MSGFIELD_CAMERA_NUM_DOWNLOADS_COMPLETE,
          MSGFIELD_CAMERA_NUM_DOWNLOADS_FAILED, MSGFIELD_CAMERA_NUM_AUTOFOCUS, MSGFIELD_CAMERA_LIVEVIEW_FPS,
          MSGFIELD_CAMERA_LIVEVIEW_VIDEO_FPS})
        found += gridmsg_get(reader, id, number);
    found += gridmsg_get(reader, MSGFIELD_CAMERA_DATE_TIME_OFFSET, offset);
    for (msgfield_t id : {MSGFIELD_CAMERA_LIVEVIEW_SENSOR_REGION_LEFT, MSGFIELD_CAMERA_LIVEVIEW_SENSOR_REGION_BOTTOM,
                          MSGFIELD_CAMERA_LIVEVIEW_SENSOR_REGION_RIGHT, MSGFIELD_CAMERA_LIVEVIEW_SENSOR_REGION_TOP,
                          MSGFIELD_CAMERA_DOWNLOAD_RATE})
        found += gridmsg_get(reader, id, real);
    for (msgfield_t id :
         {MSGFIELD_CAMERA_AUTOFOCUS_IS_SUPPORTED, MSGFIELD_CAMERA_IS_FOCUSED, MSGFIELD_CAMERA_LIVEVIEW_IS_SUPPORTED,
          MSGFIELD_CAMERA_LIVEVIEW_ZOOM_IS_SUPPORTED, MSGFIELD_CAMERA_LIVEVIEW_DOF_IS_SUPPORTED,
          MSGFIELD_CAMERA_LIVEVIEW_IS_ENABLED, MSGFIELD_CAMERA_LIVEVIEW_ZOOM_IS_ENABLED,
          MSGFIELD_CAMERA_LIVEVIEW_DOF_IS_ENABLED, MSGFIELD_CAMERA_VIDEO_IS_SUPPORTED,
          MSGFIELD_CAMERA_VIDEO_IS_ENABLED, MSGFIELD_CAMERA_BULB_IS_SUPPORTED, MSGFIELD_CAMERA_BULB_IS_ENABLED,
          MSGFIELD_CAMERA_MIRROR_LOCKUP_IS_SUPPORTED, MSGFIELD_CAMERA_MIRROR_LOCKUP_IS_ENABLED})
        found += gridmsg_get(reader, id, flag);
    // Keeps the compiler from dropping the reads, whose values are otherwise unused.
    benchmark::DoNotOptimize(found);
    // 36 of the 41 reads is enough, so a few fields may be absent from a message without the row
    // failing.
    return found >= 36;
}

bool read_photo(const msg_t* msg, bool find, gridphotoselection_t& selection, gridmsg_reader_t& reader)
{
    if (!msg_validate(msg) || (find && !gridmsg_get_photoselection(msg, selection)))
        return false;
    gridmsg_reader_set(reader, msg);
    string_t text;
    i32 number = 0;
    u64 size = 0;
    bool flag = false;
    u32 found = 0;
    for (msgfield_t id : {MSGFIELD_PHOTO_LOCATION, MSGFIELD_PHOTO_UUID, MSGFIELD_PHOTO_ORIGINAL_NAME,
                          MSGFIELD_PHOTO_COMPUTED_NAME, MSGFIELD_PHOTO_DATE_CAPTURED, MSGFIELD_PHOTO_FORMAT,
                          MSGFIELD_PHOTO_HASH, MSGFIELD_PHOTO_BARCODE, MSGFIELD_CAMERA_KEY, MSGFIELD_NODE_KEY})
        found += gridmsg_get(reader, id, text);
    for (msgfield_t id :
         {MSGFIELD_PHOTO_WIDTH, MSGFIELD_PHOTO_HEIGHT, MSGFIELD_GRID_SEQUENCE_NUM, MSGFIELD_GRID_BATCH_NUM})
        found += gridmsg_get(reader, id, number);
    found += gridmsg_get(reader, MSGFIELD_PHOTO_FILESIZE, size);
    for (msgfield_t id : {MSGFIELD_PHOTO_IS_IMAGE, MSGFIELD_PHOTO_IS_SCANNED})
        found += gridmsg_get(reader, id, flag);
    benchmark::DoNotOptimize(found);
    // The photo gets 17 reads (10 text, 4 i32, 1 u64, 2 flags); at least 13 must be found.
    return found >= 13;
}

// The reference: validation and one typed read of every field in the chain.
bool read_plain(const msg_t* msg, msgdata_helper_t& helper)
{
    if (!msg_validate(msg))
        return false;
    u32 read = 0;
    // Walks the field chain from the start (nullptr) until msg_next returns null, reading each
    // field once with the helper.
    for (const msgdata_t* field = msg_next(msg, nullptr); field; field = msg_next(msg, field))
        read += msgdata_helper_get(field, helper);
    benchmark::DoNotOptimize(read);
    return read > 0;
}

enum kind_t
{
    CAMERA = 0,
    PHOTO = 1
};
// The reference's time per message, indexed by kind_t and written by BM_Reference_ValidateAndRead.
// It is registered first, so the later rows can divide by it; it stays 0 if that row did not run.
double g_reference_ns[2] = {0.0, 0.0};

const std::vector<u8>& bytes_of(int kind)
{
    // Any kind other than CAMERA gives the photo bytes.
    return kind == CAMERA ? records().camera_bytes : records().photo_bytes;
}

double per_op_ns(benchmark::State& state, const orvo::timer_t& timer)
{
    // The timer's elapsed value times 1000, divided by the iteration count; with no iterations it
    // gives 0 rather than dividing by zero.
    return state.iterations() ? double(timer_elapsed(timer)) * 1000.0 / double(state.iterations()) : 0.0;
}

void BM_Reference_ValidateAndRead(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const std::vector<u8>& bytes = bytes_of(kind);
    const msg_t* msg = reinterpret_cast<const msg_t*>(bytes.data());
    msgdata_helper_t helper;
    msgdata_helper_initialise(helper);
    orvo::timer_t timer;
    timer_start(timer);
    for (auto _ : state)
        if (!read_plain(msg, helper))
            state.SkipWithError("the message does not read");
    g_reference_ns[kind] = per_op_ns(state, timer);
    msgdata_helper_release(helper);
    // The message's size in bytes, reported beside the time.
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_Reference_ValidateAndRead)->Arg(CAMERA)->Arg(PHOTO);

// Bit flags that run combines with |; for example BUILD | READ | FIND is 7.
enum mode_t
{
    BUILD = 1,
    READ = 2,
    FIND = 4,
};

void run(benchmark::State& state, int kind, int mode)
{
    Records& r = records();
    // A vector copy of the shared bytes, so reading never touches Records' copy.
    std::vector<u8> received = bytes_of(kind); // a receiver reads its own copy
    const msg_t* copy = reinterpret_cast<const msg_t*>(received.data());
    const bool find = (mode & FIND) != 0;
    // The selections are set up once and reused on every iteration, then released after the loop.
    gridcameraselection_t cameras;
    gridphotoselection_t photos;
    gridcameraselection_initialise(cameras);
    gridphotoselection_initialise(photos);
    gridmsg_reader_t reader;
    orvo::timer_t timer;
    timer_start(timer);
    for (auto _ : state)
    {
        // Without BUILD the row reads the received copy; with BUILD, the message just built
        // replaces it, so BUILD | READ reads freshly built bytes.
        const msg_t* msg = copy;
        if (mode & BUILD)
        {
            msg = kind == CAMERA ? gridmsg_camera_updated_event(r.camera) : gridmsg_photo_updated_event(r.photo);
            if (!msg)
                state.SkipWithError("the message could not be built");
            // Keeps the build from being dropped in the build-only row, where nothing reads msg.
            benchmark::DoNotOptimize(msg);
        }
        if (mode & READ)
        {
            const bool ok = kind == CAMERA ? read_camera(msg, find, cameras, reader)
                                           : read_photo(msg, find, photos, reader);
            if (!ok)
                state.SkipWithError("the message does not read");
        }
    }
    // The timer runs through the whole loop, so the figure includes the loop's own cost, as the
    // reference's figure does.
    const double ns = per_op_ns(state, timer);
    state.counters["ns_per_msg"] = ns;
    if (g_reference_ns[kind] > 0.0)
        state.counters["of_reference"] = ns / g_reference_ns[kind];
    gridcameraselection_release(cameras);
    gridphotoselection_release(photos);
}

void BM_Build(benchmark::State& state)
{
    run(state, static_cast<int>(state.range(0)), BUILD);
}
void BM_Read(benchmark::State& state)
{
    run(state, static_cast<int>(state.range(0)), READ);
}
void BM_ReadAndFind(benchmark::State& state)
{
    run(state, static_cast<int>(state.range(0)), READ | FIND);
}
void BM_BuildReadAndFind(benchmark::State& state)
{
    run(state, static_cast<int>(state.range(0)), BUILD | READ | FIND);
}
// Each row runs once with CAMERA (0) and once with PHOTO (1) as state.range(0).
BENCHMARK(BM_Build)->Arg(CAMERA)->Arg(PHOTO);
BENCHMARK(BM_Read)->Arg(CAMERA)->Arg(PHOTO);
BENCHMARK(BM_ReadAndFind)->Arg(CAMERA)->Arg(PHOTO);
BENCHMARK(BM_BuildReadAndFind)->Arg(CAMERA)->Arg(PHOTO);
} // namespace

BENCHMARK_MAIN();
