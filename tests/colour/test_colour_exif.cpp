// EXIF orientation of JPEG files: EXIF blocks built with libexif in each entry
// format and byte order, inserted into JPEGs written by libjpeg, and the
// values and files that must give unknown.
#include "colour_codec_helpers.h"
#include "orvo/colour/colour_pixelbuffer.h"
#include "support/image/image_writers.h"

#include <gtest/gtest.h>

#include <libexif/exif-format.h>

#include <string>

using namespace orvo;
using colour_test::Block;
using lumivane_test::Bytes;

TEST(ExifOrientation, EntriesOfJpegFiles)
{
    // One JPEG is shared by every case, so the only difference between the files is the EXIF block
    // inserted into a copy of it.
    Bytes jpeg = lumivane_test::WriteJpeg(16, 8, 3, 90);
    struct Case
    {
        const char* name;
        int format;
        uint32_t value;
        bool big_endian;
        imageorientation_t expected;
    };
    // Together the cases cover all eight orientation codes, both byte orders, and the signed and
    // unsigned integer formats. 0x10006 has 6 in its low 16 bits, so that case shows a LONG is
    // read whole rather than cut to a SHORT. 0xFFFFFFFE is -2 read as SLONG. The RATIONAL case
    // shows the entry's format is checked, not only its number.
    const Case cases[] = {
        {"SHORT 6", EXIF_FORMAT_SHORT, 6, false, IMAGEORIENTATION_ROTATE90},
        {"SHORT 6 big-endian", EXIF_FORMAT_SHORT, 6, true, IMAGEORIENTATION_ROTATE90},
        {"LONG 6", EXIF_FORMAT_LONG, 6, false, IMAGEORIENTATION_ROTATE90},
        {"LONG 6 big-endian", EXIF_FORMAT_LONG, 6, true, IMAGEORIENTATION_ROTATE90},
        {"SHORT 1", EXIF_FORMAT_SHORT, 1, false, IMAGEORIENTATION_NONE},
        {"SHORT 8", EXIF_FORMAT_SHORT, 8, true, IMAGEORIENTATION_ROTATE270},
        {"SHORT 3", EXIF_FORMAT_SHORT, 3, false, IMAGEORIENTATION_ROTATE180},
        {"BYTE 2", EXIF_FORMAT_BYTE, 2, false, IMAGEORIENTATION_FLIPX},
        {"SSHORT 7", EXIF_FORMAT_SSHORT, 7, true, IMAGEORIENTATION_INVERSETRANSPOSE},
        {"SLONG 5", EXIF_FORMAT_SLONG, 5, false, IMAGEORIENTATION_TRANSPOSE},
        {"SBYTE 4", EXIF_FORMAT_SBYTE, 4, false, IMAGEORIENTATION_FLIPY},
        {"SHORT 0", EXIF_FORMAT_SHORT, 0, false, IMAGEORIENTATION_UNKNOWN},
        {"SHORT 9", EXIF_FORMAT_SHORT, 9, false, IMAGEORIENTATION_UNKNOWN},
        {"LONG 0x10006", EXIF_FORMAT_LONG, 0x10006, false, IMAGEORIENTATION_UNKNOWN},
        {"SLONG -2", EXIF_FORMAT_SLONG, 0xFFFFFFFEu, false, IMAGEORIENTATION_UNKNOWN},
        {"RATIONAL 6", EXIF_FORMAT_RATIONAL, 6, false, IMAGEORIENTATION_UNKNOWN},
    };
    for (const Case& c : cases)
    {
        // All cases share one EXPECT, so the trace names the case in any failure.
        SCOPED_TRACE(c.name);
        Bytes file = lumivane_test::InsertExif(jpeg, lumivane_test::WriteExifOrientation(c.format, c.value, c.big_endian));
        EXPECT_EQ(image_compute_orientation(Block(file)), c.expected);
    }
}

TEST(ExifOrientation, NothingToReadGivesUnknown)
{
    Bytes jpeg = lumivane_test::WriteJpeg(16, 8, 3, 90);
    Bytes with_exif = lumivane_test::InsertExif(jpeg, lumivane_test::WriteExifOrientation(EXIF_FORMAT_SHORT, 6));
    // Cut inside the EXIF block, after its header.
    Bytes cut(with_exif.begin(), with_exif.begin() + 20);
    Bytes text = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    struct Case
    {
        const char* name;
        memory_t block;
    };
    // The null case pairs a null pointer with a nonzero length, and the empty case a valid pointer
    // with zero length, so each must be refused on its own field without reading the buffer.
    const Case cases[] = {
        {"no EXIF", Block(jpeg)},
        {"cut EXIF", Block(cut)},
        {"text", Block(text)},
        {"null", memory_t{nullptr, 100}},
        {"empty", memory_t{with_exif.data(), 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(image_compute_orientation(c.block), IMAGEORIENTATION_UNKNOWN);
    }
    // The whole file still reads.
    EXPECT_EQ(image_compute_orientation(Block(with_exif)), IMAGEORIENTATION_ROTATE90);
}

TEST(ExifOrientation, TheExifSegmentIsFoundWhateverStandsBeforeIt)
{
    // A portrait shot: the camera stored the picture turned, orientation 6.
    const Bytes jpeg = lumivane_test::WriteJpeg(16, 8, 3, 90);
    // The two-argument call uses the writer's default byte order; motorola is the same orientation
    // 6 block written big-endian, to show the byte order is taken from the block after other
    // segments are skipped.
    const Bytes portrait = lumivane_test::InsertExif(jpeg, lumivane_test::WriteExifOrientation(EXIF_FORMAT_SHORT, 6));
    const Bytes motorola =
        lumivane_test::InsertExif(jpeg, lumivane_test::WriteExifOrientation(EXIF_FORMAT_SHORT, 6, true));
    const Bytes comment = {'e', 'd', 'i', 't', 'e', 'd'};
    // The payload begins with the identifier an ICC profile segment carries, and it goes into an
    // APP2 (0xE2) segment below.
    const Bytes icc = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1, 0, 0};
    // The payload does not begin with the EXIF identifier, so placed in an APP1 (0xE1) segment it
    // must be passed over while the search goes on to the real EXIF APP1.
    const Bytes xmp = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd', 'o', 'b', 'e', 0};
    const Bytes table(67, 0x10); // a quantisation table: precision and id, then 64 values
    using lumivane_test::InsertJpegSegment;
    struct Case
    {
        const char* name;
        Bytes file;
        imageorientation_t expected;
        // The reason is joined to the name in the trace, so a failure says why that placement
        // matters.
        const char* reason;
    };
    // InsertJpegSegment puts each segment right after the start marker, so
    // the last one inserted comes first.
    const Case cases[] = {
        {"EXIF first", portrait, IMAGEORIENTATION_ROTATE90, "as cameras write it"},
        {"comment before EXIF", InsertJpegSegment(portrait, 0xFE, comment), IMAGEORIENTATION_ROTATE90,
         "edited and re-saved files: the library's own search stops at the comment"},
        {"comment before big-endian EXIF", InsertJpegSegment(motorola, 0xFE, comment), IMAGEORIENTATION_ROTATE90,
         "the byte order is the block's own"},
        {"comment and ICC profile before EXIF",
         InsertJpegSegment(InsertJpegSegment(portrait, 0xE2, icc), 0xFE, comment), IMAGEORIENTATION_ROTATE90,
         "several segments of several kinds"},
        {"quantisation table before EXIF", InsertJpegSegment(portrait, 0xDB, table), IMAGEORIENTATION_ROTATE90,
         "tables may come first"},
        {"XMP before EXIF", InsertJpegSegment(portrait, 0xE1, xmp), IMAGEORIENTATION_ROTATE90,
         "an APP1 that is not EXIF is passed over"},
        {"comment without EXIF", InsertJpegSegment(jpeg, 0xFE, comment), IMAGEORIENTATION_UNKNOWN,
         "nothing to read"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.reason);
        EXPECT_EQ(image_compute_orientation(Block(c.file)), c.expected);
    }

    // An EXIF segment after the picture's scan is not the picture's.
    Bytes trailing = jpeg;
    const Bytes exif = lumivane_test::WriteExifOrientation(EXIF_FORMAT_SHORT, 6);
    // Inserting into a file made only of the start-of-image marker FF D8 yields that marker
    // followed by the bare APP1 segment; skipping its first two bytes below leaves just the
    // segment.
    const Bytes segment = lumivane_test::InsertJpegSegment(Bytes{0xFF, 0xD8}, 0xE1, exif);
    // end() - 2 places the segment just before the two-byte end-of-image marker that closes the
    // file, so it stands after the compressed scan.
    trailing.insert(trailing.end() - 2, segment.begin() + 2, segment.end());
    EXPECT_EQ(image_compute_orientation(Block(trailing)), IMAGEORIENTATION_UNKNOWN);
}
