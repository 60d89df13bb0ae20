// Pictures of one colour for the interface's tests: sample photos and
// frames written as JPEG, and colours read back from the screen compared
// within a tolerance (JPEG and the renderer move channels a little).
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <string>

namespace lumivane_gui
{
// One colour, as 8-bit channels.
struct Rgb
{
    int r, g, b;
};

// Each channel of actual within tolerance of expected; the failure names both.
::testing::AssertionResult ColourWithin(const QColor& actual, const Rgb& expected, int tolerance);

// Written through a temporary file renamed over the path, so a camera
// reading it never sees half of it. False when it cannot be written.
bool WriteJpeg(const std::string& path, const QImage& image, int quality = 95);
// A JPEG of one colour, written as WriteJpeg writes.
bool WriteSolidJpeg(const std::string& path, int width, int height, const Rgb& colour);
} // namespace lumivane_gui
