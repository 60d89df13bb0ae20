// What the two sides of photo transfer share inside the grid library.
#pragma once

#include "orvo/grid/grid_state.h"

namespace orvo
{
namespace gridtransfer
{
// Photos are named by their computed name in every log line.
inline const char* name_of(const gridphoto_t* photo)
{
    return photo->computed_name.str;
}

// Bytes asked for, and answered at most, per chunk; a zeroed option means
// the default rather than chunks of nothing.
inline u32 chunk_size()
{
    return grid.options.transfer_chunk_size ? grid.options.transfer_chunk_size : GRID_DEFAULT_TRANSFER_CHUNK;
}
} // namespace gridtransfer
} // namespace orvo
