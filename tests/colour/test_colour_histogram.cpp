// The RGB histogram: exact bin counts on a tiny picture, padding rows left
// out, every width against a plain count, counts past a float's 2^24, the
// generation and object id, and buffers it must not touch.
#include "orvo/colour/colour_pixelbuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace orvo;

// histogram_clear must overwrite every field, so a is first filled with 0x7F bytes; generation
// restarts at 1 and each cleared histogram gets its own positive object_id.
TEST(Histogram, ClearTakesFreshId)
{
    histogram_t a, b;
    std::memset(&a, 0x7F, sizeof(a));
    histogram_clear(a);
    histogram_clear(b);
    EXPECT_EQ(a.generation, 1);
    EXPECT_EQ(a.maximum, 0.0f);
    EXPECT_EQ(a.channels[HISTOGRAM_BLUE].bins[255], 0.0f);
    EXPECT_GT(a.object_id, 0);
    EXPECT_NE(a.object_id, b.object_id);
}

TEST(Histogram, TwoPixelRgba)
{
    // The two pixels are (10,20,30,255) and (10,0,0,0): red 10 appears twice, so red's maximum and
    // the overall maximum are 2, while green and blue each split between two bins.
    u8 pixels[8] = {10, 20, 30, 255, 10, 0, 0, 0};
    pixelbuffer_t buffer = pixelbuffer_view(PIXELFORMAT_RGBA8, 2, 1, 2, pixels);
    histogram_t h;
    histogram_clear(h);
    // Kept to show histogram_compute leaves object_id alone while raising generation from 1 to 2.
    i32 id = h.object_id;
    histogram_compute(h, buffer);

    const histogram_channel_t& r = h.channels[HISTOGRAM_RED];
    const histogram_channel_t& g = h.channels[HISTOGRAM_GREEN];
    const histogram_channel_t& b = h.channels[HISTOGRAM_BLUE];
    EXPECT_EQ(r.bins[10], 2.0f);
    EXPECT_EQ(g.bins[20], 1.0f);
    EXPECT_EQ(g.bins[0], 1.0f);
    EXPECT_EQ(b.bins[30], 1.0f);
    EXPECT_EQ(b.bins[0], 1.0f);
    EXPECT_EQ(r.bins[255], 0.0f); // the alpha byte is not counted
    float total[3] = {};
    for (int c = 0; c < 3; ++c)
        for (float bin : h.channels[c].bins)
            total[c] += bin;
    EXPECT_EQ(total[0], 2.0f);
    EXPECT_EQ(total[1], 2.0f);
    EXPECT_EQ(total[2], 2.0f);
    EXPECT_EQ(r.maximum, 2.0f);
    EXPECT_EQ(g.maximum, 1.0f);
    EXPECT_EQ(b.maximum, 1.0f);
    EXPECT_EQ(h.maximum, 2.0f);
    EXPECT_EQ(h.generation, 2);
    EXPECT_EQ(h.object_id, id);
}

TEST(Histogram, RecomputeStartsFromZeroAndSkipsPadding)
{
    // 2x2 RGB8 in rows of 3 pixels: the third pixel of each row is padding
    // filled with 200 and must not be counted.
    std::vector<u8> pixels(3 * 3 * 2, 200);
    // Red across the four real pixels is 1,1,1,4, so bin 1 gets 3 and bin 4 gets 1; blue's 6 comes
    // once.
    const u8 picture[2][6] = {{1, 2, 3, 1, 2, 3}, {1, 2, 3, 4, 5, 6}};
    // Each row is 9 bytes (3 pixels of 3 bytes), and only its first 6 are picture.
    for (int y = 0; y < 2; ++y)
        std::memcpy(&pixels[y * 9], picture[y], 6);
    // The fourth argument is the row length in pixels, here 3, while the width is 2.
    pixelbuffer_t buffer = pixelbuffer_view(PIXELFORMAT_RGB8, 2, 2, 3, pixels.data());
    histogram_t h;
    histogram_clear(h);
    histogram_compute(h, buffer);
    // Computed twice on the same buffer, the counts stay at 3 rather than 6, so each compute
    // starts from zero, and generation goes 1, 2, 3.
    histogram_compute(h, buffer);
    EXPECT_EQ(h.generation, 3);
    EXPECT_EQ(h.channels[HISTOGRAM_RED].bins[1], 3.0f);
    EXPECT_EQ(h.channels[HISTOGRAM_RED].bins[4], 1.0f);
    EXPECT_EQ(h.channels[HISTOGRAM_RED].bins[200], 0.0f);
    EXPECT_EQ(h.channels[HISTOGRAM_BLUE].bins[6], 1.0f);
    EXPECT_EQ(h.maximum, 3.0f);
}

TEST(Histogram, EveryWidthAgreesWithAPlainCount)
{
    // Pixels are counted four at a time with the rest one by one: widths
    // around the group size, in both formats, inside padded rows.
    struct Case
    {
        const char* name;
        pixelformat_t format;
        i32 width;
    };
    const Case cases[] = {
        {"RGB8 1", PIXELFORMAT_RGB8, 1},   {"RGB8 3", PIXELFORMAT_RGB8, 3},   {"RGB8 4", PIXELFORMAT_RGB8, 4},
        {"RGB8 9", PIXELFORMAT_RGB8, 9},   {"RGBA8 4", PIXELFORMAT_RGBA8, 4}, {"RGBA8 7", PIXELFORMAT_RGBA8, 7},
        {"RGBA8 13", PIXELFORMAT_RGBA8, 13},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const i32 height = 5;
        // Each row gets three padding pixels filled with 250, a value the pattern never yields, so
        // any counted padding shows up in bin 250.
        const i32 row_length = c.width + 3;
        const u32 bpp = pixelformat_bytes_per_pixel(c.format);
        std::vector<u8> pixels(static_cast<size_t>(row_length) * height * bpp, 250); // padding: 250
        float expected[3][HISTOGRAM_BINS] = {};
        for (i32 y = 0; y < height; ++y)
            for (i32 x = 0; x < c.width; ++x)
                for (u32 k = 0; k < bpp; ++k)
                {
                    // Values run 0 to 4; for x=1, y=0, k=0 the value is 31 % 5 = 1.
                    const u8 value = static_cast<u8>((x * 31 + y * 7 + k * 11) % 5); // runs and repeats
                    pixels[(static_cast<size_t>(y) * row_length + x) * bpp + k] = value;
                    // Only the first three bytes are red, green and blue; the fourth byte of RGBA8
                    // is expected in no bin.
                    if (k < 3)
                        expected[k][value] += 1.0f;
                }
        pixelbuffer_t buffer = pixelbuffer_view(c.format, c.width, height, row_length, pixels.data());
        histogram_t h;
        histogram_clear(h);
        histogram_compute(h, buffer);
        for (u32 k = 0; k < 3; ++k)
            for (u32 bin = 0; bin < HISTOGRAM_BINS; ++bin)
                ASSERT_EQ(h.channels[k].bins[bin], expected[k][bin]) << "channel " << k << " bin " << bin;
    }
}

TEST(Histogram, CountsStayExactPastAFloatsIntegers)
{
    // Adding 1.0f to a float stops at 2^24 = 16,777,216; a flat 16.8
    // megapixel picture must count all 16,800,000 of its pixels.
    const i32 width = 4200;
    const i32 height = 4000;
    // Every pixel has one colour, so each channel's whole count lands in a single bin: 4200 x 4000
    // = 16,800,000, which is 22,784 past 2^24.
    std::vector<u8> pixels(static_cast<size_t>(width) * height * 3, 0);
    for (size_t i = 0; i < pixels.size(); i += 3)
    {
        pixels[i] = 10;
        pixels[i + 1] = 20;
        pixels[i + 2] = 30;
    }
    pixelbuffer_t buffer = pixelbuffer_view(PIXELFORMAT_RGB8, width, height, width, pixels.data());
    histogram_t h;
    histogram_clear(h);
    histogram_compute(h, buffer);
    // 16,800,000 is even and below 2^25, so a float holds it exactly and EXPECT_EQ can compare it.
    EXPECT_EQ(h.channels[HISTOGRAM_RED].bins[10], 16800000.0f);
    EXPECT_EQ(h.channels[HISTOGRAM_GREEN].bins[20], 16800000.0f);
    EXPECT_EQ(h.channels[HISTOGRAM_BLUE].bins[30], 16800000.0f);
    EXPECT_EQ(h.maximum, 16800000.0f);
}

TEST(Histogram, OtherBuffersLeaveItUntouched)
{
    u8 pixels[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    struct Case
    {
        const char* name;
        pixelbuffer_t buffer;
    };
    // These are formats without three 8-bit colour channels, an unknown format value and a null
    // data pointer; each must leave the histogram as it was.
    const Case cases[] = {
        {"L8", pixelbuffer_view(PIXELFORMAT_L8, 4, 4, 4, pixels)},
        {"LA8", pixelbuffer_view(PIXELFORMAT_LA8, 2, 2, 2, pixels)},
        {"RGB16", pixelbuffer_view(PIXELFORMAT_RGB16, 1, 1, 1, pixels)},
        {"invalid format", pixelbuffer_view(static_cast<pixelformat_t>(0x30802), 1, 1, 1, pixels)},
        {"no data", pixelbuffer_view(PIXELFORMAT_RGB8, 1, 1, 1, nullptr)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        histogram_t h;
        histogram_clear(h);
        // A nonzero bin makes any clearing or recount visible to the byte comparison, which also
        // covers generation and object_id.
        h.channels[HISTOGRAM_GREEN].bins[7] = 5.0f;
        histogram_t before = h;
        histogram_compute(h, c.buffer);
        EXPECT_EQ(std::memcmp(&before, &h, sizeof(h)), 0);
    }
}
