/*
 * Writes the simulated cameras' sample JPEGs, starts the program, and puts a display host, or
 * another widget holding a GL view, alone in a shown window. The view is painted on demand and its
 * frame buffer read back pixel by pixel; other helpers wait for photos to be shot and shown. Open
 * is StartProgram followed by ShowHost, and ShowHost leaves the view's context current and paints
 * once, which Paint, At and PixelAt rely on. Positions count from the bottom left, as the display
 * does, and are flipped here against QImage's top row.
 */
#include "display_view_fixture.h"

#include "display_scene_fixture.h"
#include "display_test_support.h"

#include "app/app_actions.h"
#include "orvo/graphics/graphics_image.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_state.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace display_view_test
{
bool WriteSolidSamples(const std::vector<Rgb>& colours, int width, int height)
{
    // Each colour gives one RGB32 picture, and list order is file order: the first colour becomes
    // IMG_0001.JPG.
    std::vector<QImage> pictures;
    for (const Rgb& colour : colours)
    {
        pictures.emplace_back(width, height, QImage::Format_RGB32);
        pictures.back().fill(QColor(colour.r, colour.g, colour.b));
    }
    return WriteSamples(pictures);
}

bool WriteSamples(const std::vector<QImage>& pictures, int quality)
{
    const std::string folder = lumivane_gui::SamplesPath();
    QDir samples(QString::fromStdString(folder));
    // Every existing .JPG in the samples folder is removed first, so the cameras shoot only the
    // new set, even when it is shorter than the old one.
    for (const QString& name : samples.entryList(QStringList() << QStringLiteral("*.JPG"), QDir::Files))
        samples.remove(name);
    for (size_t i = 0; i < pictures.size(); ++i)
    {
        char name[32];
        // Names count from 1 in four digits: the third picture is written as IMG_0003.JPG.
        std::snprintf(name, sizeof(name), "/IMG_%04zu.JPG", i + 1);
        // The first picture that fails to write stops the loop, and the files written before it
        // remain.
        if (!WriteJpeg(folder + name, pictures[i], quality))
            return false;
    }
    return true;
}

QColor FileCentre(const std::string& path)
{
    QImage image(QString::fromStdString(path));
    // A missing or unreadable file gives an invalid QColor.
    if (image.isNull())
        return QColor();
    // Halves are integer: a 64x48 file is read at (32, 24).
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

void ViewTest::TearDown()
{
    // ShowHost made the host and view children of the window, so resetting it deletes them; the
    // raw pointers are cleared after it.
    window.reset();
    host = nullptr;
    display = nullptr;
    view = nullptr;
}

bool ViewTest::Open(bool connect, int width, int height, const lumivane_gui::SessionSettings& settings)
{
    if (!StartProgram(connect, settings))
        return false;
    // The host starts without a parent; ShowHost reparents it into the window, which then owns it.
    host = new DisplayView;
    display = &host->display();
    return ShowHost(host, host->view(), width, height);
}

bool ViewTest::StartProgram(bool connect, const lumivane_gui::SessionSettings& settings)
{
    app = lumivane_gui::StartSession(settings);
    if (!app)
        return false;
    // Only a simulated session waits for its cameras; with simulated off, a started session is
    // enough.
    if (settings.simulated && !lumivane_gui::WaitForCameras(connect))
    {
        ADD_FAILURE() << "the simulated cameras did not come";
        return false;
    }
    return true;
}

bool ViewTest::ShowHost(QWidget* content, GLWidget* content_view, int width, int height)
{
    window.reset(new QWidget);
    window->setWindowTitle(QStringLiteral("Lumivane display"));
    QVBoxLayout* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    content->setParent(window.get());
    layout->addWidget(content);
    view = content_view;
    window->resize(width, height);
    window->show();
    window->raise();
    if (!QTest::qWaitForWindowExposed(window.get(), 5000))
    {
        ADD_FAILURE() << "the window was not shown";
        return false;
    }
    if (!view || !view->isValid())
    {
        ADD_FAILURE() << "the view has no OpenGL context";
        return false;
    }
    // The view's context is made current before the first paint and is left current for later
    // reads.
    view->makeCurrent();
    lumivane_gui::KeepLoadedLibraries();
    // The device's size counts from the frame after the first.
    Paint();
    return true;
}

QImage ViewTest::Paint()
{
    view->updateContents();
    // The context is made current again after the paint, so grabFrameBuffer reads this view's
    // buffer.
    view->makeCurrent();
    return view->grabFrameBuffer();
}

QColor ViewTest::At(const QImage& frame, float x, float y)
{
    const int column = static_cast<int>(std::floor(x));
    // QImage rows count from the top, the display's y from the bottom: in a 480-row frame, y = 0.5
    // reads row 479 and y = 479.9 reads row 0.
    const int row = frame.height() - 1 - static_cast<int>(std::floor(y));
    // A point outside the frame gives an invalid QColor instead of a read past the image.
    if (column < 0 || row < 0 || column >= frame.width() || row >= frame.height())
        return QColor();
    return frame.pixelColor(column, row);
}

QColor ViewTest::PixelAt(float x, float y)
{
    return At(Paint(), x, y);
}

gridphoto_t* ViewTest::NewestPhoto(const gridcamera_t* camera)
{
    gridphoto_t* newest = nullptr;
    for (u64 i = 0; i < grid_num_photos(); ++i)
    {
        gridphoto_t* photo = grid_get_photo(i);
        // Photos are walked in grid order and the last match is kept, so newest means the highest
        // index among this camera's photos saved on local disk.
        if (photo && photo->camera == camera && photo->is_local && photo->location == GRIDPHOTO_LOCATION_LOCAL_DISK)
            newest = photo;
    }
    return newest;
}

bool ViewTest::ShowsPhoto(const gridcamera_t* camera, const gridphoto_t* photo)
{
    const CameraDisplay* cell = display ? display->cameraDisplay(camera) : nullptr;
    const image_t* image = cell ? cell->scene.photo.image : nullptr;
    // A cell without a picture, a null photo, or an image whose path has no text never counts as
    // showing.
    if (!image || !photo || !image->path.str)
        return false;
    // Lengths are compared before memcmp, so the byte compare stays inside both paths.
    return image->path.length == photo->local_file.path.length &&
           std::memcmp(image->path.str, photo->local_file.path.str, image->path.length) == 0;
}

std::vector<gridcamera_t*> ViewTest::Cameras() const
{
    std::vector<gridcamera_t*> cameras;
    // Names missing from the grid are skipped, so fewer than four cameras can come back.
    for (const char* name : {"TEST 0", "TEST 1", "TEST 2", "TEST 3"})
        if (gridcamera_t* camera = display_test::Camera(name))
            cameras.push_back(camera);
    return cameras;
}

bool ViewTest::ShootAll()
{
    const std::vector<gridcamera_t*> cameras = Cameras();
    std::vector<gridphoto_t*> before;
    // Each camera's newest photo before the shot is remembered; a photo only counts as new when it
    // differs from that one.
    for (gridcamera_t* camera : cameras)
        before.push_back(NewestPhoto(camera));
    // One action shoots every camera at once.
    app->actions->cameraMultiShoot();
    // Each camera's own new photo, saved and shown in its cell (painted, so
    // that cells on screen load what they wait for).
    return lumivane_gui::TickUntil([&] {
        for (size_t i = 0; i < cameras.size(); ++i)
        {
            gridphoto_t* newest = NewestPhoto(cameras[i]);
            if (!newest || newest == before[i] || !ShowsPhoto(cameras[i], newest))
                return false;
        }
        // With fewer than four cameras found the predicate never holds, and TickUntil gives up
        // with false.
        return cameras.size() == 4;
    });
}
} // namespace display_view_test
