// The font service through a real "LOAD" thread: sizes and metrics of
// DejaVu Sans from the resources folder, the atlas cells against FreeType's
// own rendering of the same glyphs, counted references, failures that reach
// the client as null, and loads and unloads repeated until nothing is left.
#include "load_fixture.h"

#include "orvo/core/core_folders.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

using namespace orvo;

namespace
{
// Each fixture test drives the font service through `FontService`. Its `Load` and `Unload` send
// one client request each, pump until the matching answer lands in `answers`, and return what the
// callback received. Tests then read the returned `font_t`, the service log or `Fonts()`.
// `RenderReference` builds an independent FreeType bitmap of one character, so the atlas contents
// can be checked texel by texel. Each test except the last repeated one unloads every font it
// loaded, so the cache is empty between checks.
const char* kFont = "DejaVuSans.ttf";

using Answers = load_test::Answers<font_t>;

// `SetUp` stops after a base fatal failure. `client_ready` is only set once
// `font_client_initialise` succeeded, so `TearDown` never releases a client that was never set up.
class FontService : public load_test::LoadThread
{
protected:
    void SetUp() override
    {
        LoadThread::SetUp();
        if (HasFatalFailure())
            return;
        // The answers object is the callback context: `Answers::Load` and `Answers::Unload` append
        // each reply to `answers.loads` or `answers.unloads`.
        ASSERT_TRUE(font_client_initialise(client, &answers, &Answers::Load, &Answers::Unload));
        client_ready = true;
    }

    void TearDown() override
    {
        if (client_ready)
            font_client_release(client);
        LoadThread::TearDown();
    }

    // Returns null both when no answer arrived in time and when the service answered with a null
    // font; the first case also fails `PumpUntil`'s expectation. The last answer must carry this
    // request's id, so replies cannot be mixed up.
    font_t* Load(const char* name, int size)
    {
        const size_t before = answers.loads.size();
        const int request = font_client_load(client, string_make(name), size);
        EXPECT_GE(request, 0);
        EXPECT_TRUE(PumpUntil([&] { return answers.loads.size() > before; }));
        if (answers.loads.size() <= before)
            return nullptr;
        EXPECT_EQ(answers.loads.back().first, request);
        return answers.loads.back().second;
    }

    // A failed `ASSERT` here returns from this helper only, not from the calling test, which goes
    // on with its next step.
    void Unload(const font_t* font)
    {
        const size_t before = answers.unloads.size();
        const int request = font_client_unload(client, font);
        ASSERT_GE(request, 0);
        ASSERT_TRUE(PumpUntil([&] { return answers.unloads.size() > before; }));
        EXPECT_EQ(answers.unloads.back(), request);
    }

    Answers answers;
    font_client_t client{};
    bool client_ready = false;
};

// FreeType's own rendering of one character at the size, straight from the
// font file that the build placed in the resources folder.
struct ReferenceGlyph
{
    int rows = 0, width = 0, left = 0, top = 0, advance = 0;
    std::vector<unsigned char> pixels; // rows x width, packed
};

// On any FreeType failure the result keeps zero rows and no pixels, which callers reject with
// `ASSERT_GT(rows, 0)`.
ReferenceGlyph RenderReference(int code, int points)
{
    ReferenceGlyph out;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        return out;
    dirname_t folder;
    dirname_initialise(folder);
    dir_get_resource(folder);
    const std::string path = std::string(folder.path.str) + "/" + kFont;
    dirname_release(folder);
    // The `&&` chain stops at the first failing call. The size is given in 26.6 fixed point
    // (points × 64) at 96 dpi, the same DPI that `font_get_dpi` reports.
    if (FT_New_Face(library, path.c_str(), 0, &face) == 0 &&
        FT_Set_Char_Size(face, points * 64, points * 64, 96, 96) == 0 &&
        FT_Load_Char(face, FT_ULong(code), FT_LOAD_RENDER) == 0)
    {
        const FT_GlyphSlot slot = face->glyph;
        out.rows = int(slot->bitmap.rows);
        out.width = int(slot->bitmap.width);
        out.left = slot->bitmap_left;
        out.top = slot->bitmap_top;
        // `advance.x` is also 26.6 fixed point; shifting by 6 keeps whole pixels only.
        out.advance = int(slot->advance.x >> 6);
        for (int k = 0; k < out.rows; ++k)
            for (int j = 0; j < out.width; ++j)
                out.pixels.push_back(slot->bitmap.buffer[k * slot->bitmap.pitch + j]);
    }
    // The face is only done when `FT_New_Face` set it, and always before the library that owns it.
    if (face)
        FT_Done_Face(face);
    FT_Done_FreeType(library);
    return out;
}
} // namespace

TEST(FontSizes, PixelSizeAndAtlasSide)
{
    struct Case
    {
        int points, pixels, side;
    };
    // In these cases pixels are points × 96 / 72 rounded up: 10 gives 13.33, so 14; 12 gives
    // exactly 16. The side is the smallest power of two holding 16 cells: 16 × 14 = 224 gives 256,
    // and 16 × 18 = 288 gives 512. Points of 0, negative, or above 768 yield 0 for both.
    const Case cases[] = {{10, 14, 256}, {13, 18, 512}, {12, 16, 256}, {1, 2, 32}, {768, 1024, 16384}, {0, 0, 0},
                          {-4, 0, 0},    {769, 0, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.points);
        // Preset to -1 so a call that left its outputs untouched would fail even the zero cases.
        i32 pixels = -1;
        i32 side = -1;
        font_compute_sizes(c.points, pixels, side);
        EXPECT_EQ(pixels, c.pixels);
        EXPECT_EQ(side, c.side);
    }
    float x = 0;
    float y = 0;
    font_get_dpi(x, y);
    EXPECT_EQ(x, 96.0f);
    EXPECT_EQ(y, 96.0f);
}

TEST_F(FontService, SizeTenAndThirteen)
{
    struct Case
    {
        int points, pixels, side;
    };
    for (const Case& c : {Case{10, 14, 256}, Case{13, 18, 512}})
    {
        SCOPED_TRACE(c.points);
        font_t* font = Load(kFont, c.points);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->point_size, c.points);
        EXPECT_EQ(font->pixel_size, c.pixels);
        EXPECT_EQ(font->atlas.pixels.format, PIXELFORMAT_LA8);
        EXPECT_EQ(font->atlas.pixels.width, c.side);
        EXPECT_EQ(font->atlas.pixels.height, c.side);
        EXPECT_EQ(font->atlas.min_filter, Texture::FILTER_NEAREST);
        EXPECT_EQ(font->atlas.mag_filter, Texture::FILTER_NEAREST);
        EXPECT_GT(font->atlas.revision, 1); // marked for upload
        // The key is name and points joined by a colon. Loads with the same name and size share
        // one cache entry under it.
        EXPECT_EQ(std::string(font->key.str), std::string(kFont) + ":" + std::to_string(c.points));
        EXPECT_EQ(std::string(font->name.str), kFont);
        EXPECT_TRUE(log.Contains("Generated font in "));
        Unload(font);
    }
}

// An atlas with room beyond its glyph cells gives its last texel, opaque
// white, to the solid parts of labels; one whose cells fill it has none.
TEST_F(FontService, ASolidTexelWhereTheAtlasHasRoom)
{
    struct Case
    {
        int points;
        bool solid; // 10: 16 cells of 14 in 256; 12: 16 cells of 16 fill 256
    };
    for (const Case& c : {Case{10, true}, Case{12, false}})
    {
        SCOPED_TRACE(c.points);
        font_t* font = Load(kFont, c.points);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(c.solid, font->has_solid);
        if (c.solid)
        {
            const pixelbuffer_t& atlas = font->atlas.pixels;
            // LA8 takes two bytes per texel, and rows are `row_length` texels apart. This
            // addresses the bottom-right texel: its luminance byte, then its alpha.
            const u8* last = atlas.data + (static_cast<u64>(atlas.height - 1) * atlas.row_length + atlas.width - 1) * 2;
            EXPECT_EQ(255, last[0]);
            EXPECT_EQ(255, last[1]);
            // The solid coordinate points at that texel's centre; for a side of 256 it is 255.5 /
            // 256.
            EXPECT_EQ((atlas.width - 0.5f) / atlas.width, font->solid_texcoord[0]);
            EXPECT_EQ((atlas.height - 0.5f) / atlas.height, font->solid_texcoord[1]);
        }
        Unload(font);
    }
}

TEST_F(FontService, TheCellOfAMatchesFreeTypesOwnRendering)
{
    font_t* font = Load(kFont, 10);
    ASSERT_NE(font, nullptr);
    const int p = font->pixel_size;
    const float s = float(font->atlas.pixels.width);
    const font_glyph_t& a = font->glyphs[65];
    // 65 mod 16 = 1 and 65 div 16 = 4: the cell at column 14, row 56.
    EXPECT_FLOAT_EQ(a.texcoord[0], 14.0f / 256.0f);
    // `texcoord[3]` is the cell's first atlas row and `texcoord[1]` lies below it, so `texcoord[1]
    // - texcoord[3]` is positive.
    EXPECT_FLOAT_EQ(a.texcoord[3], 56.0f / 256.0f);

    const ReferenceGlyph reference = RenderReference(65, 10);
    ASSERT_GT(reference.rows, 0);
    // The reference is clipped to the p × p cell. A bitmap wider or taller than the cell is
    // compared only over the part the cell can hold.
    const int rows = std::min(reference.rows, p);
    const int cols = std::min(reference.width, p);
    EXPECT_EQ(a.advance, reference.advance);
    EXPECT_FLOAT_EQ(a.texcoord[2] - a.texcoord[0], float(cols) / s);
    EXPECT_FLOAT_EQ(a.texcoord[1] - a.texcoord[3], float(rows) / s);
    EXPECT_FLOAT_EQ(a.position[0], float(reference.left));
    EXPECT_FLOAT_EQ(a.position[2] - a.position[0], float(cols));
    EXPECT_FLOAT_EQ(a.position[3] - a.position[1], float(rows));
    // Its bottom sits on the baseline after the shift.
    EXPECT_FLOAT_EQ(a.position[1], float(font->baseline + reference.top - rows));

    const pixelbuffer_t& atlas = font->atlas.pixels;
    for (int k = 0; k < p; ++k)
        for (int j = 0; j < p; ++j)
        {
            // Texel at atlas row 56 + k and column 14 + j.
            const u8* texel = atlas.data + (u64(56 + k) * atlas.row_length + 14 + j) * 2;
            // Any texel of the cell outside the clipped bitmap must be empty.
            const u8 coverage = (k < rows && j < cols) ? reference.pixels[k * reference.width + j] : 0;
            ASSERT_EQ(texel[1], coverage) << "alpha at " << j << "," << k;
            // Luminance is full white wherever there is any coverage; the glyph's shape lives in
            // alpha alone.
            ASSERT_EQ(texel[0], coverage ? 255 : 0) << "luminance at " << j << "," << k;
        }
    Unload(font);
}

TEST_F(FontService, SpaceIsEmptyAndTheLowestGlyphTouchesZero)
{
    font_t* font = Load(kFont, 10);
    ASSERT_NE(font, nullptr);
    const font_glyph_t& space = font->glyphs[int(' ')];
    EXPECT_EQ(space.position[0], space.position[2]);
    EXPECT_EQ(space.position[1], space.position[3]);
    EXPECT_GT(space.advance, 0);

    // Starts far above any position, so the first glyph lowers it.
    float lowest = 1e9f;
    for (const font_glyph_t& glyph : font->glyphs)
        lowest = std::min(lowest, glyph.position[1]);
    // Glyph positions are shifted so the lowest bottom of any glyph is exactly zero.
    EXPECT_EQ(lowest, 0.0f);
    // A descender reaches below the baseline; a flat capital stands on it.
    EXPECT_GT(font->baseline, 0);
    EXPECT_LT(font->glyphs[int('g')].position[1], float(font->baseline));
    EXPECT_EQ(font->glyphs[int('H')].position[1], float(font->baseline));
    EXPECT_LE(font->baseline, font->pixel_size);
    Unload(font);
}

TEST_F(FontService, LoadsAreCountedPerNameAndSize)
{
    font_t* first = Load(kFont, 10);
    font_t* second = Load(kFont, 10);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    // Two references on one entry, built once; the second load came from the cache.
    EXPECT_EQ(font_manager_count(Fonts(), first), 2);
    EXPECT_EQ(log.Count("Generated font in "), 1u);
    EXPECT_TRUE(log.Contains("Font retrieved from cache: DejaVuSans.ttf:10"));

    // A different size is a separate entry, so the cache holds two.
    font_t* other = Load(kFont, 12);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, first);
    EXPECT_EQ(font_manager_num_fonts(Fonts()), 2u);

    Unload(first);
    EXPECT_EQ(font_manager_count(Fonts(), first), 1);
    // The first of the two unloads only lowers the count to 1.
    EXPECT_FALSE(log.Contains("Font removed from cache: DejaVuSans.ttf:10"));
    Unload(first);
    EXPECT_TRUE(log.Contains("Font removed from cache: DejaVuSans.ttf:10"));
    Unload(other);
    EXPECT_EQ(font_manager_num_fonts(Fonts()), 0u);
}

TEST_F(FontService, FailuresReachTheClientAsNull)
{
    struct Case
    {
        const char* name;
        int size;
        const char* logged;
    };
    // The test program's own folder, found through Linux's `/proc/self/exe` link.
    const std::string exe = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    // The message lists every folder searched, in order: the program's `resources`, then
    // `share/lumivane` beside its parent, then the two system DejaVu folders.
    const std::string looked_in = "Failed to load font: no NoSuchFont.ttf in " + exe + "/resources, " +
                                  std::filesystem::path(exe).parent_path().string() +
                                  "/share/lumivane, /usr/share/fonts/truetype/dejavu, /usr/share/fonts/dejavu";
    // Sizes 0 and 100000 fall outside the range that `font_compute_sizes` maps to non-zero sizes
    // (compare the 0 and 769 cases), so the failure surfaces at texture creation.
    const Case cases[] = {
        {"NoSuchFont.ttf", 10, looked_in.c_str()},
        // names stay inside the folders
        {"../resources/DejaVuSans.ttf", 10, "Failed to load font: its name is not one file name"},
        {"", 10, "Failed to load font: its name is not one file name"},
        {kFont, 0, "Failed to create font texture"},
        {kFont, 100000, "Failed to create font texture"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ":" + std::to_string(c.size));
        log.Clear();
        EXPECT_EQ(Load(c.name, c.size), nullptr);
        EXPECT_TRUE(log.Contains(c.logged));
    }
    EXPECT_EQ(font_manager_num_fonts(Fonts()), 0u);
    // A null font is refused in the client itself with -1, before any request is sent.
    EXPECT_EQ(font_client_unload(client, nullptr), -1);
}

// The resources folder's copy first, as a build tree has it beside the
// program; a font it does not hold comes from the system's DejaVu, as an
// installed program's fonts do.
TEST_F(FontService, AFontComesFromTheResourcesElseFromTheSystemsFonts)
{
    const std::string exe = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    struct Case
    {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {kFont, exe + "/resources/" + kFont},
        {"DejaVuSansMono.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"},
    };
    stringbuffer_t path;
    stringbuffer_initialise(path);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(std::filesystem::exists(c.path)) << "fonts-dejavu-core (scripts/install-deps.sh)";
        // `font_find_file` writes the full path of the first folder that holds the name into
        // `path`.
        ASSERT_TRUE(font_find_file(string_make(c.name), path, nullptr));
        EXPECT_EQ(std::string(path.str, path.length), c.path);
        font_t* font = Load(c.name, 12);
        ASSERT_NE(font, nullptr);
        // Cast through `unsigned char` so the character is a valid non-negative glyph index.
        EXPECT_GT(font->glyphs[static_cast<unsigned char>('M')].advance, 0);
        Unload(font);
    }
    stringbuffer_release(path);
    EXPECT_EQ(font_manager_num_fonts(Fonts()), 0u);
}

TEST_F(FontService, AStaleUnloadIsLoggedAndIgnored)
{
    font_t* font = Load(kFont, 11);
    ASSERT_NE(font, nullptr);
    Unload(font); // freed here
    log.Clear();
    Unload(font); // must not read the freed record (AddressSanitizer)
    EXPECT_TRUE(log.Contains("Unloaded font does not exist in cache"));
    EXPECT_EQ(font_manager_num_fonts(Fonts()), 0u);
}

TEST_F(FontService, RepeatedLoadAndUnloadLeavesNothing)
{
    // Every round builds the font anew and frees it with its face and bytes;
    // LeakSanitizer fails the test on anything left over.
    for (int round = 0; round < 6; ++round)
    {
        // Cleared each round so the size checks below count only this round's answers.
        answers.loads.clear();
        answers.unloads.clear();
        // The two loads of size 8 share one entry, so its count reaches 2. Three unloads then
        // bring both entries back to zero.
        for (int size : {8, 9, 8})
            ASSERT_GE(font_client_load(client, string_make(kFont), size), 0);
        ASSERT_TRUE(PumpUntil([&] { return answers.loads.size() == 3; }));
        for (const auto& answer : answers.loads)
        {
            ASSERT_NE(answer.second, nullptr);
            ASSERT_GE(font_client_unload(client, answer.second), 0);
        }
        ASSERT_TRUE(PumpUntil([&] { return answers.unloads.size() == 3; }));
        ASSERT_EQ(font_manager_num_fonts(Fonts()), 0u);
    }
    // Six rounds × two generations (sizes 8 and 9; the second 8 comes from the cache) = 12.
    EXPECT_EQ(log.Count("Generated font in "), 12u);
    // One left cached: the thread's stop frees it.
    ASSERT_NE(Load(kFont, 10), nullptr);
}

namespace
{
// Atomic because the finalizer writes it from whichever thread ends the face while the test thread
// reads it.
std::atomic<int> faces_ended{0};

// FreeType calls a face's finalizer when the face itself is destroyed.
void on_face_done(void* object)
{
    // `generic.data` holds the counter the test stored in the face.
    FT_Face face = static_cast<FT_Face>(object);
    static_cast<std::atomic<int>*>(face->generic.data)->fetch_add(1);
}
} // namespace

TEST_F(FontService, TheLastUnloadEndsTheFreeTypeFace)
{
    font_t* font = Load(kFont, 10);
    ASSERT_NE(font, nullptr);
    // A second reference, so the first unload must leave the face alive.
    ASSERT_NE(Load(kFont, 10), nullptr);
    // The answers ordered these reads and writes after the LOAD thread's.
    font_manager_entry_t* entry = hashtable_find(Fonts().cache, font->key.str);
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry->face, nullptr);
    faces_ended = 0;
    // FreeType calls the `generic` finalizer with the face when the face is destroyed, which makes
    // the end observable from here.
    entry->face->generic.data = &faces_ended;
    entry->face->generic.finalizer = on_face_done;

    Unload(font);
    EXPECT_EQ(faces_ended.load(), 0); // still referenced
    Unload(font);
    // Ended at the unload, not left for FreeType's own end at shut-down.
    EXPECT_EQ(faces_ended.load(), 1);
}

TEST_F(FontService, RequestsWithoutTheirFieldsAreAnsweredWithNull)
{
    struct Case
    {
        const char* why;
        int request_type;
        bool name, size;
        std::vector<u8> pointer; // a MemoryPtr of these bytes, when not empty
    };
    const Case cases[] = {
        {"load without FontSize", 0, true, false, {}},
        {"load without FontName", 0, false, true, {}},
        {"unload with a 4-byte pointer", 1, false, false, {1, 2, 3, 4}},
        {"unload without MemoryPtr", 1, false, false, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // The message is built by hand with the client's own builder, because the client's load
        // and unload calls always add the fields these cases leave out.
        msgbuilder_t& b = client.client.builder;
        msgbuilder_reset(b);
        ASSERT_TRUE(msgbuilder_begin(b, MSGFIELD_FONT_CLIENT_MSG));
        // Request type 0 is a load and 1 an unload, as the case table uses them.
        ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_REQUEST_TYPE, c.request_type));
        if (c.name)
        {
            ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_FONT_NAME, string_make(kFont)));
        }
        if (c.size)
        {
            ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_FONT_SIZE, 10));
        }
        if (!c.pointer.empty())
        {
            // A `MemoryPtr` of only four bytes, not a whole pointer.
            ASSERT_TRUE(msgbuilder_add(b, MSGFIELD_MEMORY_PTR, c.pointer.data(), c.pointer.size()));
        }
        answers.loads.clear();
        answers.unloads.clear();
        const int request = msgclient_send(client.client, msgbuilder_end(b));
        ASSERT_GE(request, 0);
        // Pumped until the client has no request left pending, which means this one was answered.
        ASSERT_TRUE(PumpUntil([&] { return !msgclient_pending(client.client); }));
        if (c.request_type == 0)
        {
            // The ErrorMsg reaches the load callback as a null font.
            ASSERT_EQ(answers.loads.size(), 1u);
            EXPECT_EQ(answers.loads[0].first, request);
            EXPECT_EQ(answers.loads[0].second, nullptr);
        }
        else
        {
            // An unload is announced whatever its result.
            ASSERT_EQ(answers.unloads.size(), 1u);
            EXPECT_EQ(answers.unloads[0], request);
        }
    }
    EXPECT_EQ(font_manager_num_fonts(Fonts()), 0u);
    // Each malformed request is answered in its own way, never through the generic
    // request-handling failure.
    EXPECT_EQ(log.Count("Failed to handle request msg"), 0u);
}
