// EXIF orientation through libexif. The library's own corrections are turned
// off so that the entry is read as the camera stored it (it would otherwise
// rewrite formats and add defaults before we look). A JPEG's EXIF segment is
// found by our own marker walk: libexif's search gives up at the first marker
// that is not an application segment, such as the comment that edited files
// often carry before the EXIF block.
#include "orvo/colour/colour_exif.h"

#include "orvo/core/core_imageformat.h"

#include <libexif/exif-data.h>

#include <climits>

namespace orvo
{
namespace
{
// The value of a one-component integer entry, or -1 for any other format.
i64 exif_entry_integer(const ExifEntry* entry, ExifByteOrder order)
{
    if (!entry->data || entry->components < 1)
        return -1;
    u32 size = exif_format_get_size(entry->format);
    if (size == 0 || entry->size < size)
        return -1;
    switch (entry->format)
    {
    case EXIF_FORMAT_BYTE:
        return entry->data[0];
    case EXIF_FORMAT_SBYTE:
        return static_cast<i8>(entry->data[0]);
    case EXIF_FORMAT_SHORT:
        return exif_get_short(entry->data, order);
    case EXIF_FORMAT_SSHORT:
        return exif_get_sshort(entry->data, order);
    case EXIF_FORMAT_LONG:
        return exif_get_long(entry->data, order);
    case EXIF_FORMAT_SLONG:
        return exif_get_slong(entry->data, order);
    default:
        return -1;
    }
}
} // namespace

imageorientation_t image_compute_orientation(const memory_t& file)
{
    if (!file.data || file.num_bytes == 0)
        return IMAGEORIENTATION_UNKNOWN;
    // Anything but a JPEG goes to libexif whole: a bare EXIF block is read
    // from its "Exif" header, other files are refused by the library.
    memory_t block = file;
    if (image_compute_format(file) == IMAGEFORMAT_JPEG)
    {
        static const char EXIF_HEADER[6] = {'E', 'x', 'i', 'f', 0, 0};
        if (!jpeg_find_segment(file, 0xE1, EXIF_HEADER, sizeof(EXIF_HEADER), block))
            return IMAGEORIENTATION_UNKNOWN;
    }
    ExifData* exif = exif_data_new();
    if (!exif)
        return IMAGEORIENTATION_UNKNOWN;
    exif_data_unset_option(exif, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    // An EXIF segment holds at most 64 KiB; a block past 4 GiB, which
    // libexif's length type cannot name, is no EXIF block.
    unsigned int length = block.num_bytes > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(block.num_bytes);
    exif_data_load_data(exif, static_cast<const unsigned char*>(block.data), length);

    static const ExifIfd order_of_ifds[] = {EXIF_IFD_0, EXIF_IFD_1, EXIF_IFD_EXIF, EXIF_IFD_GPS,
                                            EXIF_IFD_INTEROPERABILITY};
    imageorientation_t orientation = IMAGEORIENTATION_UNKNOWN;
    for (ExifIfd ifd : order_of_ifds)
    {
        ExifContent* content = exif->ifd[ifd];
        ExifEntry* entry = content ? exif_content_get_entry(content, EXIF_TAG_ORIENTATION) : nullptr;
        if (!entry)
            continue;
        orientation = imageorientation_from_exif(exif_entry_integer(entry, exif_data_get_byte_order(exif)));
        break;
    }
    exif_data_unref(exif);
    return orientation;
}
} // namespace orvo
