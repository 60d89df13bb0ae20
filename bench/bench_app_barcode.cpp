// Barcode scans of a live-view sized frame (1024 x 680, RGB8 with padded
// rows, as a decoded frame arrives) and of a 6000 x 4000 photo (RGB8), each
// with a QR code from qrencode. Beside ours: zbar called directly on the
// ready grey buffer, the same grey values our conversion makes (the goal:
// ours within 1.2x of it, the difference being the conversion and set-up),
// and zbarimg reading the same picture as a
// PGM file (a whole process: start, read, scan). The figures and ratios are
// printed at the end: as benchmarked, where ours runs first and its first
// scans pay fresh kernel pages, and as the median of repetitions that
// interleave ours and zbar's, alternating which goes first.
// LUMIVANE_BENCH_QUICK=1 runs each once, and interleaves two repetitions.
#include "bench_interleaved.h"

#include "app/app_barcode.h"

#include "support/support_barcode.h"

#include <benchmark/benchmark.h>
#include <zbar.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

using namespace orvo;

namespace
{
struct picture_t
{
    lumivane_test::GreyPicture grey;
    std::vector<uint8_t> rgb; // padded rows
    int row_length = 0;
    std::string pgm;
};

std::map<std::string, picture_t> pictures;
std::map<std::string, double> seconds_per_scan; // "<picture>/<who>"

picture_t& Picture(const std::string& name, int width, int height, int padding)
{
    auto found = pictures.find(name);
    if (found != pictures.end())
        return found->second;
    picture_t& picture = pictures[name];
    lumivane_test::Modules qr;
    if (!lumivane_test::QrModules("Lumivane benchmark " + name, qr))
    {
        std::fprintf(stderr, "qrencode is needed (scripts/install-deps.sh)\n");
        std::exit(1);
    }
    const lumivane_test::GreyPicture code = lumivane_test::RenderModules(qr, width / 200 + 2, 4);
    picture.grey = lumivane_test::Place(code, width, height, width / 3, height / 4);
    picture.row_length = width + padding;
    picture.rgb = lumivane_test::Layout(picture.grey, 3, picture.row_length);
    char path[] = "/tmp/bench-barcode-XXXXXX";
    const int fd = mkstemp(path);
    FILE* file = fdopen(fd, "wb");
    std::fprintf(file, "P5\n%d %d\n255\n", width, height);
    std::fwrite(picture.grey.grey.data(), 1, picture.grey.grey.size(), file);
    std::fclose(file);
    picture.pgm = path;
    return picture;
}

void Record(benchmark::State& state, const std::string& key)
{
    state.counters["ms_per_scan"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-3,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    (void)key;
}

template <typename F>
void Timed(benchmark::State& state, const std::string& key, F scan)
{
    double total = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        const bool hit = scan();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!hit)
            state.SkipWithError("the code was not found");
    }
    if (state.iterations() > 0)
        seconds_per_scan[key] = total / static_cast<double>(state.iterations());
    Record(state, key);
}

// Our scan of the picture's RGB rows, as a scanner worker runs it: the grey
// copy into a block kept from the last scan, then zbar.
std::function<bool()> OursScan(picture_t& picture, int width, int height)
{
    pixelbuffer_t view = pixelbuffer_view(PIXELFORMAT_RGB8, width, height, picture.row_length, picture.rgb.data());
    view.size = picture.rgb.size();
    auto grey = std::shared_ptr<memorybuffer_t>(new memorybuffer_t{}, [](memorybuffer_t* buffer) {
        memorybuffer_release(*buffer);
        delete buffer;
    });
    return [view, grey] {
        stringbuffer_t text;
        stringbuffer_initialise(text);
        float milliseconds = 0;
        const bool hit = barcode_find(view, *grey, text, milliseconds);
        stringbuffer_release(text);
        return hit;
    };
}

// zbar called directly on the grey buffer exactly as our conversion makes it
// (values 0..85), so the difference is the conversion and our set-up alone.
std::function<bool()> ZbarScan(picture_t& picture, int width, int height)
{
    pixelbuffer_t view = pixelbuffer_view(PIXELFORMAT_RGB8, width, height, picture.row_length, picture.rgb.data());
    view.size = picture.rgb.size();
    memorybuffer_t converted{};
    const u8* grey = nullptr;
    if (!barcode_compute_grey(view, converted, grey))
        return [] { return false; };
    auto ready = std::make_shared<std::vector<u8>>(grey, grey + static_cast<size_t>(width) * static_cast<size_t>(height));
    memorybuffer_release(converted);
    return [ready, width, height] {
        zbar::zbar_image_scanner_t* scanner = zbar::zbar_image_scanner_create();
        zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 1);
        zbar::zbar_image_t* image = zbar::zbar_image_create();
        zbar::zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
        zbar::zbar_image_set_size(image, static_cast<unsigned>(width), static_cast<unsigned>(height));
        zbar::zbar_image_set_data(image, ready->data(), ready->size(), nullptr);
        const int found = zbar::zbar_scan_image(scanner, image);
        zbar::zbar_image_destroy(image);
        zbar::zbar_image_scanner_destroy(scanner);
        return found > 0;
    };
}

void Ours(benchmark::State& state, const std::string& name, int width, int height, int padding)
{
    Timed(state, name + "/ours", OursScan(Picture(name, width, height, padding), width, height));
}

void Direct(benchmark::State& state, const std::string& name, int width, int height, int padding)
{
    Timed(state, name + "/zbar", ZbarScan(Picture(name, width, height, padding), width, height));
}

void Zbarimg(benchmark::State& state, const std::string& name, int width, int height, int padding)
{
    picture_t& picture = Picture(name, width, height, padding);
    Timed(state, name + "/zbarimg", [&] {
        std::string program = "zbarimg", quiet = "-q", all = "-Senable", file = picture.pgm;
        char* argv[] = {program.data(), quiet.data(), all.data(), file.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t child = -1;
        const int spawned = posix_spawnp(&child, "zbarimg", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        return spawned == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    });
}

double ScanSeconds(const std::function<bool()>& scan)
{
    const auto start = std::chrono::steady_clock::now();
    scan();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Ours and zbar's scans of the picture in turns; medians in seconds.
bench_reference::interleaved_t Interleave(const std::string& name, int width, int height, int padding,
                                          int repetitions)
{
    picture_t& picture = Picture(name, width, height, padding);
    const std::function<bool()> ours = OursScan(picture, width, height);
    const std::function<bool()> zbar = ZbarScan(picture, width, height);
    return bench_reference::interleave(
        repetitions, [&] { return ScanSeconds(ours); }, [&] { return ScanSeconds(zbar); });
}

struct Size
{
    const char* name;
    int width;
    int height;
    int padding;
};
const Size SIZES[] = {{"frame_1024x680", 1024, 680, 32}, {"photo_6000x4000", 6000, 4000, 0}};

void Register(const std::string& name, int width, int height, int padding)
{
    const bool quick = std::getenv("LUMIVANE_BENCH_QUICK") != nullptr;
    for (auto entry : {std::make_pair("ours", &Ours), std::make_pair("zbar_direct", &Direct),
                       std::make_pair("zbarimg", &Zbarimg)})
    {
        auto* bench = benchmark::RegisterBenchmark((name + "/" + entry.first).c_str(), entry.second, name, width,
                                                   height, padding);
        bench->Unit(benchmark::kMillisecond)->UseRealTime();
        if (quick)
            bench->Iterations(1);
    }
}
} // namespace

int main(int argc, char** argv)
{
    const bool quick = std::getenv("LUMIVANE_BENCH_QUICK") != nullptr;
    for (const Size& size : SIZES)
        Register(size.name, size.width, size.height, size.padding);
    benchmark::Initialize(&argc, argv);
    barcode_initialise();
    benchmark::RunSpecifiedBenchmarks();
    const int repetitions = quick ? 2 : 9;
    std::map<std::string, bench_reference::interleaved_t> interleaved;
    for (const Size& size : SIZES)
        interleaved[size.name] = Interleave(size.name, size.width, size.height, size.padding, repetitions);
    barcode_release();
    std::printf("\nAs benchmarked (ours first; its first scans pay fresh kernel pages):\n");
    std::printf("%-18s %12s %12s %12s %10s %10s\n", "picture", "ours ms", "zbar ms", "zbarimg ms", "ours/zbar",
                "ours/zbarimg");
    for (const Size& size : SIZES)
    {
        const std::string name = size.name;
        const double ours = seconds_per_scan[name + "/ours"] * 1e3;
        const double zbar = seconds_per_scan[name + "/zbar"] * 1e3;
        const double zbarimg = seconds_per_scan[name + "/zbarimg"] * 1e3;
        std::printf("%-18s %12.2f %12.2f %12.2f %10.2f %10.2f\n", size.name, ours, zbar, zbarimg,
                    zbar > 0 ? ours / zbar : 0.0, zbarimg > 0 ? ours / zbarimg : 0.0);
    }
    std::printf("\nMedian of %d interleaved repetitions (the first scan alternating):\n", repetitions);
    std::printf("%-18s %12s %12s %10s %12s\n", "picture", "ours ms", "zbar ms", "ours/zbar", "benchmarked");
    for (const Size& size : SIZES)
    {
        const std::string name = size.name;
        const bench_reference::interleaved_t& median = interleaved[name];
        const double ours = seconds_per_scan[name + "/ours"];
        const double zbar = seconds_per_scan[name + "/zbar"];
        std::printf("%-18s %12.2f %12.2f %10.2f %12.2f%s\n", size.name, median.ours * 1e3, median.reference * 1e3,
                    median.ratio, zbar > 0 ? ours / zbar : 0.0, median.ratio > 1.2 ? "  (goal 1.2x not met)" : "");
    }
    for (auto& entry : pictures)
        std::remove(entry.second.pgm.c_str());
    return 0;
}
