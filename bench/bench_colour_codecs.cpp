// Decoding pictures through our codecs beside the libraries' own tools on the
// same files, in one run:
//   - a 24-megapixel JPEG through the JPEG codec into a padded target, beside
//     tjbench's decompression of that file (goal: within 1.2x);
//   - the JPEG preview of a DNG through the raw codec, beside simple_dcraw -e
//     extracting it plus djpeg decoding it (goal: within 1.2x);
//   - a 24-megapixel RGB TIFF through the TIFF codec, beside tiff2rgba
//     (goal: within 1.5x).
// The files are written at start by libjpeg and libtiff. Quick mode
// (LUMIVANE_BENCH_QUICK) uses 1-megapixel pictures and short tool runs.
#include "bench_tjbench.h"
#include "orvo/colour/colour_codec.h"
#include "support/image/image_writers.h"
#include "support/support_temp_dir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace orvo;
using lumivane_test::Bytes;

namespace
{
bool quick_mode()
{
    return std::getenv("LUMIVANE_BENCH_QUICK") != nullptr;
}

int picture_width()
{
    return quick_mode() ? 1200 : 6000;
}

int picture_height()
{
    return quick_mode() ? 800 : 4000;
}

const i32 ROW_PADDING = 64;

struct Files
{
    lumivane_test::TempDir folder;
    Bytes jpeg, dng, tiff;
    std::string jpeg_path, dng_path, tiff_path, tiff_out_path;

    Files()
    {
        jpeg = lumivane_test::WriteJpeg(picture_width(), picture_height(), 3, 92);
        dng = lumivane_test::WriteDng(jpeg, picture_width(), picture_height(), 1);
        tiff = lumivane_test::WriteTiff(picture_width(), picture_height(), 3);
        jpeg_path = folder.File("picture.jpg");
        dng_path = folder.File("picture.dng");
        tiff_path = folder.File("picture.tif");
        tiff_out_path = folder.File("rgba.tif");
        lumivane_test::SaveBytes(jpeg_path, jpeg);
        lumivane_test::SaveBytes(dng_path, dng);
        lumivane_test::SaveBytes(tiff_path, tiff);
    }
};

Files& files()
{
    static Files* instance = new Files();
    return *instance;
}

// Seconds per picture of each reference, for our figures' ratios.
double g_tjbench = 0.0;
double g_dcraw_djpeg = 0.0;
double g_tiff2rgba = 0.0;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool run(const std::string& command)
{
    return std::system((command + " > /dev/null 2>&1").c_str()) == 0;
}

// One decode pass through a codec into a padded target; the caller times it.
bool decode_once(image_codec_t* codec, const Bytes& file, std::vector<u8>& storage)
{
    image_desc_t desc = {};
    if (!image_codec_read_header(codec, memory_t{file.data(), file.size()}, desc))
        return false;
    i32 row_length = desc.width + ROW_PADDING;
    u64 size = pixelbuffer_compute_size(desc.format, row_length, desc.height);
    if (storage.size() < size)
        storage.resize(size);
    pixelbuffer_t target = pixelbuffer_view(desc.format, desc.width, desc.height, row_length, storage.data());
    return image_codec_decode(codec, target);
}

void codec_benchmark(benchmark::State& state, image_codec_factory_t factory, const Bytes& file, double reference)
{
    image_codec_t* codec = factory();
    if (!codec || !image_codec_open(codec))
    {
        state.SkipWithError("codec did not open");
        return;
    }
    // One pass first, untimed: the target's pages are touched once, as a
    // reused target in the program would be, and as tjbench's buffer is.
    std::vector<u8> storage;
    if (!decode_once(codec, file, storage))
    {
        state.SkipWithError("decode failed");
        image_codec_destroy(codec);
        return;
    }
    double seconds = 0.0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        if (!decode_once(codec, file, storage))
        {
            state.SkipWithError("decode failed");
            break;
        }
        double elapsed = seconds_since(start);
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    image_codec_close(codec);
    image_codec_destroy(codec);
    state.counters["megapixels"] = picture_width() * picture_height() / 1e6;
    if (reference > 0.0 && state.iterations() > 0)
        state.counters["x_reference"] = (seconds / static_cast<double>(state.iterations())) / reference;
}

void BM_Reference_tjbench(benchmark::State& state)
{
    double total = 0.0;
    for (auto _ : state)
    {
        // tjbench times its own in-memory decompressions; we take its figure.
        const double seconds = bench_reference::tjbench_decode_seconds(files().jpeg_path, quick_mode());
        if (seconds <= 0.0)
        {
            state.SkipWithError("tjbench did not run (package libjpeg-turbo-progs)");
            return;
        }
        state.SetIterationTime(seconds);
        total += seconds;
    }
    g_tjbench = total / static_cast<double>(state.iterations());
}

void BM_Reference_SimpleDcrawAndDjpeg(benchmark::State& state)
{
    // simple_dcraw -e writes <file>.thumb.jpg beside the DNG.
    const std::string thumb = files().dng_path + ".thumb.jpg";
    const std::string extract = "simple_dcraw -e " + files().dng_path;
    const std::string decode = "djpeg -outfile /dev/null " + thumb;
    double total = 0.0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        if (!run(extract) || !run(decode))
        {
            state.SkipWithError("simple_dcraw or djpeg did not run (packages libraw-bin, libjpeg-turbo-progs)");
            return;
        }
        double elapsed = seconds_since(start);
        state.SetIterationTime(elapsed);
        total += elapsed;
    }
    g_dcraw_djpeg = total / static_cast<double>(state.iterations());
}

void BM_Reference_tiff2rgba(benchmark::State& state)
{
    const std::string command = "tiff2rgba " + files().tiff_path + " " + files().tiff_out_path;
    double total = 0.0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        if (!run(command))
        {
            state.SkipWithError("tiff2rgba did not run (package libtiff-tools)");
            return;
        }
        double elapsed = seconds_since(start);
        state.SetIterationTime(elapsed);
        total += elapsed;
    }
    g_tiff2rgba = total / static_cast<double>(state.iterations());
}

void BM_Codec_Jpeg(benchmark::State& state)
{
    codec_benchmark(state, jpeg_codec_create, files().jpeg, g_tjbench);
}

void BM_Codec_RawPreview(benchmark::State& state)
{
    codec_benchmark(state, raw_codec_create, files().dng, g_dcraw_djpeg);
}

void BM_Codec_Tiff(benchmark::State& state)
{
    codec_benchmark(state, tiff_codec_create, files().tiff, g_tiff2rgba);
}
} // namespace

// Each reference runs just before our figure, so the ratio x_reference
// (ours / reference; goals 1.2, 1.2 and 1.5) compares one moment of the machine.
BENCHMARK(BM_Reference_tjbench)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Codec_Jpeg)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference_SimpleDcrawAndDjpeg)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Codec_RawPreview)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference_tiff2rgba)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Codec_Tiff)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
