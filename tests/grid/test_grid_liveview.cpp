// The live-view frame store without OpenGL: real JPEG frames written with
// libjpeg are stored, forwarded to fake remote nodes, prepared into the two
// texture grids of their camera, decoded (checked against libjpeg's own
// decode and the cells' revisions) and measured.
#include "grid_golden.h"
#include "grid_test_support.h"

#include "orvo/core/core_msg.h"
#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_liveview.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_update.h"
#include "support/image/image_writers.h"
#include "support/ptpsim/ptpsim_clock.h"
#include "support/support_failing_allocator.h"

#include <algorithm>

namespace
{
using namespace grid_test;
using lumivane_test::Bytes;
using lumivane_test::WriteJpeg;

Bytes Jpeg(int width, int height, int quality = 85)
{
    return WriteJpeg(width, height, 3, quality);
}

// The JPEG with its frame header claiming another size.
Bytes ClaimSize(Bytes jpeg, int width, int height)
{
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0)
        {
            jpeg[i + 5] = static_cast<u8>(height >> 8);
            jpeg[i + 6] = static_cast<u8>(height);
            jpeg[i + 7] = static_cast<u8>(width >> 8);
            jpeg[i + 8] = static_cast<u8>(width);
            return jpeg;
        }
    ADD_FAILURE() << "no baseline frame header";
    return jpeg;
}

Bytes Cut(Bytes bytes, size_t size)
{
    bytes.resize(size);
    return bytes;
}

// What a slot's grid looks like, to prove it was or was not touched.
struct SlotSnapshot
{
    const u8* data;
    i32 width;
    i32 height;
    std::vector<i32> revisions;

    explicit SlotSnapshot(const TextureGrid& grid)
        : data(grid.padded.data), width(grid.picture.width), height(grid.picture.height)
    {
        for (u64 i = 0; i < grid.cells.count; ++i)
            revisions.push_back(grid.cells.data[i].texture->revision);
    }
    bool operator==(const SlotSnapshot& other) const
    {
        return data == other.data && width == other.width && height == other.height && revisions == other.revisions;
    }
};

// Every cell's revision moved on by exactly one since the snapshot.
void ExpectRaisedOnce(const TextureGrid& grid, const SlotSnapshot& before)
{
    ASSERT_EQ(grid.cells.count, before.revisions.size());
    for (u64 i = 0; i < grid.cells.count; ++i)
        EXPECT_EQ(grid.cells.data[i].texture->revision, before.revisions[i] + 1) << "cell " << i;
}

// The grid's picture holds libjpeg's own decode of the frame, each pixel
// with an opaque alpha byte: RGBA is what textures take without converting.
void ExpectPicture(const TextureGrid& grid, const Bytes& jpeg)
{
    int width = 0;
    int height = 0;
    Bytes reference = lumivane_test::DecodeJpegReference(jpeg, width, height);
    ASSERT_FALSE(reference.empty());
    ASSERT_EQ(grid.picture.format, PIXELFORMAT_RGBA8);
    ASSERT_EQ(grid.picture.width, width);
    ASSERT_EQ(grid.picture.height, height);
    for (int y = 0; y < height; ++y)
    {
        const u8* row = grid.picture.data + static_cast<size_t>(y) * grid.picture.row_length * 4;
        const u8* expected = reference.data() + static_cast<size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x)
        {
            const u8* pixel = row + 4 * x;
            const u8* want = expected + 3 * x;
            if (pixel[0] != want[0] || pixel[1] != want[1] || pixel[2] != want[2] || pixel[3] != 255)
            {
                ADD_FAILURE() << "pixel " << x << ", " << y << ": " << int(pixel[0]) << " " << int(pixel[1]) << " "
                              << int(pixel[2]) << " " << int(pixel[3]) << ", decoded by libjpeg " << int(want[0])
                              << " " << int(want[1]) << " " << int(want[2]);
                return;
            }
        }
    }
}

struct LiveviewStore : GridFixture
{
    gridcamera_t* camera = nullptr;

    void SetUp() override
    {
        GridFixture::SetUp();
        camera = AddCamera("Canon", "EOS R5", "101");
        ASSERT_NE(camera, nullptr);
    }

    // One frame in an update of its own.
    static void Store(gridcamera_t* camera, const Bytes& jpeg)
    {
        grid_liveview_update();
        grid_liveview_store(camera, jpeg.data(), jpeg.size());
    }
    static grid_liveview_frame_t* Frame(const gridcamera_t* camera)
    {
        const i32 index = camera->header.index;
        return index >= 0 && static_cast<u64>(index) < grid_liveview.frames.count ? grid_liveview.frames.data[index]
                                                                                   : nullptr;
    }
    // What the display does in a repaint: prepare, and draw the grid only
    // when decode says it may.
    static TextureGrid* Repaint(gridcamera_t* camera)
    {
        TextureGrid* grid = grid_liveview_prepare(camera);
        return grid && grid_liveview_decode(camera) ? grid : nullptr;
    }
    static std::string Bytes_(const memorybuffer_t& buffer)
    {
        return std::string(reinterpret_cast<const char*>(buffer.data), buffer.num_bytes);
    }
    static std::string Bytes_(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
};

TEST_F(LiveviewStore, SetUpTakesAnIdAndTheCodecAndUpdatesAdvanceTheVersion)
{
    EXPECT_GT(grid_liveview.id, 0);
    EXPECT_EQ(grid_liveview.version, 1);
    ASSERT_NE(grid_liveview.codec, nullptr);
    EXPECT_EQ(Text(grid_liveview.codec->name), "JPEG");
    EXPECT_TRUE(log.Contains("Initialised liveview codec: JPEG"));
    EXPECT_GE(histogram_mesh_library_count(), 1);

    grid_update();
    EXPECT_EQ(grid_liveview.version, 2);
    grid_liveview_update();
    EXPECT_EQ(grid_liveview.version, 3);

    const i32 meshes = histogram_mesh_library_count();
    grid_liveview_release();
    grid_liveview_release(); // safe twice
    EXPECT_EQ(histogram_mesh_library_count(), meshes - 1);
    EXPECT_EQ(grid_liveview.codec, nullptr);
    EXPECT_EQ(grid_liveview.frames.count, 0u);
    ASSERT_TRUE(grid_liveview_initialise()); // a new store takes a new id
    EXPECT_EQ(histogram_mesh_library_count(), meshes);
}

TEST_F(LiveviewStore, TheFirstFrameOfAnUpdateIsKeptAndLaterOnesDropped)
{
    const Bytes first = Jpeg(32, 24, 90);
    const Bytes second = Jpeg(48, 32, 60);

    grid_liveview_store(camera, first.data(), first.size());
    EXPECT_EQ(Bytes_(camera->liveview_jpeg), Bytes_(first));
    EXPECT_EQ(camera->liveview_stamp.id, grid_liveview.id);
    EXPECT_EQ(camera->liveview_stamp.version, grid_liveview.version);

    grid_liveview_store(camera, second.data(), second.size());
    EXPECT_EQ(Bytes_(camera->liveview_jpeg), Bytes_(first)) << "a second frame in one update is dropped";

    grid_update();
    grid_liveview_store(camera, second.data(), second.size());
    EXPECT_EQ(Bytes_(camera->liveview_jpeg), Bytes_(second));
    EXPECT_EQ(camera->liveview_jpeg.num_bytes, second.size());
    EXPECT_EQ(camera->liveview_stamp.version, grid_liveview.version);

    // Nothing to store: the frame and its stamp stay.
    struct case_t
    {
        const char* name;
        gridcamera_t* camera;
        const unsigned char* data;
        size_t size;
    } cases[] = {
        {"null camera", nullptr, first.data(), first.size()},
        {"null bytes", camera, nullptr, 10},
        {"no bytes", camera, first.data(), 0},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        grid_liveview_update();
        const version_t stamp = camera->liveview_stamp;
        grid_liveview_store(c.camera, c.data, c.size);
        EXPECT_EQ(Bytes_(camera->liveview_jpeg), Bytes_(second));
        EXPECT_TRUE(version_equal(camera->liveview_stamp, stamp));
    }
}

// Frames a little larger or smaller than the last are copied into the
// storage the camera has (its buffer grows with room for a quarter more),
// and each is stored whole, with nothing of a longer frame before it.
TEST_F(LiveviewStore, FramesOfVaryingSizesReuseTheStorageAndEachIsStoredWhole)
{
    const Bytes first = Jpeg(64, 48, 90);
    grid_liveview_store(camera, first.data(), first.size());
    ASSERT_EQ(Bytes_(camera->liveview_jpeg), Bytes_(first));
    const u8* storage = camera->liveview_jpeg.buf;
    EXPECT_GE(camera->liveview_jpeg.capacity, first.size() + first.size() / 4);

    // A tenth larger, a fifth larger, then smaller: the same storage.
    for (const size_t size : {first.size() + first.size() / 10, first.size() + first.size() / 5, first.size() / 2})
    {
        SCOPED_TRACE(size);
        Bytes frame(size);
        for (size_t i = 0; i < size; ++i)
            frame[i] = static_cast<unsigned char>(i * 7 + size);
        grid_update();
        grid_liveview_store(camera, frame.data(), frame.size());
        EXPECT_EQ(Bytes_(camera->liveview_jpeg), Bytes_(frame));
        EXPECT_EQ(camera->liveview_jpeg.buf[size], 0) << "the contents end with a zero byte";
        EXPECT_EQ(camera->liveview_jpeg.buf, storage);
    }

    // Twice as large: new storage, with room again.
    Bytes large(first.size() * 2, 0xAB);
    grid_update();
    grid_liveview_store(camera, large.data(), large.size());
    EXPECT_EQ(Bytes_(camera->liveview_jpeg), Bytes_(large));
    EXPECT_GE(camera->liveview_jpeg.capacity, large.size() + large.size() / 4);
}

// A camera's frame record is made with its own first frame: a frame at
// position five makes record five alone, the slots before it stay empty
// (a record is some 60 KB; another computer may announce many cameras),
// and each record made is fresh.
TEST_F(LiveviewStore, AFrameAtPositionFiveMakesItsOwnRecordAlone)
{
    std::vector<gridcamera_t*> cameras = {camera};
    for (int i = 1; i < 10; ++i)
        cameras.push_back(AddCamera("Nikon", "Z9", std::to_string(200 + i)));
    ASSERT_EQ(cameras[5]->header.index, 5);
    EXPECT_EQ(grid_liveview.frames.count, 0u);

    const Bytes frame = Jpeg(16, 16);
    Store(cameras[5], frame);
    ASSERT_EQ(grid_liveview.frames.count, 6u);
    for (u64 i = 0; i < 5; ++i)
        EXPECT_EQ(grid_liveview.frames.data[i], nullptr) << i;
    Store(cameras[2], frame);
    std::vector<i32> histogram_ids;
    for (u64 i : {2, 5})
    {
        SCOPED_TRACE(i);
        const grid_liveview_frame_t* record = grid_liveview.frames.data[i];
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->slot, 0);
        EXPECT_EQ(record->prepared_id, 0);
        EXPECT_EQ(record->decoded_version, 0);
        EXPECT_EQ(record->histogram_id, 0);
        EXPECT_FALSE(record->decoded[0] || record->decoded[1]);
        EXPECT_EQ(record->textures[0].picture.data, nullptr);
        EXPECT_EQ(record->histogram.generation, 1);
        EXPECT_EQ(record->shown, -1);
        histogram_ids.push_back(record->histogram.object_id);
    }
    EXPECT_NE(histogram_ids[0], histogram_ids[1]) << "each record's histogram has its own id";

    // Cameras without a frame have no record and nothing to draw.
    EXPECT_EQ(grid_liveview_prepare(cameras[0]), nullptr);
    EXPECT_FALSE(grid_liveview_decode(cameras[0]));
    EXPECT_EQ(grid_liveview_histogram(cameras[0]), nullptr);
    // Beyond the records: nothing at all.
    EXPECT_EQ(grid_liveview_prepare(cameras[7]), nullptr);
    EXPECT_EQ(grid_liveview_decode_version(cameras[7]), nullptr);

    // The list grows past its first eight.
    Store(cameras[9], frame);
    EXPECT_EQ(grid_liveview.frames.count, 10u);
    EXPECT_NE(Repaint(cameras[9]), nullptr);
    EXPECT_NE(Repaint(cameras[5]), nullptr);

    // A camera in no table keeps its frame but has no record.
    gridcamera_t* loose = gridcamera_create(cameras[0]->header.id);
    ASSERT_NE(loose, nullptr);
    Store(loose, frame);
    EXPECT_EQ(loose->liveview_jpeg.num_bytes, frame.size());
    EXPECT_EQ(grid_liveview.frames.count, 10u);
    EXPECT_EQ(grid_liveview_prepare(loose), nullptr);
    object_remove_reference(&loose->header);
}

TEST_F(LiveviewStore, AFrameIsPreparedOnceDecodedOnceAndMeasuredOnce)
{
    const Bytes frame = Jpeg(600, 200, 90); // two cells of 512
    Store(camera, frame);
    grid_liveview_frame_t* record = Frame(camera);
    ASSERT_NE(record, nullptr);

    TextureGrid* grid = grid_liveview_prepare(camera);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid, &record->textures[1]) << "the first frame goes into the other slot";
    EXPECT_EQ(record->slot, 1);
    EXPECT_FALSE(record->decoded[1]);
    EXPECT_EQ(grid->picture.width, 600);
    EXPECT_EQ(grid->picture.height, 200);
    ASSERT_EQ(grid->cells.count, 2u);
    const SlotSnapshot prepared(*grid);

    // Preparing again reads nothing: bytes spoilt behind the store's back
    // (the stamp has not moved) go unnoticed.
    std::memset(camera->liveview_jpeg.data, 0, camera->liveview_jpeg.num_bytes);
    log.Clear();
    EXPECT_EQ(grid_liveview_prepare(camera), grid);
    EXPECT_TRUE(SlotSnapshot(*grid) == prepared);
    EXPECT_FALSE(log.Contains("liveview frame"));
    memorybuffer_set(camera->liveview_jpeg, frame.data(), frame.size());

    ASSERT_TRUE(grid_liveview_decode(camera));
    ExpectRaisedOnce(*grid, prepared);
    ExpectPicture(*grid, frame);
    ASSERT_NE(grid_liveview_decode_version(camera), nullptr);
    EXPECT_TRUE(version_equal(*grid_liveview_decode_version(camera), camera->liveview_stamp));

    // Decoded once: asking again changes nothing.
    const SlotSnapshot decoded(*grid);
    EXPECT_TRUE(grid_liveview_decode(camera));
    EXPECT_EQ(grid_liveview_prepare(camera), grid);
    EXPECT_TRUE(grid_liveview_decode(camera));
    EXPECT_TRUE(SlotSnapshot(*grid) == decoded);

    // Measured once, into the mesh of the slot on show.
    const i32 generation = record->histogram.generation;
    histogram_mesh_t* mesh = grid_liveview_histogram(camera);
    ASSERT_EQ(mesh, &record->meshes[1]);
    EXPECT_EQ(record->histogram.generation, generation + 1);
    EXPECT_EQ(mesh->histogram_id, record->histogram.object_id);
    EXPECT_EQ(mesh->generation, record->histogram.generation);
    for (const histogram_channel_t& channel : record->histogram.channels)
    {
        float total = 0;
        for (float bin : channel.bins)
            total += bin;
        EXPECT_EQ(total, 600.0f * 200.0f) << "every pixel counted once, the padding never";
    }
    EXPECT_EQ(grid_liveview_histogram(camera), mesh);
    EXPECT_EQ(record->histogram.generation, generation + 1);
}

TEST_F(LiveviewStore, TheShownFrameStaysUntilTheNextIsDecoded)
{
    const Bytes first = Jpeg(64, 48, 90);
    const Bytes second = Jpeg(64, 48, 40);
    const Bytes third = Jpeg(64, 48, 70);
    grid_liveview_frame_t* record = nullptr;

    Store(camera, first);
    record = Frame(camera);
    TextureGrid* one = Repaint(camera);
    ASSERT_EQ(one, &record->textures[1]);
    const version_t first_stamp = camera->liveview_stamp;
    ASSERT_NE(grid_liveview_histogram(camera), nullptr);
    const i32 measured = record->histogram.generation;

    // The repaint after a new frame still draws the first: the second is
    // decoded into the other slot behind it, and the barcode scan is handed
    // the stamp of what is drawn.
    Store(camera, second);
    const SlotSnapshot shown(*one);
    TextureGrid* drawn = grid_liveview_prepare(camera);
    EXPECT_EQ(drawn, one);
    TextureGrid* two = &record->textures[0];
    EXPECT_EQ(record->slot, 0);
    EXPECT_FALSE(record->decoded[0]) << "cleared at prepare";
    const SlotSnapshot before_decode(*two);
    ASSERT_TRUE(grid_liveview_decode(camera));
    EXPECT_TRUE(version_equal(*grid_liveview_decode_version(camera), first_stamp));
    EXPECT_EQ(grid_liveview_histogram(camera), &record->meshes[1]);
    EXPECT_EQ(record->histogram.generation, measured) << "the frame on show was measured already";
    EXPECT_TRUE(SlotSnapshot(*one) == shown) << "the frame on show is not written";
    ExpectRaisedOnce(*two, before_decode);
    ExpectPicture(*one, first);

    // The next repaint draws the second.
    EXPECT_EQ(Repaint(camera), two);
    EXPECT_TRUE(version_equal(*grid_liveview_decode_version(camera), camera->liveview_stamp));
    ExpectPicture(*two, second);
    EXPECT_EQ(grid_liveview_histogram(camera), &record->meshes[0]);
    EXPECT_EQ(record->histogram.generation, measured + 1);

    // Slots alternate; a frame of the same size reuses the grid as it is.
    Store(camera, third);
    const u8* storage = one->padded.data;
    EXPECT_EQ(grid_liveview_prepare(camera), two);
    EXPECT_EQ(record->slot, 1);
    EXPECT_EQ(one->padded.data, storage);
    EXPECT_TRUE(grid_liveview_decode(camera));
    EXPECT_EQ(Repaint(camera), one);
    ExpectPicture(*one, third);
}

TEST_F(LiveviewStore, ASizeChangeReinitialisesOnlyTheOtherSlot)
{
    Store(camera, Jpeg(64, 48));
    grid_liveview_frame_t* record = Frame(camera);
    TextureGrid* small = Repaint(camera);
    ASSERT_NE(small, nullptr);
    const SlotSnapshot kept(*small);

    const Bytes large = Jpeg(700, 300);
    Store(camera, large);
    EXPECT_EQ(grid_liveview_prepare(camera), small);
    TextureGrid* other = &record->textures[0];
    EXPECT_EQ(other->picture.width, 700);
    EXPECT_EQ(other->picture.height, 300);
    EXPECT_TRUE(grid_liveview_decode(camera));
    EXPECT_TRUE(SlotSnapshot(*small) == kept) << "the old size stays drawable until the new frame is decoded";
    EXPECT_EQ(Repaint(camera), other);
    ExpectPicture(*other, large);

    // Back to the small size: now the first slot is re-initialised, the
    // large one is left as it is.
    const SlotSnapshot large_kept(*other);
    const Bytes again = Jpeg(96, 64);
    Store(camera, again);
    EXPECT_EQ(grid_liveview_prepare(camera), other);
    EXPECT_EQ(small->picture.width, 96);
    EXPECT_TRUE(grid_liveview_decode(camera));
    EXPECT_TRUE(SlotSnapshot(*other) == large_kept);
    EXPECT_EQ(Repaint(camera), small);
    ExpectPicture(*small, again);
}

// Frames that never make it to the screen, after a good one and as the
// first frame of a camera.
struct bad_frame_t
{
    const char* name;
    const char* reason;
    Bytes bytes;
    const char* message; // logged once
    bool prepared;       // a slot was sized for it
};

std::vector<bad_frame_t> BadFrames()
{
    const Bytes good = Jpeg(80, 60, 75);
    return {
        {"not a JPEG", "the header cannot be read: no slot is touched",
         Bytes{'n', 'o', 't', ' ', 'a', ' ', 'f', 'r', 'a', 'm', 'e'}, "Failed to read liveview frame", false},
        {"cut in the header", "the header is incomplete", Cut(good, 40), "Failed to read liveview frame", false},
        {"larger than any picture", "a 30-byte claim must not size a slot of 65000 x 65000 pixels",
         ClaimSize(good, 65000, 65000), "Failed to read liveview frame", false},
        {"just past the pixel limit", "16384 x 15300 passes each side's limit but not the area",
         ClaimSize(good, 16384, 15300), "Failed to read liveview frame", false},
        {"past the live-view bound", "8000 x 6000 is a picture the codecs take, but no live view: a peer's "
         "30 bytes must not size a slot of 192 MB",
         ClaimSize(good, 8000, 6000), "Failed to read liveview frame", false},
        {"cut in the scan", "the header is fine, the picture ends early: the decode fails",
         Cut(good, good.size() * 2 / 3), "Failed to decode liveview frame", true},
    };
}

TEST_F(LiveviewStore, ABadFrameFailsOnceAndThePreviousFrameStays)
{
    const Bytes good = Jpeg(80, 60, 75);
    int n = 0;
    for (const bad_frame_t& bad : BadFrames())
    {
        SCOPED_TRACE(std::string(bad.name) + ": " + bad.reason);
        // A camera of its own: a camera's failures are logged sparingly.
        gridcamera_t* own = AddCamera("Canon", "EOS R5", std::to_string(500 + n++));
        Store(own, good);
        grid_liveview_frame_t* record = Frame(own);
        Repaint(own); // decodes it behind whatever the last case left on show
        TextureGrid* shown = Repaint(own);
        ASSERT_NE(shown, nullptr);
        ExpectPicture(*shown, good);
        TextureGrid* other = &record->textures[record->slot == 0 ? 1 : 0];
        const SlotSnapshot shown_before(*shown);
        const SlotSnapshot other_before(*other);
        const version_t good_stamp = own->liveview_stamp;

        Store(own, bad.bytes);
        log.Clear();
        EXPECT_EQ(grid_liveview_prepare(own), shown);
        EXPECT_TRUE(grid_liveview_decode(own)) << "the previous frame is still there to draw";
        EXPECT_EQ(log.Count(bad.message), 1u);
        EXPECT_TRUE(version_equal(*grid_liveview_decode_version(own), good_stamp));
        EXPECT_NE(grid_liveview_histogram(own), nullptr);
        if (!bad.prepared)
            EXPECT_TRUE(SlotSnapshot(*other) == other_before) << "refused before the slot was touched";
        else
        {
            EXPECT_EQ(&record->textures[record->slot], other) << "prepared into the slot not on show";
            EXPECT_FALSE(record->decoded[record->slot]);
        }

        // Not tried again while no new frame comes.
        for (int repaint = 0; repaint < 3; ++repaint)
            EXPECT_EQ(Repaint(own), shown);
        EXPECT_EQ(log.Count("liveview frame"), 1u);
        EXPECT_TRUE(SlotSnapshot(*shown) == shown_before);
        ExpectPicture(*shown, good);

        // The next good frame goes into the slot the bad one had, so the
        // frame on show stays drawable while it is decoded.
        const Bytes next = Jpeg(80, 60, 50);
        Store(own, next);
        EXPECT_EQ(grid_liveview_prepare(own), shown);
        EXPECT_TRUE(grid_liveview_decode(own));
        EXPECT_TRUE(SlotSnapshot(*shown) == shown_before);
        TextureGrid* now = Repaint(own);
        EXPECT_EQ(now, other);
        ExpectPicture(*now, next);
    }
}

// A camera (of another computer, say) whose every frame is broken grows the
// log by a line a status period, not by one a frame: the next period's line
// counts the failures of the one before. Another camera's failures have
// lines of their own.
TEST_F(LiveviewStore, ABrokenFrameOnEveryTickIsLoggedOnceAPeriod)
{
    ptpsim::TestClock clock;
    const Bytes good = Jpeg(80, 60, 75);
    int n = 0;
    for (const bad_frame_t& bad : BadFrames())
    {
        SCOPED_TRACE(bad.name);
        gridcamera_t* sender = AddCamera("Nikon", "Z 9", std::to_string(700 + n++));
        gridcamera_t* other = AddCamera("Nikon", "Z 9", std::to_string(800 + n));
        log.Clear();
        for (int frame = 0; frame < 100; ++frame)
        {
            Store(sender, frame % 10 == 5 ? good : bad.bytes);
            Repaint(sender);
        }
        EXPECT_EQ(log.Count("liveview frame"), 1u) << "90 failures in one period";
        EXPECT_EQ(log.Count(" (0 more since the last line)"), 1u);
        EXPECT_NE(Repaint(sender), nullptr) << "the good frames among them were shown";
        Store(other, bad.bytes);
        Repaint(other);
        EXPECT_EQ(log.Count("liveview frame"), 2u) << "another camera's failure has its own line";

        clock.advance_us(grid_status_period());
        log.Clear();
        Store(sender, bad.bytes);
        Repaint(sender);
        EXPECT_EQ(log.Count("liveview frame"), 1u);
        EXPECT_EQ(log.Count(" (89 more since the last line)"), 1u) << "the failures the last period did not write";
    }
}

TEST_F(LiveviewStore, ABadFirstFrameShowsNothingAndIsNotRetried)
{
    int n = 0;
    for (const bad_frame_t& bad : BadFrames())
    {
        SCOPED_TRACE(std::string(bad.name) + ": " + bad.reason);
        gridcamera_t* fresh = AddCamera("Fujifilm", "X-H2", std::to_string(300 + n++));
        Store(fresh, bad.bytes);
        log.Clear();
        TextureGrid* grid = grid_liveview_prepare(fresh);
        // A sized slot is handed out so that it can be decoded, but decode
        // forbids drawing it.
        EXPECT_EQ(grid != nullptr, bad.prepared);
        EXPECT_FALSE(grid_liveview_decode(fresh));
        EXPECT_EQ(log.Count(bad.message), 1u);
        EXPECT_EQ(grid_liveview_prepare(fresh), nullptr) << "null until a frame is decoded";
        EXPECT_FALSE(grid_liveview_decode(fresh));
        EXPECT_EQ(grid_liveview_histogram(fresh), nullptr);
        EXPECT_EQ(log.Count("liveview frame"), 1u);
        const grid_liveview_frame_t* record = Frame(fresh);
        for (const TextureGrid& slot : record->textures)
            EXPECT_LE(slot.padded.size, 3u * 1024 * 1024) << "no slot sized from a false claim";

        const Bytes good = Jpeg(40, 30);
        Store(fresh, good);
        TextureGrid* shown = Repaint(fresh);
        ASSERT_NE(shown, nullptr);
        ExpectPicture(*shown, good);
    }
}

TEST_F(LiveviewStore, CamerasShareTheCodecBetweenPrepareAndDecode)
{
    // The display prepares every camera before it decodes any: each decode
    // must read its own frame's header again.
    gridcamera_t* second = AddCamera("Canon", "EOS R6", "102");
    const Bytes a = Jpeg(120, 90, 90);
    const Bytes b = Jpeg(50, 70, 40);
    grid_liveview_update();
    grid_liveview_store(camera, a.data(), a.size());
    grid_liveview_store(second, b.data(), b.size());
    TextureGrid* grid_a = grid_liveview_prepare(camera);
    TextureGrid* grid_b = grid_liveview_prepare(second);
    ASSERT_TRUE(grid_a && grid_b);
    EXPECT_TRUE(grid_liveview_decode(camera));
    EXPECT_TRUE(grid_liveview_decode(second));
    ExpectPicture(*grid_a, a);
    ExpectPicture(*grid_b, b);
}

// Five cameras that each show a frame, then send new ones: every update
// repaints them all (each camera's view asks prepare, then decode), as the
// views do on a tick, and the frames that replace one on show share the
// store's budget of pixels.
struct LiveviewBudget : LiveviewStore
{
    static constexpr int CAMERAS = 5;
    const Bytes first = Jpeg(64, 48, 90);
    const i64 frame_pixels = 64 * 48;
    std::vector<gridcamera_t*> cameras;

    void SetUp() override
    {
        LiveviewStore::SetUp();
        cameras.push_back(camera);
        for (int i = 1; i < CAMERAS; ++i)
            cameras.push_back(AddCamera("Canon", "EOS R5", std::to_string(200 + i)));
        for (gridcamera_t* c : cameras)
            ASSERT_NE(c, nullptr);
        // A camera with nothing on show is never held back, however small
        // the budget: the first frames of all five go in one update.
        grid_liveview.decode_budget = 1;
        grid_liveview_update();
        for (gridcamera_t* c : cameras)
            grid_liveview_store(c, first.data(), first.size());
        for (gridcamera_t* c : cameras)
            ASSERT_NE(Repaint(c), nullptr);
        ASSERT_EQ(Decodes(), CAMERAS);
        for (gridcamera_t* c : cameras)
            ASSERT_TRUE(Shows(c, c->liveview_stamp));
    }

    // Frames decoded in the present update.
    static int Decodes()
    {
        return grid_liveview.spent_version == grid_liveview.version ? grid_liveview.spent_frames : 0;
    }
    // The camera's frame on show (what its next repaint draws) is the one stamped so.
    static bool Shows(gridcamera_t* c, const version_t& stamp)
    {
        const grid_liveview_frame_t* record = Frame(c);
        const i32 slot = record ? record->slot : 0;
        const i32 drawn = record && record->decoded[slot] ? slot : (slot + 1) % GRID_LIVEVIEW_SLOTS;
        return record && record->decoded[drawn] && version_equal(record->stamps[drawn], stamp);
    }
    // One tick: a new update, a new frame from each sender, a repaint of
    // each camera whose view shows (all by default) in table order, every
    // repaint drawing a decoded frame. Returns the frames decoded.
    int Tick(const std::vector<gridcamera_t*>& senders, const std::vector<gridcamera_t*>* shown = nullptr)
    {
        grid_liveview_update();
        const Bytes frame = Jpeg(64, 48, 30 + static_cast<int>(grid_liveview.version % 60));
        for (gridcamera_t* c : senders)
            grid_liveview_store(c, frame.data(), frame.size());
        for (gridcamera_t* c : shown ? *shown : cameras)
            EXPECT_NE(Repaint(c), nullptr) << "a frame is always on show";
        return Decodes();
    }
};

TEST_F(LiveviewBudget, ABurstIsDecodedWithinTheBudgetLongestWaitingFirstAndNoneIsLost)
{
    grid_liveview.decode_budget = 2 * frame_pixels;
    // All five send in one update: two are decoded, three keep their frame on show.
    EXPECT_EQ(Tick(cameras), 2);
    std::vector<version_t> sent;
    for (gridcamera_t* c : cameras)
        sent.push_back(c->liveview_stamp);
    for (int i = 0; i < CAMERAS; ++i)
        EXPECT_EQ(Shows(cameras[i], sent[i]), i < 2) << "camera " << i;
    // Nothing new arrives: the three follow, two and then one, in table
    // order (they were held back in the same update).
    EXPECT_EQ(Tick({}), 2);
    EXPECT_TRUE(Shows(cameras[2], sent[2]) && Shows(cameras[3], sent[3]));
    EXPECT_FALSE(Shows(cameras[4], sent[4]));
    EXPECT_EQ(Tick({}), 1);
    EXPECT_EQ(Tick({}), 0);
    for (int i = 0; i < CAMERAS; ++i)
        EXPECT_TRUE(Shows(cameras[i], sent[i])) << "camera " << i << "'s last frame is shown, not lost";
}

TEST_F(LiveviewBudget, UnderAFrameFromEveryCameraOnEveryUpdateEachTakesItsTurn)
{
    struct Case
    {
        const char* name;
        const char* reason;
        i64 budget_frames; // 0: a budget below one frame
        int per_update;    // frames decoded in each update
        int longest_wait;  // updates between two new frames on show, at most
    };
    const Case cases[] = {
        {"two a tick", "the views always repaint in the same order: the later cameras still get their turn", 2, 2, 3},
        {"one a tick", "a single frame per update goes round all five", 1, 1, 5},
        {"less than a frame", "the longest waiting frame goes even over the budget", 0, 1, 5},
        {"all five", "a budget that takes every frame holds none back", 5, 5, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        grid_liveview.decode_budget = c.budget_frames > 0 ? c.budget_frames * frame_pixels : frame_pixels / 2;
        // Catch up first, so that every camera starts even.
        for (int i = 0; i < CAMERAS; ++i)
            Tick({});
        std::vector<int> last_change(CAMERAS, 0);
        std::vector<version_t> decoded(CAMERAS);
        for (int i = 0; i < CAMERAS; ++i)
            decoded[i] = version_t{Frame(cameras[i])->decoded_id, Frame(cameras[i])->decoded_version};
        for (int tick = 1; tick <= 20; ++tick)
        {
            EXPECT_EQ(Tick(cameras), c.per_update) << c.reason << " (update " << tick << ")";
            for (int i = 0; i < CAMERAS; ++i)
            {
                const grid_liveview_frame_t* record = Frame(cameras[i]);
                const version_t now = {record->decoded_id, record->decoded_version};
                if (version_equal(now, decoded[i]))
                    continue;
                // Decoded in this update: the newest frame, never one a newer replaced.
                EXPECT_TRUE(version_equal(now, cameras[i]->liveview_stamp)) << "camera " << i;
                EXPECT_LE(tick - last_change[i], c.longest_wait) << c.reason << ": camera " << i;
                decoded[i] = now;
                last_change[i] = tick;
            }
        }
        for (int i = 0; i < CAMERAS; ++i)
            EXPECT_GE(last_change[i], 20 - c.longest_wait) << c.reason << ": camera " << i;
    }
}

TEST_F(LiveviewBudget, ANewerFrameReplacesAHeldBackOneAndKeepsItsPlace)
{
    grid_liveview.decode_budget = frame_pixels;
    EXPECT_EQ(Tick(cameras), 1); // camera 0; 1 to 4 wait, in that order
    const version_t replaced = cameras[4]->liveview_stamp;
    // Camera 4 sends again while it waits, camera 0 too: 0 joins the queue
    // behind the four, 4 keeps its place with the newer frame.
    EXPECT_EQ(Tick({cameras[0], cameras[4]}), 1); // camera 1
    const version_t newer = cameras[4]->liveview_stamp;
    EXPECT_EQ(Tick({}), 1); // camera 2
    EXPECT_EQ(Tick({}), 1); // camera 3
    EXPECT_FALSE(Shows(cameras[4], newer));
    EXPECT_FALSE(Shows(cameras[0], cameras[0]->liveview_stamp));
    EXPECT_EQ(Tick({}), 1);
    EXPECT_TRUE(Shows(cameras[4], newer)) << "its turn came as it would have for the frame it replaced";
    EXPECT_FALSE(Shows(cameras[4], replaced));
    EXPECT_FALSE(Shows(cameras[0], cameras[0]->liveview_stamp)) << "camera 0 waits behind camera 4";
    EXPECT_EQ(Tick({}), 1);
    EXPECT_TRUE(Shows(cameras[0], cameras[0]->liveview_stamp));
}

TEST_F(LiveviewBudget, ACameraNoViewAsksForGivesUpItsPlaceAfterOneUpdate)
{
    grid_liveview.decode_budget = frame_pixels;
    EXPECT_EQ(Tick(cameras), 1); // camera 0; 1 to 4 wait
    // Camera 1's view is hidden from now on: it asked in the last update, so
    // this one keeps its share for it; from the next the others go on.
    const std::vector<gridcamera_t*> without_one = {cameras[0], cameras[2], cameras[3], cameras[4]};
    EXPECT_EQ(Tick({}, &without_one), 0);
    EXPECT_EQ(Tick({}, &without_one), 1);
    EXPECT_TRUE(Shows(cameras[2], cameras[2]->liveview_stamp));
    // Shown again, the camera that has waited longest goes first.
    EXPECT_EQ(Tick({}), 1);
    EXPECT_TRUE(Shows(cameras[1], cameras[1]->liveview_stamp));
    EXPECT_FALSE(Shows(cameras[3], cameras[3]->liveview_stamp));
}

TEST_F(LiveviewBudget, TheSameFrameAskedForByTwoViewsIsDecodedOnce)
{
    grid_liveview.decode_budget = 2 * frame_pixels;
    // The display tab and a tile both show camera 0: the second view's
    // repaint finds the frame decoded and spends nothing.
    grid_liveview_update();
    const Bytes frame = Jpeg(64, 48, 50);
    grid_liveview_store(cameras[0], frame.data(), frame.size());
    grid_liveview_store(cameras[1], frame.data(), frame.size());
    for (int view = 0; view < 2; ++view)
        for (gridcamera_t* c : {cameras[0], cameras[1]})
            EXPECT_NE(Repaint(c), nullptr);
    EXPECT_EQ(Decodes(), 2);
    EXPECT_EQ(grid_liveview.spent_pixels, 2 * frame_pixels);
}

TEST_F(LiveviewStore, AFrameStoredAfterPrepareWaitsForItsOwnPrepare)
{
    const Bytes first = Jpeg(64, 48, 90);
    const Bytes second = Jpeg(32, 32, 90);
    Store(camera, first);
    TextureGrid* prepared = grid_liveview_prepare(camera);
    ASSERT_NE(prepared, nullptr);
    // Not decoded (the node was off screen) before the next frame came: its
    // bytes are not the prepared frame's and must not go into that slot.
    Store(camera, second);
    const SlotSnapshot before(*prepared);
    EXPECT_FALSE(grid_liveview_decode(camera));
    EXPECT_TRUE(SlotSnapshot(*prepared) == before);
    TextureGrid* shown = Repaint(camera);
    ASSERT_NE(shown, nullptr);
    ExpectPicture(*shown, second);
}

TEST_F(LiveviewStore, WithoutACodecFramesAreStoredButNeverDecoded)
{
    grid_liveview_release();
    {
        // The frame list's allocation succeeds, the codec's fails.
        lumivane_test::FailingAllocator fail(1, false);
        EXPECT_FALSE(grid_liveview_initialise());
    }
    ASSERT_EQ(grid_liveview.codec, nullptr);
    EXPECT_TRUE(log.Contains("FATAL ERROR failed to allocate"));

    const Bytes frame = Jpeg(16, 16);
    Store(camera, frame);
    EXPECT_EQ(camera->liveview_jpeg.num_bytes, frame.size());
    EXPECT_NE(Frame(camera), nullptr);
    EXPECT_EQ(grid_liveview_prepare(camera), nullptr);
    EXPECT_FALSE(grid_liveview_decode(camera));
    EXPECT_EQ(grid_liveview_histogram(camera), nullptr);
}

TEST_F(LiveviewStore, AFrameThatCannotBeCopiedIsDroppedNotResent)
{
    FakeLink link;
    link.Connect("198.51.100.20");
    link.node->is_liveview_consumer = true;
    grid_update(); // counts the node as remote
    const Bytes small = Jpeg(16, 16);
    const Bytes large = Jpeg(200, 150);
    Store(camera, small);
    const version_t small_stamp = camera->liveview_stamp;
    TextureGrid* shown = Repaint(camera);
    ASSERT_NE(shown, nullptr);
    const size_t sent = link.sent.size();

    grid_liveview_update();
    {
        lumivane_test::FailingAllocator fail(0, false);
        grid_liveview_store(camera, large.data(), large.size());
    }
    EXPECT_TRUE(version_equal(camera->liveview_stamp, small_stamp));
    EXPECT_EQ(Bytes_(camera->liveview_jpeg), Bytes_(small));
    EXPECT_EQ(link.sent.size(), sent) << "the old frame is not sent again as a new one";
    EXPECT_EQ(Repaint(camera), shown);

    // The update's frame was lost, so another one in the same update is taken.
    grid_liveview_store(camera, large.data(), large.size());
    EXPECT_EQ(camera->liveview_stamp.version, grid_liveview.version);
    EXPECT_EQ(link.sent.size(), sent + 1);
}

// A frame is copied into its camera's record and sent on to every
// live-view consumer: one larger than any camera's (a linked computer may
// send 256 MiB in one message) is not kept, its camera keeps the frame it
// had, nothing is sent on, and its refusals are logged once a status period.
TEST_F(LiveviewStore, AFrameLargerThanAnyCamerasIsNotKeptNorSentOn)
{
    ptpsim::TestClock clock;
    FakeLink link;
    link.Connect("198.51.100.20");
    link.node->is_liveview_consumer = true;
    grid_update();
    const Bytes small = Jpeg(16, 16);
    Store(camera, small);
    const version_t stamp = camera->liveview_stamp;
    const size_t sent = link.sent.size();
    Bytes over(GRID_LIVEVIEW_MAX_FRAME_BYTES + 1, 0x5A); // a byte past the largest
    over[0] = 0xFF;
    over[1] = 0xD8;
    for (int i = 0; i < 5; ++i)
    {
        grid_liveview_update();
        grid_liveview_store(camera, over.data(), over.size());
    }
    EXPECT_TRUE(version_equal(camera->liveview_stamp, stamp));
    EXPECT_EQ(Bytes_(camera->liveview_jpeg), Bytes_(small));
    EXPECT_EQ(link.sent.size(), sent);
    const std::string line = "Live-view frame of 33554433 bytes not kept for camera Canon|EOS R5|101: more than 33554432";
    EXPECT_EQ(log.Count(line), 1u) << "one line a status period";
    clock.advance_us(grid_status_period());
    grid_liveview_update();
    grid_liveview_store(camera, over.data(), over.size());
    EXPECT_EQ(log.Count(line + " (6 so far) (4 more since the last line)"), 1u);

    // The largest a camera may send is kept.
    grid_liveview_update();
    grid_liveview_store(camera, over.data(), GRID_LIVEVIEW_MAX_FRAME_BYTES);
    EXPECT_EQ(camera->liveview_jpeg.num_bytes, GRID_LIVEVIEW_MAX_FRAME_BYTES);
    EXPECT_EQ(link.sent.size(), sent + 1);
}

// Another computer's frame over the cap, in a message within the message
// cap, is refused by the size its field declares: its camera keeps its
// frame and its buffer (nothing copied into it, nothing allocated), the
// API's subscribers are not handed it (their text of it costs far more than
// its bytes), and its sender has one line a status period. A frame within
// the cap is kept and handed on as ever (the store's own test holds the cap).
TEST_F(LiveviewStore, AnotherComputersFrameOverTheCapIsRefusedByItsDeclaredSizeUnread)
{
    grid.options.status_period_ms = 3600000;
    FakeLink peer;
    ASSERT_NE(peer.Connect("198.51.100.40"), nullptr);
    gridnode_link_camera(peer.node, camera);
    gridnode_t* api = grid_find_node(S(GRIDNODE_API_KEY));
    ASSERT_NE(api, nullptr);
    gridnode_connect(api, ApiLink::Send, nullptr, nullptr, S("api"));
    gridnode_set_private(api);
    gridnode_set_relay(api);
    grid_update();
    ApiLink::Sent().clear();
    const auto frame = [&](u64 bytes) {
        std::vector<u8> jpeg(bytes, 0x5A);
        jpeg[0] = 0xFF;
        jpeg[1] = 0xD8;
        return Golden::Message(MSGFIELD_LIVEVIEW_UPDATED_MSG, MSG_TYPE_EVENT, 0,
                               {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, Key(camera)),
                                Raw(MSGFIELD_CAMERA_LIVEVIEW_IMAGE, jpeg)});
    };
    const auto to_api = [] {
        size_t n = 0;
        for (const std::vector<u8>& bytes : ApiLink::Sent())
            n += reinterpret_cast<const msg_t*>(bytes.data())->field == MSGFIELD_LIVEVIEW_UPDATED_MSG;
        return n;
    };
    struct case_t
    {
        const char* name;
        u64 bytes;
        bool kept;
    };
    const case_t cases[] = {
        {"a frame of 300 KB", 300 * 1024, true},
        {"a frame a byte over the cap", GRID_LIVEVIEW_MAX_FRAME_BYTES + 1, false},
        {"a frame as far over the cap as the message cap lets it", GRID_LIVEVIEW_MAX_MESSAGE_BYTES - 1024, false},
        {"a frame of 300 KB again", 300 * 1024, true},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<u8> message = frame(c.bytes);
        ASSERT_LE(message.size(), GRID_LIVEVIEW_MAX_MESSAGE_BYTES);
        log.Clear();
        peer.node->refusals = {};
        const u64 oversized = grid_liveview.num_oversized;
        const size_t handed = to_api();
        const std::string kept_before = Bytes_(camera->liveview_jpeg);
        const u8* buffer_before = camera->liveview_jpeg.data;
        const u64 capacity_before = camera->liveview_jpeg.capacity;
        const int FRAMES = 3;
        for (int i = 0; i < FRAMES; ++i)
        {
            grid_update(); // one frame an update is kept
            gridmsg_handle(peer.node, View(message));
        }
        if (c.kept)
        {
            EXPECT_EQ(camera->liveview_jpeg.num_bytes, c.bytes);
            EXPECT_EQ(to_api(), handed + FRAMES);
            EXPECT_EQ(grid_liveview.num_oversized, oversized);
            continue;
        }
        EXPECT_EQ(Bytes_(camera->liveview_jpeg), kept_before) << "the camera keeps its frame";
        EXPECT_EQ(camera->liveview_jpeg.data, buffer_before) << "nothing allocated for it";
        EXPECT_EQ(camera->liveview_jpeg.capacity, capacity_before);
        EXPECT_EQ(to_api(), handed) << "not handed to the API's subscribers";
        EXPECT_EQ(grid_liveview.num_oversized, oversized + FRAMES);
        EXPECT_EQ(log.Count("Live-view frame of " + std::to_string(c.bytes) + " bytes from 198.51.100.40 refused unread"),
                  1u)
            << "one line a sender and status period";
    }
}

// Forwarding, each case on a grid of its own with two fake remote nodes
// whose send callback records every message.
struct forward_case_t
{
    const char* name;
    const char* reason;
    bool first_consumer;
    bool second_consumer;
    bool from_remote; // stored while a message from another node is handled
    int frames;       // stored in one update
    size_t to_first;
    size_t to_second;
};

std::ostream& operator<<(std::ostream& out, const forward_case_t& c)
{
    return out << c.name;
}

struct LiveviewForward : LiveviewStore, ::testing::WithParamInterface<forward_case_t>
{
};

std::vector<const msg_t*> LiveviewMessages(const FakeLink& link)
{
    std::vector<const msg_t*> found;
    for (size_t i = 0; i < link.sent.size(); ++i)
        if (link.Message(i)->field == MSGFIELD_LIVEVIEW_UPDATED_MSG)
            found.push_back(link.Message(i));
    return found;
}

TEST_P(LiveviewForward, OnlyConsumerNodesGetLocalFrames)
{
    const forward_case_t& c = GetParam();
    SCOPED_TRACE(c.reason);
    FakeLink first;
    FakeLink second;
    ASSERT_NE(first.Connect("198.51.100.31"), nullptr);
    ASSERT_NE(second.Connect("198.51.100.32"), nullptr);
    first.node->is_liveview_consumer = c.first_consumer;
    second.node->is_liveview_consumer = c.second_consumer;
    grid.local_node->is_liveview_consumer = true; // never sent to itself
    grid_update();

    const Bytes frame = Jpeg(24, 16, 90);
    const Bytes later = Jpeg(24, 16, 30);
    grid.from_remote = c.from_remote;
    for (int i = 0; i < c.frames; ++i)
    {
        const Bytes& bytes = i == 0 ? frame : later;
        grid_liveview_store(camera, bytes.data(), bytes.size());
    }
    grid.from_remote = false;

    // Stored and drawable here whatever happened to forwarding.
    EXPECT_EQ(Bytes_(camera->liveview_jpeg), Bytes_(frame));
    EXPECT_NE(Repaint(camera), nullptr);

    const std::vector<const msg_t*> to_first = LiveviewMessages(first);
    const std::vector<const msg_t*> to_second = LiveviewMessages(second);
    ASSERT_EQ(to_first.size(), c.to_first);
    ASSERT_EQ(to_second.size(), c.to_second);
    for (const msg_t* msg : {to_first.empty() ? nullptr : to_first[0], to_second.empty() ? nullptr : to_second[0]})
    {
        if (!msg)
            continue;
        EXPECT_EQ(msg->type, MSG_TYPE_EVENT);
        string_t key = empty_str;
        ASSERT_TRUE(gridmsg_get(msg, MSGFIELD_CAMERA_KEY, key));
        EXPECT_EQ(Text(key), Key(camera));
        memory_t image = {nullptr, 0};
        ASSERT_TRUE(gridmsg_get(msg, MSGFIELD_CAMERA_LIVEVIEW_IMAGE, image));
        EXPECT_EQ(std::string(static_cast<const char*>(image.data), image.num_bytes), Bytes_(frame));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveviewForward,
    ::testing::Values(
        forward_case_t{"OneConsumer", "a node that did not ask for live view gets nothing", true, false, false, 1, 1, 0},
        forward_case_t{"BothConsumers", "every consumer gets the frame, in table order", true, true, false, 1, 1, 1},
        forward_case_t{"NoConsumer", "no message is built for nobody", false, false, false, 1, 0, 0},
        forward_case_t{"RemoteFrame", "a frame from another node is shown here and forwarded nowhere", true, true,
                       true, 1, 0, 0},
        forward_case_t{"TwoFramesInOneUpdate", "the second frame is dropped, so it is not forwarded either", true,
                       true, false, 2, 1, 1}),
    [](const ::testing::TestParamInfo<forward_case_t>& info) { return std::string(info.param.name); });
} // namespace
