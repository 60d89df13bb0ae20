// Barcode scanning with real zbar on codes made here: the grey conversion
// table (packed and padded rows), the camera filter table (whole names, the
// empty and the broken expression), EAN-13 and QR codes in every pixel
// layout, the text cleaned for options and names, and saved photos decoded
// by a real "LOAD" thread: thumbnails before the full picture, two requests
// for one photo, and the numbers reset to 1 after pixel scans and to 2 after
// photo scans.
#include "app/app_barcode.h"

#include "app/app_application.h"
#include "app/app_barcode_queue.h"
#include "app/app_test_support.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_msgthread.h"
#include "orvo/core/core_stringid.h"
#include "orvo/core/core_thread.h"
#include "orvo/core/core_time.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_records.h"
#include "orvo/grid/grid_state.h"
#include "support/support_barcode.h"
#include "support/support_log_capture.h"
#include "support/support_sanitizer.h"
#include "support/support_text.h"
#include "support/support_validation_cases.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LUMIVANE_TEST_SANITIZER_HEAP 1
#endif
#endif
#if defined(LUMIVANE_TEST_SANITIZER_HEAP)
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

using namespace orvo;
using lumivane_app_test::Sandbox;
using lumivane_test::GreyPicture;
using lumivane_test::LogCapture;
using lumivane_test::Modules;
using lumivane_test::S;
using lumivane_test::Str;

namespace
{
// The bytes the heap holds for the program (allocated and not freed),
// whatever the allocator keeps of freed memory: the sanitizer's own count
// under a sanitizer (its allocator keeps freed blocks in quarantine),
// glibc's bytes in use in its arenas and mappings otherwise.
u64 LiveHeapBytes()
{
#if defined(LUMIVANE_TEST_SANITIZER_HEAP)
    return static_cast<u64>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return static_cast<u64>(info.uordblks) + static_cast<u64>(info.hblkhd);
#endif
}

pixelformat_t FormatOf(int channels)
{
    return channels == 1 ? PIXELFORMAT_L8 : channels == 3 ? PIXELFORMAT_RGB8 : PIXELFORMAT_RGBA8;
}

// A view of bytes laid out by lumivane_test::Layout.
pixelbuffer_t View(std::vector<uint8_t>& bytes, int channels, int width, int height, int row_length)
{
    pixelbuffer_t view = pixelbuffer_view(FormatOf(channels), width, height, row_length, bytes.data());
    view.size = bytes.size();
    return view;
}

struct Barcodes : ::testing::Test
{
    Sandbox sandbox;
    int argc = 1;
    char name[9] = "lumivane";
    char* argv[2] = {name, nullptr};
    Application app{argc, argv};
    LogCapture log;

    void SetUp() override
    {
        stringid_library_initialise();
        ASSERT_TRUE(distributor_initialise());
        ASSERT_TRUE(grid_initialise());
        barcode_initialise();
        app.options.auto_scan_barcode = true;
        app.options.filter_barcode_scanning = true;
    }
    void TearDown() override
    {
        barcode_release();
        barcode_release(); // safe twice
        grid_release();
        distributor_release();
        stringid_library_release();
    }
    std::string Barcode() { return Str(app.options.barcode); }

    // Applies the scans as the tick does until none waits; the bound only
    // keeps a broken build from hanging.
    bool Drain()
    {
        orvo::timer_t waited;
        timer_start(waited);
        for (;;)
        {
            distributor_pump(nullptr);
            barcode_update();
            if (barcode_num_pending() == 0 && !msgclient_pending(barcode_ctx.client.client))
                return true;
            if (timer_elapsed(waited) > time_compute_ticks(30, TIMEUNIT_SECONDS))
                return false;
            thread_sleep(1, TIMEUNIT_MILLISECONDS);
        }
    }
    // A picture scan asked and applied: whether it found a code.
    bool Scan(const pixelbuffer_t& pixels)
    {
        const size_t hits = log.Count("Scanned barcode in ");
        return barcode_scan(pixels) && Drain() && log.Count("Scanned barcode in ") > hits;
    }
};

TEST_F(Barcodes, GreyConversionTable)
{
    memorybuffer_t grey{};
    struct grey_case_t
    {
        const char* name;
        const char* why;
        int channels;
        int width, height, row_length;
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> grey; // empty: refused
    };
    const grey_case_t cases[] = {
        {"white RGB8", "the divisor is 30: white is 85", 3, 1, 1, 1, {255, 255, 255}, {85}},
        {"red 30", "3 x 30 / 30", 3, 1, 1, 1, {30, 0, 0}, {3}},
        {"weights", "(3R + 5G + 2B) / 30 with integer division", 3, 2, 1, 2, {0, 30, 0, 0, 0, 29}, {5, 1}},
        {"RGBA8", "alpha is not read", 4, 2, 1, 2, {255, 255, 255, 0, 30, 0, 0, 77}, {85, 3}},
        {"padded RGB8", "frames and thumbnails have padded rows: each row starts at its row length", 3, 1, 2, 2,
         {255, 255, 255, 1, 1, 1, 30, 0, 0, 9, 9, 9}, {85, 3}},
        {"padded L8", "rows copied at the row length", 1, 2, 2, 3, {10, 20, 99, 30, 40, 99}, {10, 20, 30, 40}},
        {"padded L8 short last row", "the last row need not be padded", 1, 2, 2, 3, {10, 20, 99, 30, 40}, {10, 20, 30, 40}},
        {"row length below width", "a view that lies about its rows", 1, 3, 1, 2, {1, 2, 3}, {}},
        {"size too small", "a row length past the bytes there", 3, 2, 2, 4, std::vector<uint8_t>(17, 1), {}},
        {"zero width", "no picture", 3, 0, 1, 0, {1, 2, 3}, {}},
        {"negative height", "no picture", 1, 1, -1, 1, {1}, {}},
        {"huge sides", "beyond the picture limit", 1, 1 << 20, 1 << 20, 1 << 20, {1}, {}},
    };
    for (const grey_case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        std::vector<uint8_t> bytes = c.bytes;
        pixelbuffer_t view = View(bytes, c.channels, c.width, c.height, c.row_length);
        const u8* out = nullptr;
        const bool converted = barcode_compute_grey(view, grey, out);
        ASSERT_EQ(converted, !c.grey.empty());
        if (converted)
        {
            EXPECT_EQ(std::vector<uint8_t>(out, out + c.grey.size()), c.grey);
        }
    }

    std::vector<uint8_t> packed = {1, 2, 3, 4};
    const u8* out = nullptr;
    ASSERT_TRUE(barcode_compute_grey(View(packed, 1, 2, 2, 2), grey, out));
    EXPECT_EQ(out, packed.data()) << "packed L8 is scanned in place";
    std::vector<uint8_t> wide(16, 0);
    pixelbuffer_t other = pixelbuffer_view(PIXELFORMAT_L16, 2, 2, 2, wide.data());
    other.size = wide.size();
    EXPECT_FALSE(barcode_compute_grey(other, grey, out)) << "only L8, RGB8 and RGBA8";
    EXPECT_FALSE(barcode_scan(other));
    EXPECT_FALSE(barcode_scan(pixelbuffer_t{}));
    memorybuffer_release(grey);
}

TEST_F(Barcodes, CameraFilterTable)
{
    struct filter_case_t
    {
        const char* name;
        const char* why;
        bool autoscan, filter;
        const char* expression;
        std::vector<std::string> scanned; // of Camera1, Camera12, Camera2, "Camera1\n"
        size_t failures;                   // "Failed to compile" lines after the case
    };
    const filter_case_t cases[] = {
        {"whole name", "a search would also skip Camera12", true, true, "Camera1", {"Camera12", "Camera2"}, 0},
        {"alternation", "the whole expression is one group", true, true, "Camera1|Camera2", {"Camera12"}, 0},
        {"pattern", "a class matches whole names only", true, true, "Camera[0-9]", {"Camera12"}, 0},
        {"empty", "an empty expression does not compile: no camera", true, true, "", {}, 1},
        {"broken", "an unclosed bracket: no camera", true, true, "Camera[", {}, 2},
        {"broken again", "an unchanged failure is not compiled or logged again", true, true, "Camera[", {}, 2},
        {"unbalanced", "an unclosed group is no expression", true, true, "a)|(b", {}, 3},
        {"a lone ')'", "is a character, as ERE has it", true, true, "Camera1)?", {"Camera12", "Camera2"}, 3},
        // The filter is compiled by the same bounded engine as the filename
        // validation: glibc's slow texts are refused, or taken and matched
        // at a bounded cost.
        {"glibc's \\b", "outside ERE: no camera", true, true, "(\\bCamera1)+", {}, 4},
        {"too large", "no camera", true, true, ".{0,511}", {}, 5},
        {"runs of optional pieces", "taken", true, true, "(C*a*m*e*r*a*[12]*)+", {}, 5},
        {"a count of optional runs", "taken", true, true, "([Ca-z]*[0-9]*){1,40}", {}, 5},
        {"filter off", "every camera", true, false, "Camera[", {"Camera1", "Camera12", "Camera2"}, 5},
        {"scanning off", "no camera", false, true, "Camera1", {}, 5},
    };
    const std::vector<std::string> names = {"Camera1", "Camera12", "Camera2"};
    // With the filter on from the start and the option empty: nothing
    // compiled yet, nothing scanned, nothing logged.
    EXPECT_FALSE(barcode_should_scan(S("Camera1")));
    EXPECT_FALSE(log.Contains("Failed to compile"));
    for (const filter_case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        app.options.auto_scan_barcode = c.autoscan;
        app.options.filter_barcode_scanning = c.filter;
        stringbuffer_set(app.options.barcode_camera_filter, c.expression);
        std::vector<std::string> scanned;
        for (const std::string& camera : names)
            if (barcode_should_scan(S(camera)))
                scanned.push_back(camera);
        EXPECT_EQ(scanned, c.scanned);
        EXPECT_EQ(log.Count("Failed to compile barcode filter expression"), c.failures);
    }
    EXPECT_TRUE(log.Contains("Failed to compile barcode filter expression (a '[' without its ']'): Camera["));
    EXPECT_TRUE(log.Contains("Failed to compile barcode filter expression (an empty expression): "));
    // One the engine does not take says why.
    EXPECT_TRUE(log.Contains("Failed to compile barcode filter expression (a repetition count over 255, longer "
                             "than a name): .{0,511}"));
}

// The camera filter is compiled by the engine of the filename validation and
// takes what it takes: the validation table's texts, each refused with its
// reason or taken, and then judging the table's names as camera names
// (names limited in length then naming an extension, counted groups,
// expressions built to be costly, names past 255 bytes).
TEST_F(Barcodes, TheCameraFilterJudgesNamesAsTheValidationDoes)
{
    for (const lumivane_test::SlowValidation& c : lumivane_test::SlowValidations())
    {
        SCOPED_TRACE(std::string(c.why) + ": " + c.expression);
        log.Clear();
        stringbuffer_set(app.options.barcode_camera_filter, c.expression.c_str());
        if (c.refusal)
        {
            EXPECT_FALSE(barcode_should_scan(S("Camera1"))) << "a filter that does not compile scans no camera";
            EXPECT_TRUE(log.Contains("Failed to compile barcode filter expression (" + std::string(c.refusal) +
                                     "): " + c.expression));
            continue;
        }
        for (const auto& name : c.names)
        {
            SCOPED_TRACE(name.first.substr(0, 40) + " (" + std::to_string(name.first.size()) + " bytes)");
            // The filter names the cameras that are not scanned.
            EXPECT_EQ(barcode_should_scan(S(name.first)), !name.second);
        }
        EXPECT_FALSE(log.Contains("Failed to compile barcode filter expression"));
    }
}

// Every decoded live-view frame of every camera asks whether its camera is
// scanned: the filter is matched against a camera's name once, when the
// filter or the name changes, never for each frame (a name may hold 4,096
// bytes, which costs the matcher its most).
TEST_F(Barcodes, EachCameraNameIsMatchedOnceForItsFilter)
{
    const std::string longest = "Camera" + std::string(4090, 'x');
    std::vector<std::string> cameras = {"Camera1", "Camera2", longest};
    stringbuffer_set(app.options.barcode_camera_filter, "Camera1");
    // The frames of a few seconds, as the display hands them over; a frame
    // without pixels is asked about and then not scanned.
    auto frames = [&](int count) {
        std::vector<std::string> scanned;
        for (int frame = 0; frame < count; ++frame)
        {
            scanned.clear();
            for (const std::string& camera : cameras)
            {
                EXPECT_FALSE(barcode_autoscan(pixelbuffer_t{}, S(camera)));
                if (barcode_should_scan(S(camera)))
                    scanned.push_back(camera);
            }
        }
        return scanned;
    };
    const u64 before = barcode_ctx.filter_matches;
    EXPECT_EQ(frames(60), (std::vector<std::string>{"Camera2", longest}));
    EXPECT_EQ(barcode_ctx.filter_matches - before, 3u) << "one match for each camera";
    // A camera renamed: its new name once.
    cameras[1] = "Camera3";
    EXPECT_EQ(frames(60), (std::vector<std::string>{"Camera3", longest}));
    EXPECT_EQ(barcode_ctx.filter_matches - before, 4u);
    // The filter changed: every name once again.
    stringbuffer_set(app.options.barcode_camera_filter, "Camera.*");
    EXPECT_EQ(frames(60), std::vector<std::string>{});
    EXPECT_EQ(barcode_ctx.filter_matches - before, 7u);
    // Switched off and on with the same text: nothing matched again.
    app.options.filter_barcode_scanning = false;
    EXPECT_EQ(frames(10), cameras);
    app.options.filter_barcode_scanning = true;
    EXPECT_EQ(frames(10), std::vector<std::string>{});
    EXPECT_EQ(barcode_ctx.filter_matches - before, 7u);
    // A filter that does not compile matches nothing and scans nothing.
    stringbuffer_set(app.options.barcode_camera_filter, "(Camera");
    EXPECT_EQ(frames(10), std::vector<std::string>{});
    EXPECT_EQ(barcode_ctx.filter_matches - before, 7u);
    EXPECT_EQ(log.Count("Failed to compile barcode filter expression"), 1u);
}

TEST_F(Barcodes, TextIsKeptAsValidUtf8WithoutControlCharacters)
{
    struct text_case_t
    {
        const char* name;
        std::string in;
        std::string out;
    };
    const text_case_t cases[] = {
        {"digits", "4006381333931", "4006381333931"},
        {"UTF-8 kept", "Caf\xC3\xA9 \xE2\x82\xAC", "Caf\xC3\xA9 \xE2\x82\xAC"},
        {"C0 and DEL dropped", std::string("a\tb\nc\rd\x01" "e\x7f" "f\0g", 13), "abcdefg"},
        {"C1 dropped", "a\xC2\x85" "b\xC2\x9F" "c", "abc"},
        {"invalid bytes dropped", "a\xFF" "b\xC3" "c\xED\xA0\x80" "d", "abcd"},
        {"path characters stay for the namer", "../x/y", "../x/y"},
    };
    for (const text_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        stringbuffer_t out;
        stringbuffer_initialise(out);
        barcode_clean_text(c.in.data(), c.in.size(), out);
        EXPECT_EQ(Str(out), c.out);
        stringbuffer_release(out);
    }
}

// Every code in every layout: packed and padded L8, RGB8, RGBA8.
TEST_F(Barcodes, ZbarFindsGeneratedCodesInEveryLayout)
{
    Modules qr;
    ASSERT_TRUE(lumivane_test::QrModules("Studio A take 7 (left)", qr)) << "qrencode is installed by install-deps";
    struct code_t
    {
        const char* name;
        GreyPicture picture;
        std::string text;
    };
    const code_t codes[] = {
        {"EAN-13", lumivane_test::RenderModules(lumivane_test::Ean13Modules("400638133393"), 3, 10, 120),
         "4006381333931"},
        {"QR", lumivane_test::RenderModules(qr, 4, 4), "Studio A take 7 (left)"},
    };
    for (const code_t& code : codes)
    {
        for (int channels : {1, 3, 4})
        {
            for (int padding : {0, 13})
            {
                SCOPED_TRACE(std::string(code.name) + " channels " + std::to_string(channels) + " padding " +
                             std::to_string(padding));
                const int row_length = code.picture.width + padding;
                std::vector<uint8_t> bytes = lumivane_test::Layout(code.picture, channels, row_length);
                stringbuffer_set(app.options.barcode, "old");
                const version_t before = app.options.change;
                log.Clear();
                ASSERT_TRUE(Scan(View(bytes, channels, code.picture.width, code.picture.height, row_length)));
                EXPECT_EQ(Barcode(), code.text);
                EXPECT_FALSE(version_equal(before, app.options.change)) << "a new text is committed";
                EXPECT_EQ(log.Count("Scanned barcode in "), 1u);
                EXPECT_TRUE(log.Contains("ms: " + code.text));
            }
        }
    }
    // The same text again is not a change of the options.
    std::vector<uint8_t> bytes = lumivane_test::Layout(codes[1].picture, 1, codes[1].picture.width);
    const version_t before = app.options.change;
    ASSERT_TRUE(Scan(View(bytes, 1, codes[1].picture.width, codes[1].picture.height, codes[1].picture.width)));
    EXPECT_TRUE(version_equal(before, app.options.change));

    // A picture without a code.
    GreyPicture blank = lumivane_test::Place(GreyPicture{}, 64, 64, 0, 0);
    EXPECT_FALSE(Scan(View(blank.grey, 1, 64, 64, 64)));
}

TEST_F(Barcodes, ControlCharactersOfAPrintedCodeNeverReachTheOption)
{
    Modules qr;
    ASSERT_TRUE(lumivane_test::QrModules("line1\nline2\ttab\x1b[0m", qr));
    GreyPicture picture = lumivane_test::RenderModules(qr, 4, 4);
    ASSERT_TRUE(Scan(View(picture.grey, 1, picture.width, picture.height, picture.width)));
    EXPECT_EQ(Barcode(), "line1line2tab[0m");
}

TEST_F(Barcodes, PixelScansAndAutoscansResetTheNumbersToOne)
{
    Modules qr;
    ASSERT_TRUE(lumivane_test::QrModules("N1", qr));
    GreyPicture picture = lumivane_test::RenderModules(qr, 4, 4);
    pixelbuffer_t view = View(picture.grey, 1, picture.width, picture.height, picture.width);
    GreyPicture blank = lumivane_test::Place(GreyPicture{}, 64, 64, 0, 0);
    pixelbuffer_t nothing = View(blank.grey, 1, 64, 64, 64);

    struct reset_case_t
    {
        const char* name;
        bool sequence, batch, autoscan_camera;
        pixelbuffer_t* pixels;
        int expected_sequence, expected_batch;
    };
    reset_case_t cases[] = {
        {"both on", true, true, false, &view, 1, 1},
        {"sequence only", true, false, false, &view, 1, 7},
        {"batch only", false, true, false, &view, 7, 1},
        {"miss", true, true, false, &nothing, 7, 7},
        {"autoscan of a frame", true, true, true, &view, 1, 1},
    };
    for (const reset_case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        grid.sequence_num = 7;
        grid.batch_num = 7;
        app.options.reset_sequence_num_on_edit = c.sequence;
        app.options.reset_batch_num_on_edit = c.batch;
        if (c.autoscan_camera)
        {
            app.options.filter_barcode_scanning = false;
            EXPECT_TRUE(barcode_autoscan(*c.pixels, S("Camera1")));
        }
        else
        {
            barcode_scan(*c.pixels);
        }
        ASSERT_TRUE(Drain());
        EXPECT_EQ(grid.sequence_num, c.expected_sequence);
        EXPECT_EQ(grid.batch_num, c.expected_batch);
    }
    app.options.auto_scan_barcode = false;
    grid.sequence_num = 7;
    EXPECT_FALSE(barcode_autoscan(view, S("Camera1"))) << "automatic scanning off";
    EXPECT_EQ(grid.sequence_num, 7);
}

// Frame buffers made on the interface thread (1 MiB and more): a fresh one
// costs it a page fault every 4 KiB, 6 to 30 ms for a 1024 x 680 frame here.
struct FreshFrameCount
{
    heap_allocator_t hooks{Allocate, Release, nullptr, this};
    std::thread::id interface = std::this_thread::get_id();
    std::atomic<int> large{0};
    FreshFrameCount() { heap_set_allocator(&hooks); }
    ~FreshFrameCount() { heap_set_allocator(nullptr); }
    static void* Allocate(u64 size, void* user)
    {
        FreshFrameCount& count = *static_cast<FreshFrameCount*>(user);
        if (size >= (1u << 20) && std::this_thread::get_id() == count.interface)
            ++count.large;
        return std::malloc(static_cast<size_t>(size));
    }
    static void Release(void* pointer, void*) { std::free(pointer); }
};

TEST_F(Barcodes, LiveViewOfARigIsHandedOverWithoutFreshMemoryOnTheInterfaceThread)
{
    // 16 cameras start live view together, 1024 x 680 RGB8 frames with
    // padded rows, each with its camera's code.
    const int cameras = 16;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<std::string> names;
    for (int c = 0; c < cameras; ++c)
    {
        Modules qr;
        names.push_back("Camera" + std::to_string(c));
        ASSERT_TRUE(lumivane_test::QrModules(names.back(), qr));
        const GreyPicture picture = lumivane_test::Place(lumivane_test::RenderModules(qr, 6, 4), 1024, 680, 300, 200);
        frames.push_back(lumivane_test::Layout(picture, 3, 1024 + 32));
    }
    app.options.filter_barcode_scanning = false;
    auto offer = [&](int c) { return barcode_autoscan(View(frames[c], 3, 1024, 680, 1024 + 32), S(names[c])); };
    auto hits = [&] {
        std::vector<std::string> texts;
        for (const std::string& line : log.Lines())
            if (line.find("Scanned barcode in ") != std::string::npos && line.find("ms: ") != std::string::npos)
                texts.push_back(line.substr(line.find("ms: ") + 4));
        std::sort(texts.begin(), texts.end());
        return texts;
    };
    FreshFrameCount fresh;

    // No tick makes a fresh buffer for such a frame: the first tick's frames
    // are left out while the workers make their buffers, and within a few
    // ticks every camera's frame finds one ready.
    bool all_taken = false;
    for (int tick = 0; tick < 50 && !all_taken; ++tick)
    {
        SCOPED_TRACE("tick " + std::to_string(tick));
        ASSERT_TRUE(Drain());
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (barcodequeue_buffers_wanted(barcode_ctx.queue) > 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        barcode_update();
        fresh.large = 0;
        log.Clear();
        int taken = 0;
        for (int c = 0; c < cameras; ++c)
            taken += offer(c) ? 1 : 0;
        EXPECT_EQ(fresh.large.load(), 0) << "frames go into buffers kept or made by the workers";
        EXPECT_TRUE(tick > 0 || taken < cameras) << "a rig starting live view cannot have its buffers yet";
        all_taken = taken == cameras;
    }
    ASSERT_TRUE(all_taken);
    ASSERT_TRUE(Drain());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(hits(), names) << "each camera's frame scanned once";
}

// Saved photos through a real "LOAD" thread that the test pumps.
struct PhotoScans : Barcodes
{
    msgthread_t thread{};
    bool started = false;
    gridphoto_t* photo = nullptr;

    void SetUp() override
    {
        Barcodes::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(msgthread_initialise(thread, "LOAD"));
        ASSERT_TRUE(msgthread_add_server(thread, image_server_create()));
        ASSERT_TRUE(msgthread_start(thread));
        started = true;
        gridcamera_t* camera = grid_find_camera(S("Canon|EOS R5|101"));
        ASSERT_NE(camera, nullptr);
        stringbuffer_set(camera->name, "Camera1");
        photo = grid_find_photo(S("2f1c6a43-6c1f-4b57-9d0e-1b6e1b9e0c01"));
        ASSERT_NE(photo, nullptr);
        gridcamera_link_photo(camera, photo);
        stringbuffer_set(photo->computed_name, "LVP_0001");
        app.options.reset_sequence_num_on_edit = true;
        app.options.reset_batch_num_on_edit = true;
        app.options.filter_barcode_scanning = false;
    }
    void TearDown() override
    {
        barcode_release(); // before the thread that answers it stops
        if (started)
            msgthread_stop(thread, [](void*) { distributor_pump(nullptr); }, nullptr);
        msgthread_release(thread);
        Barcodes::TearDown();
    }

    std::string SavePng(const GreyPicture& picture)
    {
        const std::string path = sandbox.File("photo.png");
        QImage image(picture.width, picture.height, QImage::Format_RGB888);
        for (int y = 0; y < picture.height; ++y)
        {
            uchar* line = image.scanLine(y);
            for (int x = 0; x < picture.width; ++x)
                std::fill(line + 3 * x, line + 3 * x + 3, picture.grey[static_cast<size_t>(y) * picture.width + x]);
        }
        EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
        filename_set(photo->local_file, S(path));
        return path;
    }
};

TEST_F(PhotoScans, ThumbnailsFirstThenTheFullPicture)
{
    // A large code legible in the thumbnails on the left, a small one only
    // in the full picture on the right: a hit in a thumbnail ends the scan.
    Modules big, small;
    ASSERT_TRUE(lumivane_test::QrModules("THUMB", big));
    ASSERT_TRUE(lumivane_test::QrModules("FULL", small));
    GreyPicture left = lumivane_test::RenderModules(big, 32, 4);
    GreyPicture picture = lumivane_test::Place(left, 4096, 1024, 0, 0);
    GreyPicture right = lumivane_test::RenderModules(small, 3, 4);
    for (int y = 0; y < right.height; ++y)
        std::copy(&right.grey[static_cast<size_t>(y) * right.width], &right.grey[static_cast<size_t>(y + 1) * right.width],
                  &picture.grey[static_cast<size_t>(y + 400) * 4096 + 3500]);
    SavePng(picture);
    barcode_scan(photo);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(Barcode(), "THUMB");
    EXPECT_EQ(log.Count("Scanned barcode in "), 1u);

    // Only the small code: every thumbnail misses, the full picture finds it.
    SavePng(lumivane_test::Place(right, 4096, 1024, 3500, 400));
    log.Clear();
    barcode_scan(photo);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(Barcode(), "FULL");
    EXPECT_EQ(log.Count("Scanned barcode in "), 1u);
    EXPECT_EQ(log.Count("Scanned barcode: FULL - "), 1u);
    EXPECT_EQ(Str(photo->barcode), "FULL");
    EXPECT_TRUE(photo->is_scanned);
    EXPECT_EQ(grid.sequence_num, 2) << "the photo itself is number 1";
    EXPECT_EQ(grid.batch_num, 2);
    EXPECT_EQ(photo->sequence_num, 1);
}

TEST_F(PhotoScans, APicturesFileIsScannedWholeAndDecidesAsItsPixelsWould)
{
    // A code legible only in the full picture; the file scan (a display's
    // photo) and the scan of its pixels must leave the same state: the
    // option, the numbers at 1, the photo's own scan result untouched.
    Modules small;
    ASSERT_TRUE(lumivane_test::QrModules("SHOWN", small));
    const GreyPicture picture = lumivane_test::Place(lumivane_test::RenderModules(small, 3, 4), 2048, 512, 1700, 200);
    const std::string path = SavePng(picture);
    std::vector<uint8_t> bytes = lumivane_test::Layout(picture, 3, 2048);
    struct Route
    {
        const char* name;
        std::function<bool()> ask;
    };
    const Route routes[] = {
        {"the pixels", [&] { return barcode_scan(View(bytes, 3, 2048, 512, 2048)); }},
        {"the file", [&] { return barcode_scan_file(S(path)); }},
    };
    for (const Route& route : routes)
    {
        SCOPED_TRACE(route.name);
        stringbuffer_set(app.options.barcode, "");
        grid.sequence_num = 7;
        grid.batch_num = 7;
        log.Clear();
        ASSERT_TRUE(route.ask());
        ASSERT_TRUE(Drain());
        EXPECT_EQ(Barcode(), "SHOWN");
        EXPECT_EQ(log.Count("Scanned barcode in "), 1u);
        EXPECT_EQ(log.Count("Scanned barcode: "), 0u);
        EXPECT_EQ(log.Count("No barcode found: "), 0u);
        EXPECT_EQ(grid.sequence_num, 1);
        EXPECT_EQ(grid.batch_num, 1);
        EXPECT_FALSE(photo->is_scanned);
    }

    // No file name: not asked. A file that is not a picture: asked, nothing
    // scanned or changed.
    EXPECT_FALSE(barcode_scan_file(S("")));
    lumivane_test::WriteFile(path, "not a picture");
    stringbuffer_set(app.options.barcode, "KEPT");
    log.Clear();
    ASSERT_TRUE(barcode_scan_file(S(path)));
    ASSERT_TRUE(Drain());
    EXPECT_EQ(Barcode(), "KEPT");
    EXPECT_EQ(log.Count("Scanned barcode"), 0u);
}

TEST_F(PhotoScans, TwoRequestsForOnePhotoBothRunAndMissesAreSaid)
{
    Modules qr;
    ASSERT_TRUE(lumivane_test::QrModules("TWICE", qr));
    SavePng(lumivane_test::RenderModules(qr, 4, 4));
    barcode_scan(photo);
    barcode_scan(photo);
    EXPECT_EQ(barcode_num_pending(), 2u);
    barcode_scan(static_cast<gridphoto_t*>(nullptr));
    ASSERT_TRUE(Drain());
    EXPECT_EQ(log.Count("Scanned barcode: TWICE - "), 2u);

    // No code; then a file that is not a picture: no scan, no change.
    SavePng(lumivane_test::Place(GreyPicture{}, 64, 64, 0, 0));
    barcode_scan(photo);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(log.Count("No barcode found: "), 1u);
    EXPECT_EQ(Str(photo->barcode), "");
    lumivane_test::WriteFile(sandbox.File("photo.png"), "not a picture");
    barcode_scan(photo);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(log.Count("No barcode found: "), 1u);
}

TEST_F(PhotoScans, AutoscanFollowsTheFilterOfThePhotosCamera)
{
    Modules qr;
    ASSERT_TRUE(lumivane_test::QrModules("AUTO", qr));
    SavePng(lumivane_test::RenderModules(qr, 4, 4));
    app.options.filter_barcode_scanning = true;
    stringbuffer_set(app.options.barcode_camera_filter, "Camera1");
    barcode_autoscan(photo);
    EXPECT_EQ(barcode_num_pending(), 0u) << "the photo's camera is filtered out";
    stringbuffer_set(app.options.barcode_camera_filter, "Camera2");
    barcode_autoscan(photo);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(Barcode(), "AUTO");
    barcode_autoscan(static_cast<gridphoto_t*>(nullptr));
}

// Scans held on their worker by the test, so that what the interface
// thread does meanwhile can be seen: nothing is applied out of turn, a
// camera's frames waiting behind a held scan are replaced by its newest,
// and a photo deleted or a program leaving while its scan runs gets no
// result.
struct HeldScans : PhotoScans
{
    struct hold_t
    {
        std::mutex lock;
        std::condition_variable changed;
        int running = 0;
        bool let_go = false;
    } hold;

    void SetUp() override
    {
        PhotoScans::SetUp();
        if (HasFatalFailure())
            return;
        barcode_release();
        barcode_initialise(2);
        ASSERT_NE(barcode_ctx.queue, nullptr);
        // "Image removed from cache": the picture handed back.
        log_enable(LOGLEVEL_VERBOSE, LOGMODULE_IMAGE, true);
        barcodequeue_set_hook(barcode_ctx.queue, Hook, &hold);
    }
    static void Hook(void* user, barcode_job_t*)
    {
        hold_t& hold = *static_cast<hold_t*>(user);
        std::unique_lock<std::mutex> held(hold.lock);
        ++hold.running;
        hold.changed.notify_all();
        hold.changed.wait(held, [&] { return hold.let_go; });
    }
    // Pumps the interface side until n scans are held on their workers.
    bool WaitRunning(int n)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;)
        {
            distributor_pump(nullptr);
            barcode_update();
            std::unique_lock<std::mutex> held(hold.lock);
            if (hold.running >= n)
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            hold.changed.wait_for(held, std::chrono::milliseconds(1));
        }
    }
    void LetGo()
    {
        std::lock_guard<std::mutex> held(hold.lock);
        hold.let_go = true;
        hold.changed.notify_all();
    }
    void TearDown() override
    {
        LetGo();
        log_enable(LOGLEVEL_VERBOSE, LOGMODULE_IMAGE, false);
        PhotoScans::TearDown();
    }
    std::vector<std::string> Hits()
    {
        std::vector<std::string> texts;
        for (const std::string& line : log.Lines())
        {
            const size_t at = line.find("ms: ");
            if (line.find("Scanned barcode in ") != std::string::npos && at != std::string::npos)
                texts.push_back(line.substr(at + 4));
        }
        return texts;
    }
};

TEST_F(HeldScans, ResultsAreAppliedInTheOrderAskedEachOnceWithoutHoldingTheInterface)
{
    Modules first, second, third;
    ASSERT_TRUE(lumivane_test::QrModules("FIRST", first));
    ASSERT_TRUE(lumivane_test::QrModules("SECOND", second));
    ASSERT_TRUE(lumivane_test::QrModules("THIRD", third));
    SavePng(lumivane_test::RenderModules(first, 4, 4));
    GreyPicture two = lumivane_test::RenderModules(second, 4, 4);
    GreyPicture three = lumivane_test::RenderModules(third, 4, 4);

    // The photo first, then two displayed pictures: the asking returns at
    // once, while both workers are held.
    barcode_scan(photo);
    ASSERT_TRUE(barcode_scan(View(two.grey, 1, two.width, two.height, two.width)));
    ASSERT_TRUE(WaitRunning(2));
    ASSERT_TRUE(barcode_scan(View(three.grey, 1, three.width, three.height, three.width)));
    EXPECT_EQ(barcode_num_pending(), 3u);
    for (int tick = 0; tick < 5; ++tick)
        barcode_update();
    EXPECT_TRUE(Hits().empty()) << "nothing is applied while the first scan asked runs";
    EXPECT_EQ(Barcode(), "");

    LetGo();
    ASSERT_TRUE(Drain());
    for (int tick = 0; tick < 5; ++tick)
        barcode_update();
    EXPECT_EQ(Hits(), (std::vector<std::string>{"FIRST", "SECOND", "THIRD"}));
    EXPECT_EQ(Barcode(), "THIRD") << "the last asked is the last applied";
    EXPECT_EQ(log.Count("Scanned barcode: FIRST - "), 1u) << "the photo is scanned once";
    EXPECT_TRUE(photo->is_scanned);
    EXPECT_EQ(grid.sequence_num, 1) << "the pictures after the photo reset the number to 1";
}

TEST_F(HeldScans, OnlyTheNewestFrameOfACameraWaitingForTheScannerIsScanned)
{
    const char* texts[] = {"BUSY1", "BUSY2", "A1", "A2", "A3", "B1"};
    std::vector<GreyPicture> pictures;
    for (const char* text : texts)
    {
        Modules qr;
        ASSERT_TRUE(lumivane_test::QrModules(text, qr));
        pictures.push_back(lumivane_test::RenderModules(qr, 4, 4));
    }
    auto view = [&](size_t i) { return View(pictures[i].grey, 1, pictures[i].width, pictures[i].height, pictures[i].width); };
    app.options.filter_barcode_scanning = false;
    // Both workers busy with displayed pictures; frames pile up meanwhile.
    ASSERT_TRUE(barcode_scan(view(0)));
    ASSERT_TRUE(barcode_scan(view(1)));
    ASSERT_TRUE(WaitRunning(2));
    for (size_t i : {2, 3})
        ASSERT_TRUE(barcode_autoscan(view(i), S("CameraA")));
    ASSERT_TRUE(barcode_autoscan(view(5), S("CameraB")));
    ASSERT_TRUE(barcode_autoscan(view(4), S("CameraA")));
    EXPECT_EQ(barcode_num_pending(), 4u) << "one waiting frame per camera";
    LetGo();
    ASSERT_TRUE(Drain());
    EXPECT_EQ(Hits(), (std::vector<std::string>{"BUSY1", "BUSY2", "A3", "B1"}))
        << "the frames A1 and A2 were superseded before their scan began";
}

TEST_F(HeldScans, APhotoDeletedWhileItsScanRunsIsNotScannedAndItsPictureGoesBack)
{
    Modules qr;
    ASSERT_TRUE(lumivane_test::QrModules("GONE", qr));
    SavePng(lumivane_test::RenderModules(qr, 4, 4));
    const i32 sequence = grid.sequence_num;
    struct removal_case_t
    {
        const char* name;
        bool running; // deleted while its scan runs, or while it waits
    };
    for (const removal_case_t& c : {removal_case_t{"running", true}, removal_case_t{"waiting", false}})
    {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> held(hold.lock);
            hold.let_go = false;
            hold.running = 0;
        }
        photo->location = GRIDPHOTO_LOCATION_LOCAL_DISK;
        log.Clear();
        GreyPicture busy = lumivane_test::Place(GreyPicture{}, 64, 64, 0, 0);
        if (!c.running)
        {
            // Both workers held on other pictures: the photo waits its turn.
            ASSERT_TRUE(barcode_scan(View(busy.grey, 1, 64, 64, 64)));
            ASSERT_TRUE(barcode_scan(View(busy.grey, 1, 64, 64, 64)));
            ASSERT_TRUE(WaitRunning(2));
        }
        barcode_scan(photo);
        if (c.running)
            ASSERT_TRUE(WaitRunning(1));
        else
        {
            // Its picture has arrived and waits for a worker.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (msgclient_pending(barcode_ctx.client.client) && std::chrono::steady_clock::now() < end)
                distributor_pump(nullptr);
        }
        photo->location = GRIDPHOTO_LOCATION_DELETED;
        barcode_update();
        LetGo();
        ASSERT_TRUE(Drain());
        EXPECT_EQ(log.Count("Scanned barcode"), 0u) << "no result for a deleted photo";
        EXPECT_FALSE(photo->is_scanned);
        EXPECT_EQ(Barcode(), "");
        EXPECT_EQ(grid.sequence_num, sequence);
        EXPECT_EQ(log.Count("Image removed from cache"), 1u) << "the picture is handed back";
    }
}

TEST_F(HeldScans, AnExitWhileAScanRunsWaitsForItAndAppliesNothing)
{
    Modules qr;
    ASSERT_TRUE(lumivane_test::QrModules("EXIT", qr));
    SavePng(lumivane_test::RenderModules(qr, 4, 4));
    GreyPicture picture = lumivane_test::RenderModules(qr, 4, 4);
    barcode_scan(photo);
    ASSERT_TRUE(WaitRunning(1));
    ASSERT_TRUE(barcode_scan(View(picture.grey, 1, picture.width, picture.height, picture.width)));
    ASSERT_TRUE(WaitRunning(2));
    ASSERT_TRUE(barcode_scan(View(picture.grey, 1, picture.width, picture.height, picture.width)));
    // The exit waits for the running scans, which the test lets go from
    // another thread once the exit has begun (or before: either way the
    // results must not be applied).
    std::thread letting_go([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        LetGo();
    });
    barcode_release();
    letting_go.join();
    EXPECT_EQ(log.Count("Waiting for 2 barcode scan(s) under way to end"), 1u) << "the exit says once what it waits for";
    EXPECT_EQ(barcode_num_pending(), 0u);
    EXPECT_EQ(log.Count("Scanned barcode"), 0u);
    EXPECT_FALSE(photo->is_scanned);
    EXPECT_EQ(Barcode(), "");
    // The picture went back while the "LOAD" thread still runs.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (log.Count("Image removed from cache") == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(log.Count("Image removed from cache"), 1u);
}

// A scan that outlasts the exit's limit is left to its thread, which keeps
// its own reference on the photo's picture: the image service has let go of
// it (and may have ended) by the time the scan reads it, and the thread frees
// it once done (AddressSanitizer sees a read after a free, LeakSanitizer a
// picture left behind). Nothing it found is applied.
TEST_F(HeldScans, AScanPastTheExitsLimitIsLeftToItsThreadWithItsOwnPicture)
{
    Modules qr;
    ASSERT_TRUE(lumivane_test::QrModules("LATE", qr));
    SavePng(lumivane_test::RenderModules(qr, 4, 4));
    barcode_scan(photo);
    ASSERT_TRUE(WaitRunning(1));
    barcodequeue_set_stop_limit(barcode_ctx.queue, 50);
    barcode_release();
    EXPECT_TRUE(log.Contains("Forcing thread termination: SCAN"));
    EXPECT_EQ(worker_num_abandoned(), 1u);
    // The cache lets go of the picture (on the "LOAD" thread) while the scan
    // still holds it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (log.Count("Image removed from cache") == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(log.Count("Image removed from cache"), 1u);

    LetGo();
    while (worker_num_abandoned() > 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(worker_num_abandoned(), 0u) << "the scan ended and freed its job";
    barcode_update();
    EXPECT_EQ(log.Count("Scanned barcode"), 0u);
    EXPECT_FALSE(photo->is_scanned);
    EXPECT_EQ(Barcode(), "");
}

// A photo's picture goes with its scan, on the worker: once the image
// service has let go of it, the scan's reference is the last, and freeing
// tens of megabytes on the interface thread would cost it a tick. The
// result is still applied on the tick, after the picture has gone.
TEST_F(HeldScans, APhotosPictureIsFreedByItsScanNotByTheTick)
{
    Modules qr;
    ASSERT_TRUE(lumivane_test::QrModules("FREED", qr));
    const int width = 2000;
    const int height = 1500;
    SavePng(lumivane_test::Place(lumivane_test::RenderModules(qr, 8, 4), width, height, 100, 100));
    barcode_scan(photo);
    ASSERT_TRUE(WaitRunning(1));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (log.Count("Image removed from cache") == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(log.Count("Image removed from cache"), 1u) << "the scan holds the picture's last reference";
    const u64 holding = LiveHeapBytes();
    const u64 picture = static_cast<u64>(width) * height * 3;

    // No tick from here until the picture has been freed.
    LetGo();
    while (LiveHeapBytes() + picture / 2 > holding && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const u64 scanned = LiveHeapBytes();
    EXPECT_LE(scanned + picture / 2, holding) << "holding " << holding << " bytes, after the scan " << scanned;
    EXPECT_FALSE(photo->is_scanned);

    ASSERT_TRUE(Drain());
    EXPECT_EQ(Barcode(), "FREED");
    EXPECT_TRUE(photo->is_scanned) << "applied without the picture";
}

// A rig's shot of 6000 x 4000 photos with scanning on. While the scans run,
// the heap holds their pictures; once their results are applied and the
// quiet spell has passed, the scanner keeps nothing (its pool drained) and
// the heap holds what it held before the shot, within a few of a grey
// picture's megabytes. Measured as the heap's bytes in use, so that the
// allocator's keeping of freed pages does not count.
TEST_F(HeldScans, ARigsMemoryReturnsToItsIdleFigureAfterAShotOfLargePhotos)
{
    // A quarter of the pixels under ThreadSanitizer, where the grey copies
    // and the pictures' statistics take most of a minute at full size.
    const int width = lumivane_test::UNDER_TSAN ? 3000 : 6000;
    const int height = lumivane_test::UNDER_TSAN ? 2000 : 4000;
    const u64 MiB = 1048576;
    gridcamera_t* camera = grid_find_camera(S("Canon|EOS R5|101"));
    ASSERT_NE(camera, nullptr);
    // A scene without a code: flat areas, a few edges; each camera's photo
    // a file of its own, decoded on its own.
    const std::string first = sandbox.File("shot_0.jpg");
    {
        QImage picture(width, height, QImage::Format_RGB888);
        picture.fill(QColor(40, 90, 140));
        QPainter painter(&picture);
        painter.fillRect(width / 5, height / 4, width / 3, height / 3, QColor(200, 180, 60));
        painter.end();
        ASSERT_TRUE(picture.save(QString::fromStdString(first), "JPG", 90));
    }
    std::vector<gridphoto_t*> shot;
    for (int i = 0; i < 2; ++i)
    {
        const std::string path = sandbox.File("shot_" + std::to_string(i) + ".jpg");
        if (i > 0)
            std::filesystem::copy_file(first, path);
        gridphoto_t* photo = grid_find_photo(S("2f1c6a43-6c1f-4b57-9d0e-00000000010" + std::to_string(i)));
        ASSERT_NE(photo, nullptr);
        gridcamera_link_photo(camera, photo);
        stringbuffer_set(photo->computed_name, ("SHOT_" + std::to_string(i)).c_str());
        filename_set(photo->local_file, S(path));
        shot.push_back(photo);
    }
    const u64 idle = LiveHeapBytes();

    for (gridphoto_t* photo : shot)
        barcode_autoscan(photo);
    ASSERT_TRUE(WaitRunning(2));
    const u64 scanning = LiveHeapBytes();
    EXPECT_GT(scanning, idle + 2 * static_cast<u64>(width) * height * 3) << "the scans hold their decoded pictures";
    LetGo();
    ASSERT_TRUE(Drain());
    EXPECT_EQ(log.Count("No barcode found: "), 2u);
    EXPECT_EQ(log.Count("Image removed from cache"), 2u);
    EXPECT_GT(barcodequeue_pool_bytes(barcode_ctx.queue), 0u) << "blocks kept for the next scans";

    // The quiet spell: a worker frees the pool's blocks, after the tick has
    // asked it to.
    for (u32 tick = 0; tick < BARCODE_QUIET_TICKS; ++tick)
        barcode_update();
    const auto near_idle = [&] { return LiveHeapBytes() < idle + 8 * MiB; };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((barcodequeue_pool_bytes(barcode_ctx.queue) > 0 || !near_idle()) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(barcodequeue_pool_bytes(barcode_ctx.queue), 0u) << "the quiet spell gives the pool back";
    EXPECT_EQ(barcode_num_pending(), 0u);
    const u64 after = LiveHeapBytes();
    EXPECT_TRUE(near_idle()) << "idle " << idle / MiB << " MiB, scanning " << scanning / MiB << " MiB, after "
                             << after / MiB << " MiB";
}
} // namespace
