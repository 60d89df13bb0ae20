// Barcodes made at test time for the scanner's tests and benchmark: an
// EAN-13 drawn from its digits here, QR codes from the qrencode program,
// both rendered as grey pictures, and a grey picture laid out in a pixel
// format with padded rows (the padding dark, so that a reader that ignores
// the row length sees a damaged code).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumivane_test
{
// Dark (true) and light modules, rows from the top.
typedef std::vector<std::vector<bool>> Modules;

struct GreyPicture
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> grey; // width * height, packed
};

// The 95 modules of an EAN-13 of the first 12 digits (the check digit is
// computed; a 13th digit given is ignored), as one row.
Modules Ean13Modules(const std::string& digits);
// The check digit of 12 digits.
char Ean13CheckDigit(const std::string& digits);
// The QR code of the text as qrencode makes it (no quiet zone); false when
// qrencode cannot be run. The text is one argument, never a shell word.
bool QrModules(const std::string& text, Modules& out);

// Modules of scale pixels each, a quiet zone of quiet modules around them,
// each row repeated row_height times (0: scale). Black on white.
GreyPicture RenderModules(const Modules& modules, int scale, int quiet, int row_height = 0);
// The picture pasted into a larger white one at (x, y).
GreyPicture Place(const GreyPicture& picture, int width, int height, int x, int y);

// The picture in channels bytes per pixel (1 L8, 3 RGB8, 4 RGBA8, alpha 255)
// with row_length pixels per row (at least the width); padding is dark.
std::vector<uint8_t> Layout(const GreyPicture& picture, int channels, int row_length);
} // namespace lumivane_test
