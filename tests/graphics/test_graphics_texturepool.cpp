// The bookkeeping of released textures kept for reuse, without OpenGL: what
// is worth keeping, a take matches size and format exactly, the oldest go
// first when the count or the bytes would pass their bounds; and the grid
// queries that tell whether a picture's textures can serve the next.
#include "orvo/graphics/graphics_opengl_texturepool.h"
#include "orvo/graphics/graphics_texture.h"

#include <gtest/gtest.h>

#include <vector>

using namespace orvo;

namespace
{
// Width and height are signed and the format defaults to RGBA8, four bytes a pixel, so most cases
// below cost width × height × 4 bytes.
opengl_texture_storage_t Storage(u32 name, i32 width, i32 height, pixelformat_t format = PIXELFORMAT_RGBA8)
{
    return opengl_texture_storage_t{name, width, height, format};
}

// Keeps the texture as the back end does: room first, then the put. The
// names evicted on the way are appended to `deleted`.
bool Keep(opengl_texture_pool_t& pool, const opengl_texture_storage_t& storage, std::vector<u32>& deleted)
{
    // evict_for hands back one evicted storage per call and returns false once the new texture
    // would fit, so `deleted` lists the names in the order they were evicted.
    opengl_texture_storage_t evicted;
    while (opengl_texture_pool_evict_for(pool, storage, evicted))
        deleted.push_back(evicted.texture);
    return opengl_texture_pool_put(pool, storage);
}
} // namespace

TEST(TexturePool, KeepsOnlyTexturesWorthKeeping)
{
    struct Case
    {
        const char* name;
        const char* why;
        opengl_texture_storage_t storage;
        bool kept;
    };
    // 4096 × 4096 × 4 = 67,108,864 bytes, the 64 MiB that sixty-four 512 × 512 RGBA textures also
    // fill in a later test.
    const u64 max_side = 4096; // 4096 x 4096 RGBA is exactly the byte bound
    // The minimum is in bytes, not sides: 64 × 64 RGBA (16,384 bytes) is kept, while 63 × 64 RGBA
    // (16,128) and 64 × 64 L8 (4,096) are not.
    const Case cases[] = {
        {"photo cell", "a 256 x 256 RGBA cell is what a burst of photos makes", Storage(7, 256, 256), true},
        {"smallest kept", "64 x 64 RGBA is the minimum", Storage(7, 64, 64), true},
        {"below the minimum", "63 x 64 RGBA costs the driver little to make", Storage(7, 63, 64), false},
        {"grey below the minimum", "64 x 64 of one byte is 4 KiB", Storage(7, 64, 64, PIXELFORMAT_L8), false},
        {"no storage", "a texture of a format OpenGL refused has none", Storage(7, 0, 0), false},
        {"no name", "0 is no texture", Storage(0, 256, 256), false},
        {"at the byte bound", "one texture may fill the pool",
         Storage(7, static_cast<i32>(max_side), static_cast<i32>(max_side)), true},
        {"past the byte bound", "it could never fit", Storage(7, 4097, 4096), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.name << ": " << c.why);
        // Each case is checked twice: once by the bare predicate, and once by a put into a fresh
        // pool, where a refusal must leave count and bytes at 0.
        EXPECT_EQ(c.kept, opengl_texture_pool_accepts(c.storage));
        opengl_texture_pool_t pool;
        opengl_texture_pool_initialise(pool);
        EXPECT_EQ(c.kept, opengl_texture_pool_put(pool, c.storage));
        EXPECT_EQ(c.kept ? 1u : 0u, pool.count);
        EXPECT_EQ(c.kept ? opengl_texture_storage_bytes(c.storage) : 0u, pool.bytes);
    }
}

TEST(TexturePool, TakesOnlyTheSameSizeAndFormatNewestFirst)
{
    opengl_texture_pool_t pool;
    opengl_texture_pool_initialise(pool);
    std::vector<u32> deleted;
    // Four small textures stay within both bounds, so no keep evicts anything; names 1 and 3 share
    // size and format, and 3 is the newer.
    ASSERT_TRUE(Keep(pool, Storage(1, 256, 256), deleted));
    ASSERT_TRUE(Keep(pool, Storage(2, 256, 256, PIXELFORMAT_RGB8), deleted));
    ASSERT_TRUE(Keep(pool, Storage(3, 256, 256), deleted));
    ASSERT_TRUE(Keep(pool, Storage(4, 128, 256), deleted));
    EXPECT_TRUE(deleted.empty());

    struct Case
    {
        const char* name;
        i32 width;
        i32 height;
        pixelformat_t format;
        u32 expected; // 0: nothing fits
    };
    // The cases run in order against one pool and each successful take removes its texture, so
    // "then the older one" only holds because the first case already took 3.
    const Case cases[] = {
        {"the newest RGBA 256 x 256", 256, 256, PIXELFORMAT_RGBA8, 3},
        {"then the older one", 256, 256, PIXELFORMAT_RGBA8, 1},
        {"none left of that kind, though an RGB one is there", 256, 256, PIXELFORMAT_RGBA8, 0},
        {"a transposed size is another size", 256, 128, PIXELFORMAT_RGBA8, 0},
        {"a larger size does not serve a smaller one", 128, 128, PIXELFORMAT_RGBA8, 0},
        {"the RGB one for RGB", 256, 256, PIXELFORMAT_RGB8, 2},
        {"the narrow one", 128, 256, PIXELFORMAT_RGBA8, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Name 99 at 1 × 1 makes a successful take show that it overwrote every field; after a
        // failed take the result is not checked.
        opengl_texture_storage_t taken = Storage(99, 1, 1);
        EXPECT_EQ(c.expected != 0, opengl_texture_pool_take(pool, c.width, c.height, c.format, taken));
        if (c.expected)
        {
            EXPECT_EQ(c.expected, taken.texture);
            EXPECT_EQ(c.width, taken.width);
            EXPECT_EQ(c.height, taken.height);
            EXPECT_EQ(c.format, taken.format);
        }
    }
    EXPECT_EQ(0u, pool.count);
    EXPECT_EQ(0u, pool.bytes);
    // Four of the seven takes succeeded; reused counts only those, and the pool is left empty.
    EXPECT_EQ(4u, pool.reused);
}

TEST(TexturePool, TheOldestGoFirstWhenTheCountWouldPassItsBound)
{
    opengl_texture_pool_t pool;
    opengl_texture_pool_initialise(pool);
    std::vector<u32> deleted;
    // Two more 64 × 64 textures than the capacity, the smallest kept, so the count bound forces
    // the two oldest out.
    for (u32 i = 1; i <= OPENGL_TEXTURE_POOL_CAPACITY + 2; ++i)
        ASSERT_TRUE(Keep(pool, Storage(i, 64, 64), deleted));
    EXPECT_EQ(OPENGL_TEXTURE_POOL_CAPACITY, pool.count);
    EXPECT_EQ(std::vector<u32>({1, 2}), deleted);
    EXPECT_EQ(u64{OPENGL_TEXTURE_POOL_CAPACITY} * 64 * 64 * 4, pool.bytes);
    // Without room made first, a full pool keeps nothing more.
    EXPECT_FALSE(opengl_texture_pool_put(pool, Storage(500, 64, 64)));
    // The refused put leaves the count at capacity.
    EXPECT_EQ(OPENGL_TEXTURE_POOL_CAPACITY, pool.count);
}

TEST(TexturePool, AsManyOfTheOldestGoAsTheBytesNeed)
{
    opengl_texture_pool_t pool;
    opengl_texture_pool_initialise(pool);
    std::vector<u32> deleted;
    // Sixty-four 1 MiB textures fill the 64 MiB.
    for (u32 i = 1; i <= 64; ++i)
        ASSERT_TRUE(Keep(pool, Storage(i, 512, 512), deleted));
    EXPECT_TRUE(deleted.empty());
    // 64 × (512 × 512 × 4) = 64 × 1 MiB, exactly the byte bound, reached without any eviction.
    EXPECT_EQ(OPENGL_TEXTURE_POOL_MAX_BYTES, pool.bytes);
    // A 4 MiB one needs the four oldest gone.
    ASSERT_TRUE(Keep(pool, Storage(100, 1024, 1024), deleted));
    // 1024 × 1024 × 4 = 4 MiB needs four 1 MiB textures gone; 60 remain plus the new one makes 61,
    // and the bytes are back at the bound.
    EXPECT_EQ(std::vector<u32>({1, 2, 3, 4}), deleted);
    EXPECT_EQ(61u, pool.count);
    EXPECT_EQ(OPENGL_TEXTURE_POOL_MAX_BYTES, pool.bytes);
    // Emptying hands back every one that is left.
    opengl_texture_storage_t popped;
    u32 popped_count = 0;
    // pop returns one texture per call until the pool is empty, which the bytes reaching 0
    // confirm.
    while (opengl_texture_pool_pop(pool, popped))
        ++popped_count;
    EXPECT_EQ(61u, popped_count);
    EXPECT_EQ(0u, pool.bytes);
    // An empty pool has nothing to evict, so a Keep loop on it ends at once.
    EXPECT_FALSE(opengl_texture_pool_evict_for(pool, Storage(1, 512, 512), popped));
}

TEST(TextureGridStorage, BytesAndWhetherOneGridsTexturesServeAnother)
{
    const i32 saved = TextureGrid::MaxTextureSize;
    // MaxTextureSize is static, so its value is saved and put back; at 1024 the 1500 × 1200
    // picture must split into several cells.
    TextureGrid::MaxTextureSize = 1024;
    struct Grid
    {
        pixelformat_t format;
        int width;
        int height;
    };
    // 160 x 120 and 200 x 100: one 256 x 128 cell; 600 x 400: one 1024 x 512
    // cell; 1500 x 1200: four 1024 cells (the side is capped at 1024).
    const Grid grids[] = {{PIXELFORMAT_RGBA8, 160, 120}, {PIXELFORMAT_RGBA8, 200, 100}, {PIXELFORMAT_RGB8, 160, 120},
                          {PIXELFORMAT_RGBA8, 600, 400}, {PIXELFORMAT_RGBA8, 1500, 1200}};
    // 256 × 128 × 4 = 131,072 bytes for the small RGBA grids; RGB8 counts three bytes a pixel.
    const u64 bytes[] = {256 * 128 * 4, 256 * 128 * 4, 256 * 128 * 3, 1024 * 512 * 4, 4 * 1024 * 1024 * 4};
    TextureGrid made[5];
    for (int i = 0; i < 5; ++i)
    {
        ASSERT_TRUE(made[i].Initialise(grids[i].format, grids[i].width, grids[i].height));
        EXPECT_EQ(bytes[i], texturegrid_storage_bytes(made[i])) << "grid " << i;
    }
    TextureGrid::MaxTextureSize = saved;
    EXPECT_TRUE(texturegrid_same_storage(made[0], made[1])) << "other picture size, same cell textures";
    EXPECT_FALSE(texturegrid_same_storage(made[0], made[2])) << "other format";
    EXPECT_FALSE(texturegrid_same_storage(made[0], made[3])) << "other cell side";
    EXPECT_FALSE(texturegrid_same_storage(made[3], made[4])) << "other cell count";
    TextureGrid empty;
    // A grid never initialised has no cells and costs nothing; two such grids count as the same
    // storage, but one never matches a grid with cells.
    EXPECT_EQ(0u, texturegrid_storage_bytes(empty));
    EXPECT_TRUE(texturegrid_same_storage(empty, empty));
    EXPECT_FALSE(texturegrid_same_storage(empty, made[0]));
    for (TextureGrid& grid : made)
        grid.Release();
}
