// The picture size from a JPEG's frame header.
#include "orvo/core/core_jpegsize.h"

#include "orvo/core/core_imageformat.h"

namespace orvo
{
namespace
{
// The frame headers: C0 to CF without C4 (Huffman tables), C8 (reserved)
// and CC (arithmetic coding conditions), which share their range.
const u8 FRAME_MARKERS[] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7, 0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF};
} // namespace

bool jpeg_compute_size(const memory_t& block, u32& width, u32& height)
{
    width = 0;
    height = 0;
    if (image_compute_format(block) != IMAGEFORMAT_JPEG)
        return false;
    // A picture has one frame header; each walk stops at the first scan.
    for (const u8 code : FRAME_MARKERS)
    {
        memory_t segment;
        if (!jpeg_find_segment(block, code, nullptr, 0, segment))
            continue;
        // Precision, then height and width, big-endian.
        if (segment.num_bytes < 5)
            return false;
        const u8* header = static_cast<const u8*>(segment.data);
        const u32 h = (static_cast<u32>(header[1]) << 8) | header[2];
        const u32 w = (static_cast<u32>(header[3]) << 8) | header[4];
        if (!w || !h)
            return false;
        width = w;
        height = h;
        return true;
    }
    return false;
}
} // namespace orvo
