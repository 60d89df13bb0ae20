// The pattern, the JPEG and PNG writers (libjpeg and libpng into memory) and
// the file helpers of the picture fixtures.
#include "support/image/image_writers.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

namespace lumivane_test
{
uint8_t PatternSample8(int x, int y, int c)
{
    // The sample for x=1, y=2, c=1 is 7+26+50=83, and the result wraps at 256.
    return static_cast<uint8_t>((x * 7 + y * 13 + c * 50) & 0xFF);
}

uint16_t PatternSample16(int x, int y, int c)
{
    // The offset makes sample (0,0,0) equal 0x0102, whose two bytes differ, so a reader that swaps
    // the byte order reads 0x0201 instead.
    return static_cast<uint16_t>((x * 517 + y * 263 + c * 4099 + 0x0102) & 0xFFFF);
}

Bytes PatternPixels(int width, int height, int channels, int bits)
{
    Bytes pixels;
    pixels.reserve(static_cast<size_t>(width) * height * channels * (bits / 8));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
            {
                // A 16-bit sample is copied in host byte order, unlike WritePng, which writes it
                // most significant byte first. Any other bit depth gives one byte per sample.
                if (bits == 16)
                {
                    uint16_t v = PatternSample16(x, y, c);
                    uint8_t bytes[2];
                    std::memcpy(bytes, &v, 2);
                    pixels.push_back(bytes[0]);
                    pixels.push_back(bytes[1]);
                }
                else
                    pixels.push_back(PatternSample8(x, y, c));
            }
    return pixels;
}

namespace
{
// libjpeg into memory, a row at a time, each pixel's samples from `sample`.
template <typename Sample>
Bytes EncodeJpeg(int width, int height, int channels, int quality, bool progressive, Sample sample)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    // The standard error manager's error_exit ends the process, so this encoder never returns a
    // failure.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    // libjpeg allocates and grows the output buffer itself. It is copied into Bytes and freed once
    // compression has finished.
    jpeg_mem_dest(&cinfo, &out, &out_size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = channels;
    // A channel count of 1 is encoded as grayscale, and any other count is declared as RGB.
    cinfo.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // TRUE forces baseline-compatible quantisation tables, whose entries stay within 8 bits.
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    Bytes row(static_cast<size_t>(width) * channels);
    // One row buffer is reused for every scanline, and y comes from libjpeg's own scanline
    // counter.
    while (cinfo.next_scanline < cinfo.image_height)
    {
        int y = cinfo.next_scanline;
        for (int x = 0; x < width; ++x)
            sample(x, y, &row[static_cast<size_t>(x) * channels]);
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&cinfo, &pointer, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes bytes(out, out + out_size);
    jpeg_destroy_compress(&cinfo);
    free(out);
    return bytes;
}

uint8_t ClampSample(double value)
{
    // Clamping before the cast keeps a sum such as 250+9 at 255 instead of wrapping it. Any
    // fraction is dropped.
    return static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
}
} // namespace

Bytes WriteJpeg(int width, int height, int channels, int quality, bool progressive)
{
    return EncodeJpeg(width, height, channels, quality, progressive, [channels](int x, int y, uint8_t* out) {
        for (int c = 0; c < channels; ++c)
            out[c] = PatternSample8(x, y, c);
    });
}

Bytes WriteSceneJpeg(int width, int height, int quality)
{
    // Noise of a few levels either way, the same on every machine.
    uint32_t noise_state = 12345;
    // This is a linear congruential generator seeded with a constant. The top three bits of each
    // step give 0 to 7.
    auto noise = [&noise_state] {
        int sum = 0;
        for (int i = 0; i < 3; ++i)
        {
            noise_state = noise_state * 1664525u + 1013904223u;
            sum += static_cast<int>(noise_state >> 29); // 0 to 7
        }
        // Three draws sum to 0 to 21 with a mean of 10.5. Centring and scaling the sum gives noise
        // from -9.45 to +9.45.
        return (sum - 10.5) * 0.9;
    };
    // For a 480-pixel-high picture, the ball's radius is 129.6, its centre sits at row 211.2, the
    // table starts at row 360, and the chart squares are 8 pixels wide.
    const double radius = height * 0.27;
    const double centre_x = width * 0.5;
    const double centre_y = height * 0.44;
    const int table = height * 3 / 4;
    const int square = std::max(1, height / 56);
    return EncodeJpeg(width, height, 3, quality, false, [&](int x, int y, uint8_t* out) {
        const double down = static_cast<double>(y) / height;
        double r = 120 + 60 * down, g = 110 + 50 * down, b = 100 + 40 * down;
        const double dx = (x - centre_x) / radius, dy = (y - centre_y) / radius;
        const double distance = dx * dx + dy * dy;
        // The table is tested first, so it covers any part of the ball below its edge.
        if (y >= table)
        {
            r = 70 + 10 * std::sin(x / 9.0);
            g = 50;
            b = 40;
        }
        else if (distance < 1)
        {
            // Lit from the upper left.
            const double light = 0.4 + 0.6 * std::max(0.0, -0.5 * dx - 0.6 * dy + 0.6 * std::sqrt(1 - distance));
            // The chart fills the middle square of the ball, half a radius each way from the
            // centre. Every other square there is darkened to 0.4 of the light.
            const bool chart = std::abs(dx) < 0.5 && std::abs(dy) < 0.5 && (x / square + y / square) % 2 == 0;
            const double shade = chart ? 0.4 * light : light;
            r = 200 * shade;
            g = 80 * shade;
            b = 60 * shade;
        }
        // One noise value is drawn per pixel and added to all three channels. Pixels are visited
        // row by row, so the same picture comes out on every run.
        const double n = noise();
        out[0] = ClampSample(r + n);
        out[1] = ClampSample(g + n);
        out[2] = ClampSample(b + n);
    });
}

namespace
{
struct ReferenceError
{
    // The manager comes first so that the pointer libjpeg holds in info->err can be cast back to
    // the whole struct.
    jpeg_error_mgr manager;
    jmp_buf jump;
};

void ReferenceErrorExit(j_common_ptr info)
{
    // This replaces the standard exit with a jump back to the setjmp in DecodeJpegReference.
    longjmp(reinterpret_cast<ReferenceError*>(info->err)->jump, 1);
}
} // namespace

Bytes DecodeJpegReference(const Bytes& jpeg, int& width, int& height)
{
    jpeg_decompress_struct cinfo;
    ReferenceError error;
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = ReferenceErrorExit;
    jpeg_create_decompress(&cinfo);
    // The buffer is kept on the heap because longjmp runs no destructors, so the jump path deletes
    // it by hand.
    Bytes* pixels = new Bytes();
    // Any libjpeg error returns empty Bytes. Width and height may already hold the header's size
    // if the error came after decompression started.
    if (setjmp(error.jump))
    {
        jpeg_destroy_decompress(&cinfo);
        delete pixels;
        return Bytes();
    }
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    // RGB output is requested so that a grayscale JPEG also comes out with 3 bytes per pixel.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    width = cinfo.output_width;
    height = cinfo.output_height;
    pixels->resize(static_cast<size_t>(width) * height * 3);
    while (cinfo.output_scanline < cinfo.output_height)
    {
        // Each scanline is decoded straight into its place in the result buffer.
        JSAMPROW row = pixels->data() + static_cast<size_t>(cinfo.output_scanline) * width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    Bytes result = std::move(*pixels);
    delete pixels;
    return result;
}

namespace
{
void PngWrite(png_structp png, png_bytep data, png_size_t length)
{
    // The io pointer is the Bytes given to png_set_write_fn, and each write is appended to it.
    Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void PngFlush(png_structp)
{
}

// A palette image counts as one channel, one index per pixel. Every other type falls to 4, RGB
// with alpha.
int PngChannels(int colour_type)
{
    switch (colour_type)
    {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
        return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    default:
        return 4;
    }
}
} // namespace

Bytes WritePng(const PngOptions& o)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng errors jump back here, and WritePng then returns empty Bytes.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return Bytes();
    }
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    png_set_IHDR(png, info, o.width, o.height, o.bit_depth, o.colour_type,
                 o.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // At bit depth 4 this is 15, and at depth 8 it is 255.
    int max_value = (1 << o.bit_depth) - 1;
    if (o.colour_type == PNG_COLOR_TYPE_PALETTE)
    {
        png_color palette[256];
        for (int i = 0; i < 256; ++i)
            palette[i].red = palette[i].green = palette[i].blue = static_cast<png_byte>(i);
        // The palette is a grey ramp with one entry for each value the depth allows; depth 2 gives
        // the 4 entries 0, 1, 2 and 3.
        png_set_PLTE(png, info, palette, max_value + 1);
        if (o.transparency)
        {
            png_byte alpha[1] = {0};
            // This single alpha value makes palette index 0 fully transparent.
            png_set_tRNS(png, info, alpha, 1, nullptr);
        }
    }
    else if (o.transparency)
    {
        png_color_16 colour = {};
        if (o.bit_depth == 16)
        {
            colour.gray = colour.red = PatternSample16(0, 0, 0);
            colour.green = PatternSample16(0, 0, 1);
            colour.blue = PatternSample16(0, 0, 2);
        }
        else
        {
            // The transparent colour is the colour of pixel (0,0), masked to the bit depth the
            // same way the pixels are, so the top-left pixel matches it.
            colour.gray = colour.red = PatternSample8(0, 0, 0) & max_value;
            colour.green = PatternSample8(0, 0, 1);
            colour.blue = PatternSample8(0, 0, 2);
        }
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    png_write_info(png, info);
    if (o.bit_depth < 8)
        png_set_packing(png);

    int channels = PngChannels(o.colour_type);
    int sample_bytes = o.bit_depth == 16 ? 2 : 1;
    std::vector<Bytes> rows(o.height, Bytes(static_cast<size_t>(o.width) * channels * sample_bytes));
    std::vector<png_bytep> pointers(o.height);
    for (int y = 0; y < o.height; ++y)
    {
        uint8_t* p = rows[y].data();
        for (int x = 0; x < o.width; ++x)
            for (int c = 0; c < channels; ++c)
            {
                if (o.bit_depth == 16)
                {
                    // PNG stores samples most significant byte first.
                    uint16_t v = PatternSample16(x, y, c);
                    *p++ = static_cast<uint8_t>(v >> 8);
                    *p++ = static_cast<uint8_t>(v & 0xFF);
                }
                else
                    *p++ = static_cast<uint8_t>(PatternSample8(x, y, c) & max_value);
            }
        pointers[y] = rows[y].data();
    }
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes SetPngSize(const Bytes& png, uint32_t width, uint32_t height)
{
    // Signature (8), then the IHDR chunk: length (4), "IHDR", 13 data bytes, CRC.
    Bytes out = png;
    // Input shorter than the signature plus IHDR is returned unchanged.
    if (out.size() < 33)
        return out;
    const uint32_t values[2] = {width, height};
    for (int i = 0; i < 2; ++i)
        for (int b = 0; b < 4; ++b)
            out[16 + i * 4 + b] = static_cast<uint8_t>(values[i] >> (24 - 8 * b));
    // The CRC covers the type and the 13 data bytes (17 bytes from offset 12) and is stored at
    // bytes 29 to 32.
    uLong crc = crc32(0L, out.data() + 12, 17);
    for (int b = 0; b < 4; ++b)
        out[29 + b] = static_cast<uint8_t>(crc >> (24 - 8 * b));
    return out;
}

namespace
{
// Signature (8) and the IHDR chunk: length (4), "IHDR", 13 data bytes, CRC (4).
const size_t PNG_HEAD = 33;

void append_be32(Bytes& out, uint32_t value)
{
    for (int b = 0; b < 4; ++b)
        out.push_back(static_cast<uint8_t>(value >> (24 - 8 * b)));
}
} // namespace

Bytes InsertPngChunk(const Bytes& png, const char* type, const Bytes& data)
{
    if (png.size() < PNG_HEAD)
        return png;
    // The new chunk goes straight after IHDR, ahead of every chunk that was in the file.
    Bytes out(png.begin(), png.begin() + PNG_HEAD);
    append_be32(out, static_cast<uint32_t>(data.size()));
    const size_t typed = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    append_be32(out, static_cast<uint32_t>(crc32(0L, out.data() + typed, static_cast<uInt>(out.size() - typed))));
    out.insert(out.end(), png.begin() + PNG_HEAD, png.end());
    return out;
}

Bytes ClaimPngChunk(const Bytes& png, const char* type, uint32_t declared, const Bytes& data)
{
    if (png.size() < PNG_HEAD)
        return png;
    // The chunk claims the declared length but holds only the data given, with no CRC, and the
    // file ends there. For example, declared 1000 with 10 bytes leaves 990 missing.
    Bytes out(png.begin(), png.begin() + PNG_HEAD);
    append_be32(out, declared);
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

namespace
{
uint32_t read_be32(const Bytes& bytes, size_t at)
{
    return (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) | (uint32_t(bytes[at + 2]) << 8) |
           uint32_t(bytes[at + 3]);
}

void append_chunk(Bytes& out, const char* type, const uint8_t* data, size_t size)
{
    append_be32(out, static_cast<uint32_t>(size));
    const size_t typed = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    append_be32(out, static_cast<uint32_t>(crc32(0L, out.data() + typed, static_cast<uInt>(out.size() - typed))));
}

// Raw deflate blocks (the last one final) of that many zero bytes, and the
// zeros' Adler-32; made once per size, the compression being the slow part.
struct zero_blocks_t
{
    Bytes blocks;
    uLong checksum = 0;
};

bool deflate_into(z_stream& stream, const uint8_t* data, size_t size, int flush, Bytes& out);

const zero_blocks_t& zero_blocks(size_t size)
{
    // Entries in a std::map never move, so the returned references stay valid. A failed build is
    // cached too, with its blocks left empty.
    static std::map<size_t, zero_blocks_t> made;
    auto found = made.find(size);
    if (found != made.end())
        return found->second;
    zero_blocks_t& zeros = made[size];
    z_stream stream{};
    // Window bits of -15 give raw deflate with no zlib header or trailer, so the blocks can be
    // spliced into another stream.
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return zeros;
    // A 1 MiB piece of zeros is fed in repeatedly, so a tail larger than that needs no buffer of
    // its full size.
    const Bytes piece(1 << 20, 0);
    bool ok = true;
    zeros.checksum = adler32(0L, nullptr, 0);
    for (size_t left = size; ok && left > 0;)
    {
        const size_t n = std::min(left, piece.size());
        ok = deflate_into(stream, piece.data(), n, Z_NO_FLUSH, zeros.blocks);
        zeros.checksum = adler32(zeros.checksum, piece.data(), static_cast<uInt>(n));
        left -= n;
    }
    ok = ok && deflate_into(stream, nullptr, 0, Z_FINISH, zeros.blocks);
    deflateEnd(&stream);
    if (!ok)
        zeros.blocks.clear();
    return zeros;
}

// Runs deflate over the input with the flush given, appending what it writes.
bool deflate_into(z_stream& stream, const uint8_t* data, size_t size, int flush, Bytes& out)
{
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    uint8_t buffer[16384];
    int result = Z_OK;
    do
    {
        stream.next_out = buffer;
        stream.avail_out = sizeof(buffer);
        result = deflate(&stream, flush);
        if (result == Z_STREAM_ERROR)
            return false;
        out.insert(out.end(), buffer, buffer + (sizeof(buffer) - stream.avail_out));
    } while (stream.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    return stream.avail_in == 0;
}
} // namespace

// The IDAT data is inflated back into filtered rows and compressed again up to a full flush. The
// cached zero blocks then continue the same stream, followed by an Adler-32 covering rows and
// zeros, and the whole is cut into IDAT chunks. Any failure returns made as it was constructed.
PngWithTail AddPngStreamTail(const Bytes& png, size_t tail, size_t chunk_size)
{
    PngWithTail made;
    // The chunks before the image data, the data itself, and the chunks after.
    Bytes before(png.begin(), png.begin() + std::min<size_t>(8, png.size())), after, data;
    bool seen_data = false;
    for (size_t at = 8; at + 12 <= png.size();)
    {
        const size_t length = read_be32(png, at);
        // A chunk that runs past the end of the file stops the split with nothing made.
        if (at + 12 + length > png.size())
            return made;
        const bool idat = std::memcmp(&png[at + 4], "IDAT", 4) == 0;
        if (idat)
            data.insert(data.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
        else
            (seen_data ? after : before).insert((seen_data ? after : before).end(), png.begin() + at,
                                               png.begin() + at + 12 + length);
        seen_data = seen_data || idat;
        at += 12 + length;
    }
    // The filtered rows, inflated.
    Bytes rows;
    z_stream in{};
    if (data.empty() || inflateInit(&in) != Z_OK)
        return made;
    in.next_in = data.data();
    in.avail_in = static_cast<uInt>(data.size());
    int result = Z_OK;
    while (result == Z_OK)
    {
        uint8_t buffer[16384];
        in.next_out = buffer;
        in.avail_out = sizeof(buffer);
        result = inflate(&in, Z_NO_FLUSH);
        rows.insert(rows.end(), buffer, buffer + (sizeof(buffer) - in.avail_out));
    }
    inflateEnd(&in);
    if (result != Z_STREAM_END)
        return made;
    // The rows, flushed so that they end at a known byte and nothing after
    // refers back to them; then the tail's blocks and the stream's checksum.
    Bytes stream;
    z_stream out{};
    if (deflateInit(&out, 9) != Z_OK)
        return made;
    // A full flush ends the rows on a byte boundary with the history reset and with no final block
    // or trailer, so the raw zero blocks that follow can continue the stream.
    bool ok = deflate_into(out, rows.data(), rows.size(), Z_FULL_FLUSH, stream);
    deflateEnd(&out);
    const size_t rows_end = stream.size();
    const zero_blocks_t& zeros = zero_blocks(tail);
    if (!ok || zeros.blocks.empty() || chunk_size == 0)
        return made;
    stream.insert(stream.end(), zeros.blocks.begin(), zeros.blocks.end());
    // adler32_combine gives the checksum of the rows followed by the zeros without hashing the
    // zeros again.
    const uLong checksum = adler32_combine(adler32(adler32(0L, nullptr, 0), rows.data(), static_cast<uInt>(rows.size())),
                                           zeros.checksum, static_cast<z_off_t>(tail));
    // The zlib trailer is the Adler-32 written big-endian.
    append_be32(stream, static_cast<uint32_t>(checksum));
    made.file = before;
    for (size_t at = 0; at < stream.size(); at += chunk_size)
    {
        const size_t size = std::min(chunk_size, stream.size() - at);
        append_chunk(made.file, "IDAT", stream.data() + at, size);
        // With chunk_size 100 and rows_end 250, the third chunk (bytes 200 to 299) holds the end
        // of the rows, so rows_chunk_end becomes the file size after it.
        if (at < rows_end && rows_end <= at + size)
            made.rows_chunk_end = made.file.size();
    }
    made.file.insert(made.file.end(), after.begin(), after.end());
    return made;
}

Bytes InsertJpegSegment(const Bytes& jpeg, uint8_t marker, const Bytes& payload)
{
    if (jpeg.size() < 2)
        return jpeg;
    // The segment is placed straight after the first two bytes, the start-of-image marker.
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    // The length field counts its own two bytes, so a 100-byte payload gives 102, stored as 00 66.
    const size_t length = payload.size() + 2;
    out.push_back(0xFF);
    out.push_back(marker);
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(length & 0xFF));
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

bool SaveBytes(const std::string& path, const Bytes& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The file is always closed, and the result is false when the write was short or the close
    // failed.
    return std::fclose(f) == 0 && ok;
}

Bytes LoadBytes(const std::string& path)
{
    Bytes bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened gives empty Bytes, the same as an empty file.
    if (!f)
        return bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    return bytes;
}
} // namespace lumivane_test
