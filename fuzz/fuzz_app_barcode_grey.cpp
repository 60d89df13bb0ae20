// Pixel views into the barcode scanner's grey conversion: the input's first
// bytes choose the format, width, height, row length and the view's claimed
// size, the rest are the pixels. A view whose fields do not describe its
// bytes must be refused; an accepted one is read only inside its bytes
// (AddressSanitizer watches every read) and gives a packed grey picture of
// width x height whose values stay within 0..85 for colour formats.
#include "app/app_barcode.h"

#include <cstring>
#include <vector>

using namespace orvo;

namespace
{
void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

const pixelformat_t FORMATS[] = {PIXELFORMAT_L8, PIXELFORMAT_RGB8, PIXELFORMAT_RGBA8, PIXELFORMAT_L16,
                                 PIXELFORMAT_INVALID, PIXELFORMAT_RGBA16};

memorybuffer_t grey; // reused between runs as the scanner reuses its blocks
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 17)
        return 0;
    i32 fields[4];
    std::memcpy(fields, data + 1, sizeof(fields));
    const pixelformat_t format = FORMATS[data[0] % (sizeof(FORMATS) / sizeof(FORMATS[0]))];
    // Keep most pictures small enough to run quickly; the limits themselves
    // are reached by the raw values when the top bit of the selector is set.
    const bool raw = data[0] & 0x80;
    const i32 width = raw ? fields[0] : fields[0] % 64;
    const i32 height = raw ? fields[1] : fields[1] % 64;
    const i32 row_length = raw ? fields[2] : width + fields[2] % 8;
    // The view's size is the bytes really there; the fields may claim any
    // picture, and only a picture that fits those bytes may be read.
    std::vector<u8> pixels(data + 17, data + size);
    pixelbuffer_t view = pixelbuffer_view(format, width, height, row_length, pixels.empty() ? nullptr : pixels.data());
    view.size = (data[0] & 0x40) && pixels.size() > 0 ? pixels.size() - 1 : pixels.size();

    const u8* out = nullptr;
    const bool converted = barcode_compute_grey(view, grey, out);
    if (!converted)
        return 0;
    check(width > 0 && height > 0 && row_length >= width);
    check(static_cast<u64>(row_length) * pixelformat_bytes_per_pixel(format) * static_cast<u64>(height - 1) +
              static_cast<u64>(width) * pixelformat_bytes_per_pixel(format) <=
          view.size);
    u64 sum = 0;
    for (u64 i = 0; i < static_cast<u64>(width) * static_cast<u64>(height); ++i)
    {
        sum += out[i];
        if (format != PIXELFORMAT_L8)
            check(out[i] <= 85);
    }
    (void)sum;
    return 0;
}
