// The width and height a JPEG states in its frame header. A pure function
// over a view the caller owns; nothing is decoded, nothing kept.
#pragma once

#include "orvo/core/core_memory.h"

namespace orvo
{
// The picture's width and height from the frame header (SOF0 to SOF15, the
// table markers of that range left out) that precedes the first scan, found
// by the marker walk of jpeg_find_segment after a leading FF D8: a thumbnail
// inside a metadata segment is never taken for the picture. False, with both
// 0, when the block is no JPEG, no whole frame header comes before the first
// scan, or a dimension is 0.
bool jpeg_compute_size(const memory_t& block, u32& width, u32& height);
} // namespace orvo
