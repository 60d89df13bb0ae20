// RGB histogram: one pass over the pixels, nothing allocated.
#include "orvo/colour/colour_histogram.h"

#include "orvo/core/core_version.h"

#include <cstring>

namespace orvo
{
void histogram_clear(histogram_t& histogram)
{
    std::memset(&histogram, 0, sizeof(histogram));
    histogram.object_id = version_object_id<version_id_allocator_t>();
    histogram.generation = 1;
}

namespace
{
// Four sets of counts, pixel i of a group of four going to set i: runs of one
// colour, the usual case, then add to four bins in turn instead of waiting on
// one. Integer counts stay exact where a float bin stops growing at 2^24.
const int COUNT_SETS = 4;
typedef u32 counts_t[COUNT_SETS][3][HISTOGRAM_BINS];

template <u64 BYTES_PER_PIXEL>
void count_rows(counts_t& counts, const pixelbuffer_t& buffer)
{
    const u64 stride = static_cast<u64>(buffer.row_length > 0 ? buffer.row_length : 0) * BYTES_PER_PIXEL;
    const i32 width = buffer.width;
    for (i32 y = 0; y < buffer.height; ++y)
    {
        const u8* pixel = buffer.data + static_cast<u64>(y) * stride;
        i32 x = 0;
        for (; x + COUNT_SETS <= width; x += COUNT_SETS, pixel += COUNT_SETS * BYTES_PER_PIXEL)
            for (int set = 0; set < COUNT_SETS; ++set)
            {
                const u8* p = pixel + set * BYTES_PER_PIXEL;
                ++counts[set][HISTOGRAM_RED][p[0]];
                ++counts[set][HISTOGRAM_GREEN][p[1]];
                ++counts[set][HISTOGRAM_BLUE][p[2]];
            }
        for (; x < width; ++x, pixel += BYTES_PER_PIXEL)
        {
            ++counts[0][HISTOGRAM_RED][pixel[0]];
            ++counts[0][HISTOGRAM_GREEN][pixel[1]];
            ++counts[0][HISTOGRAM_BLUE][pixel[2]];
        }
    }
}
} // namespace

void histogram_compute(histogram_t& histogram, const pixelbuffer_t& buffer)
{
    if (!buffer.data || (buffer.format != PIXELFORMAT_RGB8 && buffer.format != PIXELFORMAT_RGBA8))
        return;
    // 12 KiB of counts on the stack: nothing is allocated.
    counts_t counts;
    std::memset(counts, 0, sizeof(counts));
    if (buffer.format == PIXELFORMAT_RGB8)
        count_rows<3>(counts, buffer);
    else
        count_rows<4>(counts, buffer); // the alpha byte is not counted

    histogram.maximum = 0.0f;
    for (u32 c = 0; c < 3; ++c)
    {
        histogram_channel_t& channel = histogram.channels[c];
        channel.maximum = 0.0f;
        for (u32 bin = 0; bin < HISTOGRAM_BINS; ++bin)
        {
            u64 total = 0;
            for (int set = 0; set < COUNT_SETS; ++set)
                total += counts[set][c][bin];
            channel.bins[bin] = static_cast<float>(total);
            if (channel.bins[bin] > channel.maximum)
                channel.maximum = channel.bins[bin];
        }
        if (channel.maximum > histogram.maximum)
            histogram.maximum = channel.maximum;
    }
    ++histogram.generation;
}
} // namespace orvo
