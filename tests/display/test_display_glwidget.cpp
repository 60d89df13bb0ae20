// The OpenGL view: repainted by the tick only while it shows on screen,
// mouse input in device pixels, a cursor per mouse mode, the error boxes of
// a view without OpenGL and of a device that cannot start, and many views
// made, destroyed and alive at once.
#include "display_scene_fixture.h"
#include "display_view_fixture.h"

#include "app/app_application.h"
#include "orvo/graphics/graphics_device.h"
#include "orvo/graphics/graphics_state.h"
#include "orvo/graphics/graphics_graph.h"
#include "orvo/graphics/graphics_histogrammesh.h"
#include "orvo/graphics/graphics_shape.h"
#include "support/support_own_process.h"
#include "support/support_sanitizer.h"

#include <QApplication>
#include <QCursor>
#include <QGridLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace
{
using namespace orvo;
using namespace display_view_test;

// Every frame of a view counted, and drawn in one colour.
struct Painter
{
    int frames = 0;
    float red = 0.2f;
    float green = 0.6f;
    float blue = 0.4f;
    void Attach(GLWidget* view)
    {
        QObject::connect(view, &GLWidget::render, view, [this](GraphicsDevice& device) {
            ++frames;
            if (!device.UpdateBegin())
                return;
            device.Clear(ClearOptions{CLEAR_COLOUR_BIT | CLEAR_DEPTH_BIT, red, green, blue, 1, 1.0f, 0});
            device.UpdateEnd();
        });
    }
};

bool Show(QWidget* window)
{
    window->show();
    window->raise();
    return QTest::qWaitForWindowExposed(window, 5000);
}

void SendMouse(QWidget* widget, QEvent::Type type, QPointF local, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, local, widget->mapToGlobal(local.toPoint()), button, buttons, modifiers);
    QCoreApplication::sendEvent(widget, &event);
}

std::vector<QWidget*> BoxesNamed(const char* name)
{
    std::vector<QWidget*> boxes;
    for (QWidget* widget : QApplication::allWidgets())
        if (qobject_cast<QMessageBox*>(widget) && widget->objectName() == QLatin1String(name))
            boxes.push_back(widget);
    return boxes;
}

// Ways a view that Qt counts as shown, or not, stays off the screen, and
// how each comes back.
struct Hiding
{
    const char* name;
    std::function<GLWidget*(QWidget* window)> build; // the view, placed and hidden
    std::function<void(QWidget* window, GLWidget* view)> reveal;
    bool qt_visible; // Qt counts the hidden view as visible (isVisible)
};

TEST(GLWidgetTicks, AViewOffTheScreenRepaintsOnlyFromTheFirstTickItShows)
{
    ASSERT_NE(lumivane_gui::StartSession(), nullptr);
    const Hiding hidings[] = {
        {"in a tab not shown",
         [](QWidget* window) {
             QTabWidget* tabs = new QTabWidget(window);
             window->layout()->addWidget(tabs);
             tabs->addTab(new QWidget, QStringLiteral("First"));
             GLWidget* view = GLWidget::createInstance(nullptr);
             tabs->addTab(view, QStringLiteral("Display"));
             return view;
         },
         [](QWidget* window, GLWidget* view) { window->findChild<QTabWidget*>()->setCurrentWidget(view); }, false},
        {"in a minimised window",
         [](QWidget* window) {
             GLWidget* view = GLWidget::createInstance(window);
             window->layout()->addWidget(view);
             return view;
         },
         [](QWidget* window, GLWidget*) { window->showNormal(); }, true},
        {"scrolled out of its strip",
         [](QWidget* window) {
             QScrollArea* strip = new QScrollArea(window);
             window->layout()->addWidget(strip);
             QWidget* content = new QWidget;
             content->setFixedSize(420, 2000);
             GLWidget* view = GLWidget::createInstance(content);
             view->setGeometry(0, 1500, 400, 400);
             strip->setWidget(content);
             return view;
         },
         [](QWidget* window, GLWidget* view) { window->findChild<QScrollArea*>()->ensureWidgetVisible(view, 0, 0); },
         true},
    };
    for (const Hiding& hiding : hidings)
    {
        SCOPED_TRACE(hiding.name);
        QWidget window;
        window.setLayout(new QVBoxLayout);
        window.resize(460, 480);
        GLWidget* view = hiding.build(&window);
        Painter painter;
        painter.Attach(view);
        ASSERT_TRUE(Show(&window));
        view->updateContents(); // a first frame, as the window's exposure gives it
        if (std::strcmp(hiding.name, "in a minimised window") == 0)
            window.showMinimized();
        QCoreApplication::processEvents();
        EXPECT_EQ(view->isVisible(), hiding.qt_visible);
        EXPECT_FALSE(view->isShownOnScreen());
        const int before = painter.frames;
        lumivane_gui::Tick(3);
        EXPECT_EQ(painter.frames, before) << "repainted while off the screen";

        hiding.reveal(&window, view);
        QCoreApplication::processEvents();
        ASSERT_TRUE(view->isShownOnScreen());
        const int shown = painter.frames;
        lumivane_gui::Tick(1);
        EXPECT_GE(painter.frames, shown + 1) << "the first tick shown repaints";
        const int after = painter.frames;
        lumivane_gui::Tick(2);
        // Other windows on a shared display may expose the view once more;
        // a repaint on every tick twice over is what must not happen.
        EXPECT_GE(painter.frames, after + 2) << "one repaint per tick";
        EXPECT_LE(painter.frames, after + 3) << "one repaint per tick";
    }
}

// Positions in points as the window gives them, in device pixels as the
// input handler takes them.
TEST(GLWidgetMouse, PointsArriveAsDevicePixelsAtTheWindowsRatio)
{
    // The ratio is the program's from its start.
    lumivane_gui::SessionSettings settings;
    settings.scale_factor = "2";
    ASSERT_NE(lumivane_gui::StartSession(settings), nullptr);
    QWidget window;
    window.setLayout(new QVBoxLayout);
    window.layout()->setContentsMargins(0, 0, 0, 0);
    GLWidget* view = GLWidget::createInstance(&window);
    window.layout()->addWidget(view);
    window.resize(420, 420);
    ASSERT_TRUE(Show(&window));
    ASSERT_EQ(view->getDevicePixelRatio(), 2.0f);

    std::vector<QPoint> positions, drags, presses;
    std::vector<bool> downs;
    QObject::connect(view, &GLWidget::mousePosition, [&](const QPoint& p) { positions.push_back(p); });
    QObject::connect(view, &GLWidget::mouseDrag, [&](const QPoint& d) { drags.push_back(d); });
    QObject::connect(view, &GLWidget::mouseButton, [&](QMouseEvent*, const QPoint& p, bool down) {
        presses.push_back(p);
        downs.push_back(down);
    });

    // Without a button: positions only.
    SendMouse(view, QEvent::MouseMove, QPointF(10, 10), Qt::NoButton, Qt::NoButton);
    SendMouse(view, QEvent::MouseMove, QPointF(20, 10), Qt::NoButton, Qt::NoButton);
    ASSERT_EQ(positions.size(), 2u);
    EXPECT_EQ(positions[0], QPoint(20, 20));
    EXPECT_EQ(positions[1], QPoint(40, 20));
    EXPECT_TRUE(drags.empty());

    // With a button held: a move of 10 points is a drag of 20 device pixels.
    SendMouse(view, QEvent::MouseButtonPress, QPointF(20, 10), Qt::LeftButton, Qt::LeftButton);
    SendMouse(view, QEvent::MouseMove, QPointF(30, 10), Qt::NoButton, Qt::LeftButton);
    SendMouse(view, QEvent::MouseMove, QPointF(30, 25.4), Qt::NoButton, Qt::LeftButton);
    SendMouse(view, QEvent::MouseButtonRelease, QPointF(30, 25), Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(drags.size(), 2u);
    EXPECT_EQ(drags[0], QPoint(20, 0));
    EXPECT_EQ(drags[1], QPoint(0, 30)) << "positions are rounded to whole points first";
    EXPECT_EQ(positions.back(), QPoint(60, 50));
    ASSERT_EQ(presses.size(), 2u);
    EXPECT_EQ(presses[0], QPoint(40, 20));
    EXPECT_TRUE(downs[0]);
    EXPECT_EQ(presses[1], QPoint(60, 50));
    EXPECT_FALSE(downs[1]);
}

TEST(GLWidgetMouse, EachModeShowsItsCursorAndLeavingTakesItAway)
{
    Lumivane* app = lumivane_gui::StartSession();
    ASSERT_NE(app, nullptr);
    QWidget window;
    window.setLayout(new QVBoxLayout);
    GLWidget* view = GLWidget::createInstance(&window);
    window.layout()->addWidget(view);
    window.resize(440, 440);
    ASSERT_TRUE(Show(&window));
    QCursor** cursors = app->resources.cursors;
    ASSERT_NE(cursors[0], nullptr);
    EXPECT_EQ(view->modeCursor(), cursors[1]) << "a new view starts with the pan cursor";
    EXPECT_TRUE(view->testAttribute(Qt::WA_SetCursor));

    struct Case
    {
        mouse_mode_t mode;
        QCursor* expected;
    };
    const Case cases[] = {
        {MOUSE_MODE_ZOOM, cursors[2]},
        {MOUSE_MODE_DRAG, cursors[0]},
        {MOUSE_MODE_PAN, cursors[1]},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.mode));
        view->handleMouseMode(c.mode);
        EXPECT_EQ(view->modeCursor(), c.expected);
        EXPECT_EQ(view->cursor().pixmap().cacheKey(), c.expected->pixmap().cacheKey());
        EXPECT_EQ(view->cursor().hotSpot(), c.expected->hotSpot());
    }
    // None chooses no cursor and leaves the widget's as it is.
    view->handleMouseMode(MOUSE_MODE_NONE);
    EXPECT_EQ(view->modeCursor(), nullptr);
    EXPECT_EQ(view->cursor().pixmap().cacheKey(), cursors[1]->pixmap().cacheKey());

    // Leaving unsets the cursor; back in, the next move shows the mode's.
    view->handleMouseMode(MOUSE_MODE_ZOOM);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view, &leave);
    EXPECT_FALSE(view->testAttribute(Qt::WA_SetCursor));
    // Back in as Qt tells it, whatever the window system did with the
    // pointer (Xvfb without a window manager may put it elsewhere).
    QEnterEvent enter(QPointF(100, 100), view->mapTo(view->window(), QPoint(100, 100)), view->mapToGlobal(QPoint(100, 100)));
    QCoreApplication::sendEvent(view, &enter);
    SendMouse(view, QEvent::MouseMove, QPointF(120, 100), Qt::NoButton, Qt::NoButton);
    EXPECT_TRUE(view->testAttribute(Qt::WA_SetCursor));
    EXPECT_EQ(view->cursor().pixmap().cacheKey(), cursors[2]->pixmap().cacheKey());
}

// Qt's offscreen platform has no OpenGL, and a node without a screen needs
// no drawing: no view opens a box (the log says it once, at Info, which the
// program's own start checks), each draws nothing and still passes the
// mouse on.
TEST(GLWidgetErrors, EveryViewWithoutOpenGLOnAHeadlessPlatformStaysQuietAndStillForwardsTheMouse)
{
    lumivane_gui::SessionSettings settings;
    settings.offscreen = true;
    settings.simulated = false;
    ASSERT_NE(lumivane_gui::StartSession(settings), nullptr);
    ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("offscreen"));
    QWidget window;
    window.setLayout(new QVBoxLayout);
    GLWidget* first = GLWidget::createInstance(&window);
    GLWidget* second = GLWidget::createInstance(&window);
    window.layout()->addWidget(first);
    window.layout()->addWidget(second);
    ASSERT_FALSE(first->isValid()) << "this platform made an OpenGL context";
    ASSERT_FALSE(second->isValid());
    window.show();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(BoxesNamed(GLWidget::SYSTEM_ERROR_NAME).empty()) << "a headless node opened an error box";
    EXPECT_TRUE(BoxesNamed(GLWidget::ENGINE_ERROR_NAME).empty());

    Painter painter;
    painter.Attach(first);
    first->updateContents();
    lumivane_gui::Tick(2);
    EXPECT_EQ(painter.frames, 0);
    EXPECT_EQ(first->device(), nullptr);
    int moves = 0;
    QObject::connect(first, &GLWidget::mousePosition, [&](const QPoint&) { ++moves; });
    SendMouse(first, QEvent::MouseMove, QPointF(5, 5), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(moves, 1);
}

// Under MESA_GL_VERSION_OVERRIDE=1.0 every context is older than the device
// can draw with: the device does not start, and the first view of the
// process says so, once. The case runs in a process of its own, with that
// override.
TEST(GLWidgetErrors, ADeviceThatCannotStartSaysSoOncePerProcess)
{
    if (!lumivane_test::InAProcessOfItsOwn({"MESA_GL_VERSION_OVERRIDE=1.0"}))
        return;
    ASSERT_NE(lumivane_gui::StartSession(), nullptr);
    QWidget window;
    window.setLayout(new QVBoxLayout);
    GLWidget* first = GLWidget::createInstance(&window);
    GLWidget* second = GLWidget::createInstance(&window);
    window.layout()->addWidget(first);
    window.layout()->addWidget(second);
    window.resize(440, 860);
    ASSERT_TRUE(Show(&window));
    Painter painter;
    painter.Attach(first);
    first->updateContents();
    second->updateContents();
    QCoreApplication::processEvents();

    ASSERT_TRUE(first->isValid()) << "a context was made: only the device refuses it";
    EXPECT_EQ(first->device(), nullptr);
    EXPECT_EQ(second->device(), nullptr);
    EXPECT_EQ(painter.frames, 0);
    const std::vector<QWidget*> boxes = BoxesNamed(GLWidget::ENGINE_ERROR_NAME);
    ASSERT_EQ(boxes.size(), 1u) << "once per process";
    EXPECT_EQ(qobject_cast<QMessageBox*>(boxes[0])->text(),
              QStringLiteral("Unable to initiatise Graphics engine.\nPlease contact support."));
    EXPECT_TRUE(BoxesNamed(GLWidget::SYSTEM_ERROR_NAME).empty());

    // A later view stays silent.
    GLWidget* third = GLWidget::createInstance(&window);
    window.layout()->addWidget(third);
    third->updateContents();
    QCoreApplication::processEvents();
    EXPECT_EQ(BoxesNamed(GLWidget::ENGINE_ERROR_NAME).size(), 1u);
    boxes[0]->close();
}

struct LibraryCounts
{
    i32 shapes = shape_library_count();
    i32 graphs = graph_library_count();
    i32 meshes = histogram_mesh_library_count();
};

::testing::AssertionResult Balanced(const LibraryCounts& before)
{
    const LibraryCounts now;
    if (now.shapes == before.shapes && now.graphs == before.graphs && now.meshes == before.meshes)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "shape " << before.shapes << " -> " << now.shapes << ", graph "
                                         << before.graphs << " -> " << now.graphs << ", mesh " << before.meshes
                                         << " -> " << now.meshes;
}

// Tiles come and go through a long day: a hundred views, ten at a time,
// each shown and drawn, leave the drawing libraries' counts where they were.
TEST(GLWidgetLifecycle, AHundredViewsMadeAndDestroyedLeaveTheLibraryCountsBalanced)
{
    ASSERT_NE(lumivane_gui::StartSession(), nullptr);
    const int batches = lumivane_test::UNDER_TSAN ? 2 : 10;
    const int per_batch = 10;
    const LibraryCounts before;
    for (int batch = 0; batch < batches; ++batch)
    {
        QWidget window;
        QGridLayout* grid = new QGridLayout(&window);
        std::vector<GLWidget*> views;
        std::vector<std::unique_ptr<Painter>> painters;
        for (int i = 0; i < per_batch; ++i)
        {
            GLWidget* view = GLWidget::createInstance(&window);
            view->setMinimumSize(100, 100);
            grid->addWidget(view, i / 5, i % 5);
            painters.emplace_back(new Painter);
            painters.back()->Attach(view);
            views.push_back(view);
        }
        ASSERT_TRUE(Show(&window));
        if (batch == 0)
        {
            views[0]->makeCurrent();
            lumivane_gui::KeepLoadedLibraries();
        }
        lumivane_gui::Tick(1);
        for (int i = 0; i < per_batch; ++i)
        {
            SCOPED_TRACE(batch * per_batch + i);
            ASSERT_NE(views[i]->device(), nullptr);
            EXPECT_GE(painters[i]->frames, 1);
        }
        EXPECT_GT(shape_library_count(), before.shapes) << "views hold the shape library while they live";
    }
    EXPECT_TRUE(Balanced(before));
}

// More views than cameras in a big rig, all alive in one window, each
// drawing its own colour on one tick.
TEST(GLWidgetLifecycle, SeventyViewsAliveAtOnceAllDraw)
{
    ASSERT_NE(lumivane_gui::StartSession(), nullptr);
    const int count = lumivane_test::UNDER_TSAN ? 20 : 70;
    const int columns = 10;
    const int side = 110;
    const LibraryCounts before;
    {
        QWidget window;
        QGridLayout* grid = new QGridLayout(&window);
        grid->setSpacing(2);
        grid->setContentsMargins(2, 2, 2, 2);
        std::vector<GLWidget*> views;
        std::vector<std::unique_ptr<Painter>> painters;
        for (int i = 0; i < count; ++i)
        {
            GLWidget* view = GLWidget::createInstance(&window);
            // Small enough for seventy on one screen.
            view->setMinimumSize(side, side);
            grid->addWidget(view, i / columns, i % columns);
            painters.emplace_back(new Painter);
            painters.back()->red = static_cast<float>(i % 10) / 10.0f;
            painters.back()->green = static_cast<float>(i / 10) / 10.0f;
            painters.back()->blue = 0.5f;
            painters.back()->Attach(view);
            views.push_back(view);
        }
        ASSERT_TRUE(Show(&window));
        views[0]->makeCurrent();
        lumivane_gui::KeepLoadedLibraries();
        lumivane_gui::Tick(1);
        for (int i = 0; i < count; ++i)
        {
            SCOPED_TRACE(i);
            ASSERT_NE(views[i]->device(), nullptr);
            EXPECT_GE(painters[i]->frames, 1);
            views[i]->makeCurrent();
            const QImage frame = views[i]->grabFrameBuffer();
            const QColor centre = frame.pixelColor(frame.width() / 2, frame.height() / 2);
            EXPECT_TRUE(ColourNear(centre, Rgb{static_cast<int>(painters[i]->red * 255 + 0.5f),
                                               static_cast<int>(painters[i]->green * 255 + 0.5f), 128},
                                   2));
        }
        if (!HasFailure())
            lumivane_gui::SaveScreenshot(&window, "display_glwidget_seventy_views");
    }
    EXPECT_TRUE(Balanced(before));
}
} // namespace
