// EXIF blocks built with libexif: one Orientation entry in IFD 0 of a chosen
// format, so the reader sees exactly what a camera might have stored.
#include "support/image/image_writers.h"

#include <libexif/exif-data.h>

#include <cstdlib>
#include <cstring>

namespace lumivane_test
{
Bytes WriteExifOrientation(int exif_format, uint32_t value, bool big_endian)
{
    // The follow-specification option is turned off so that libexif leaves the entry's format and
    // value as the test set them, instead of bringing them into line with the EXIF specification.
    ExifData* exif = exif_data_new();
    exif_data_unset_option(exif, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    ExifByteOrder order = big_endian ? EXIF_BYTE_ORDER_MOTOROLA : EXIF_BYTE_ORDER_INTEL;
    exif_data_set_byte_order(exif, order);

    // Adding the entry gives IDF 0 a reference of its own, so the unref below leaves the entry
    // alive in the data until exif_data_unref frees both.
    ExifEntry* entry = exif_entry_new();
    exif_content_add_entry(exif->ifd[EXIF_IFD_0], entry);
    entry->tag = EXIF_TAG_ORIENTATION;
    ExifFormat format = static_cast<ExifFormat>(exif_format);
    entry->format = format;
    entry->components = 1;
    // With one component, the data size is the size of a single value of the format: 1 byte for
    // BYTE, 2 for SHORT, 4 for LONG and 8 for RATIONAL.
    entry->size = exif_format_get_size(format);
    ExifMem* mem = exif_mem_new_default();
    entry->data = static_cast<unsigned char*>(exif_mem_alloc(mem, entry->size));
    exif_mem_unref(mem);
    // Each value is written in the byte order chosen above, so a big-endian SHORT 6 is stored as
    // 00 06. A RATIONAL holds value over 1, so 6 becomes 6/1.
    switch (format)
    {
    case EXIF_FORMAT_BYTE:
    case EXIF_FORMAT_SBYTE:
        entry->data[0] = static_cast<unsigned char>(value);
        break;
    case EXIF_FORMAT_SHORT:
    case EXIF_FORMAT_SSHORT:
        exif_set_short(entry->data, order, static_cast<ExifShort>(value));
        break;
    case EXIF_FORMAT_LONG:
    case EXIF_FORMAT_SLONG:
        exif_set_long(entry->data, order, value);
        break;
    case EXIF_FORMAT_RATIONAL:
        exif_set_rational(entry->data, order, ExifRational{value, 1});
        break;
    default:
        break;
    }
    exif_entry_unref(entry);

    unsigned char* data = nullptr;
    unsigned int size = 0;
    // The saved block comes from libexif's default allocator, so it is released with free once it
    // has been copied.
    exif_data_save_data(exif, &data, &size);
    Bytes bytes(data, data + size);
    free(data);
    exif_data_unref(exif);
    return bytes;
}

Bytes InsertExif(const Bytes& jpeg, const Bytes& exif)
{
    // 0xE1 is the APP1 marker that carries an EXIF block. The segment goes straight after the
    // JPEG's start marker.
    return InsertJpegSegment(jpeg, 0xE1, exif);
}
} // namespace lumivane_test
