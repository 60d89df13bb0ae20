// Textures and texture grids.
#include "orvo/graphics/graphics_texture.h"

#include "orvo/core/core_log.h"
#include "orvo/core/core_memory.h"
#include "orvo/core/core_version.h"
#include "orvo/graphics/graphics_device.h"

#include <cstring>
#include <new>

namespace orvo
{
namespace
{
const i32 GRID_MAX_CELL_SIDE = 1024;

pixelbuffer_t empty_pixels()
{
    pixelbuffer_t pixels;
    std::memset(&pixels, 0, sizeof(pixels));
    return pixels;
}

bool same_shape(const pixelbuffer_t& a, pixelformat_t format, i32 width, i32 height)
{
    return a.format == format && a.width == width && a.height == height;
}

Texture* create_cell_texture()
{
    void* memory = heap_alloc(sizeof(Texture), alignof(Texture), ORVO_HEAP_TAG);
    return memory ? new (memory) Texture() : nullptr;
}

void destroy_cell_texture(Texture* texture)
{
    if (!texture)
        return;
    texture->~Texture();
    heap_free(texture, ORVO_HEAP_TAG);
}

i32 next_power_of_two(i32 value)
{
    i32 side = 1;
    while (side < value && side < (1 << 30))
        side <<= 1;
    return side;
}
} // namespace

u64 texture_num_bytes(const Texture& texture)
{
    return static_cast<u64>(pixelformat_bytes_per_pixel(texture.pixels.format)) *
           static_cast<u64>(texture.pixels.width > 0 ? texture.pixels.width : 0) *
           static_cast<u64>(texture.pixels.height > 0 ? texture.pixels.height : 0);
}

// --- Texture -----------------------------------------------------------------------

Texture::Texture()
    : pixels(empty_pixels()), id(version_object_id<version_id_allocator_t>()), revision(1), instances{nullptr, 0, 0},
      min_filter(FILTER_NOT_SET), mag_filter(FILTER_NOT_SET), upload_width(0), upload_height(0)
{
}

Texture::~Texture()
{
    OpenGLInterface::Dispose(this);
}

bool Texture::Initialise(pixelformat_t format, int width, int height)
{
    u64 size = pixelbuffer_compute_size(format, width, height);
    if (size == 0 || width <= 0 || height <= 0)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GRAPHICS, "Texture %d: cannot hold %d x %d pixels of format 0x%x", id,
                   width, height, static_cast<unsigned>(format));
        return false;
    }
    u8* data = pixels.data;
    u64 capacity = pixels.capacity;
    if (!(pixels.owns && pixels.data && pixels.capacity >= size))
    {
        data = static_cast<u8*>(heap_alloc(size, 16, ORVO_HEAP_TAG));
        if (!data)
            return false;
        capacity = size;
        if (pixels.owns)
            heap_free(pixels.data, ORVO_HEAP_TAG);
    }
    // The OpenGL textures were made for the old shape; uploading a new one
    // into them would write outside their storage.
    if (!same_shape(pixels, format, width, height))
        OpenGLInterface::Dispose(this);
    pixels.format = format;
    pixels.width = width;
    pixels.height = height;
    pixels.row_length = width;
    pixels.data = data;
    pixels.size = size;
    pixels.capacity = capacity;
    pixels.owns = true;
    min_filter = FILTER_LINEAR;
    mag_filter = FILTER_NEAREST;
    return true;
}

bool Texture::Initialise(pixelbuffer_t& source)
{
    if (!source.data)
        return false;
    if (!same_shape(pixels, source.format, source.width, source.height))
        OpenGLInterface::Dispose(this);
    // A buffer the texture owned and is not being handed again would be lost.
    if (pixels.owns && pixels.data && pixels.data != source.data)
        heap_free(pixels.data, ORVO_HEAP_TAG);
    pixels = source;
    min_filter = FILTER_LINEAR;
    mag_filter = FILTER_NEAREST;
    return true;
}

void Texture::Release()
{
    OpenGLInterface::Dispose(this);
    if (pixels.owns)
        heap_free(pixels.data, ORVO_HEAP_TAG);
    pixels = empty_pixels();
    min_filter = FILTER_NOT_SET;
    mag_filter = FILTER_NOT_SET;
}

// --- TextureGrid -------------------------------------------------------------------

i32 TextureGrid::MaxTextureSize = 512;
bool TextureGrid::IsNPOTSupported = false;

TextureGrid::TextureGrid() : picture(empty_pixels()), padded(empty_pixels()), cells{nullptr, 0, 0, false}
{
}

TextureGrid::~TextureGrid()
{
    if (picture.owns)
        heap_free(picture.data, ORVO_HEAP_TAG);
    if (padded.owns)
        heap_free(padded.data, ORVO_HEAP_TAG);
    vector_release(cells);
}

bool TextureGrid::Initialise(pixelformat_t format, int width, int height)
{
    if (picture.data && same_shape(picture, format, width, height))
        return true;
    Release();
    u32 bytes_per_pixel = pixelformat_bytes_per_pixel(format);
    if (width < 1 || height < 1 || bytes_per_pixel == 0)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GRAPHICS, "TextureGrid: cannot hold %d x %d pixels of format 0x%x", width,
                   height, static_cast<unsigned>(format));
        return false;
    }

    i32 side = next_power_of_two(width > height ? width : height);
    if (side > MaxTextureSize)
        side = MaxTextureSize;
    if (side > GRID_MAX_CELL_SIDE)
        side = GRID_MAX_CELL_SIDE;
    if (side < 1)
        side = 1;
    // Each side of a cell is the power of two that holds the picture's side,
    // up to the square limit: a landscape photo smaller than one cell gets a
    // texture half as tall as a square one, which halves what the driver
    // allocates and clears for it. Its texture coordinates scale by powers
    // of two, so it samples the same texels as a square cell would.
    const i32 side_x = next_power_of_two(width) < side ? next_power_of_two(width) : side;
    const i32 side_y = next_power_of_two(height) < side ? next_power_of_two(height) : side;
    const i64 padded_width = (static_cast<i64>(width) + side_x - 1) / side_x * side_x;
    const i64 padded_height = (static_cast<i64>(height) + side_y - 1) / side_y * side_y;
    const u64 size = static_cast<u64>(bytes_per_pixel) * static_cast<u64>(padded_width) *
                     static_cast<u64>(padded_height);
    u8* data = static_cast<u8*>(heap_alloc(size, 16, ORVO_HEAP_TAG));
    if (!data)
        return false;
    padded.format = format;
    padded.width = static_cast<i32>(padded_width);
    padded.height = static_cast<i32>(padded_height);
    padded.row_length = static_cast<i32>(padded_width);
    padded.data = data;
    padded.size = size;
    padded.capacity = size;
    padded.owns = true;

    const u64 num_cells = static_cast<u64>(padded_width / side_x) * static_cast<u64>(padded_height / side_y);
    if (cells.capacity < num_cells)
    {
        vector_release(cells);
        vector_initialise(cells, num_cells, false);
    }

    const u64 cell_bytes = static_cast<u64>(bytes_per_pixel) * (side_x + padded_width * (side_y - 1));
    for (i64 k = 0; k < padded_height; k += side_y)
    {
        for (i64 j = 0; j < padded_width; j += side_x)
        {
            Texture* texture = create_cell_texture();
            if (!texture)
                continue;
            texture->pixels.format = format;
            texture->pixels.width = side_x;
            texture->pixels.height = side_y;
            texture->pixels.row_length = static_cast<i32>(padded_width);
            texture->pixels.data = data + bytes_per_pixel * (j + padded_width * k);
            texture->pixels.size = cell_bytes;
            texture->pixels.capacity = cell_bytes;
            texture->pixels.owns = false;
            texture->min_filter = Texture::FILTER_LINEAR;
            texture->mag_filter = Texture::FILTER_NEAREST;

            TextureGridCell cell;
            const i64 cell_width = width - j < side_x ? width - j : side_x;
            const i64 cell_height = height - k < side_y ? height - k : side_y;
            // The padding beyond is never shown; linear filtering at the
            // picture's edge reads one texel into it.
            texture->upload_width = static_cast<i32>(cell_width < side_x ? cell_width + 1 : side_x);
            texture->upload_height = static_cast<i32>(cell_height < side_y ? cell_height + 1 : side_y);
            const i64 y = height - side_y - k;
            cell.x = static_cast<float>(j);
            cell.y = static_cast<float>(y > 0 ? y : 0);
            cell.width = static_cast<float>(cell_width);
            cell.height = static_cast<float>(cell_height);
            cell.u = static_cast<float>(cell_width) / static_cast<float>(side_x);
            cell.v = static_cast<float>(cell_height) / static_cast<float>(side_y);
            cell.texture = texture;
            if (!vector_insert(cells, cell))
                destroy_cell_texture(texture); // logged by the vector; the cell is left out
        }
    }

    picture.format = format;
    picture.width = width;
    picture.height = height;
    picture.row_length = static_cast<i32>(padded_width);
    picture.data = data;
    picture.size = static_cast<u64>(bytes_per_pixel) * (width + padded_width * (height - 1));
    picture.capacity = picture.size;
    picture.owns = false;
    return true;
}

void TextureGrid::Release()
{
    for (u64 i = 0; i < cells.count; ++i)
    {
        Texture* texture = cells.data[i].texture;
        if (!texture)
            continue;
        texture->Release();
        destroy_cell_texture(texture);
    }
    cells.count = 0;
    if (picture.owns)
        heap_free(picture.data, ORVO_HEAP_TAG);
    picture = empty_pixels();
    if (padded.owns)
        heap_free(padded.data, ORVO_HEAP_TAG);
    padded = empty_pixels();
}

void TextureGrid::SetMinFilter(Texture::FilterType filter)
{
    for (u64 i = 0; i < cells.count; ++i)
    {
        cells.data[i].texture->min_filter = filter;
        ++cells.data[i].texture->revision;
    }
}

void TextureGrid::SetMagFilter(Texture::FilterType filter)
{
    for (u64 i = 0; i < cells.count; ++i)
    {
        cells.data[i].texture->mag_filter = filter;
        ++cells.data[i].texture->revision;
    }
}

void TextureGrid::SetDeviceCapabilities(const GraphicsDevice& device)
{
    MaxTextureSize = device.max_texture_size;
    IsNPOTSupported = device.HasCapability(OpenGLContext::CAPABILITY_ARB_TEXTURE_NON_POWER_OF_TWO);
    log_writef(LOGLEVEL_INFO, LOGMODULE_GRAPHICS, "TextureGrid max cell size: %d, npot: %s", MaxTextureSize,
               IsNPOTSupported ? "true" : "false");
}

pixelformat_t texturegrid_upload_format(pixelformat_t format)
{
    return format == PIXELFORMAT_RGB8 ? PIXELFORMAT_RGBA8 : format;
}

namespace
{
// Copies the picture's last column into the padding column beyond it and its
// last row into the padding row below, corner included: the one texel past
// the picture that a cell uploads and linear filtering reads at the edge
// then holds the picture's own colour, not whatever the buffer held before
// (an earlier photo's pixels in recycled memory, or a kept texture's).
void repeat_edges(TextureGrid& grid)
{
    const pixelbuffer_t& picture = grid.picture;
    const u64 bpp = pixelformat_bytes_per_pixel(picture.format);
    if (!picture.data || picture.data != grid.padded.data || picture.width < 1 || picture.height < 1 || bpp == 0)
        return;
    const u64 stride = bpp * static_cast<u64>(picture.row_length);
    const u64 last_x = bpp * static_cast<u64>(picture.width - 1);
    const bool column = grid.padded.width > picture.width;
    const bool row = grid.padded.height > picture.height;
    if (column)
        for (i32 y = 0; y < picture.height; ++y)
        {
            u8* line = picture.data + stride * static_cast<u64>(y);
            std::memcpy(line + last_x + bpp, line + last_x, bpp);
        }
    if (row)
    {
        // The corner texel too when there is a column beyond.
        u8* last = picture.data + stride * static_cast<u64>(picture.height - 1);
        std::memcpy(last + stride, last, last_x + (column ? 2 * bpp : bpp));
    }
}
} // namespace

void texturegrid_raise_revisions(TextureGrid& grid)
{
    repeat_edges(grid);
    for (u64 i = 0; i < grid.cells.count; ++i)
        if (grid.cells.data[i].texture)
            ++grid.cells.data[i].texture->revision;
}

void texturegrid_dispose_context(TextureGrid& grid, i32 context)
{
    for (u64 i = 0; i < grid.cells.count; ++i)
        OpenGLInterface::Dispose(grid.cells.data[i].texture, context);
}

u64 texturegrid_storage_bytes(const TextureGrid& grid)
{
    u64 bytes = 0;
    for (u64 i = 0; i < grid.cells.count; ++i)
        if (grid.cells.data[i].texture)
            bytes += texture_num_bytes(*grid.cells.data[i].texture);
    return bytes;
}

bool texturegrid_same_storage(const TextureGrid& a, const TextureGrid& b)
{
    if (a.cells.count != b.cells.count)
        return false;
    for (u64 i = 0; i < a.cells.count; ++i)
    {
        const Texture* x = a.cells.data[i].texture;
        const Texture* y = b.cells.data[i].texture;
        if (!x || !y || x->pixels.format != y->pixels.format || x->pixels.width != y->pixels.width ||
            x->pixels.height != y->pixels.height)
            return false;
    }
    return true;
}

bool texturegrid_decode(TextureGrid& grid, image_codec_t* codec)
{
    if (!grid.picture.data)
        return false;
    // The picture view counts its bytes up to the last pixel of the last
    // row, but codecs write whole rows of row length; the padded buffer
    // behind the view always has room for them.
    pixelbuffer_t target = grid.picture;
    const u64 rows_size = pixelbuffer_compute_size(target.format, target.row_length, target.height);
    if (rows_size == 0 || rows_size > grid.padded.capacity)
        return false;
    target.size = rows_size;
    target.capacity = rows_size;
    const bool decoded = image_codec_decode(codec, target);
    texturegrid_raise_revisions(grid);
    return decoded;
}
} // namespace orvo
