// Image formats by name, extension and leading bytes, the length of the
// JPEG stream and the picture size its frame header states: hand-made
// marker sequences (well formed, cut off, lying about their lengths) and
// real files written by libjpeg-turbo's cjpeg.
#include "orvo/core/core_imageformat.h"
#include "orvo/core/core_jpegsize.h"
#include "support/support_temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace orvo;

namespace
{
typedef std::vector<u8> Bytes;

// Wraps a byte vector as a block. An empty vector gives null data with size 0, so the functions
// under test get the same block an empty input would give, not whatever pointer the vector happens
// to hold.
memory_t Block(const Bytes& bytes)
{
    return memory_t{bytes.empty() ? nullptr : bytes.data(), bytes.size()};
}

// Joins the groups in order. The constants below are marker sequences, and each case is built by
// concatenating them.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

const Bytes SOI = {0xFF, 0xD8};
const Bytes EOI = {0xFF, 0xD9};
// APP0's length field, 6, counts its own two bytes plus the four letters. A walk that skips
// segments by that length lands exactly on the next marker.
const Bytes APP0 = {0xFF, 0xE0, 0x00, 0x06, 'J', 'F', 'I', 'F'};
// SOS header with length 4: the two length bytes plus two more. The scan data that follows has no
// length, so the walk must search it for the end marker.
const Bytes SOS = {0xFF, 0xDA, 0x00, 0x04, 0x01, 0x00};
// Entropy-coded data: FF is always followed by 00 or a restart marker.
const Bytes SCAN = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56};

// Returns an empty vector when the file cannot be opened. The callers then fail on the size check
// instead of crashing. Reads 4096-byte chunks until fread returns 0.
Bytes ReadFile(const std::string& path)
{
    Bytes bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    u8 chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    return bytes;
}
} // namespace

// Round trip between each format index and its name. The names table must list the formats in the
// enum's order, or both checks fail at the first mismatch.
TEST(ImageFormat, Names)
{
    const char* names[] = {"JPEG", "PNG", "Raw", "TGA", "TIFF", "Unknown"};
    for (u32 format = 0; format < IMAGEFORMAT_COUNT; ++format)
    {
        SCOPED_TRACE(names[format]);
        string_t name = imageformat_to_str(format);
        EXPECT_EQ(std::string(name.str, name.length), names[format]);
        EXPECT_EQ(imageformat_from_str(names[format]), static_cast<imageformat_t>(format));
    }
    // An index past the last format maps to "Unknown". Reading .str as a C string also requires
    // the returned view to be zero-terminated.
    EXPECT_EQ(std::string(imageformat_to_str(99).str), "Unknown");
    // Name matching is exact: case, surrounding blanks and the empty string all give UNKNOWN, as
    // does a null pointer below.
    for (const char* other : {"jpeg", "JPG", "RAW", "", " JPEG", "JPEG "})
    {
        SCOPED_TRACE(other);
        EXPECT_EQ(imageformat_from_str(other), IMAGEFORMAT_UNKNOWN);
    }
    EXPECT_EQ(imageformat_from_str(nullptr), IMAGEFORMAT_UNKNOWN);
}

// Extensions match case-insensitively, but only as a whole text starting with a dot. A missing dot
// ("JPG"), a prefix of a known one (".jpe"), extra letters (".JPGX") or a full file name ("x.jpg")
// give UNKNOWN.
TEST(ImageFormat, Extensions)
{
    struct Case
    {
        std::string extension;
        imageformat_t format;
    };
    const Case cases[] = {
        {".NEF", IMAGEFORMAT_RAW},   {".cr2", IMAGEFORMAT_RAW},       {".Cr1", IMAGEFORMAT_RAW},
        {".crw", IMAGEFORMAT_RAW},   {".raw", IMAGEFORMAT_RAW},       {".dng", IMAGEFORMAT_RAW},
        {".jpeg", IMAGEFORMAT_JPEG}, {".Jpg", IMAGEFORMAT_JPEG},      {".JPEG", IMAGEFORMAT_JPEG},
        {".png", IMAGEFORMAT_PNG},   {".tif", IMAGEFORMAT_TIFF},      {".TiFf", IMAGEFORMAT_TIFF},
        {".tga", IMAGEFORMAT_TGA},   {".targa", IMAGEFORMAT_TGA},
        // Near misses.
        {"JPG", IMAGEFORMAT_UNKNOWN}, {".jpe", IMAGEFORMAT_UNKNOWN}, {".JPGX", IMAGEFORMAT_UNKNOWN},
        {"", IMAGEFORMAT_UNKNOWN},    {".", IMAGEFORMAT_UNKNOWN},    {"x.jpg", IMAGEFORMAT_UNKNOWN},
        {".j\xc3\xa9g", IMAGEFORMAT_UNKNOWN},                    // UTF-8 bytes stay as they are
        {std::string(".JPG\0X", 6), IMAGEFORMAT_UNKNOWN},        // a zero byte does not end the text
        {".TARGAXXXXXXXXXXXXXXXXXX", IMAGEFORMAT_UNKNOWN},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.extension);
        // The explicit length is passed, so the embedded zero byte in ".JPG\0X" is part of the
        // text, and the extension does not match ".JPG".
        EXPECT_EQ(imageformat_from_extension(string_make(c.extension.data(), c.extension.size())), c.format);
    }
}

// Format from the first bytes. Each signature needs its full length: eight for TIFF and PNG, four
// for TGA. One byte fewer gives UNKNOWN, as the cut cases show. TGA is accepted here only with a
// colour map (second byte 1) and an image type of 1 or 10.
TEST(ImageFormat, LeadingBytes)
{
    struct Case
    {
        const char* why;
        Bytes bytes;
        imageformat_t format;
    };
    const Case cases[] = {
        {"nothing", {}, IMAGEFORMAT_UNKNOWN},
        {"one byte", {0xFF}, IMAGEFORMAT_UNKNOWN},
        {"start of image alone", {0xFF, 0xD8}, IMAGEFORMAT_JPEG},
        {"TIFF little-endian", {'I', 'I', 0x2A, 0x00, 8, 0, 0, 0}, IMAGEFORMAT_TIFF},
        {"TIFF big-endian", {'M', 'M', 0x00, 0x2A, 0, 0, 0, 8}, IMAGEFORMAT_TIFF},
        {"TIFF header needs 8 bytes", {'I', 'I', 0x2A, 0x00, 8, 0, 0}, IMAGEFORMAT_UNKNOWN},
        {"TIFF with the wrong order mark", {'I', 'I', 0x00, 0x2A, 8, 0, 0, 0}, IMAGEFORMAT_UNKNOWN},
        {"PNG", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, IMAGEFORMAT_PNG},
        {"PNG cut to 7 bytes", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}, IMAGEFORMAT_UNKNOWN},
        {"TGA with a colour map", {0x00, 0x01, 0x01, 0x00}, IMAGEFORMAT_TGA},
        {"TGA run-length true colour", {0x00, 0x01, 0x0A, 0x00, 0, 0, 0, 0, 0}, IMAGEFORMAT_TGA},
        {"TGA without a colour map", {0x00, 0x00, 0x02, 0x00}, IMAGEFORMAT_UNKNOWN},
        {"TGA of an unknown type", {0x00, 0x01, 0x04, 0x00}, IMAGEFORMAT_UNKNOWN},
        {"three bytes", {0x00, 0x01, 0x01}, IMAGEFORMAT_UNKNOWN},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(image_compute_format(Block(c.bytes)), c.format);
    }
    // A length with no bytes behind it is nothing.
    EXPECT_EQ(image_compute_format(memory_t{nullptr, 16}), IMAGEFORMAT_UNKNOWN);
    // The payload of a null block with a nonzero size is 0, just as its format is UNKNOWN.
    EXPECT_EQ(image_compute_payload(memory_t{nullptr, 16}), 0u);
}

// The payload is the number of bytes up to and including the end marker. It is 0 whenever the
// block holds no complete stream: cut off, with lengths too small or past the end, with a broken
// marker chain, or not starting with the start marker.
TEST(ImagePayload, HandMadeStreams)
{
    const Bytes whole = Concat({SOI, APP0, SOS, SCAN, EOI});
    // An EXIF block carrying a thumbnail with its own end marker: skipped by length.
    const Bytes thumbnail = Concat({SOI, SOS, SCAN, EOI});
    // The length byte is 2 plus the thumbnail's 17 bytes (2+6+7+2), so 19 fits in one byte.
    // Skipping by that length steps over the thumbnail's own FF D9, so the payload reaches the
    // outer end marker.
    Bytes app1 = {0xFF, 0xE1, 0x00, static_cast<u8>(2 + thumbnail.size())};
    app1.insert(app1.end(), thumbnail.begin(), thumbnail.end());
    const Bytes exif = Concat({SOI, app1, SOS, SCAN, EOI});

    struct Case
    {
        const char* why;
        Bytes bytes;
        u64 payload;
    };
    // A trace for "fill bytes": 2 (SOI) + 3 (FF run, then FF E0 begins APP0) + 8 (APP0) + 3 (FF FF
    // D9, a fill byte then the end marker) = 16. Segment lengths 0 and 1 are refused because a
    // length must count its own two bytes.
    const Case cases[] = {
        {"only the start marker", SOI, 0},
        {"start and end", Concat({SOI, EOI}), 4},
        {"segments, scan and end", whole, whole.size()},
        {"bytes after the end marker", Concat({whole, {0x00, 0x11, 0xFF, 0xD9}}), whole.size()},
        {"embedded thumbnail", exif, exif.size()},
        {"markers without a length", Concat({SOI, {0xFF, 0x01, 0xFF, 0xD3}, EOI}), 8},
        {"fill bytes before a marker", Concat({SOI, {0xFF, 0xFF, 0xFF}, APP0, {0xFF, 0xFF, 0xD9}}), 2 + 3 + 8 + 3},
        {"cut off inside the scan", Concat({SOI, APP0, SOS, SCAN}), 0},
        {"cut off inside a segment", Concat({SOI, {0xFF, 0xE0, 0x00, 0x10, 1, 2, 3}}), 0},
        {"segment length far past the end", Concat({SOI, {0xFF, 0xE0, 0xFF, 0xFF, 0, 0}, EOI}), 0},
        {"segment ending exactly at the end", Concat({SOI, {0xFF, 0xE0, 0x00, 0x04, 0, 0}}), 0},
        {"segment length 0", Concat({SOI, {0xFF, 0xE0, 0x00, 0x00}, EOI}), 0},
        {"segment length 1", Concat({SOI, {0xFF, 0xE0, 0x00, 0x01}, EOI}), 0},
        {"length bytes missing", Concat({SOI, {0xFF, 0xE0, 0x00}}), 0},
        {"fill bytes up to the end", Concat({SOI, {0xFF, 0xFF}}), 0},
        {"marker code missing", Concat({SOI, {0x00, 0xFF}}), 0},
        {"no marker where one must start", Concat({SOI, {0x00, 0x01}, EOI}), 0},
        {"one byte left after a marker", Concat({SOI, {0xFF, 0xD0, 0xFF}}), 0},
        {"scan without an end", Concat({SOI, SOS, {0xFF}}), 0},
        {"scan ending in FF D9 right after its header", Concat({SOI, SOS, EOI}), 2 + SOS.size() + 2},
        {"scan of FF runs before its end", Concat({SOI, SOS, {0xFF, 0xFF, 0x00, 0xFF}, EOI}), 2 + SOS.size() + 4 + 2},
        {"scan whose last byte is FF", Concat({SOI, SOS, SCAN, {0xD9, 0xFF}}), 0},
        {"long scan without FF", Concat({SOI, SOS, Bytes(5000, 0x42), EOI}), 2 + SOS.size() + 5000 + 2},
        {"not a JPEG", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0xFF, 0xD9}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // The "not a JPEG" case ends in FF D9, but it still gives 0: without the leading start
        // marker there is no walk.
        EXPECT_EQ(image_compute_payload(Block(c.bytes)), c.payload);
        // The walk never needs a byte past the block: a copy of exactly that
        // size on the heap lets the sanitiser catch any overread.
        std::vector<u8> exact(c.bytes.begin(), c.bytes.end());
        exact.shrink_to_fit();
        EXPECT_EQ(image_compute_payload(Block(exact)), c.payload);
    }
}

// Finds the first segment with code E1 whose contents begin with the prefix, walking only until
// the first scan. The returned block starts after the length field, and its size is the length
// minus 2. Expected offsets are 2 for SOI, plus the preceding segments, plus 4 for the marker and
// length: after JFIF 2+8+4 = 14, after tables 2+6+4 = 12, after XMP 2+9+4 = 15.
TEST(ImageSegment, FoundByTheWalkUpToTheFirstScan)
{
    const Bytes exif_header = {'E', 'x', 'i', 'f', 0, 0};
    const Bytes exif = {0xFF, 0xE1, 0x00, 0x0A, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I'};
    const Bytes xmp = {0xFF, 0xE1, 0x00, 0x07, 'h', 't', 't', 'p', ':'};
    const Bytes comment = {0xFF, 0xFE, 0x00, 0x06, 'e', 'd', 'i', 't'};
    const Bytes tables = {0xFF, 0xDB, 0x00, 0x04, 0x00, 0x01};
    // Length 5 gives three content bytes, "Exi", which is shorter than the six-byte prefix. A
    // segment that cannot hold the prefix does not count as a match.
    const Bytes short_app1 = {0xFF, 0xE1, 0x00, 0x05, 'E', 'x', 'i'};
    // Where the found segment's bytes begin in the block; 0: not found.
    struct Case
    {
        const char* why;
        Bytes bytes;
        size_t at;
    };
    const Case cases[] = {
        {"right after the start marker", Concat({SOI, exif, SOS, SCAN, EOI}), 6},
        {"after JFIF", Concat({SOI, APP0, exif, SOS, SCAN, EOI}), 14},
        {"after a comment, where a library's search stops", Concat({SOI, comment, exif, SOS, SCAN, EOI}), 14},
        {"after tables", Concat({SOI, tables, exif, SOS, SCAN, EOI}), 12},
        {"after an APP1 of another kind", Concat({SOI, xmp, exif, SOS, SCAN, EOI}), 15},
        {"after fill bytes", Concat({SOI, {0xFF, 0xFF}, exif, SOS, SCAN, EOI}), 8},
        {"after a standalone marker", Concat({SOI, {0xFF, 0xD0}, exif, EOI}), 8},
        {"without a scan", Concat({SOI, comment, exif}), 14},
        {"only after the first scan", Concat({SOI, APP0, SOS, SCAN, exif, EOI}), 0},
        {"only after the end marker", Concat({SOI, APP0, EOI, exif}), 0},
        {"shorter than its header", Concat({SOI, short_app1, SOS, SCAN, EOI}), 0},
        {"none", Concat({SOI, APP0, comment, SOS, SCAN, EOI}), 0},
        {"chain broken before it", Concat({SOI, {0x00, 0x01}, exif, EOI}), 0},
        {"a segment before it runs past the end", Concat({SOI, {0xFF, 0xFE, 0x40, 0x00}, exif}), 0},
        {"itself runs past the end", Concat({SOI, {0xFF, 0xE1, 0x40, 0x00, 'E', 'x', 'i', 'f', 0, 0}}), 0},
        {"only the start marker", SOI, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // An exact heap copy: the sanitiser catches any read past the block.
        std::vector<u8> exact(c.bytes.begin(), c.bytes.end());
        exact.shrink_to_fit();
        // Preset to a non-empty value so the test proves that a failed search resets the output to
        // null data and zero size.
        memory_t segment = {exact.data(), 99};
        const bool found = jpeg_find_segment(Block(exact), 0xE1, exif_header.data(), exif_header.size(), segment);
        EXPECT_EQ(found, c.at != 0);
        if (c.at == 0)
        {
            EXPECT_EQ(segment.data, nullptr);
            EXPECT_EQ(segment.num_bytes, 0u);
            continue;
        }
        EXPECT_EQ(static_cast<const u8*>(segment.data), exact.data() + c.at);
        EXPECT_EQ(segment.num_bytes, 8u); // the length field's 10, less its own two bytes
    }
    // Without a prefix the first segment of the code is found, XMP or EXIF.
    const Bytes both = Concat({SOI, xmp, exif, SOS, SCAN, EOI});
    memory_t first = {};
    // With no prefix, the first E1 segment wins. Here that is the XMP one at 2+4 = 6, whose length
    // 7 leaves 5 bytes.
    ASSERT_TRUE(jpeg_find_segment(Block(both), 0xE1, nullptr, 0, first));
    EXPECT_EQ(static_cast<const u8*>(first.data), both.data() + 6);
    EXPECT_EQ(first.num_bytes, 5u);
    // A null block with a nonzero size finds nothing, matching the null-block cases of the payload
    // walk.
    EXPECT_FALSE(jpeg_find_segment(memory_t{nullptr, 16}, 0xE1, nullptr, 0, first));
}

// The picture's size from its frame header: baseline and progressive, after
// metadata and tables, never a thumbnail's inside EXIF nor a table marker of
// the same range; nothing from a broken chain or a header of zeros.
TEST(ImageSize, FromTheFrameHeaderBeforeTheFirstScan)
{
    // SOFn of 6000 x 4000 (width x height): precision 8, height, width, components.
    const auto frame = [](u8 code, u32 width, u32 height) {
        // Frame header with length 8: two length bytes, precision, then height and width as
        // big-endian 16-bit values, then the component count. Height comes before width, so both
        // shifts are needed for 6000 (0x1770) and 4000 (0x0FA0).
        return Bytes{0xFF, code, 0x00, 0x08, 0x08, static_cast<u8>(height >> 8), static_cast<u8>(height),
                     static_cast<u8>(width >> 8), static_cast<u8>(width), 0x03};
    };
    // Marker C4 lies in the C0 to CF range of frame codes but is a table. The case using it
    // expects 300x200 from the following C1 frame, not values read from these bytes.
    const Bytes huffman = {0xFF, 0xC4, 0x00, 0x08, 0x00, 0x10, 0x00, 0x20, 0x00, 0x30};
    // An EXIF segment holding a whole thumbnail JPEG of 160 x 120.
    const Bytes thumbnail = Concat({SOI, frame(0xC0, 160, 120), SOS, SCAN, EOI});
    // The length bytes are placeholders filled in below. The thumbnail is 2+10+6+7+2 = 27 bytes,
    // so the segment is 37 bytes and its length field is 35. The walk then skips the thumbnail's
    // 160x120 frame.
    Bytes exif = {0xFF, 0xE1, 0x00, 0x00, 'E', 'x', 'i', 'f', 0, 0};
    exif.insert(exif.end(), thumbnail.begin(), thumbnail.end());
    exif[3] = static_cast<u8>(exif.size() - 2);
    struct Case
    {
        const char* why;
        Bytes bytes;
        u32 width; // 0: none found
        u32 height;
    };
    const Case cases[] = {
        {"baseline", Concat({SOI, APP0, frame(0xC0, 6000, 4000), SOS, SCAN, EOI}), 6000, 4000},
        {"progressive", Concat({SOI, frame(0xC2, 64, 48), SOS, SCAN, EOI}), 64, 48},
        {"after the tables, not a table's bytes", Concat({SOI, huffman, frame(0xC1, 300, 200), SOS}), 300, 200},
        {"after EXIF with its thumbnail", Concat({SOI, exif, frame(0xC0, 6000, 4000), SOS, SCAN, EOI}), 6000, 4000},
        {"the frame header alone, without the rest", Concat({SOI, frame(0xC0, 6000, 4000)}), 6000, 4000},
        {"only after the scan", Concat({SOI, APP0, SOS, SCAN, frame(0xC0, 64, 48), EOI}), 0, 0},
        {"a header of zeros", Concat({SOI, frame(0xC0, 0, 48), SOS}), 0, 0},
        {"a header too short", Concat({SOI, {0xFF, 0xC0, 0x00, 0x05, 0x08, 0x00, 0x30}, SOS}), 0, 0},
        {"cut inside the header", Concat({SOI, {0xFF, 0xC0, 0x00, 0x08, 0x08, 0x00}}), 0, 0},
        {"no start marker", Concat({APP0, frame(0xC0, 64, 48)}), 0, 0},
        {"a PNG", Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, 0, 0},
        {"empty", Bytes{}, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        std::vector<u8> exact(c.bytes.begin(), c.bytes.end());
        exact.shrink_to_fit();
        // Preset to 99 so that every refusal must write 0 to both outputs. The return value is
        // true exactly when a nonzero width is expected.
        u32 width = 99;
        u32 height = 99;
        EXPECT_EQ(jpeg_compute_size(Block(exact), width, height), c.width != 0);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
}

// Needs the cjpeg program on the PATH. Baseline, progressive and restart-marker streams (restart
// interval 1) are checked against the walk, the format detection and the size reader.
TEST(ImagePayload, RealJpegsFromCjpeg)
{
    lumivane_test::TempDir temp;
    // A 48x32 colour gradient as binary PPM.
    const std::string ppm = temp.File("in.ppm");
    {
        std::FILE* f = std::fopen(ppm.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "P6\n48 32\n255\n");
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 48; ++x)
            {
                // x*5 reaches at most 235 and y*8 at most 248, so both fit a byte. The product is
                // masked to its low byte.
                u8 pixel[3] = {static_cast<u8>(x * 5), static_cast<u8>(y * 8), static_cast<u8>((x * y) & 0xFF)};
                std::fwrite(pixel, 1, 3, f);
            }
        ASSERT_EQ(std::fclose(f), 0);
    }
    for (const char* options : {"-quality 90", "-progressive", "-optimize -restart 1"})
    {
        SCOPED_TRACE(options);
        // The same output path is reused, so each option set overwrites the previous file.
        const std::string jpg = temp.File("out.jpg");
        // Paths are single-quoted so a temporary directory name containing spaces reaches cjpeg as
        // one argument.
        std::string command = std::string("cjpeg ") + options + " -outfile '" + jpg + "' '" + ppm + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << "cjpeg (libjpeg-turbo-progs) must be installed: " << command;
        Bytes bytes = ReadFile(jpg);
        ASSERT_GT(bytes.size(), 100u);
        EXPECT_EQ(image_compute_format(Block(bytes)), IMAGEFORMAT_JPEG);
        EXPECT_EQ(image_compute_payload(Block(bytes)), bytes.size());
        u32 width = 0;
        u32 height = 0;
        EXPECT_TRUE(jpeg_compute_size(Block(bytes), width, height));
        EXPECT_EQ(width, 48u);
        EXPECT_EQ(height, 32u);

        // 333 bytes after the end marker must not count: the payload stops at FF D9.
        Bytes padded = Concat({bytes, Bytes(333, 0xAB)});
        EXPECT_EQ(image_compute_payload(Block(padded)), bytes.size());

        // Cutting 1 or 2 bytes removes part or all of the end marker. The larger cuts leave only
        // part of the stream. Every case must give 0.
        for (size_t cut : {size_t(1), size_t(2), bytes.size() / 2, bytes.size() - 20})
        {
            SCOPED_TRACE(cut);
            // The cast gives the iterator arithmetic a signed difference.
            Bytes truncated(bytes.begin(), bytes.end() - static_cast<long>(cut));
            EXPECT_EQ(image_compute_payload(Block(truncated)), 0u);
        }
    }
}
