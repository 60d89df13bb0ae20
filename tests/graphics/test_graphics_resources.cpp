// Graphics resources without OpenGL: texture-grid cell layouts, textures
// reusing their pixels, vertex formats, vertex, index and draw buffers.
#include "orvo/graphics/graphics_program.h"
#include "orvo/graphics/graphics_rendertarget.h"
#include "orvo/graphics/graphics_texture.h"
#include "orvo/graphics/graphics_vertex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace orvo;

namespace
{
// One cell's expected position and size in picture pixels, and the u and v extents of the picture
// within that cell's texture.
struct ExpectedCell
{
    float x, y, width, height, u, v;
};

// One layout case: the limit put on TextureGrid::MaxTextureSize, the picture size, the size every
// cell texture has, the padded buffer's size and the expected cells.
struct GridCase
{
    const char* name;
    i32 max_texture_size;
    int width;
    int height;
    int side_width; // of every cell texture
    int side_height;
    int padded_width;
    int padded_height;
    std::vector<ExpectedCell> cells; // empty: only the count is checked
    // num_cells is checked even when cells is empty, so a large layout can be checked by its count
    // alone.
    size_t num_cells;
};

// Restores the class-wide limit a case changes.
class GridLimit
{
public:
    // Saves the class-wide limit before overwriting it, so the destructor puts it back even when
    // an ASSERT returns from the test early; without that a failing case would leave its limit set
    // for every later test.
    explicit GridLimit(i32 size) : m_saved(TextureGrid::MaxTextureSize) { TextureGrid::MaxTextureSize = size; }
    ~GridLimit() { TextureGrid::MaxTextureSize = m_saved; }

private:
    // The limit in force before this object changed it.
    i32 m_saved;
};
} // namespace

TEST(TextureGridLayout, CellsFollowThePictureAndTheLimits)
{
    // Worked example for the first case: a 1000 x 600 picture under a 512 limit takes 512-texel
    // cells, so the padded buffer is two cells each way, 1024 x 1024. The top row of cells starts
    // at y 88 (600 - 512). The right column is 488 wide, so its u is 488 / 512 = 0.953125, and the
    // bottom row is 88 high, so its v is 88 / 512 = 0.171875. The last case caps cells at 1024
    // despite a 4096 limit: 3000 x 2000 takes 3 x 2 cells in a 3072 x 2048 buffer.
    const GridCase cases[] = {
        {"two rows of two cells, rows from the top",
         512,
         1000,
         600,
         512,
         512,
         1024,
         1024,
         {{0, 88, 512, 512, 1, 1},
          {512, 88, 488, 512, 0.953125f, 1},
          {0, 0, 512, 88, 1, 0.171875f},
          {512, 0, 488, 88, 0.953125f, 0.171875f}},
         4},
        // Smaller than a cell, each side is the next power of two: a
        // landscape or portrait texture of half a square's texels.
        {"one cell of the next powers of two", 512, 100, 50, 128, 64, 128, 64, {{0, 0, 100, 50, 0.78125f, 0.78125f}}, 1},
        {"a portrait picture", 512, 50, 100, 64, 128, 64, 128, {{0, 0, 50, 100, 0.78125f, 0.78125f}}, 1},
        {"a row of square cells and a shorter one below",
         256,
         300,
         300,
         256,
         256,
         512,
         512,
         {{0, 44, 256, 256, 1, 1}, {256, 44, 44, 256, 0.171875f, 1}, {0, 0, 256, 44, 1, 0.171875f}, {256, 0, 44, 44, 0.171875f, 0.171875f}},
         4},
        {"cells never exceed 1024 whatever the device allows", 4096, 3000, 2000, 1024, 1024, 3072, 2048, {}, 6},
    };
    for (const GridCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case sets its own limit, and the limit is restored when the case's iteration ends.
        GridLimit limit(c.max_texture_size);
        TextureGrid grid;
        // RGB8 is three bytes a pixel here, which is where the 3u and 3 factors in every size and
        // offset check below come from.
        ASSERT_TRUE(grid.Initialise(PIXELFORMAT_RGB8, c.width, c.height));
        EXPECT_EQ(c.padded_width, grid.padded.width);
        EXPECT_EQ(c.padded_height, grid.padded.height);
        EXPECT_EQ(c.padded_width, grid.padded.row_length);
        EXPECT_TRUE(grid.padded.owns);
        EXPECT_EQ(3u * c.padded_width * c.padded_height, grid.padded.size);

        // The picture is a non-owning view at the start of the padded buffer, using the padded row
        // length as its stride.
        EXPECT_EQ(c.width, grid.picture.width);
        EXPECT_EQ(c.height, grid.picture.height);
        EXPECT_EQ(c.padded_width, grid.picture.row_length);
        EXPECT_EQ(grid.padded.data, grid.picture.data);
        EXPECT_FALSE(grid.picture.owns);
        // A view needs only width pixels in its last row, so its size is (height - 1) full padded
        // rows plus width pixels. For 100 x 50 in a 128 x 64 buffer that is 3 * (100 + 128 * 49) =
        // 19116 bytes.
        EXPECT_EQ(3u * (c.width + static_cast<u64>(c.padded_width) * (c.height - 1)), grid.picture.size);

        // The count is asserted before indexing, so the per-cell loops below stay within the cell
        // array.
        ASSERT_EQ(c.num_cells, grid.cells.count);
        // Only cases that list their cells check positions; the count check above covers the rest.
        for (size_t i = 0; i < c.cells.size(); ++i)
        {
            SCOPED_TRACE(testing::Message() << "cell " << i);
            const TextureGridCell& cell = grid.cells.data[i];
            EXPECT_EQ(c.cells[i].x, cell.x);
            EXPECT_EQ(c.cells[i].y, cell.y);
            EXPECT_EQ(c.cells[i].width, cell.width);
            EXPECT_EQ(c.cells[i].height, cell.height);
            EXPECT_FLOAT_EQ(c.cells[i].u, cell.u);
            EXPECT_FLOAT_EQ(c.cells[i].v, cell.v);
        }
        // Every cell texture is side width x side height texels viewing the
        // padded buffer at its own corner, with the padded row length.
        const int columns = c.padded_width / c.side_width;
        for (size_t i = 0; i < grid.cells.count; ++i)
        {
            SCOPED_TRACE(testing::Message() << "cell texture " << i);
            const Texture* texture = grid.cells.data[i].texture;
            ASSERT_NE(nullptr, texture);
            EXPECT_EQ(c.side_width, texture->pixels.width);
            EXPECT_EQ(c.side_height, texture->pixels.height);
            EXPECT_EQ(c.padded_width, texture->pixels.row_length);
            EXPECT_FALSE(texture->pixels.owns);
            // Cell i's texels start at its column's x and its row's first buffer row. For the
            // first case, cell 3 (column 1, row 1) begins 3 * (512 + 1024 * 512) bytes into the
            // buffer.
            const u64 column = i % columns;
            const u64 row = i / columns;
            EXPECT_EQ(grid.padded.data +
                          3 * (column * c.side_width + static_cast<u64>(c.padded_width) * row * c.side_height),
                      texture->pixels.data);
            // Cells start with the same filters a fresh Texture gets from Initialise.
            EXPECT_EQ(Texture::FILTER_LINEAR, texture->min_filter);
            EXPECT_EQ(Texture::FILTER_NEAREST, texture->mag_filter);
        }
        // Release empties the cell list and drops both the padded buffer and the picture view that
        // pointed into it.
        grid.Release();
        EXPECT_EQ(0u, grid.cells.count);
        EXPECT_EQ(nullptr, grid.padded.data);
        EXPECT_EQ(nullptr, grid.picture.data);
    }
}

// Initialising again with the same format and size keeps the buffer, the cell textures and their
// ids, so nothing is rebuilt. A change of pixel format alone counts as a new shape.
TEST(TextureGridLayout, SameShapeAgainTouchesNothingAndBadSizesAreRefused)
{
    TextureGrid grid;
    ASSERT_TRUE(grid.Initialise(PIXELFORMAT_RGBA8, 100, 50));
    // Pointers and the id are kept so the repeat call can be compared with them.
    u8* padded = grid.padded.data;
    Texture* cell = grid.cells.data[0].texture;
    const i32 cell_id = cell->id;
    ASSERT_TRUE(grid.Initialise(PIXELFORMAT_RGBA8, 100, 50));
    EXPECT_EQ(padded, grid.padded.data);
    EXPECT_EQ(cell, grid.cells.data[0].texture);
    EXPECT_EQ(cell_id, grid.cells.data[0].texture->id);

    // A new shape builds new cells.
    ASSERT_TRUE(grid.Initialise(PIXELFORMAT_RGB8, 100, 50));
    EXPECT_NE(cell_id, grid.cells.data[0].texture->id);

    // Inputs Initialise must refuse: a side that is not positive, and a format value outside the
    // pixel formats.
    const struct
    {
        const char* name;
        pixelformat_t format;
        int width, height;
    } refused[] = {{"zero width", PIXELFORMAT_RGB8, 0, 10},
                   {"negative height", PIXELFORMAT_RGB8, 10, -1},
                   {"not a pixel format", static_cast<pixelformat_t>(0x12345), 10, 10}};
    for (const auto& c : refused)
    {
        SCOPED_TRACE(c.name);
        // A refused Initialise does not keep the previous layout. Even after the RGB8 grid built
        // above, the grid comes back with no cells and no buffer.
        EXPECT_FALSE(grid.Initialise(c.format, c.width, c.height));
        EXPECT_EQ(0u, grid.cells.count);
        EXPECT_EQ(nullptr, grid.padded.data);
    }
    grid.Release();
}

// Handed over for upload, a grid's picture is repeated one texel past its
// right and bottom edges (what linear filtering there reads) whatever the
// buffer held before, in every format and at the edge of every cell layout;
// the picture itself and the padding further out stay as they were.
TEST(TextureGridLayout, PictureEdgesAreRepeatedIntoThePaddingBeyondThem)
{
    struct Case
    {
        const char* name;
        pixelformat_t format;
        i32 max_texture_size;
        int width;
        int height;
    };
    // The cases cover several pixel sizes, a four-cell layout, a picture exactly as wide as its
    // cell so only a padding row exists, and a one-pixel picture.
    const Case cases[] = {
        {"RGBA, one cell", PIXELFORMAT_RGBA8, 512, 100, 50},
        {"RGB, one cell", PIXELFORMAT_RGB8, 512, 100, 50},
        {"grey", PIXELFORMAT_L8, 512, 37, 90},
        {"grey and alpha", PIXELFORMAT_LA8, 512, 37, 90},
        {"16-bit grey", PIXELFORMAT_L16, 512, 60, 61},
        {"16-bit RGBA", PIXELFORMAT_RGBA16, 512, 60, 61},
        {"four cells, padding in the last column and row", PIXELFORMAT_RGBA8, 512, 1000, 600},
        {"as wide as its cell: a padding row only", PIXELFORMAT_RGBA8, 512, 128, 100},
        {"one pixel", PIXELFORMAT_RGBA8, 512, 1, 1},
    };
    // Every byte is first set to this marker, so any byte the edge repeat must not touch still
    // reads it afterwards.
    const u8 earlier = 0xEE; // what the buffer held before
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GridLimit limit(c.max_texture_size);
        TextureGrid grid;
        ASSERT_TRUE(grid.Initialise(c.format, c.width, c.height));
        const u64 bpp = pixelformat_bytes_per_pixel(c.format);
        // Bytes in one buffer row, taken from the padded row length rather than the picture width.
        const u64 stride = bpp * static_cast<u64>(grid.padded.row_length);
        std::memset(grid.padded.data, earlier, grid.padded.size);
        // Byte b of pixel (x, y) in the padded buffer, returned by reference so it serves for both
        // filling and checking.
        auto byte = [&](int x, int y, u64 b) -> u8& { return grid.padded.data[stride * y + bpp * x + b]; };
        // The pattern differs with x, y and byte and stays below 200, so no picture byte can equal
        // the marker.
        auto pattern = [](int x, int y, u64 b) { return static_cast<u8>((x * 7 + y * 13 + b * 3) % 200); };
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                for (u64 b = 0; b < bpp; ++b)
                    byte(x, y, b) = pattern(x, y, b);
        // Only the picture is filled before this call; every byte outside it is checked below to
        // see what the call wrote.
        texturegrid_raise_revisions(grid);

        // A padding column or row exists only when the buffer is larger than the picture in that
        // direction. For 128 x 100 in RGBA8 there is no column, so only row 100 repeats row 99.
        const bool column = grid.padded.width > c.width;
        const bool row = grid.padded.height > c.height;
        int wrong = 0;
        for (int y = 0; y < grid.padded.height; ++y)
        {
            for (int x = 0; x < grid.padded.width; ++x)
            {
                // Where the pixel's bytes come from: the picture, its
                // nearest edge pixel one texel out, or nothing.
                const int sx = x == c.width && column ? c.width - 1 : x;
                const int sy = y == c.height && row ? c.height - 1 : y;
                const bool from_picture = sx < c.width && sy < c.height;
                for (u64 b = 0; b < bpp; ++b)
                {
                    const u8 expected = from_picture ? pattern(sx, sy, b) : earlier;
                    // Every wrong byte is counted but only the first is reported, so a broken case
                    // gives one readable message rather than one per byte.
                    if (byte(x, y, b) != expected && wrong++ == 0)
                        ADD_FAILURE() << "first wrong: pixel " << x << ", " << y << " byte " << b << " is "
                                      << static_cast<int>(byte(x, y, b)) << ", expected "
                                      << static_cast<int>(expected);
                }
            }
        }
        EXPECT_EQ(0, wrong) << "bytes wrong";
        grid.Release();
    }
}

TEST(TextureGridLayout, FiltersReachEveryCellAndRaiseRevisions)
{
    // A 64 limit on a 100 x 100 picture gives a 128 x 128 buffer of 2 x 2 cells.
    GridLimit limit(64);
    TextureGrid grid;
    ASSERT_TRUE(grid.Initialise(PIXELFORMAT_L8, 100, 100));
    ASSERT_EQ(4u, grid.cells.count);
    grid.SetMinFilter(Texture::FILTER_LINEAR_MIPMAP_LINEAR);
    grid.SetMagFilter(Texture::FILTER_LINEAR);
    for (u64 i = 0; i < grid.cells.count; ++i)
    {
        EXPECT_EQ(Texture::FILTER_LINEAR_MIPMAP_LINEAR, grid.cells.data[i].texture->min_filter);
        EXPECT_EQ(Texture::FILTER_LINEAR, grid.cells.data[i].texture->mag_filter);
        // A fresh cell is at revision 1, and each of the two filter setters raises every cell's
        // revision by one, giving 3.
        EXPECT_EQ(3, grid.cells.data[i].texture->revision);
    }
    grid.Release();
}

TEST(TextureRecord, InitialiseReusesLargeEnoughPixels)
{
    Texture texture;
    // A default Texture is at revision 1 and has no filters until Initialise.
    EXPECT_EQ(1, texture.revision);
    EXPECT_EQ(Texture::FILTER_NOT_SET, texture.min_filter);
    ASSERT_TRUE(texture.Initialise(PIXELFORMAT_RGBA8, 16, 16));
    // 16 x 16 RGBA8 is 16 * 16 * 4 = 1024 bytes.
    EXPECT_EQ(1024u, texture.pixels.size);
    EXPECT_EQ(Texture::FILTER_LINEAR, texture.min_filter);
    EXPECT_EQ(Texture::FILTER_NEAREST, texture.mag_filter);
    u8* data = texture.pixels.data;
    // 8 * 8 * 3 = 192 bytes fits the 1024-byte block, so the block is kept: size drops to 192 and
    // capacity stays 1024.
    ASSERT_TRUE(texture.Initialise(PIXELFORMAT_RGB8, 8, 8)); // smaller: same block
    EXPECT_EQ(data, texture.pixels.data);
    EXPECT_EQ(192u, texture.pixels.size);
    EXPECT_EQ(1024u, texture.pixels.capacity);
    EXPECT_EQ(1, texture.revision); // filling is the caller's business

    // A refused Initialise leaves the texture as it was, with width still 8. The grid, by
    // contrast, empties itself on refusal.
    EXPECT_FALSE(texture.Initialise(PIXELFORMAT_RGB8, 0, 8));
    EXPECT_EQ(8, texture.pixels.width);

    pixelbuffer_t empty;
    std::memset(&empty, 0, sizeof(empty));
    // An all-zero buffer is refused as a source.
    EXPECT_FALSE(texture.Initialise(empty));
    texture.Release();
    EXPECT_EQ(nullptr, texture.pixels.data);
    // Release also resets the filters to unset.
    EXPECT_EQ(Texture::FILTER_NOT_SET, texture.mag_filter);
    texture.Release(); // safe twice
}

TEST(TextureRecord, TakingAnOwningBufferFreesItOnRelease)
{
    pixelbuffer_t pixels;
    std::memset(&pixels, 0, sizeof(pixels));
    ASSERT_TRUE(pixelbuffer_allocate(pixels, PIXELFORMAT_LA8, 4, 4));
    Texture texture;
    ASSERT_TRUE(texture.Initialise(PIXELFORMAT_RGBA8, 2, 2)); // replaced below, not leaked
    // Initialising from a buffer takes that buffer's block itself, ownership included, so the
    // texture frees it on Release and the caller must not.
    ASSERT_TRUE(texture.Initialise(pixels));
    EXPECT_EQ(pixels.data, texture.pixels.data);
    EXPECT_TRUE(texture.pixels.owns);
    texture.Release(); // LeakSanitizer reports the block if this did not free it
}

TEST(RenderTargetRecord, SameSizeKeepsTexturesNewSizeRebuilds)
{
    RenderTarget target;
    // A render target is an RGBA8 colour texture plus a DEPTH32 depth texture of the given size.
    ASSERT_TRUE(target.Initialise(32, 16));
    EXPECT_EQ(PIXELFORMAT_RGBA8, target.colour.pixels.format);
    EXPECT_EQ(PIXELFORMAT_DEPTH32, target.depth.pixels.format);
    u8* colour = target.colour.pixels.data;
    ASSERT_TRUE(target.Initialise(32, 16));
    // The same size again keeps the colour block; a new size rebuilds both textures at that size.
    EXPECT_EQ(colour, target.colour.pixels.data);
    ASSERT_TRUE(target.Initialise(64, 64));
    EXPECT_EQ(64, target.depth.pixels.width);
    target.Release();
    EXPECT_EQ(nullptr, target.colour.pixels.data);
}

TEST(VertexFormatLayout, ElementsTakeOffsetsAndTheFinalStride)
{
    // A fresh format has no stride, and its element slots start unset with stream -1.
    VertexFormat format;
    EXPECT_EQ(0u, format.stride);
    EXPECT_EQ(VertexElement::TYPE_NOT_SET, format.elements[0].type);
    EXPECT_EQ(-1, format.elements[0].stream);
    format.Begin();
    // Offsets build up from each element's count times its component size: 3 floats take 12 bytes
    // at 0, 2 floats 8 bytes at 12, and 4 unsigned bytes 4 bytes at 20. The stride is therefore
    // 24.
    format.AddElement(3, VertexElement::TYPE_FLOAT, VertexElement::SEMANTIC_POSITION);
    format.AddElement(2, VertexElement::TYPE_FLOAT, VertexElement::SEMANTIC_IGNORED);
    format.AddElement(4, VertexElement::TYPE_UNSIGNED_BYTE, VertexElement::SEMANTIC_COLOUR);
    format.End();
    EXPECT_EQ(24u, format.stride);
    ASSERT_EQ(3u, format.num_elements);
    const struct
    {
        const char* name;
        i32 offset;
    } expected[] = {{"gl_Vertex", 0}, {"invalid", 12}, {"gl_Color", 20}};
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(expected[i].name, format.elements[i].name.str);
        EXPECT_EQ(expected[i].offset, format.elements[i].offset);
        // End writes the final stride into every element as well as into the format.
        EXPECT_EQ(24, format.elements[i].stride);
        EXPECT_EQ(-1, format.elements[i].stream);
    }
    // Begin, AddElement and End leave the revision at its starting value of 1.
    EXPECT_EQ(1, format.revision); // building leaves the revision alone
}

TEST(VertexFormatLayout, NamesBySemanticAndSixteenElementsAtMost)
{
    const struct
    {
        VertexElement::SemanticType semantic;
        const char* given;
        const char* expected;
    } cases[] = {
        {VertexElement::SEMANTIC_NORMAL, "ignored", "gl_Normal"},
        {VertexElement::SEMANTIC_TEXCOORD0, nullptr, "gl_MultiTexCoord0"},
        {VertexElement::SEMANTIC_GENERIC, "weight", "weight"},
        {VertexElement::SEMANTIC_GENERIC, nullptr, ""},
        {VertexElement::SEMANTIC_NOT_SET, "x", "invalid"},
    };
    VertexFormat format;
    format.Begin();
    for (const auto& c : cases)
        format.AddElement(1, VertexElement::TYPE_SHORT, c.semantic, c.given);
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        EXPECT_STREQ(cases[i].expected, format.elements[i].name.str) << "element " << i;

    // After Clear, elements are added without a new Begin and still counted from zero.
    format.Clear();
    for (int i = 0; i < 16; ++i)
        format.AddElement(1, VertexElement::TYPE_DOUBLE, VertexElement::SEMANTIC_GENERIC, "a");
    // 16 elements of one 8-byte component each fill the format at 128 bytes.
    EXPECT_EQ(16u, format.num_elements);
    EXPECT_EQ(128u, format.stride);
    // A seventeenth element is dropped without changing the count or the stride.
    format.AddElement(4, VertexElement::TYPE_FLOAT, VertexElement::SEMANTIC_POSITION);
    EXPECT_EQ(16u, format.num_elements);
    EXPECT_EQ(128u, format.stride);
    format.Clear();
    EXPECT_EQ(0u, format.num_elements);
    EXPECT_EQ(0u, format.stride);
}

TEST(VertexFormatLayout, ComponentSizesByType)
{
    const struct
    {
        u32 type;
        int bytes;
    } cases[] = {{0x1400, 1}, {0x1401, 1}, {0x1402, 2}, {0x1403, 2}, {0x1404, 4}, {0x1405, 4}, {0x1406, 4},
                 {0x140A, 8}, {0x8035, 4}, {0x8367, 4}, {0x8368, 0}, {0x1407, 0}, {0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(c.bytes, vertexelement_type_size(c.type)) << std::hex << c.type;
}

TEST(BufferRecords, IndexAndVertexBuffersReuseWhatIsLargeEnough)
{
    IndexBuffer indices;
    // 12 unsigned shorts; the data pointer is kept to check reuse.
    ASSERT_TRUE(indices.Initialise(IndexBuffer::FORMAT_UNSIGNED_SHORT, 12));
    void* data = indices.data;
    // A smaller request of the same format keeps the block and, as checked, also keeps the count
    // of 12.
    ASSERT_TRUE(indices.Initialise(IndexBuffer::FORMAT_UNSIGNED_SHORT, 6));
    EXPECT_EQ(data, indices.data);
    EXPECT_EQ(12u, indices.count);
    // A change of format takes the new count and format.
    ASSERT_TRUE(indices.Initialise(IndexBuffer::FORMAT_UNSIGNED_INT, 6));
    EXPECT_EQ(6u, indices.count);
    EXPECT_EQ(IndexBuffer::FORMAT_UNSIGNED_INT, indices.format);
    // An unset format is refused, and the buffer's data is freed.
    EXPECT_FALSE(indices.Initialise(IndexBuffer::FORMAT_NOT_SET, 6));
    EXPECT_EQ(nullptr, indices.data);
    indices.Release();

    VertexBuffer buffer;
    ASSERT_TRUE(buffer.Initialise(256));
    u8* bytes = buffer.data;
    // Part of the buffer is marked dirty so the next call can be seen to clear the dirty range.
    buffer.dirty_offset = 16;
    buffer.dirty_size = 32;
    // 100 bytes fit the 256-byte block: same data, capacity unchanged, dirty range reset to empty.
    ASSERT_TRUE(buffer.Initialise(100));
    EXPECT_EQ(bytes, buffer.data);
    EXPECT_EQ(256u, buffer.capacity);
    EXPECT_EQ(0u, buffer.dirty_offset);
    EXPECT_EQ(0u, buffer.dirty_size);
    // 1000 bytes do not fit, so the capacity becomes exactly the request.
    ASSERT_TRUE(buffer.Initialise(1000));
    EXPECT_EQ(1000u, buffer.capacity);
    buffer.Release();
    EXPECT_EQ(nullptr, buffer.data);
    // A second Release on an emptied buffer is allowed.
    buffer.Release();
}

TEST(BufferRecords, DrawBufferRingOfFreshBuffers)
{
    DrawBuffer ring;
    // 3 slots of 64 bytes. Each slot's buffer starts at revision 1 and fill offset 0, and each has
    // an id different from its neighbour's.
    ASSERT_TRUE(ring.Initialise(64, 3));
    ASSERT_EQ(3u, ring.count);
    EXPECT_EQ(0u, ring.current);
    for (u64 i = 0; i < ring.count; ++i)
    {
        EXPECT_EQ(64u, ring.ring[i].buffer.capacity);
        EXPECT_EQ(0u, ring.ring[i].fill_offset);
        EXPECT_EQ(1, ring.ring[i].buffer.revision);
        if (i > 0)
        {
            EXPECT_NE(ring.ring[i - 1].buffer.id, ring.ring[i].buffer.id);
        }
    }
    ring.current = 2;
    // current is moved first so the check below shows that Initialise resets it to 0.
    ASSERT_TRUE(ring.Initialise(32, 2)); // rebuilt from scratch
    EXPECT_EQ(2u, ring.count);
    EXPECT_EQ(0u, ring.current);
    ring.Release();
    EXPECT_EQ(nullptr, ring.ring);
}

TEST(ProgramRecord, SourcesAreCopiedAndReleased)
{
    Program program;
    EXPECT_EQ(0u, program.vertex_source.length);
    // A null source leaves that stage empty.
    EXPECT_TRUE(program.Initialise("void main() {}", nullptr));
    EXPECT_STREQ("void main() {}", program.vertex_source.str);
    EXPECT_EQ(0u, program.fragment_source.length);
    // Each Initialise replaces both sources, so the vertex source set above is gone once "" is
    // passed.
    EXPECT_TRUE(program.Initialise("", "void main() { gl_FragColor = vec4(1.0); }"));
    EXPECT_EQ(0u, program.vertex_source.length);
    EXPECT_STREQ("void main() { gl_FragColor = vec4(1.0); }", program.fragment_source.str);
    program.Release();
    // Release empties both sources.
    EXPECT_EQ(0u, program.fragment_source.length);
}
