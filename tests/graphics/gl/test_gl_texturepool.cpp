// Textures handed back to their context and kept there for the next
// texture of their size and format, with each function set: reused only
// for exactly that size and format, and what is drawn afterwards is the new
// picture alone; a texture without pixels never takes one; released
// textures, small ones and mipmapped ones are deleted as before; the pool
// keeps to its bounds and is emptied when the device stops; one context's
// copies handed back leave the other contexts' in place.
#include "gl_fixture.h"

#include <cstring>
#include <memory>
#include <vector>

using namespace orvo;
using namespace graphics_test;

namespace
{
// A texture of one colour in any 8-bit format (alpha opaque where it has
// one; grey and alpha takes the red as its grey).
bool FillAny(Texture& texture, pixelformat_t format, int width, int height, Colour colour)
{
    if (!texture.Initialise(format, width, height))
        return false;
    const u32 bpp = pixelformat_bytes_per_pixel(format);
    const u8 grey_alpha[2] = {static_cast<u8>(colour.r), 255};
    const u8 colour_channels[4] = {static_cast<u8>(colour.r), static_cast<u8>(colour.g), static_cast<u8>(colour.b),
                                   255};
    const u8* channels = bpp == 2 ? grey_alpha : colour_channels;
    for (int i = 0; i < width * height; ++i)
        std::memcpy(texture.pixels.data + static_cast<u64>(i) * bpp, channels, bpp);
    ++texture.revision;
    return true;
}

// Draws the texture over a 64 x 64 quad at (x, y) in a frame of its own
// and returns the texture's name in the view's context.
u32 DrawOnce(TestView& view, QuadBatch& quads, int quad, Texture& texture)
{
    if (!view.Begin())
        return 0;
    view.ClearTo(0, 0, 0);
    quads.Draw(view.device, quad, &texture);
    const u32 name = TextureName(texture, view.device);
    view.device.UpdateEnd();
    return name;
}

// Hands the view's copy back, releases the texture and ends a frame, so
// that the context has taken it back.
void HandBackAndEndAFrame(TestView& view, Texture& texture)
{
    OpenGLInterface::Dispose(&texture, view.device.context_id);
    texture.Release();
    if (view.Begin())
        view.device.UpdateEnd();
}

// The grid's counterpart of the above.
void HandBackGridAndEndAFrame(TestView& view, TextureGrid& grid)
{
    texturegrid_dispose_context(grid, view.device.context_id);
    grid.Release();
    if (view.Begin())
        view.device.UpdateEnd();
}

const Colour RED = {220, 30, 30, 255};
const Colour BLUE = {30, 40, 220, 255};
const Colour MAGENTA = {255, 0, 255, 255};

void PutColour(u8* pixel, Colour colour)
{
    pixel[0] = static_cast<u8>(colour.r);
    pixel[1] = static_cast<u8>(colour.g);
    pixel[2] = static_cast<u8>(colour.b);
    pixel[3] = 255;
}

// An RGBA8 grid's whole buffer in the padding's colour, then its picture in
// its own, written as a decoder would and handed over for upload.
void PaintGrid(TextureGrid& grid, Colour picture, Colour padding)
{
    for (u64 b = 0; b + 4 <= grid.padded.size; b += 4)
        PutColour(grid.padded.data + b, padding);
    for (int y = 0; y < grid.picture.height; ++y)
        for (int x = 0; x < grid.picture.width; ++x)
            PutColour(grid.picture.data + (static_cast<u64>(y) * grid.picture.row_length + x) * 4, picture);
    texturegrid_raise_revisions(grid);
}

// Draws the grid's one cell with its bottom left at (left, bottom), scaled,
// in a frame of its own, and returns the cell texture's name in the view's
// context; the probes run before the frame ends.
template <typename Probes>
u32 DrawCellScaled(TestView& view, TextureGrid& grid, float left, float bottom, float scale, Probes probes)
{
    const TextureGridCell& cell = grid.cells.data[0];
    QuadBatch quads;
    if (!quads.Initialise(1))
        return 0;
    quads.Add(left, bottom, left + cell.width * scale, bottom + cell.height * scale, cell.u, cell.v);
    quads.Commit();
    u32 name = 0;
    if (view.Begin())
    {
        view.ClearTo(0, 0, 0);
        quads.Draw(view.device, 0, cell.texture);
        name = TextureName(*cell.texture, view.device);
        probes();
        view.device.UpdateEnd();
    }
    quads.Release();
    return name;
}
} // namespace

TEST_F(GlTest, AHandedBackTextureServesOnlyTheNextOfItsSizeAndFormat)
{
    struct Case
    {
        const char* name;
        const char* why;
        pixelformat_t format;
        int width;
        int height;
        bool reused;
    };
    const Case cases[] = {
        {"same size and format", "its storage fits as it is", PIXELFORMAT_RGBA8, 256, 256, true},
        {"RGB", "storage of other texels", PIXELFORMAT_RGB8, 256, 256, false},
        {"grey and alpha", "storage of other texels", PIXELFORMAT_LA8, 256, 256, false},
        {"narrower", "a smaller texture", PIXELFORMAT_RGBA8, 128, 256, false},
        {"lower", "a smaller texture", PIXELFORMAT_RGBA8, 256, 128, false},
        {"larger", "more than the storage holds", PIXELFORMAT_RGBA8, 512, 256, false},
    };
    QuadBatch quads;
    ASSERT_TRUE(quads.Initialise(1));
    quads.Add(20, 20, 84, 84);
    quads.Commit();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.name << ": " << c.why);
        view.device.EmptyTexturePool();
        Texture first;
        ASSERT_TRUE(FillAny(first, PIXELFORMAT_RGBA8, 256, 256, RED));
        const u32 kept = DrawOnce(view, quads, 0, first);
        ASSERT_NE(0u, kept);
        HandBackAndEndAFrame(view, first);
        EXPECT_TRUE(glIsTexture(kept)) << "kept, not deleted";
        EXPECT_EQ(1u, view.device.texture_pool.count);
        const u64 reused = view.device.texture_pool.reused;

        Texture second;
        ASSERT_TRUE(FillAny(second, c.format, c.width, c.height, BLUE));
        ASSERT_TRUE(view.Begin());
        view.ClearTo(0, 0, 0);
        quads.Draw(view.device, 0, &second);
        const u32 name = TextureName(second, view.device);
        EXPECT_EQ(c.reused, name == kept);
        EXPECT_EQ(c.reused ? reused + 1 : reused, view.device.texture_pool.reused);
        EXPECT_EQ(c.reused ? 0u : 1u, view.device.texture_pool.count);
        // Whatever storage it got, the quad shows the new picture only
        // (grey and alpha shows its grey in every channel).
        const Colour expected = c.format == PIXELFORMAT_LA8 ? Colour{BLUE.r, BLUE.r, BLUE.r, 255} : BLUE;
        for (const int x : {21, 52, 83})
            for (const int y : {21, 52, 83})
                EXPECT_TRUE(ColourNear(view.Probe(x, y), expected)) << x << ", " << y;
        view.device.UpdateEnd();
        HandBackAndEndAFrame(view, second);
    }
    quads.Release();
}

// A grid cell uploads only the part its picture covers (and one texel
// beyond); in a reused texture the rest holds the last picture's texels,
// which nothing may show: the new picture, smaller than the old one, is
// drawn alone, and nothing lies outside it.
TEST_F(GlTest, APictureInAReusedCellTextureShowsAloneWhateverTheOldOneWas)
{
    struct Picture
    {
        int width;
        int height;
        Colour colour;
    };
    const Picture old_picture = {250, 200, RED};
    const Picture new_picture = {140, 150, BLUE}; // the same 256 x 256 cell texture
    const float left = 30;
    const float bottom = 20;
    u32 names[2] = {0, 0};
    TextureGrid grids[2];
    const Picture* pictures[2] = {&old_picture, &new_picture};
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i == 0 ? "old picture" : "new picture");
        const Picture& picture = *pictures[i];
        TextureGrid& grid = grids[i];
        ASSERT_TRUE(grid.Initialise(PIXELFORMAT_RGBA8, picture.width, picture.height));
        ASSERT_EQ(1u, grid.cells.count);
        ASSERT_EQ(256, grid.cells.data[0].texture->pixels.width) << "both fit one 256 x 256 cell";
        // The padding in a loud colour, the picture in its own.
        PaintGrid(grid, picture.colour, MAGENTA);
        const int x0 = static_cast<int>(left);
        const int y0 = static_cast<int>(bottom);
        names[i] = DrawCellScaled(view, grid, left, bottom, 1.0f, [&] {
            // Every corner and the middle of the picture, and just outside it.
            for (const int x : {x0, x0 + picture.width / 2, x0 + picture.width - 1})
                for (const int y : {y0, y0 + picture.height / 2, y0 + picture.height - 1})
                    EXPECT_TRUE(ColourNear(view.Probe(x, y), picture.colour)) << x << ", " << y;
            const Colour black = {0, 0, 0, 255};
            EXPECT_TRUE(ColourNear(view.Probe(x0 + picture.width + 1, y0 + picture.height / 2), black));
            EXPECT_TRUE(ColourNear(view.Probe(x0 + picture.width / 2, y0 + picture.height + 1), black));
        });
        if (i == 0)
            HandBackGridAndEndAFrame(view, grid);
    }
    EXPECT_EQ(names[0], names[1]) << "the new picture took the old one's texture";
    grids[0].Release();
    grids[1].Release();
}

// Drawn larger with linear filtering, a picture's right column and bottom
// row blend with the texel beyond them. In a reused cell texture, from a
// buffer whose padding still holds an earlier photo's pixels (recycled
// memory), that texel must carry the picture's own colour: no trace of the
// earlier photo at the edges, at either scale.
TEST_F(GlTest, AScaledPictureInAReusedCellTextureShowsNoEarlierColourAtItsEdges)
{
    const int width = 140;
    const int height = 100;
    const float left = 20;
    const float bottom = 20;
    for (const float scale : {2.0f, 1.5f})
    {
        SCOPED_TRACE(testing::Message() << "drawn at " << scale << " times");
        view.device.EmptyTexturePool();
        TextureGrid earlier;
        ASSERT_TRUE(earlier.Initialise(PIXELFORMAT_RGBA8, 250, 120)); // a cell texture of the same size
        PaintGrid(earlier, RED, RED);
        const u32 kept = DrawCellScaled(view, earlier, left, bottom, 1.0f, [] {});
        ASSERT_NE(0u, kept);
        HandBackGridAndEndAFrame(view, earlier);

        TextureGrid grid;
        ASSERT_TRUE(grid.Initialise(PIXELFORMAT_RGBA8, width, height));
        ASSERT_EQ(1u, grid.cells.count);
        PaintGrid(grid, BLUE, RED);
        grid.SetMinFilter(Texture::FILTER_LINEAR);
        grid.SetMagFilter(Texture::FILTER_LINEAR);
        const int right = static_cast<int>(left + width * scale) - 1;
        const int x0 = static_cast<int>(left);
        const int y0 = static_cast<int>(bottom); // the picture's last row is drawn at the quad's bottom
        const int top = static_cast<int>(bottom + height * scale) - 1;
        const u32 name = DrawCellScaled(view, grid, left, bottom, scale, [&] {
            for (const int y : {y0, y0 + 1, (y0 + top) / 2, top})
            {
                EXPECT_TRUE(ColourNear(view.Probe(right, y), BLUE)) << "right edge at y " << y;
                EXPECT_TRUE(ColourNear(view.Probe(right - 1, y), BLUE)) << "right edge at y " << y;
            }
            for (const int x : {x0, (x0 + right) / 2, right - 1, right})
            {
                EXPECT_TRUE(ColourNear(view.Probe(x, y0), BLUE)) << "bottom edge at x " << x;
                EXPECT_TRUE(ColourNear(view.Probe(x, y0 + 1), BLUE)) << "bottom edge at x " << x;
            }
            const Colour black = {0, 0, 0, 255};
            EXPECT_TRUE(ColourNear(view.Probe(right + 2, (y0 + top) / 2), black)) << "nothing beyond the right edge";
            EXPECT_TRUE(ColourNear(view.Probe((x0 + right) / 2, y0 - 2), black)) << "nothing below the bottom edge";
        });
        EXPECT_EQ(kept, name) << "the picture took the earlier one's texture";
        HandBackGridAndEndAFrame(view, grid);
    }
}

// A texture whose pixels upload cannot send (none yet) gets storage of its
// own: a kept one would show the picture it held before.
TEST_F(GlTest, ATextureWithoutPixelsNeverTakesAKeptOne)
{
    QuadBatch quads;
    ASSERT_TRUE(quads.Initialise(1));
    quads.Add(20, 20, 84, 84);
    quads.Commit();
    Texture first;
    ASSERT_TRUE(FillAny(first, PIXELFORMAT_RGBA8, 256, 256, RED));
    const u32 kept = DrawOnce(view, quads, 0, first);
    HandBackAndEndAFrame(view, first);
    ASSERT_EQ(1u, view.device.texture_pool.count);

    Texture empty;
    empty.pixels.format = PIXELFORMAT_RGBA8;
    empty.pixels.width = 256;
    empty.pixels.height = 256;
    empty.pixels.row_length = 256;
    empty.min_filter = Texture::FILTER_LINEAR;
    empty.mag_filter = Texture::FILTER_NEAREST;
    ASSERT_TRUE(view.Begin());
    view.ClearTo(0, 0, 0);
    quads.Draw(view.device, 0, &empty);
    const u32 name = TextureName(empty, view.device);
    EXPECT_NE(kept, name);
    EXPECT_EQ(1u, view.device.texture_pool.count) << "the kept one is still there";
    const Colour shown = view.Probe(52, 52);
    EXPECT_FALSE(ColourNear(shown, RED)) << "the old picture must not show";
    view.device.UpdateEnd();
    EXPECT_EQ(1u, log.Count("no pixels of a format OpenGL takes"));
    empty.Release();
    quads.Release();
}

// A released texture is deleted at its context's frame end as before,
// whatever its size; handed back, one below the minimum is deleted too, and
// a mipmapped one (from the 1.4 set on), as its extra levels would never be
// overwritten by a texture that has none.
TEST_F(GlTest, ReleasedSmallAndMipmappedTexturesAreDeletedNotKept)
{
    struct Case
    {
        const char* name;
        int side;
        Texture::FilterType min_filter;
        bool handed_back;
        bool kept;
    };
    const bool mipmaps = AtLeast(OPENGL_SET_1_4);
    const Case cases[] = {
        {"256 linear handed back", 256, Texture::FILTER_LINEAR, true, true},
        {"256 linear released", 256, Texture::FILTER_LINEAR, false, false},
        {"32 linear handed back, below the minimum", 32, Texture::FILTER_LINEAR, true, false},
        {"256 mipmapped handed back (1.1 filters it linearly)", 256, Texture::FILTER_LINEAR_MIPMAP_LINEAR, true,
         !mipmaps},
    };
    QuadBatch quads;
    ASSERT_TRUE(quads.Initialise(1));
    quads.Add(20, 20, 84, 84);
    quads.Commit();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        view.device.EmptyTexturePool();
        Texture texture;
        ASSERT_TRUE(FillAny(texture, PIXELFORMAT_RGBA8, c.side, c.side, RED));
        texture.min_filter = c.min_filter;
        const u32 name = DrawOnce(view, quads, 0, texture);
        ASSERT_NE(0u, name);
        if (c.handed_back)
            OpenGLInterface::Dispose(&texture, view.device.context_id);
        texture.Release();
        ASSERT_TRUE(view.Begin());
        view.device.UpdateEnd();
        EXPECT_EQ(c.kept, static_cast<bool>(glIsTexture(name)));
        EXPECT_EQ(c.kept ? 1u : 0u, view.device.texture_pool.count);
    }
    quads.Release();
}

// The pool keeps at most its count: past it the oldest are deleted, the
// newest kept; stopping the device deletes every one it keeps.
TEST_F(GlDeviceTest, KeptTexturesStayWithinTheCountAndGoWhenTheDeviceStops)
{
    const u32 made = OPENGL_TEXTURE_POOL_CAPACITY + 2;
    std::vector<std::unique_ptr<Texture>> textures;
    std::vector<u32> names;
    ASSERT_TRUE(view.Begin());
    for (u32 i = 0; i < made; ++i)
    {
        textures.emplace_back(new Texture);
        ASSERT_TRUE(FillAny(*textures.back(), PIXELFORMAT_RGBA8, 64, 64, RED));
        ASSERT_TRUE(view.device.PrepareTexture(*textures.back()));
        names.push_back(TextureName(*textures.back(), view.device));
    }
    view.device.UpdateEnd();
    for (auto& texture : textures)
    {
        OpenGLInterface::Dispose(texture.get(), view.device.context_id);
        texture->Release();
    }
    ASSERT_TRUE(view.Begin());
    view.device.UpdateEnd();
    EXPECT_EQ(OPENGL_TEXTURE_POOL_CAPACITY, view.device.texture_pool.count);
    EXPECT_FALSE(glIsTexture(names[0])) << "the oldest went first";
    EXPECT_FALSE(glIsTexture(names[1]));
    for (u32 i = 2; i < made; ++i)
        EXPECT_TRUE(glIsTexture(names[i])) << i;

    view.device.Stop();
    EXPECT_EQ(0u, view.device.texture_pool.count);
    EXPECT_EQ(0u, view.device.texture_pool.bytes);
    for (u32 i = 0; i < made; ++i)
        EXPECT_FALSE(glIsTexture(names[i])) << i;
}

// A view that stops drawing a picture others still draw hands back only its
// own copies; they serve its next texture from the next frame's start.
TEST_F(GlDeviceTest, OneContextsCopiesHandedBackServeItsNextFrameAndLeaveTheOthers)
{
    TestView other;
    ASSERT_TRUE(other.Open(kWidth, kHeight));
    TextureGrid grid;
    ASSERT_TRUE(grid.Initialise(PIXELFORMAT_RGBA8, 160, 120));
    std::memset(grid.padded.data, 200, grid.padded.size);
    texturegrid_raise_revisions(grid);
    Texture* cell = grid.cells.data[0].texture;
    ASSERT_TRUE(other.Begin());
    ASSERT_TRUE(other.device.PrepareTexture(*cell));
    other.device.UpdateEnd();
    view.MakeCurrent();
    ASSERT_TRUE(view.Begin());
    ASSERT_TRUE(view.device.PrepareTexture(*cell));
    const u32 name = TextureName(*cell, view.device);
    view.device.UpdateEnd();
    ASSERT_EQ(2u, cell->instances.count);

    texturegrid_dispose_context(grid, view.device.context_id);
    EXPECT_EQ(1u, cell->instances.count);
    EXPECT_NE(nullptr, graphics_instances_find(cell->instances, other.device.context_id)) << "the other view's copy stays";
    EXPECT_EQ(0u, view.device.texture_pool.count) << "taken back by the frame, not before";

    // The next frame begins by taking it back; a texture of that size made
    // in that frame gets its storage.
    Texture next;
    ASSERT_TRUE(FillAny(next, PIXELFORMAT_RGBA8, 256, 128, BLUE)); // the cell texture of 160 x 120
    ASSERT_TRUE(view.Begin());
    EXPECT_EQ(1u, view.device.texture_pool.count);
    ASSERT_TRUE(view.device.PrepareTexture(next));
    EXPECT_EQ(name, TextureName(next, view.device));
    view.device.UpdateEnd();

    // The grid is drawn again in that view: it uploads anew.
    ASSERT_TRUE(view.Begin());
    ASSERT_TRUE(view.device.PrepareTexture(*cell));
    EXPECT_NE(0u, TextureName(*cell, view.device));
    EXPECT_NE(name, TextureName(*cell, view.device));
    view.device.UpdateEnd();

    next.Release();
    grid.Release();
    other.MakeCurrent();
    other.Close();
    view.MakeCurrent();
}
