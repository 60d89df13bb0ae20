// The codec table: every kind of file each codec must read, refuse at the
// header or fail to decode, with the pixels compared byte for byte against
// what the file holds (PNG and TIFF: the pattern it was written from; JPEG
// and raw previews: libjpeg's own decode) and the padding of each target row
// left untouched.
#include "colour_codec_helpers.h"
#include "support/support_log_capture.h"

#include <libexif/exif-format.h>

#include <algorithm>
#include <functional>
#include <string>

using namespace orvo;
using namespace colour_test;
using lumivane_test::PngOptions;

namespace
{
// One file and what each codec call must make of it. desc and decoded are checked only when
// read_header succeeds. When header and decode both succeed and no log text is given, the log must
// stay empty.
struct CodecCase
{
    std::string name;
    image_codec_factory_t factory;
    Bytes file;
    bool header;      // read_header's result
    image_desc_t desc; // checked when the header is read
    bool decoded;     // decode's result
    Bytes expected;   // packed rows; empty: not compared
    const char* log;  // a text the log must hold; null: not checked
};

// Only the raw DNG rows carry a real orientation; every other codec must report this value.
const imageorientation_t UNKNOWN = IMAGEORIENTATION_UNKNOWN;

// colour_type follows PNG's colour types (0 grey, 2 RGB, 3 palette, 4 grey-alpha, 6 RGBA); every
// fixture is 13x7 unless another size is given.
Bytes Png(int colour_type, int bit_depth, bool interlaced = false, bool transparency = false, int width = 13,
          int height = 7)
{
    PngOptions o;
    o.width = width;
    o.height = height;
    o.colour_type = colour_type;
    o.bit_depth = bit_depth;
    o.interlaced = interlaced;
    o.transparency = transparency;
    return lumivane_test::WritePng(o);
}

// The pattern with an alpha channel added the way tRNS expansion adds it:
// transparent where the colour equals that of the first pixel.
Bytes PatternWithKeyAlpha(int width, int height, int channels, int bits)
{
    Bytes plain = lumivane_test::PatternPixels(width, height, channels, bits);
    size_t sample = bits / 8;
    size_t pixel = channels * sample;
    Bytes out;
    for (size_t at = 0; at < plain.size(); at += pixel)
    {
        // Each output pixel is the input pixel's samples followed by one alpha sample of the same
        // width: 0x00 (or 0x0000 at 16 bits) where the pixel equals the first pixel, 0xFF (or
        // 0xFFFF) elsewhere. The first pixel therefore always comes out transparent.
        out.insert(out.end(), plain.begin() + at, plain.begin() + at + pixel);
        bool key = std::memcmp(&plain[at], &plain[0], pixel) == 0;
        out.insert(out.end(), sample, key ? 0x00 : 0xFF);
    }
    return out;
}

// TIFF pictures come back as RGBA; three-channel files get an opaque alpha.
Bytes PatternRgba(int width, int height, int channels)
{
    // 8-bit only; a four-channel pattern is already RGBA and is returned unchanged.
    Bytes plain = lumivane_test::PatternPixels(width, height, channels, 8);
    if (channels == 4)
        return plain;
    Bytes out;
    for (size_t at = 0; at < plain.size(); at += 3)
    {
        out.insert(out.end(), plain.begin() + at, plain.begin() + at + 3);
        out.push_back(0xFF);
    }
    return out;
}

Bytes JpegReference(const Bytes& jpeg)
{
    int width = 0, height = 0;
    // The width and height libjpeg reports are discarded; the cases state the size they expect.
    return lumivane_test::DecodeJpegReference(jpeg, width, height);
}

std::vector<CodecCase> Cases()
{
    std::vector<CodecCase> cases;
    // Every well-formed PNG is 13x7 and must read and decode with no log text; key_alpha selects
    // the expected pixels with tRNS alpha.
    auto png_case = [&](const std::string& name, const Bytes& file, pixelformat_t format, int channels, int bits,
                        bool key_alpha = false) {
        Bytes expected = key_alpha ? PatternWithKeyAlpha(13, 7, channels, bits)
                                   : lumivane_test::PatternPixels(13, 7, channels, bits);
        cases.push_back({name, png_codec_create, file, true, {13, 7, format, UNKNOWN}, true, expected, nullptr});
    };
    png_case("png grey 8", Png(0, 8), PIXELFORMAT_L8, 1, 8);
    png_case("png grey 16", Png(0, 16), PIXELFORMAT_L16, 1, 16);
    png_case("png grey-alpha 8", Png(4, 8), PIXELFORMAT_LA8, 2, 8);
    png_case("png grey-alpha 16", Png(4, 16), PIXELFORMAT_LA16, 2, 16);
    png_case("png RGB 8", Png(2, 8), PIXELFORMAT_RGB8, 3, 8);
    png_case("png RGB 16", Png(2, 16), PIXELFORMAT_RGB16, 3, 16);
    png_case("png RGBA 8", Png(6, 8), PIXELFORMAT_RGBA8, 4, 8);
    png_case("png RGBA 16", Png(6, 16), PIXELFORMAT_RGBA16, 4, 16);
    png_case("png interlaced RGB 8", Png(2, 8, true), PIXELFORMAT_RGB8, 3, 8);
    png_case("png interlaced grey-alpha 16", Png(4, 16, true), PIXELFORMAT_LA16, 2, 16);
    // A transparency chunk adds an alpha channel: the format must say so, or
    // libpng writes 2 or 4 bytes per pixel into rows sized for 1 or 3.
    png_case("png grey 8 with tRNS", Png(0, 8, false, true), PIXELFORMAT_LA8, 1, 8, true);
    png_case("png RGB 8 with tRNS", Png(2, 8, false, true), PIXELFORMAT_RGBA8, 3, 8, true);
    png_case("png RGB 16 with tRNS", Png(2, 16, false, true), PIXELFORMAT_RGBA16, 3, 16, true);
    png_case("png interlaced RGB 8 with tRNS", Png(2, 8, true, true), PIXELFORMAT_RGBA8, 3, 8, true);

    // Palette and sub-byte grey files are refused at the header with this log text, before any
    // decode.
    const char* refused = "not supported";
    cases.push_back({"png palette 8", png_codec_create, Png(3, 8), false, {}, false, {}, refused});
    cases.push_back({"png palette 8 with tRNS", png_codec_create, Png(3, 8, false, true), false, {}, false, {}, refused});
    cases.push_back({"png grey 1", png_codec_create, Png(0, 1), false, {}, false, {}, refused});
    cases.push_back({"png grey 4", png_codec_create, Png(0, 4), false, {}, false, {}, refused});

    // 64x64 makes the file long enough that cutting it in half lands inside the image data. 20
    // bytes is the 8-byte signature, the 8-byte IHDR chunk header and only 4 bytes of IHDR data.
    Bytes rgb = Png(2, 8, false, false, 64, 64);
    cases.push_back({"png cut in its header", png_codec_create, Cut(rgb, 20), false, {}, false, {}, "PNG decoder error"});
    cases.push_back({"png cut in its data", png_codec_create, Cut(rgb, rgb.size() / 2), true,
                     {64, 64, PIXELFORMAT_RGB8, UNKNOWN}, false, {}, "read past the end"});
    Bytes damaged = rgb;
    damaged[damaged.size() / 2] ^= 0x55; // the IDAT CRC no longer matches
    cases.push_back({"png damaged data", png_codec_create, damaged, true, {64, 64, PIXELFORMAT_RGB8, UNKNOWN}, false,
                     {}, "PNG decoder error"});
    // The log texts show that 65500x65500 is stopped by libpng itself, while 16000x16000 gets past
    // libpng and is refused by a range check reporting "out of range".
    cases.push_back({"png claims 65500x65500", png_codec_create, lumivane_test::SetPngSize(rgb, 65500, 65500), false,
                     {}, false, {}, "PNG decoder error"});
    cases.push_back({"png claims 16000x16000", png_codec_create, lumivane_test::SetPngSize(rgb, 16000, 16000), false,
                     {}, false, {}, "out of range"});
    cases.push_back({"png claims width 0", png_codec_create, lumivane_test::SetPngSize(rgb, 0, 64), false, {}, false,
                     {}, "PNG decoder error"});

    Bytes jpeg = lumivane_test::WriteJpeg(37, 21, 3, 90);
    Bytes grey_jpeg = lumivane_test::WriteJpeg(16, 9, 1, 80);
    Bytes progressive = lumivane_test::WriteJpeg(40, 30, 3, 75, true);
    cases.push_back({"jpeg RGB", jpeg_codec_create, jpeg, true, {37, 21, PIXELFORMAT_RGB8, UNKNOWN}, true,
                     JpegReference(jpeg), nullptr});
    // A grey JPEG is still reported and decoded as RGB8; its reference pixels come from the same
    // libjpeg decode.
    cases.push_back({"jpeg grey", jpeg_codec_create, grey_jpeg, true, {16, 9, PIXELFORMAT_RGB8, UNKNOWN}, true,
                     JpegReference(grey_jpeg), nullptr});
    cases.push_back({"jpeg progressive", jpeg_codec_create, progressive, true, {40, 30, PIXELFORMAT_RGB8, UNKNOWN},
                     true, JpegReference(progressive), nullptr});
    // Stray bytes between segments are a warning, not damage to the picture.
    Bytes stray = jpeg;
    // Offset 2 is just after the SOI marker, so the two zero bytes sit in front of the APP0 marker
    // 0xE0 named in the expected warning. The expected pixels are those of the untouched file.
    stray.insert(stray.begin() + 2, {0x00, 0x00});
    cases.push_back({"jpeg stray bytes before a marker", jpeg_codec_create, stray, true,
                     {37, 21, PIXELFORMAT_RGB8, UNKNOWN}, true, JpegReference(jpeg),
                     "JPEG: Corrupt JPEG data: 2 extraneous bytes before marker 0xe0"});
    cases.push_back({"jpeg cut in its header", jpeg_codec_create, Cut(jpeg, 30), false, {}, false, {}, "no picture"});
    // Dropping the last 200 bytes leaves the header intact, so read_header succeeds and only
    // decode fails.
    cases.push_back({"jpeg cut in its data", jpeg_codec_create, Cut(jpeg, jpeg.size() - 200), true,
                     {37, 21, PIXELFORMAT_RGB8, UNKNOWN}, false, {}, "data ends inside the picture"});
    Bytes bad_table = jpeg;
    // A DQT segment is FF DB, a 2-byte length, then the precision and table-id byte at +4. Writing
    // 0x07 sets precision 0 and table 7, and libjpeg rejects it while reading the header.
    bad_table[FindJpegMarker(bad_table, 0xDB) + 4] = 0x07; // quantisation table 7 does not exist
    cases.push_back({"jpeg bad quantisation table", jpeg_codec_create, bad_table, false, {}, false, {},
                     "ERROR: JPEG decoder error"});
    Bytes bad_scan = jpeg;
    size_t sos = FindJpegMarker(bad_scan, 0xDA);
    // An SOS segment is FF DA, a 2-byte length, the component count, then the first component's id
    // at +5 and its table byte at +6. The bad table ids pass read_header and fail only at decode.
    bad_scan[sos + 6] = 0x33; // the first component's Huffman tables: 3, never defined
    cases.push_back({"jpeg scan names missing tables", jpeg_codec_create, bad_scan, true,
                     {37, 21, PIXELFORMAT_RGB8, UNKNOWN}, false, {}, "ERROR: JPEG decoder error"});
    cases.push_back({"jpeg claims 65500x65500", jpeg_codec_create, SetJpegSize(jpeg, 65500, 65500), false, {}, false,
                     {}, "out of range"});
    cases.push_back({"jpeg claims 20000x1", jpeg_codec_create, SetJpegSize(jpeg, 20000, 1), false, {}, false, {},
                     "out of range"});
    cases.push_back({"jpeg claims width 0", jpeg_codec_create, SetJpegSize(jpeg, 0, 21), false, {}, false, {},
                     "JPEG decoder error"});

    // Both TIFF fixtures report RGBA8, whether they hold three channels or four.
    Bytes tiff = lumivane_test::WriteTiff(100, 20, 3);
    Bytes tiff_rgba = lumivane_test::WriteTiff(33, 40, 4);
    cases.push_back({"tiff RGB", tiff_codec_create, tiff, true, {100, 20, PIXELFORMAT_RGBA8, UNKNOWN}, true,
                     PatternRgba(100, 20, 3), nullptr});
    cases.push_back({"tiff RGBA", tiff_codec_create, tiff_rgba, true, {33, 40, PIXELFORMAT_RGBA8, UNKNOWN}, true,
                     PatternRgba(33, 40, 4), nullptr});
    // 0xFFFFFF9C read as a signed 32-bit value is -100.
    cases.push_back({"tiff width reads negative", tiff_codec_create, SetTiffWidth(tiff, 0xFFFFFF9Cu), false, {},
                     false, {}, "out of range"});
    // Refused at the header; no log text is required for either of these TIFF cases.
    cases.push_back({"tiff width 0", tiff_codec_create, SetTiffWidth(tiff, 0), false, {}, false, {}, nullptr});
    cases.push_back({"tiff cut in its header", tiff_codec_create, Cut(tiff, 12), false, {}, false, {}, nullptr});

    // The preview JPEG is wrapped in a DNG. The codec decodes that preview and reports the EXIF
    // orientation through desc: width, height and the expected pixels stay those of the unrotated
    // 48x32 preview for every orientation.
    Bytes preview = lumivane_test::WriteJpeg(48, 32, 3, 85);
    struct FlipCase
    {
        int exif;
        imageorientation_t orientation;
    };
    const FlipCase flips[] = {{6, IMAGEORIENTATION_ROTATE90},
                              {8, IMAGEORIENTATION_ROTATE270},
                              {3, IMAGEORIENTATION_ROTATE180},
                              {1, IMAGEORIENTATION_NONE}};
    for (const FlipCase& flip : flips)
        cases.push_back({"raw DNG, orientation " + std::to_string(flip.exif), raw_codec_create,
                         lumivane_test::WriteDng(preview, 48, 32, flip.exif), true,
                         {48, 32, PIXELFORMAT_RGB8, flip.orientation}, true, JpegReference(preview), nullptr});
    // LibRaw would allocate whatever the file claims for its preview.
    cases.push_back({"raw DNG preview claims 2 GB", raw_codec_create,
                     SetTiffTag(lumivane_test::WriteDng(preview, 48, 32, 1), 279, 0x7FFFFFF0u), false, {}, false, {},
                     "RAW preview of 2147483632 bytes"});
    // The last argument writes a bitmap preview instead of a JPEG one, and the header read refuses
    // it.
    cases.push_back({"raw DNG with a bitmap preview", raw_codec_create, lumivane_test::WriteDng(preview, 48, 32, 1, true),
                     false, {}, false, {}, "not a JPEG"});
    return cases;
}
} // namespace

TEST(Codec, Table)
{
    // Each case gets a fresh codec, but both padding passes reuse that one opened codec, so a
    // read_header after a finished or failed decode must start clean.
    for (const CodecCase& c : Cases())
    {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty());
        // The log is captured across both passes, so the log checks after the loop cover both
        // decodes.
        lumivane_test::LogCapture log;
        OpenCodec codec(c.factory);
        // Row length 128 for the 100-pixel TIFF: row r at r x 512 bytes.
        for (int padding : {0, 28})
        {
            SCOPED_TRACE(testing::Message() << "padding " << padding);
            Decoded d = DecodeWith(codec.get(), c.file, padding);
            ASSERT_EQ(d.header, c.header);
            if (d.header)
            {
                EXPECT_EQ(d.desc.width, c.desc.width);
                EXPECT_EQ(d.desc.height, c.desc.height);
                EXPECT_EQ(d.desc.format, c.desc.format);
                EXPECT_EQ(d.desc.orientation, c.desc.orientation);
                EXPECT_EQ(d.decoded, c.decoded);
                if (d.decoded && !c.expected.empty())
                {
                    // TIFF rows are exempt from the padding check, as ExpectPicture's comment
                    // explains.
                    ExpectPicture(d, c.expected, c.factory != tiff_codec_create);
                }
                else if (!d.decoded && c.factory != tiff_codec_create)
                {
                    // A failed decode still never writes outside the picture.
                    for (orvo::i32 y = 0; y < d.target.height; ++y)
                        for (orvo::i32 x = d.target.width; x < d.target.row_length; ++x)
                            ASSERT_EQ(d.storage[(static_cast<size_t>(y) * d.target.row_length + x) *
                                                pixelformat_bytes_per_pixel(d.target.format)],
                                      PADDING_BYTE);
                }
            }
        }
        if (c.log)
        {
            EXPECT_TRUE(log.Contains(c.log)) << "log lacks: " << c.log;
        }
        // A clean read and decode must log nothing at all, warnings included.
        if (c.header && c.decoded && !c.log)
        {
            EXPECT_EQ(log.Lines().size(), 0u);
        }
    }
}

// Each codec is given the other two formats and a plain text file. read_header must refuse every
// one and leave the log empty, so trying the codecs in turn on an unknown file adds no log lines.
TEST(Codec, WrongFormatIsRefusedSilently)
{
    Bytes files[] = {lumivane_test::WriteJpeg(8, 8, 3, 90), Png(2, 8), lumivane_test::WriteTiff(8, 8)};
    const char* names[] = {"jpeg", "png", "tiff"};
    image_codec_factory_t factories[] = {jpeg_codec_create, png_codec_create, tiff_codec_create};
    Bytes text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'};
    for (int codec_index = 0; codec_index < 3; ++codec_index)
    {
        OpenCodec codec(factories[codec_index]);
        for (int file_index = 0; file_index < 3; ++file_index)
        {
            if (file_index == codec_index)
                continue;
            SCOPED_TRACE(testing::Message() << names[file_index] << " file to " << names[codec_index] << " codec");
            lumivane_test::LogCapture log;
            // Clear empties the capture, so only the two read_header calls below are counted.
            log.Clear();
            image_desc_t desc = {};
            EXPECT_FALSE(image_codec_read_header(codec.get(), Block(files[file_index]), desc));
            EXPECT_FALSE(image_codec_read_header(codec.get(), Block(text), desc));
            EXPECT_EQ(log.Lines().size(), 0u);
        }
    }
    // LibRaw recognises none of them as a raw file.
    OpenCodec raw(raw_codec_create);
    lumivane_test::LogCapture log;
    log.Clear();
    for (const Bytes& file : files)
    {
        image_desc_t desc = {};
        EXPECT_FALSE(image_codec_read_header(raw.get(), Block(file), desc));
    }
    EXPECT_EQ(log.Lines().size(), 0u);
}

// The JPEG codec writes its RGB pictures into RGBA targets too, each pixel
// the RGB decode's with an opaque alpha byte (textures take RGBA as it is);
// every other target that is not the header's format is still refused, by
// every codec.
TEST(Codec, JpegFillsAnRgbaTargetWithOpaqueAlpha)
{
    struct Case
    {
        const char* name;
        const char* reason;
        image_codec_factory_t factory;
        Bytes file;
        pixelformat_t format; // of the target
        int padding;          // pixels past each row, left as they were
        // Subtracted from target.size after the view is built; 37 * 4 = 148 bytes is exactly one
        // RGBA row of the 37-pixel picture.
        i64 missing;          // bytes the target's storage lacks
        bool decoded;
    };
    const Case cases[] = {
        {"colour jpeg", "the live view's frames", jpeg_codec_create, lumivane_test::WriteJpeg(37, 21, 3, 85),
         PIXELFORMAT_RGBA8, 3, 0, true},
        {"grey jpeg", "decoded as RGB, so widened the same way", jpeg_codec_create,
         lumivane_test::WriteJpeg(16, 9, 1, 85), PIXELFORMAT_RGBA8, 0, 0, true},
        {"progressive jpeg", "the other way cameras write", jpeg_codec_create,
         lumivane_test::WriteJpeg(24, 24, 3, 70, true), PIXELFORMAT_RGBA8, 1, 0, true},
        {"rgba target one row short", "the four-byte rows must all fit", jpeg_codec_create,
         lumivane_test::WriteJpeg(37, 21, 3, 85), PIXELFORMAT_RGBA8, 0, 37 * 4, false},
        {"grey target", "only RGB widens to RGBA", jpeg_codec_create, lumivane_test::WriteJpeg(8, 8, 3, 85),
         PIXELFORMAT_L8, 0, 0, false},
        {"sixteen-bit target", "no other widening", jpeg_codec_create, lumivane_test::WriteJpeg(8, 8, 3, 85),
         PIXELFORMAT_RGBA16, 0, 0, false},
        {"png", "the other codecs take their header's format only", png_codec_create, Png(2, 8), PIXELFORMAT_RGBA8,
         0, 0, false},
        {"grey png", "nor does grey widen", png_codec_create, Png(0, 8), PIXELFORMAT_RGBA8, 0, 0, false},
        {"tiff", "and no codec narrows: RGBA stays RGBA", tiff_codec_create, lumivane_test::WriteTiff(8, 8),
         PIXELFORMAT_RGB8, 0, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.name << ": " << c.reason);
        OpenCodec codec(c.factory);
        // What the codec gives in the header's own format.
        const Decoded plain = DecodeWith(codec.get(), c.file);
        ASSERT_TRUE(plain.header && plain.decoded);
        // Each case must ask for a format other than the header's, or it would not test widening
        // or refusal at all.
        ASSERT_NE(plain.desc.format, c.format) << "a target of another format than the header's";

        image_desc_t desc = {};
        // The header is read again on the same codec after the plain decode, then the converted
        // target is built from it.
        ASSERT_TRUE(image_codec_read_header(codec.get(), Block(c.file), desc));
        const i32 row_length = desc.width + c.padding;
        const u64 size = pixelbuffer_compute_size(c.format, row_length, desc.height);
        std::vector<u8> storage(size, PADDING_BYTE);
        pixelbuffer_t target = pixelbuffer_view(c.format, desc.width, desc.height, row_length, storage.data());
        target.size = size - static_cast<u64>(c.missing);
        lumivane_test::LogCapture log;
        log.Clear();
        EXPECT_EQ(image_codec_decode(codec.get(), target), c.decoded);
        if (!c.decoded)
        {
            // A refused target must produce the "does not fit" log line and leave every byte,
            // padding included, at 0xCD.
            EXPECT_TRUE(log.Contains("does not fit")) << "a refused target is logged";
            EXPECT_TRUE(std::all_of(storage.begin(), storage.end(), [](u8 b) { return b == PADDING_BYTE; }))
                << "nothing written";
            continue;
        }
        for (i32 y = 0; y < desc.height; ++y)
        {
            // Target rows are row_length * 4 bytes apart: for the colour JPEG with padding 3 that
            // is 40 * 4 = 160 bytes, with bytes 148 to 159 as padding.
            const u8* row = storage.data() + static_cast<size_t>(y) * row_length * 4;
            const u8* rgb = plain.storage.data() + static_cast<size_t>(y) * desc.width * 3;
            for (i32 x = 0; x < desc.width; ++x)
            {
                ASSERT_EQ(0, std::memcmp(row + 4 * x, rgb + 3 * x, 3)) << "pixel " << x << ", " << y;
                // The alpha byte of every widened pixel must be 255, fully opaque.
                ASSERT_EQ(row[4 * x + 3], 255) << "pixel " << x << ", " << y;
            }
            // Padding bytes after each row's width * 4 must still hold 0xCD.
            for (i32 i = desc.width * 4; i < row_length * 4; ++i)
                ASSERT_EQ(row[i], PADDING_BYTE) << "padding of row " << y;
        }
    }
}
