// PNG codec over libpng 1.6 reading through a callback from the caller's
// bytes. The pixel format is taken after libpng's transformations (a tRNS
// chunk adds an alpha channel), and the row size libpng will write is checked
// against that format before any row is decoded. 16-bit samples are handed
// over in the machine's byte order. libpng's error hook jumps back to the
// step that called the library (png_jmpbuf). Reading stops once the last row
// is decoded: what the image data's stream holds after it is never inflated.
#include "colour_codec_private.h"

#include "orvo/core/core_log.h"

#include <csetjmp>
#include <cstring>

#include <png.h>
#include <zlib.h>

namespace orvo
{
namespace
{
// Nothing but the pixels is read from a PNG: its text, colour profiles,
// suggested palettes and other metadata are skipped unread. What libpng still
// holds in memory is the critical chunks and two rows, the widest of which
// (16384 RGBA16 pixels) takes 128 KiB. No allocation of libpng's may pass
// this bound: libpng 1.6 allocates and zeroes the length that an ancillary
// chunk declares before it reads the chunk, so a 60-byte file declaring a
// chunk near 1 GiB took a gigabyte and seconds to refuse.
const png_alloc_size_t PNG_CHUNK_MALLOC_MAX = 1024 * 1024;
// Text, sPLT and unknown chunks libpng may keep per file.
const png_uint_32 PNG_CHUNK_CACHE_MAX = 16;
// The jump value that ends a decode whose rows are all in.
const int PNG_ROWS_COMPLETE = 2;
// A chunk's length and type before its data, its CRC after.
const u64 PNG_CHUNK_LENGTH = 4;
const u64 PNG_CHUNK_HEAD = 8;
const u64 PNG_CHUNK_CRC = 4;
const u64 PNG_SIGNATURE_SIZE = 8;

struct png_codec_state_t
{
    image_codec_t codec;
    png_structp png;
    png_infop info;
    u8** rows;     // row pointers, kept between files
    i32 row_capacity;
    memory_t file;
    u64 position;
    bool ok; // cleared by the error hook
    image_desc_t header;
    bool header_valid;
    bool interlaced;
    bool decoding; // inside png_read_image: the read hook watches for the last row
};

void png_error_handler(png_structp png, png_const_charp message)
{
    png_codec_state_t* state = static_cast<png_codec_state_t*>(png_get_error_ptr(png));
    if (state)
        state->ok = false;
    log_writef(LOGLEVEL_ERROR, LOGMODULE_IMAGE, "ERROR: PNG decoder error: %s", message ? message : "");
    png_longjmp(png, 1);
}

void png_warning_handler(png_structp, png_const_charp message)
{
    log_writef(LOGLEVEL_WARNING, LOGMODULE_IMAGE, "ERROR: PNG decoder warning: %s", message ? message : "");
}

u32 read_u32_be(const u8* bytes)
{
    return (u32(bytes[0]) << 24) | (u32(bytes[1]) << 16) | (u32(bytes[2]) << 8) | u32(bytes[3]);
}

// Whether libpng has delivered the last row: it counts rows in its current
// pass and moves past pass 6 once an interlaced picture is complete.
bool rows_complete(png_structp png, const png_codec_state_t& state)
{
    if (state.interlaced)
        return png_get_current_pass_number(png) >= 7;
    return png_get_current_row_number(png) >= static_cast<png_uint_32>(state.header.height);
}

// libpng checks a chunk's CRC when it has read the whole chunk. With the
// rows complete it would read on through the rest of the image data,
// inflating it all (a few bytes of a crafted stream inflate to gigabytes),
// so the CRC of the chunk it stands in is checked here instead, over bytes
// already in memory; libpng checked the chunks before it. Null when that
// chunk is whole and its CRC matches, else what is wrong.
const char* current_chunk_fault(const png_codec_state_t& state)
{
    const u8* bytes = static_cast<const u8*>(state.file.data);
    const u64 size = state.file.num_bytes;
    u64 at = PNG_SIGNATURE_SIZE;
    while (at + PNG_CHUNK_HEAD <= size)
    {
        const u64 data = at + PNG_CHUNK_HEAD;
        const u64 end = data + read_u32_be(bytes + at) + PNG_CHUNK_CRC;
        if (end > size)
            return "read past the end of the file";
        if (state.position <= end - PNG_CHUNK_CRC)
        {
            // The CRC covers the chunk's type and data.
            const u64 covered = at + PNG_CHUNK_LENGTH;
            const uLong crc = crc32(crc32(0L, nullptr, 0), bytes + covered,
                                    static_cast<uInt>(end - PNG_CHUNK_CRC - covered));
            return crc == read_u32_be(bytes + end - PNG_CHUNK_CRC) ? nullptr : "IDAT: CRC error";
        }
        at = end;
    }
    return "read past the end of the file";
}

void png_read_handler(png_structp png, png_bytep destination, png_size_t n)
{
    png_codec_state_t* state = static_cast<png_codec_state_t*>(png_get_io_ptr(png));
    if (!state)
        return;
    if (state->decoding && rows_complete(png, *state))
    {
        if (const char* fault = current_chunk_fault(*state))
            png_error(png, fault);
        png_longjmp(png, PNG_ROWS_COMPLETE);
    }
    u64 remaining = state->position < state->file.num_bytes ? state->file.num_bytes - state->position : 0;
    // libpng takes whatever is in the buffer as file data: never hand it
    // fewer bytes than it asked for.
    if (n > remaining)
        png_error(png, "read past the end of the file");
    std::memcpy(destination, static_cast<const u8*>(state->file.data) + state->position, n);
    state->position += n;
}

// libpng's allocations go through the heap, so that they are counted and
// refused as ours are. A larger request is refused here: libpng then skips
// the chunk or fails the read, instead of allocating what the file claims.
png_voidp png_malloc_handler(png_structp, png_alloc_size_t size)
{
    if (size > PNG_CHUNK_MALLOC_MAX)
        return nullptr;
    return heap_alloc(size, 16, ORVO_HEAP_TAG);
}

void png_free_handler(png_structp, png_voidp pointer)
{
    heap_free(pointer, ORVO_HEAP_TAG);
}

// Before png_read_info: the limits, and every ancillary chunk but tRNS
// (which the expansion to alpha reads) skipped without being buffered.
void png_limit_chunks(png_structp png)
{
    png_set_chunk_malloc_max(png, PNG_CHUNK_MALLOC_MAX);
    png_set_chunk_cache_max(png, PNG_CHUNK_CACHE_MAX);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
}

void png_destroy_structures(png_codec_state_t* state)
{
    if (state->png)
        png_destroy_read_struct(&state->png, state->info ? &state->info : nullptr, nullptr);
    state->png = nullptr;
    state->info = nullptr;
    state->header_valid = false;
}

bool png_codec_open(void* user)
{
    png_codec_state_t* state = static_cast<png_codec_state_t*>(user);
    png_destroy_structures(state);
    heap_free(state->rows, ORVO_HEAP_TAG);
    state->rows = nullptr;
    state->row_capacity = 0;
    state->file = memory_t{nullptr, 0};
    state->position = 0;
    state->ok = true;
    return true;
}

void png_codec_close(void* user)
{
    png_codec_state_t* state = static_cast<png_codec_state_t*>(user);
    png_destroy_structures(state);
    heap_free(state->rows, ORVO_HEAP_TAG);
    state->rows = nullptr;
    state->row_capacity = 0;
}

void png_codec_destroy(void* user)
{
    png_codec_close(user);
    heap_free(user, ORVO_HEAP_TAG);
}

// The format of the rows libpng will deliver after its transformations.
pixelformat_t png_output_format(int channels, int bit_depth)
{
    static const pixelformat_t by_channels[2][4] = {
        {PIXELFORMAT_L8, PIXELFORMAT_LA8, PIXELFORMAT_RGB8, PIXELFORMAT_RGBA8},
        {PIXELFORMAT_L16, PIXELFORMAT_LA16, PIXELFORMAT_RGB16, PIXELFORMAT_RGBA16},
    };
    if (channels < 1 || channels > 4 || (bit_depth != 8 && bit_depth != 16))
        return PIXELFORMAT_INVALID;
    return by_channels[bit_depth == 16 ? 1 : 0][channels - 1];
}

bool png_codec_read_header(void* user, const memory_t& file, image_desc_t& desc)
{
    png_codec_state_t* state = static_cast<png_codec_state_t*>(user);
    // Whatever happens now, a decode must not go back to the previous file.
    state->header_valid = false;
    if (image_compute_format(file) != IMAGEFORMAT_PNG)
        return false;
    png_destroy_structures(state);
    state->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, state, png_error_handler, png_warning_handler,
                                          nullptr, png_malloc_handler, png_free_handler);
    state->info = state->png ? png_create_info_struct(state->png) : nullptr;
    if (!state->png || !state->info)
    {
        log_write(LOGLEVEL_ERROR, LOGMODULE_IMAGE, "ERROR: PNG codec failure");
        png_destroy_structures(state);
        return false;
    }
    state->file = file;
    state->position = 0;
    state->ok = true;
    png_structp png = state->png;
    png_infop info = state->info;
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_structures(state);
        return false;
    }
    png_set_read_fn(png, state, png_read_handler);
    png_set_sig_bytes(png, 0);
    // libpng's own limit, so that a lying IHDR stops inside the library.
    png_set_user_limits(png, static_cast<png_uint_32>(IMAGE_MAX_SIDE), static_cast<png_uint_32>(IMAGE_MAX_SIDE));
    png_limit_chunks(png);
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, colour_type = 0;
    if (!png_get_IHDR(png, info, &width, &height, &bit_depth, &colour_type, nullptr, nullptr, nullptr) ||
        !state->ok)
    {
        png_destroy_structures(state);
        return false;
    }
    // Palette and 1-, 2- and 4-bit pictures are not read.
    if (colour_type == PNG_COLOR_TYPE_PALETTE || (bit_depth != 8 && bit_depth != 16))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_IMAGE, "ERROR: PNG colour type %d at %d bits is not supported",
                   colour_type, bit_depth);
        png_destroy_structures(state);
        return false;
    }
    if (!codec_check_size("png", width, height))
    {
        png_destroy_structures(state);
        return false;
    }
    png_set_expand(png);
    png_set_tRNS_to_alpha(png);
    if (bit_depth == 16)
    {
        const u16 probe = 1;
        u8 low_first;
        std::memcpy(&low_first, &probe, 1);
        if (low_first)
            png_set_swap(png);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    pixelformat_t format = png_output_format(png_get_channels(png, info), png_get_bit_depth(png, info));
    u64 row_bytes = png_get_rowbytes(png, info);
    if (format == PIXELFORMAT_INVALID || row_bytes != static_cast<u64>(width) * pixelformat_bytes_per_pixel(format))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_IMAGE,
                   "ERROR: PNG rows of %llu bytes for %u pixels match no pixel format (%d channels, %d bits)",
                   static_cast<unsigned long long>(row_bytes), width, png_get_channels(png, info),
                   png_get_bit_depth(png, info));
        png_destroy_structures(state);
        return false;
    }
    state->header = {static_cast<i32>(width), static_cast<i32>(height), format, IMAGEORIENTATION_UNKNOWN};
    state->header_valid = true;
    state->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    desc = state->header;
    return true;
}

bool png_codec_decode(void* user, pixelbuffer_t& target)
{
    png_codec_state_t* state = static_cast<png_codec_state_t*>(user);
    if (!state->header_valid || !state->png)
    {
        log_write(LOGLEVEL_ERROR, LOGMODULE_IMAGE, "ERROR: PNG decode without a header");
        return false;
    }
    if (!codec_check_target("png", target, state->header))
        return false;
    i32 height = state->header.height;
    if (state->row_capacity < height)
    {
        heap_free(state->rows, ORVO_HEAP_TAG);
        state->row_capacity = 0;
        state->rows = static_cast<u8**>(heap_alloc(sizeof(u8*) * static_cast<u64>(height), 16, ORVO_HEAP_TAG));
        if (!state->rows)
        {
            png_destroy_structures(state);
            return false;
        }
        state->row_capacity = height;
    }
    u64 stride = static_cast<u64>(target.row_length) * pixelformat_bytes_per_pixel(target.format);
    for (i32 y = 0; y < height; ++y)
        state->rows[y] = target.data + static_cast<u64>(y) * stride;

    state->ok = true;
    state->decoding = false;
    switch (setjmp(png_jmpbuf(state->png)))
    {
    case 0:
        break;
    case PNG_ROWS_COMPLETE:
    {
        state->decoding = false;
        const bool complete = state->ok;
        png_destroy_structures(state);
        return complete;
    }
    default:
        state->decoding = false;
        png_destroy_structures(state);
        return false;
    }
    state->decoding = true;
    png_read_image(state->png, state->rows);
    state->decoding = false;
    bool ok = state->ok;
    png_destroy_structures(state);
    return ok;
}
} // namespace

image_codec_t* png_codec_create()
{
    png_codec_state_t* state = static_cast<png_codec_state_t*>(codec_allocate(sizeof(png_codec_state_t)));
    if (!state)
        return nullptr;
    image_codec_initialise(state->codec, string_make("png"), state, png_codec_open, png_codec_close,
                           png_codec_destroy, png_codec_read_header, png_codec_decode);
    return &state->codec;
}
} // namespace orvo
