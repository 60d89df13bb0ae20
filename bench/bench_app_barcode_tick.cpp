// The interface thread's tick while saved photos are scanned: 16 and 64
// cameras each bring a 6000 x 4000 JPEG without a code, decoded by a real
// "LOAD" thread, with automatic scanning on; the thread runs the tick's
// barcode work every 30 ms (the image service's answers, the results
// applied) and times each tick. Beside it, in the same run: the same ticks
// with scanning off (the tick's floor on this machine), and zbar called
// directly on the same pictures, the same number of scans spread over the
// same number of threads as the scanner's workers: each the JPEG read,
// decoded to grey by libjpeg-turbo and scanned, as our road must decode it
// too (the goal: the time from the shot to the last scan applied within
// 1.2x of it); the same with one thread more (our road's "LOAD" thread
// counted); and the scans alone, of the grey picture already decoded.
// Then live view: 16 cameras each bringing a 1024 x 680 frame (RGB8, padded
// rows, a QR code) 20 times a second, offered to the scan as a display
// offers each decoded frame, with the results applied on the same 30 ms
// ticks; beside it the same ticks with scanning off. The share of frames
// scanned is the results over the frames offered (a camera's frame that a
// newer one replaced before its scan began is not scanned).
// LUMIVANE_BENCH_QUICK=1 runs 2 and 4 cameras with 600 x 400 photos, and live
// view for 0.5 s.
#include "app/app_application.h"
#include "app/app_barcode.h"
#include "app/app_barcode_queue.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_msgthread.h"
#include "orvo/core/core_stringid.h"
#include "orvo/core/core_thread.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_records.h"
#include "orvo/grid/grid_state.h"
#include "support/support_barcode.h"

#include <QImage>
#include <zbar.h>

#include <cstdio>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace orvo;
using clock_type = std::chrono::steady_clock;

namespace
{
// The photos' size; the quick mode, which only proves the benchmark runs,
// takes a tenth each way (a 6000 x 4000 photo took most of its sanitizer run).
int g_width = 6000;
int g_height = 4000;
const double TICK_MS = 30.0;

double ms(clock_type::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

struct ticks_t
{
    double longest = 0;
    double p99 = 0;
    double total_ms = 0; // shot to last scan applied
    int count = 0;
};

ticks_t summarise(std::vector<double> ticks, double total)
{
    ticks_t out;
    out.total_ms = total;
    out.count = static_cast<int>(ticks.size());
    if (ticks.empty())
        return out;
    std::sort(ticks.begin(), ticks.end());
    out.longest = ticks.back();
    out.p99 = ticks[std::min(ticks.size() - 1, static_cast<size_t>(0.99 * static_cast<double>(ticks.size())))];
    return out;
}

// A photo without a code: a soft gradient with some structure, as a scene.
std::string WritePhoto()
{
    QImage image(g_width, g_height, QImage::Format_RGB888);
    for (int y = 0; y < g_height; ++y)
    {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < g_width; ++x)
        {
            line[3 * x] = static_cast<uchar>((x / 7 + y / 11) & 0xff);
            line[3 * x + 1] = static_cast<uchar>((x * y / 4096) & 0xff);
            line[3 * x + 2] = static_cast<uchar>(128 + ((x ^ y) & 0x3f));
        }
    }
    const std::string path = "/tmp/bench-barcode-tick.jpg";
    image.save(QString::fromStdString(path), "JPG", 90);
    return path;
}

// The tick's scanning work every 30 ms until every scan is applied (or,
// without scans, for the same number of ticks).
ticks_t RunTicks(const std::vector<gridphoto_t*>& photos, bool scanning, int ticks_without)
{
    std::vector<double> ticks;
    const auto shot = clock_type::now();
    if (scanning)
        for (gridphoto_t* photo : photos)
            barcode_autoscan(photo);
    auto next = shot;
    for (int i = 0;; ++i)
    {
        const auto begin = clock_type::now();
        distributor_pump(nullptr);
        barcode_update();
        ticks.push_back(ms(clock_type::now() - begin));
        if (scanning ? barcode_num_pending() == 0 : i + 1 >= ticks_without)
            break;
        next += std::chrono::microseconds(static_cast<long>(TICK_MS * 1000));
        std::this_thread::sleep_until(next);
    }
    return summarise(ticks, ms(clock_type::now() - shot));
}

void ZbarScan(const u8* grey, int width, int height)
{
    zbar::zbar_image_scanner_t* scanner = zbar::zbar_image_scanner_create();
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::zbar_image_t* image = zbar::zbar_image_create();
    zbar::zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image, static_cast<unsigned>(width), static_cast<unsigned>(height));
    zbar::zbar_image_set_data(image, grey, static_cast<unsigned long>(width) * static_cast<unsigned long>(height), nullptr);
    zbar::zbar_scan_image(scanner, image);
    zbar::zbar_image_destroy(image);
    zbar::zbar_image_scanner_destroy(scanner);
}

// The JPEG file read and decoded by libjpeg-turbo straight to grey (its
// luma: the colour planes are neither transformed nor upsampled), into the
// thread's own buffer.
bool DecodeGrey(const std::string& path, std::vector<u8>& file, std::vector<u8>& grey, int& width, int& height)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::fseek(f, 0, SEEK_END);
    file.resize(static_cast<size_t>(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    const bool read = std::fread(file.data(), 1, file.size(), f) == file.size();
    std::fclose(f);
    if (!read)
        return false;
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&info);
    width = static_cast<int>(info.output_width);
    height = static_cast<int>(info.output_height);
    grey.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    while (info.output_scanline < info.output_height)
    {
        JSAMPROW row = grey.data() + static_cast<size_t>(info.output_scanline) * static_cast<size_t>(width);
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// zbar called directly, n pictures spread over the threads: with a path,
// each the JPEG decoded to grey and scanned (what our road must do too);
// without, only the scan of the grey picture given.
double DirectZbar(const std::string& path, const std::vector<u8>& grey, int n, u32 threads)
{
    std::atomic<int> next{0};
    const auto begin = clock_type::now();
    std::vector<std::thread> pool;
    for (u32 t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            std::vector<u8> file, own;
            while (next.fetch_add(1) < n)
            {
                int width = g_width, height = g_height;
                if (path.empty())
                    ZbarScan(grey.data(), width, height);
                else if (DecodeGrey(path, file, own, width, height))
                    ZbarScan(own.data(), width, height);
            }
        });
    for (std::thread& thread : pool)
        thread.join();
    return ms(clock_type::now() - begin);
}

std::atomic<u64> g_hits{0};
void count_hits(const string_t& text, void*)
{
    static const char marker[] = "Scanned barcode in ";
    if (text.length >= sizeof(marker) - 1 && std::string(text.str, text.length).find(marker) != std::string::npos)
        ++g_hits;
}

struct live_t
{
    ticks_t ticks;
    double first_longest = 0;  // the longest of the first ten ticks, which meet each camera's first frame
    double offer_longest = 0;  // the frames offered, within one tick
    double update_longest = 0; // the results applied, within one tick
    u64 offered = 0;
    u64 scanned = 0;
};

// 16 cameras at 20 frames a second for the seconds given; every tick offers
// the frames that came since the last one, then applies the results.
live_t RunLive(bool scanning, double seconds)
{
    const int cameras = 16;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<pixelbuffer_t> views;
    std::vector<stringbuffer_t> names(cameras);
    for (int c = 0; c < cameras; ++c)
    {
        lumivane_test::Modules qr;
        lumivane_test::QrModules("Camera " + std::to_string(c), qr);
        const lumivane_test::GreyPicture code = lumivane_test::RenderModules(qr, 6, 4);
        const lumivane_test::GreyPicture picture = lumivane_test::Place(code, 1024, 680, 300, 200);
        frames.push_back(lumivane_test::Layout(picture, 3, 1024 + 32));
        pixelbuffer_t view = pixelbuffer_view(PIXELFORMAT_RGB8, 1024, 680, 1024 + 32, frames.back().data());
        view.size = frames.back().size();
        views.push_back(view);
        stringbuffer_initialise(names[c]);
        stringbuffer_set(names[c], ("Camera" + std::to_string(c)).c_str());
    }
    live_t live;
    std::vector<double> ticks;
    const u64 hits_before = g_hits.load();
    const auto start = clock_type::now();
    auto next = start;
    std::vector<long> frame_of(cameras, -1);
    for (;;)
    {
        const auto begin = clock_type::now();
        const double at = ms(begin - start);
        for (int c = 0; c < cameras; ++c)
        {
            // Each camera's frames every 50 ms, the cameras a little apart.
            const long frame = static_cast<long>((at + c * 3.0) / 50.0);
            if (frame == frame_of[c])
                continue;
            frame_of[c] = frame;
            ++live.offered;
            if (scanning)
                barcode_autoscan(views[c], names[c]);
        }
        const auto offered = clock_type::now();
        distributor_pump(nullptr);
        barcode_update();
        const auto end = clock_type::now();
        live.offer_longest = std::max(live.offer_longest, ms(offered - begin));
        live.update_longest = std::max(live.update_longest, ms(end - offered));
        ticks.push_back(ms(end - begin));
        if (ticks.size() <= 10)
            live.first_longest = std::max(live.first_longest, ticks.back());
        if (at > seconds * 1000.0)
            break;
        next += std::chrono::microseconds(static_cast<long>(TICK_MS * 1000));
        std::this_thread::sleep_until(next);
    }
    // What was still under way is applied before counting.
    while (scanning && barcode_num_pending() > 0)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        barcode_update();
    }
    live.scanned = g_hits.load() - hits_before;
    live.ticks = summarise(ticks, ms(clock_type::now() - start));
    for (stringbuffer_t& name : names)
        stringbuffer_release(name);
    return live;
}

} // namespace

int main(int argc, char** argv)
{
    const bool quick = std::getenv("LUMIVANE_BENCH_QUICK") != nullptr;
    if (quick)
    {
        g_width = 600;
        g_height = 400;
    }
    Application app(argc, argv);
    log_open();
    log_set_handler(count_hits, nullptr);
    stringid_library_initialise();
    distributor_initialise();
    grid_initialise();
    msgthread_t thread{};
    msgthread_initialise(thread, "LOAD");
    msgthread_add_server(thread, image_server_create());
    msgthread_start(thread);
    barcode_initialise();
    app.options.auto_scan_barcode = true;
    app.options.filter_barcode_scanning = false;

    const std::string path = WritePhoto();
    gridcamera_t* camera = grid_find_camera(string_make("Canon|EOS R5|101"));
    stringbuffer_set(camera->name, "Camera1");
    const int sizes[] = {quick ? 2 : 16, quick ? 4 : 64};
    std::vector<gridphoto_t*> photos;
    for (int i = 0; i < sizes[1]; ++i)
    {
        char key[64];
        std::snprintf(key, sizeof(key), "2f1c6a43-6c1f-4b57-9d0e-%012d", i);
        gridphoto_t* photo = grid_find_photo(string_make(key));
        gridcamera_link_photo(camera, photo);
        stringbuffer_set(photo->computed_name, "LVP_0001");
        filename_set(photo->local_file, string_make(path.c_str()));
        photos.push_back(photo);
    }

    // The grey picture zbar reads, as our conversion makes it.
    QImage decoded(QString::fromStdString(path));
    decoded = decoded.convertToFormat(QImage::Format_RGB888);
    std::vector<u8> grey(static_cast<size_t>(g_width) * g_height);
    for (int y = 0; y < g_height; ++y)
    {
        const uchar* line = decoded.constScanLine(y);
        for (int x = 0; x < g_width; ++x)
            grey[static_cast<size_t>(y) * g_width + x] =
                static_cast<u8>((3u * line[3 * x] + 5u * line[3 * x + 1] + 2u * line[3 * x + 2]) / 30u);
    }

    const u32 workers = worker_default_threads();
    std::printf("Scanner workers: %u, beside the \"LOAD\" thread that decodes the photos\n", workers);
    std::printf("References, zbar called directly in this run: decode = the same JPEG read, decoded to grey by\n"
                "libjpeg-turbo and scanned, on %u thread(s) (ratio, the goal's) and on %u (ratio+1, counting the\n"
                "\"LOAD\" thread too); scan only = zbar on the decoded grey picture, on %u thread(s).\n",
                workers, workers + 1, workers);
    std::printf("%-8s %-9s %9s %9s %6s %12s %11s %8s %11s %8s %11s %8s\n", "cameras", "scanning", "longest", "p99",
                "ticks", "shot->last", "decode ms", "ratio", "decode+1", "ratio+1", "scan only", "ratio");
    for (int n : sizes)
    {
        std::vector<gridphoto_t*> shot(photos.begin(), photos.begin() + n);
        const ticks_t on = RunTicks(shot, true, 0);
        const ticks_t off = RunTicks(shot, false, on.count);
        const double direct = DirectZbar(path, grey, n, workers);
        const double direct_more = DirectZbar(path, grey, n, workers + 1);
        const double scan_only = DirectZbar(std::string(), grey, n, workers);
        const double ratio = direct > 0 ? on.total_ms / direct : 0;
        std::printf("%-8d %-9s %9.2f %9.2f %6d %12.1f %11.1f %8.2f %11.1f %8.2f %11.1f %8.2f%s%s\n", n, "on",
                    on.longest, on.p99, on.count, on.total_ms, direct, ratio, direct_more,
                    direct_more > 0 ? on.total_ms / direct_more : 0, scan_only,
                    scan_only > 0 ? on.total_ms / scan_only : 0, on.p99 > TICK_MS ? "  (tick goal 30 ms not met)" : "",
                    ratio > 1.2 ? "  (goal 1.2x not met)" : "");
        std::printf("%-8d %-9s %9.2f %9.2f %6d\n", n, "off", off.longest, off.p99, off.count);
    }
    const double seconds = quick ? 0.5 : 5.0;
    const live_t live_on = RunLive(true, seconds);
    const live_t live_off = RunLive(false, seconds);
    std::printf("\nLive view, 16 cameras at 20 frames a second for %.1f s:\n", seconds);
    std::printf("%-9s %10s %10s %12s %8s %10s %10s %8s\n", "scanning", "longest", "p99", "first 10 max", "ticks",
                "offered", "scanned", "share");
    std::printf("%-9s %10.2f %10.2f %12.2f %8d %10llu %10llu %7.1f%%%s\n", "on", live_on.ticks.longest,
                live_on.ticks.p99, live_on.first_longest, live_on.ticks.count,
                static_cast<unsigned long long>(live_on.offered),
                static_cast<unsigned long long>(live_on.scanned),
                live_on.offered ? 100.0 * static_cast<double>(live_on.scanned) / static_cast<double>(live_on.offered) : 0.0,
                live_on.ticks.p99 > TICK_MS ? "  (tick goal 30 ms not met)" : "");
    std::printf("%-9s %10.2f %10.2f %12.2f %8d %10llu\n", "off", live_off.ticks.longest, live_off.ticks.p99,
                live_off.first_longest, live_off.ticks.count, static_cast<unsigned long long>(live_off.offered));
    std::printf("Longest within a tick with scanning on: offering the frames %.2f ms, applying the results %.2f ms\n",
                live_on.offer_longest, live_on.update_longest);
    barcode_release();
    msgthread_stop(thread, [](void*) { distributor_pump(nullptr); }, nullptr);
    msgthread_release(thread);
    grid_release();
    distributor_release();
    stringid_library_release();
    std::remove(path.c_str());
    return 0;
}
