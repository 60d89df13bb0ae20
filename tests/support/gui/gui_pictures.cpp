/*
 * Compares colours read from the screen channel by channel within a tolerance, and writes JPEG
 * test pictures, solid or given, by saving to a side file and renaming it over the target.
 */
#include "gui/gui_pictures.h"

#include <QString>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace lumivane_gui
{
::testing::AssertionResult ColourWithin(const QColor& actual, const Rgb& expected, int tolerance)
{
    // The bound is inclusive: with tolerance 3, an actual red of 128 passes against an expected
    // 125, and 129 fails.
    if (std::abs(actual.red() - expected.r) <= tolerance && std::abs(actual.green() - expected.g) <= tolerance &&
        std::abs(actual.blue() - expected.b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual.red() << ", " << actual.green() << ", " << actual.blue()
                                         << ") is not (" << expected.r << ", " << expected.g << ", " << expected.b
                                         << ") within " << tolerance;
}

bool WriteJpeg(const std::string& path, const QImage& image, int quality)
{
    const std::string temporary = path + ".part";
    if (!image.save(QString::fromStdString(temporary), "JPEG", quality))
        return false;
    std::error_code error;
    // The rename replaces any file at path in one step; if the rename fails, the .part file stays
    // in place.
    std::filesystem::rename(temporary, path, error);
    return !error;
}

bool WriteSolidJpeg(const std::string& path, int width, int height, const Rgb& colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(colour.r, colour.g, colour.b));
    return WriteJpeg(path, image);
}
} // namespace lumivane_gui
