// The memory a PNG may take through the codec: small files whose ancillary
// chunk declares a length near 1 GiB (as libpng's own "huge chunk" test files
// do) are refused without allocating it, and whole files carrying large text,
// profile or private chunks still decode to their pixels within the same
// bound. libpng allocates through the heap, where a counting allocator sees
// every request.
#include "colour_codec_helpers.h"
#include "support/support_failing_allocator.h"
#include "support/support_log_capture.h"

#include <zlib.h>

#include <string>

using namespace orvo;
using namespace colour_test;
using lumivane_test::FailingAllocator;
using lumivane_test::PngOptions;

namespace
{
// What the LOAD thread may spend on one small file, whatever it declares.
const u64 PEAK_BOUND = 64ull << 20;

Bytes SmallRgb()
{
    PngOptions options;
    options.width = 13;
    options.height = 7;
    return lumivane_test::WritePng(options);
}

Bytes Text(size_t length, char fill)
{
    Bytes text(length, static_cast<u8>(fill));
    const char keyword[] = "Comment";
    std::memcpy(text.data(), keyword, sizeof(keyword)); // the keyword and its zero byte
    return text;
}

// A keyword, its zero byte, compression method 0, then the zlib stream of
// `length` bytes of text: a chunk of a few KiB that inflates to megabytes.
Bytes CompressedText(size_t length)
{
    Bytes plain(length, 'x');
    uLongf size = compressBound(static_cast<uLong>(length));
    Bytes packed(size);
    compress2(packed.data(), &size, plain.data(), static_cast<uLong>(length), 9);
    const char head[] = "Bomb\0"; // keyword, zero byte, and the string's own zero: method 0
    Bytes chunk(sizeof(head) + size);
    std::memcpy(chunk.data(), head, sizeof(head));
    std::memcpy(chunk.data() + sizeof(head), packed.data(), size);
    return chunk;
}

// Reads the file through an opened codec with the counting allocator
// installed after the codec was made, so only what the read itself asks for
// is counted.
struct Measured
{
    Decoded decoded;
    long allocations = 0;
    u64 largest = 0;
    u64 peak = 0;
};

Measured Measure(image_codec_t* codec, const Bytes& file)
{
    Measured m;
    FailingAllocator counter(FailingAllocator::NEVER, false);
    m.decoded = DecodeWith(codec, file);
    m.allocations = counter.Allocations();
    m.largest = counter.LargestRequest();
    m.peak = counter.PeakBytes();
    return m;
}
} // namespace

TEST(PngChunkMemory, AChunkClaimingAGigabyteInATinyFileIsRefusedWithinTheBound)
{
    struct Case
    {
        const char* type;
        u32 declared;
        const char* reason;
    };
    const Case cases[] = {
        {"tEXt", 0x40000000u, "text: libpng allocated and zeroed the declared length"},
        {"zTXt", 0x40000000u, "compressed text: the same, before inflating"},
        {"iTXt", 0x40000000u, "international text"},
        {"pCAL", 0x40000000u, "calibration, read whole into a buffer"},
        {"sPLT", 0x40000000u, "suggested palette"},
        {"sCAL", 0x40000000u, "physical scale"},
        {"eXIf", 0x40000000u, "EXIF block"},
        {"iCCP", 0x40000000u, "colour profile"},
        {"tEXt", 0x7FFFFFFFu, "the largest length a chunk may declare"},
        {"juNk", 0x7FFFFFFFu, "an unknown ancillary chunk"},
        {"IDAT", 0x7FFFFFFFu, "image data: the header reads, the decode must fail"},
    };
    OpenCodec codec(png_codec_create);
    const Bytes png = SmallRgb();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.type) + " declaring " + std::to_string(c.declared) + ": " + c.reason);
        lumivane_test::LogCapture log;
        const Bytes file = lumivane_test::ClaimPngChunk(png, c.type, c.declared, Bytes(20, 'a'));
        ASSERT_LT(file.size(), 80u);
        const Measured m = Measure(codec.get(), file);
        EXPECT_FALSE(m.decoded.header && m.decoded.decoded);
        EXPECT_TRUE(log.Contains("ERROR: PNG decoder error")) << "refused without its cause";
        EXPECT_GT(m.allocations, 0) << "libpng's allocations did not go through the heap";
        EXPECT_LT(m.largest, PEAK_BOUND);
        EXPECT_LT(m.peak, PEAK_BOUND);
    }
    // The codec goes on with the next file.
    const Decoded after = DecodeWith(codec.get(), png);
    ASSERT_TRUE(after.decoded);
    ExpectPicture(after, lumivane_test::PatternPixels(13, 7, 3, 8));
}

TEST(PngChunkMemory, WholeFilesWithLargeMetadataStillDecodeWithinTheBound)
{
    struct Case
    {
        std::string name;
        Bytes file;
        const char* reason;
    };
    const Bytes png = SmallRgb();
    Bytes bombs = png;
    for (int k = 0; k < 40; ++k)
        bombs = lumivane_test::InsertPngChunk(bombs, "zTXt", CompressedText(1900 * 1024));
    Bytes profile = {'I', 'C', 'C', 0, 0};
    const Bytes packed = CompressedText(3 << 20);
    profile.insert(profile.end(), packed.begin() + 6, packed.end());
    const Case cases[] = {
        {"3 MB tEXt", lumivane_test::InsertPngChunk(png, "tEXt", Text(3 << 20, 't')),
         "libpng read it whole, and refused the file when that allocation failed"},
        {"3 MB iTXt", lumivane_test::InsertPngChunk(png, "iTXt", Text(3 << 20, 'i')), "XMP packets live here"},
        {"40 zTXt of 1.9 MB each", bombs,
         "a few KiB each on disk; libpng kept up to 1000 of them inflated"},
        {"3 MB colour profile", lumivane_test::InsertPngChunk(png, "iCCP", profile), "inflated to its length"},
        {"3 MB private chunk", lumivane_test::InsertPngChunk(png, "prVt", Bytes(3 << 20, 'p')),
         "an unknown chunk is skipped"},
    };
    OpenCodec codec(png_codec_create);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name + ": " + c.reason);
        lumivane_test::LogCapture log;
        const Measured m = Measure(codec.get(), c.file);
        ASSERT_TRUE(m.decoded.header);
        ASSERT_TRUE(m.decoded.decoded);
        ExpectPicture(m.decoded, lumivane_test::PatternPixels(13, 7, 3, 8));
        EXPECT_FALSE(log.Contains("ERROR: PNG decoder error"));
        EXPECT_LT(m.peak, PEAK_BOUND);
    }
}
