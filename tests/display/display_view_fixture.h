// What the display's own tests share: the running program with its
// simulated cameras and a display host (orvo::DisplayView) in a window of
// its own, painted by updateContents and read back pixel by pixel from the
// view's frame buffer (device pixels, origin at the bottom left, as the
// display counts them); sample photos and frames of one colour; photos
// shot and waited for until every cell shows its own.
#pragma once

#include "app/app_lumivane.h"
#include "app/display/display_glwidget.h"
#include "app/display/display_view.h"
#include "gui/gui_pictures.h"
#include "gui/gui_session.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <memory>
#include <string>
#include <vector>

namespace display_view_test
{
using namespace orvo;

using lumivane_gui::Rgb;
using lumivane_gui::WriteJpeg;
using lumivane_gui::WriteSolidJpeg;
// The display's own pictures are drawn from exact colours: a small tolerance.
inline ::testing::AssertionResult ColourNear(const QColor& actual, const Rgb& expected, int tolerance = 6)
{
    return lumivane_gui::ColourWithin(actual, expected, tolerance);
}
// The four sample photos in four colours of their own.
bool WriteSolidSamples(const std::vector<Rgb>& colours, int width = 64, int height = 48);
// The sample photos the simulated cameras shoot in turn, in place of the old.
bool WriteSamples(const std::vector<QImage>& pictures, int quality = 95);
// The colour at the centre of a picture file.
QColor FileCentre(const std::string& path);

class ViewTest : public ::testing::Test
{
protected:
    void TearDown() override;

    // Starts the program (simulated cameras, connected when asked) and a
    // host of width x height points in a window of its own, shown. False
    // (reported) when something did not come.
    bool Open(bool connect, int width = 640, int height = 480,
              const lumivane_gui::SessionSettings& settings = lumivane_gui::SessionSettings());
    // The two halves of Open, for tests hosting another widget: the program
    // with its cameras, then the widget (holding the view) alone in a shown
    // window of width x height points, painted once.
    bool StartProgram(bool connect, const lumivane_gui::SessionSettings& settings = lumivane_gui::SessionSettings());
    bool ShowHost(QWidget* content, GLWidget* content_view, int width, int height);
    // Paints the view now and returns its frame buffer.
    QImage Paint();
    // The pixel at (x, y) device pixels from the bottom left of a frame.
    static QColor At(const QImage& frame, float x, float y);
    // Paints and reads one pixel.
    QColor PixelAt(float x, float y);

    // Connects every camera... (done by Open) and shoots each once; true when
    // every camera's cell shows the photo it just took.
    bool ShootAll();
    // True once the camera's cell shows a picture of that photo's file.
    bool ShowsPhoto(const gridcamera_t* camera, const gridphoto_t* photo);
    // The newest photo of the camera in the grid, or null.
    static gridphoto_t* NewestPhoto(const gridcamera_t* camera);
    // The four simulated cameras, "TEST 0" first.
    std::vector<gridcamera_t*> Cameras() const;

    Lumivane* app = nullptr;
    std::unique_ptr<QWidget> window;
    DisplayView* host = nullptr;
    Display* display = nullptr;
    GLWidget* view = nullptr;
};
} // namespace display_view_test
