// What a PNG's image data holds after its last row: a zlib stream can go on
// for gigabytes of output in a few KiB of file, and libpng inflated all of it
// once the rows were read. The decode stops at the last row: the file's bytes
// past the IDAT chunk that ends the rows lie in pages that cannot be read,
// so a decoder that read on would fault, and libpng's warnings about extra
// data (which it gives only after inflating it) never appear.
#include "colour_codec_helpers.h"
#include "support/support_log_capture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <string>

using namespace orvo;
using namespace colour_test;
using lumivane_test::PngOptions;
using lumivane_test::PngWithTail;

namespace
{
const size_t TAIL = 16u << 20;    // zeros after the rows: 16 MiB in about 16 KiB
const size_t CHUNK = 8192;        // IDAT chunks as libpng writes them
const size_t ONE_CHUNK = 1u << 30; // rows and tail in one IDAT chunk

// The file in memory with everything from `from` on in pages that cannot be
// read.
class Guarded
{
public:
    Guarded(const Bytes& file, size_t from)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t lead = (from + page - 1) / page * page;
        const size_t rest = std::max(page, (file.size() - from + page - 1) / page * page);
        m_size = lead + rest;
        void* map = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED)
            return;
        m_map = static_cast<u8*>(map);
        u8* start = m_map + lead - from;
        std::memcpy(start, file.data(), file.size());
        m_view = memory_t{start, file.size()};
        m_guarded = mprotect(m_map + lead, rest, PROT_NONE) == 0;
    }
    ~Guarded()
    {
        if (m_map)
            munmap(m_map, m_size);
    }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    bool Ready() const { return m_map && m_guarded; }
    const memory_t& View() const { return m_view; }

private:
    u8* m_map = nullptr;
    size_t m_size = 0;
    memory_t m_view = {nullptr, 0};
    bool m_guarded = false;
};

// width, height, colour type, bit depth, interlaced, transparency
PngOptions Rgb8()
{
    return PngOptions{300, 200, 2, 8, false, false};
}

enum Edit
{
    KEEP,
    CUT_AFTER_ROWS_CHUNK,  // the file ends inside the chunk after the rows' one
    DAMAGE_LATER_CRC,      // the last IDAT chunk's CRC no longer matches
    DAMAGE_ROWS_CRC,       // the CRC of the chunk that ends the rows no longer matches
    CUT_IN_ROWS_CHUNK_CRC, // the file ends inside that chunk's CRC
};
} // namespace

TEST(PngStreamTail, TheDecodeStopsAtTheLastRow)
{
    struct Case
    {
        const char* name;
        PngOptions options;
        int channels;
        size_t chunk;
        Edit edit;
        bool decoded;
        const char* error; // logged when the decode fails
    };
    const Case cases[] = {
        {"RGB 8, rows over several chunks", Rgb8(), 3, CHUNK, KEEP, true, nullptr},
        {"interlaced RGB 8: complete after the seventh pass", PngOptions{300, 200, 2, 8, true, false}, 3, CHUNK, KEEP,
         true, nullptr},
        {"interlaced grey-alpha 16", PngOptions{97, 61, 4, 16, true, false}, 2, CHUNK, KEEP, true, nullptr},
        {"grey 16", PngOptions{300, 200, 0, 16, false, false}, 1, CHUNK, KEEP, true, nullptr},
        {"RGBA 8 of one row", PngOptions{300, 1, 6, 8, false, false}, 4, CHUNK, KEEP, true, nullptr},
        {"rows and tail in a single chunk: its CRC is checked, not its stream", Rgb8(), 3, ONE_CHUNK, KEEP, true,
         nullptr},
        {"a file cut short after the rows' chunk", Rgb8(), 3, CHUNK, CUT_AFTER_ROWS_CHUNK, true, nullptr},
        {"a damaged chunk after the rows", Rgb8(), 3, CHUNK, DAMAGE_LATER_CRC, true, nullptr},
        {"the chunk that ends the rows damaged", Rgb8(), 3, CHUNK, DAMAGE_ROWS_CRC, false,
         "ERROR: PNG decoder error: IDAT: CRC error"},
        {"the same chunk damaged, rows and tail in one", Rgb8(), 3, ONE_CHUNK, DAMAGE_ROWS_CRC, false,
         "ERROR: PNG decoder error: IDAT: CRC error"},
        {"the file cut in that chunk's CRC", Rgb8(), 3, CHUNK, CUT_IN_ROWS_CHUNK_CRC, false,
         "ERROR: PNG decoder error: read past the end of the file"},
    };
    OpenCodec codec(png_codec_create);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PngWithTail png = lumivane_test::AddPngStreamTail(lumivane_test::WritePng(c.options), TAIL, c.chunk);
        ASSERT_FALSE(png.file.empty());
        ASSERT_GT(png.rows_chunk_end, 0u);
        Bytes& file = png.file;
        ASSERT_GT(file.size(), 15000u) << "the tail is on disk";
        const size_t rows_crc = png.rows_chunk_end - 4;
        switch (c.edit)
        {
        case KEEP:
            break;
        case CUT_AFTER_ROWS_CHUNK:
            ASSERT_GT(file.size(), png.rows_chunk_end + 100);
            file.resize(png.rows_chunk_end + 100);
            break;
        case DAMAGE_LATER_CRC:
            ASSERT_GT(file.size(), png.rows_chunk_end + 12); // IEND follows the last IDAT
            file[file.size() - 13] ^= 0x55;
            break;
        case DAMAGE_ROWS_CRC:
            file[rows_crc] ^= 0x55;
            break;
        case CUT_IN_ROWS_CHUNK_CRC:
            file.resize(rows_crc + 2);
            break;
        }
        lumivane_test::LogCapture log;
        // The whole CRC of the rows' chunk may be read; nothing after it.
        Guarded guarded(file, std::min(png.rows_chunk_end, file.size()));
        ASSERT_TRUE(guarded.Ready());
        const Decoded decoded = DecodeWith(codec.get(), guarded.View());
        ASSERT_TRUE(decoded.header);
        EXPECT_EQ(decoded.decoded, c.decoded);
        if (c.decoded)
            ExpectPicture(decoded, lumivane_test::PatternPixels(c.options.width, c.options.height, c.channels,
                                                                c.options.bit_depth));
        else
            EXPECT_TRUE(log.Contains(c.error));
        EXPECT_FALSE(log.Contains("PNG decoder warning")) << "extra image data was inflated";
    }
    // The codec goes on with the next file.
    const Decoded after = DecodeWith(codec.get(), lumivane_test::WritePng(Rgb8()));
    ASSERT_TRUE(after.decoded);
    ExpectPicture(after, lumivane_test::PatternPixels(300, 200, 3, 8));
}

// Chunks after the image data hold nothing the picture needs: a text chunk
// there, or a file that ends right after the image data, decodes the same.
TEST(PngStreamTail, ChunksAfterTheImageDataAreNotRead)
{
    const Bytes png = lumivane_test::WritePng(PngOptions{64, 48, 2, 8, false, false});
    // The last 12 bytes are IEND; a text chunk goes before it.
    Bytes text_after = Bytes(png.begin(), png.end() - 12);
    const Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'};
    const size_t text_at = text_after.size();
    Bytes with_text = lumivane_test::InsertPngChunk(Bytes(png.begin(), png.begin() + 33), "tEXt", text);
    text_after.insert(text_after.end(), with_text.begin() + 33, with_text.end());
    text_after.insert(text_after.end(), png.end() - 12, png.end());
    struct Case
    {
        const char* name;
        Bytes file;
        size_t guarded_from;
    };
    const Case cases[] = {
        {"a text chunk after the image data", text_after, text_at},
        {"no IEND", Bytes(png.begin(), png.end() - 12), png.size() - 12},
        {"IEND unreadable", png, png.size() - 12},
    };
    OpenCodec codec(png_codec_create);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        lumivane_test::LogCapture log;
        Guarded guarded(c.file, c.guarded_from);
        ASSERT_TRUE(guarded.Ready());
        const Decoded decoded = DecodeWith(codec.get(), guarded.View());
        ASSERT_TRUE(decoded.decoded);
        ExpectPicture(decoded, lumivane_test::PatternPixels(64, 48, 3, 8));
        EXPECT_FALSE(log.Contains("PNG decoder"));
    }
}
