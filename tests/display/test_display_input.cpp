// The input handler on a running display with the simulated cameras, fed
// by the view's own mouse events: zoom drags within the display's limits
// and the wheel within its own, pans that follow the mouse exactly at any
// zoom, Shift and Control over labels and live views, releases that end
// every interaction, hover, focus changes and keys.
#include "display_scene_fixture.h"
#include "display_test_support.h"
#include "display_view_fixture.h"

#include "app/app_actions.h"
#include "app/display/display_input.h"
#include "app/display/display_nodes.h"
#include "orvo/camera/camera_request.h"
#include "orvo/grid/grid_camera.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>

#include <cmath>
#include <functional>

namespace
{
using namespace orvo;
using namespace display_view_test;

// Counts calls of CountClick, which replaces the plain tile's label click handler in the Shift and
// Control test; each case resets it to 0 before its press, so a case sees only its own clicks.
int clicks = 0;
void CountClick(scene_object_t*, vector2_t)
{
    ++clicks;
}

// Runs on the running display in multiple-camera mode, with tile 0 kept plain and tile 1 given a
// live view with zoom on; its helpers turn display points into the view's own mouse and wheel
// events, so the input handler receives them the way Qt delivers them.
class InputTest : public ViewTest
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(Open(true));
        input = host->input();
        // Several tiles must be laid out at once, so that the plain tile's label and the live
        // tile's view can both be aimed at in the same test.
        display->mode = DISPLAYMODE_MULTIPLE_CAMERAS;
        const std::vector<gridcamera_t*> cameras = Cameras();
        ASSERT_EQ(cameras.size(), 4u);
        plain = display->cameraDisplay(cameras[0]);
        live = display->cameraDisplay(cameras[1]);
        ASSERT_NE(plain, nullptr);
        ASSERT_NE(live, nullptr);
        // The live view drags move the zoom of the application's selection.
        app->actions->selectCamera(cameras[1]);
        app->actions->cameraEnableLiveview(true);
        app->actions->cameraEnableLiveviewZoom(true);
        // Painting repeats until the label font, the label and live-view shapes and the camera's
        // zoom flag all exist; the label and live-view bounds used for aiming come from those
        // shapes.
        ASSERT_TRUE(lumivane_gui::TickUntil([&] {
            Paint();
            return display->label_font && plain->scene.camera_label.shape.parts && live->scene.liveview.shape.parts &&
                   cameras[1]->liveview_zoom_enabled;
        }));
        // One more paint after the wait, so the bounds and world matrix that the tests read match
        // the final state.
        Paint();
    }

    void TearDown() override
    {
        // Only a session that is still running has its live view switched off and its selection
        // cleared, so the next test starts with no camera selected.
        if (Lumivane* running = lumivane_gui::Session())
        {
            running->actions->cameraEnableLiveview(false);
            running->actions->selectCamera(nullptr);
        }
        ViewTest::TearDown();
    }

    // A point of the display (device pixels, y up) as the view's local point.
    QPointF Local(vector2_t at) const
    {
        // Display points run up from the bottom and the view's run down; for example, with a ratio
        // of 2 and a viewport 600 pixels high, the display point (100, 500) becomes the local
        // point (50, 50).
        const float ratio = view->getDevicePixelRatio();
        return QPointF(at.x / ratio, (display->viewport_size.y - at.y) / ratio);
    }
    void Mouse(QEvent::Type type, vector2_t at, Qt::MouseButton button, Qt::MouseButtons held,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const QPointF local = Local(at);
        // The event is sent straight to the view, so it is handled before this call returns. Its
        // global position comes from the rounded local point.
        QMouseEvent event(type, local, view->mapToGlobal(local.toPoint()), button, held, modifiers);
        QCoreApplication::sendEvent(view, &event);
    }
    void Press(vector2_t at, Qt::MouseButton button, Qt::MouseButtons held, Qt::KeyboardModifiers modifiers = {})
    {
        Mouse(QEvent::MouseButtonPress, at, button, held, modifiers);
    }
    void Move(vector2_t at, Qt::MouseButtons held)
    {
        Mouse(QEvent::MouseMove, at, Qt::NoButton, held);
    }
    void Release(vector2_t at, Qt::MouseButton button, Qt::MouseButtons still_held = Qt::NoButton)
    {
        Mouse(QEvent::MouseButtonRelease, at, button, still_held);
    }
    void Wheel(int delta)
    {
        // Every wheel event lands at the viewport's centre, and only the vertical angle delta is
        // set, 120 being one notch.
        const QPointF local = Local(vector2_t{display->viewport_size.x / 2, display->viewport_size.y / 2});
        QWheelEvent event(local, view->mapToGlobal(local.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view, &event);
    }

    // A point over nothing that can be clicked.
    vector2_t Empty()
    {
        // Scans a grid in steps of 41 across and 37 up, starting at (20, 20), and asks the scene
        // for a clickable object under each point; mouse_position is left at the point returned,
        // or at the last point tried.
        for (float y = 20; y < display->viewport_size.y; y += 37)
            for (float x = 20; x < display->viewport_size.x; x += 41)
            {
                display->mouse_position = vector2_t{x, y};
                scene_object_t* found = nullptr;
                scene_walk_hierarchy(display->root, scene_find_clickable, &found);
                if (!found)
                    return vector2_t{x, y};
            }
        ADD_FAILURE() << "no point of the view is free of labels and live views";
        return vector2_t{0, 0};
    }
    vector2_t LabelPoint() const { return display_scene_test::Centre(plain->scene.camera_label.bounds); }
    vector2_t LivePoint() const { return display_scene_test::Centre(live->scene.liveview.bounds); }
    // Where the layout's middle lands on the screen.
    vector2_t Middle() const { return display_scene_test::Transform(display->root.world_matrix, 0, 0); }

    // Set in SetUp: the handler that receives the view's events and the two tiles the tests aim
    // at.
    InputHandler* input = nullptr;
    CameraDisplay* plain = nullptr; // TEST 0: photo and labels
    CameraDisplay* live = nullptr;  // TEST 1: its live view with zoom on
};

TEST_F(InputTest, ZoomDragsKeepToTheDisplaysLimitsAndTheWheelToItsOwn)
{
    struct Case
    {
        const char* name;
        float start, zoom_min, zoom_max;
        int drag;  // device pixels down, with the right button; 0: none
        int wheel; // QWheelEvent::delta; 0: none
        float expected;
    };
    // Drags are clamped to the display's zoom_min and zoom_max. The wheel keeps to 0.2 and 40
    // whatever those limits say, so 480 from 20 gives 39.2 under a zoom_max of 10, and 240 down
    // from 1.0 gives 0.52 below a zoom_min of 1.0.
    const Case cases[] = {
        {"a drag of 100 pixels down zooms in by half", 1.0f, 0.2f, 40.0f, 100, 0, 1.5f},
        {"a drag up zooms out", 1.0f, 0.2f, 40.0f, -100, 0, 0.5f},
        {"a drag stops at zoom_max", 30.0f, 0.2f, 40.0f, 100, 0, 40.0f},
        {"a drag stops at a tile's zoom_min", 1.2f, 1.0f, 40.0f, -100, 0, 1.0f},
        {"a drag far up stops at zoom_min", 2.0f, 0.5f, 40.0f, -300, 0, 0.5f},
        {"one notch up zooms by 1.24", 1.0f, 0.2f, 40.0f, 0, 120, 1.24f},
        {"the wheel stops at 40", 39.0f, 0.2f, 40.0f, 0, 120, 40.0f},
        {"the wheel stops at 40 whatever zoom_max says", 20.0f, 0.2f, 10.0f, 0, 480, 39.2f},
        {"the wheel goes below a tile's zoom_min", 1.0f, 1.0f, 40.0f, 0, -240, 0.52f},
        {"the wheel stops at 0.2", 0.3f, 0.2f, 40.0f, 0, -360, 0.2f},
    };
    // One empty point serves every case, because only the zoom and its limits change between cases
    // and nothing is painted.
    const vector2_t at = Empty();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        display->zoom = c.start;
        display->zoom_min = c.zoom_min;
        display->zoom_max = c.zoom_max;
        if (c.drag)
        {
            Press(at, Qt::RightButton, Qt::RightButton);
            EXPECT_EQ(input->activeMouseMode(), MOUSE_MODE_ZOOM);
            // Subtracting from y moves the mouse down the screen, since display points run upward;
            // a drag of 100 is therefore 100 device pixels down.
            Move(vector2_t{at.x, at.y - static_cast<float>(c.drag)}, Qt::RightButton);
            Release(vector2_t{at.x, at.y - static_cast<float>(c.drag)}, Qt::RightButton);
        }
        if (c.wheel)
            Wheel(c.wheel);
        EXPECT_NEAR(display->zoom, c.expected, 1e-4f);
    }
}

TEST_F(InputTest, LeftDragsPanByExactlyTheMouseMovementAtAnyZoom)
{
    // The zooms span the display's whole range, so a pan that scaled with zoom would miss at every
    // value except 1.
    const float zooms[] = {0.25f, 0.5f, 1.0f, 3.5f, 40.0f};
    for (float zoom : zooms)
    {
        SCOPED_TRACE(zoom);
        display->zoom = zoom;
        display->pan = vector3_t{0, 0, 0};
        Paint();
        // The empty point is found again after each paint, because a new zoom moves the labels and
        // live views.
        const vector2_t at = Empty();
        const vector2_t before = Middle();
        Press(at, Qt::LeftButton, Qt::LeftButton);
        ASSERT_EQ(input->activeMouseMode(), MOUSE_MODE_PAN);
        Move(vector2_t{at.x + 30, at.y + 12}, Qt::LeftButton);
        // The two moves add up to (47, -5) from the press point, which is the offset the middle is
        // expected to have moved by once painted.
        Move(vector2_t{at.x + 47, at.y - 5}, Qt::LeftButton);
        Release(vector2_t{at.x + 47, at.y - 5}, Qt::LeftButton);
        Paint();
        EXPECT_TRUE(display_scene_test::Near(Middle(), vector2_t{before.x + 47, before.y - 5}, 0.01f))
            << "the layout follows the mouse on screen";
    }
}

TEST_F(InputTest, ShiftZoomsAndControlPansEvenOverALabelOrALiveView)
{
    // The label's own handler is saved and replaced by the counter, and it is put back after the
    // cases so the label behaves normally again.
    const scene_click_fn_t label_click = plain->scene.camera_label.click_fn;
    plain->scene.camera_label.click_fn = CountClick;
    struct Case
    {
        const char* name;
        bool over_label; // else over the zoomable live view
        Qt::KeyboardModifiers modifiers;
        mouse_mode_t expected;
        int clicks;
        bool drags;
    };
    // Without modifiers, a label press both clicks and pans, while a press on a zoomable live view
    // starts a drag; Shift always zooms and Control always pans, and with both held Shift is
    // taken.
    const Case cases[] = {
        {"a press on a label clicks it and pans", true, Qt::NoModifier, MOUSE_MODE_PAN, 1, false},
        {"Shift over a label zooms", true, Qt::ShiftModifier, MOUSE_MODE_ZOOM, 0, false},
        {"Control over a label pans", true, Qt::ControlModifier, MOUSE_MODE_PAN, 0, false},
        {"a press on a zoomable live view drags it", false, Qt::NoModifier, MOUSE_MODE_DRAG, 0, true},
        {"Shift over a live view zooms", false, Qt::ShiftModifier, MOUSE_MODE_ZOOM, 0, false},
        {"Control over a live view pans", false, Qt::ControlModifier, MOUSE_MODE_PAN, 0, false},
        {"Shift wins over Control", false, Qt::ShiftModifier | Qt::ControlModifier, MOUSE_MODE_ZOOM, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        clicks = 0;
        const vector2_t at = c.over_label ? LabelPoint() : LivePoint();
        Press(at, Qt::LeftButton, Qt::LeftButton, c.modifiers);
        EXPECT_EQ(input->activeMouseMode(), c.expected);
        // activeMouseMode is what the press started; mouseMode is what the cursor shows, and the
        // two must agree while the button is held.
        EXPECT_EQ(input->mouseMode(), c.expected) << "the cursor shows it";
        EXPECT_EQ(clicks, c.clicks);
        EXPECT_EQ(input->dragTarget() != nullptr, c.drags);
        EXPECT_EQ(live->scene.liveview.dragging, c.drags);
        // Each case's button is released before the next case, so every case starts with no
        // interaction active.
        Release(at, Qt::LeftButton);
    }
    plain->scene.camera_label.click_fn = label_click;
}

TEST_F(InputTest, ReleasingAnyButtonEndsEveryInteraction)
{
    struct Case
    {
        const char* name;
        std::function<void(InputTest&)> press; // leaves a button (or two) held
        Qt::MouseButton released;
        Qt::MouseButtons still_held;
        // Only the live-view drags expect a LiveviewPosition request, one each, including the drag
        // ended by a right release while the left button is still held.
        int moves; // zoom moves the release asks the camera for
    };
    const Case cases[] = {
        {"a pan", [](InputTest& t) { t.Press(t.Empty(), Qt::LeftButton, Qt::LeftButton); }, Qt::LeftButton, {}, 0},
        {"a zoom", [](InputTest& t) { t.Press(t.Empty(), Qt::RightButton, Qt::RightButton); }, Qt::RightButton, {},
         0},
        {"a middle-button pan", [](InputTest& t) { t.Press(t.Empty(), Qt::MiddleButton, Qt::MiddleButton); },
         Qt::MiddleButton, {}, 0},
        {"a live-view drag",
         [](InputTest& t) {
             const vector2_t at = t.LivePoint();
             t.Press(at, Qt::LeftButton, Qt::LeftButton);
             t.Move(vector2_t{at.x + 15, at.y + 4}, Qt::LeftButton);
         },
         Qt::LeftButton, {}, 1},
        {"a live-view drag ended by another button while the left is held",
         [](InputTest& t) {
             const vector2_t at = t.LivePoint();
             t.Press(at, Qt::LeftButton, Qt::LeftButton);
             t.Move(vector2_t{at.x + 15, at.y + 4}, Qt::LeftButton);
             t.Press(vector2_t{at.x + 15, at.y + 4}, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
         },
         Qt::RightButton, Qt::LeftButton, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Records the camera requests sent from here until Settle, one recorder per case.
        display_test::Requests requests;
        c.press(*this);
        EXPECT_NE(input->activeMouseMode(), MOUSE_MODE_NONE);
        // Every release happens over the live view, whatever was pressed, and only c.released goes
        // up; the checks below require that to end any pan, zoom or drag and to clear the drag's
        // state and offset.
        Release(LivePoint(), c.released, c.still_held);
        EXPECT_EQ(input->activeMouseMode(), MOUSE_MODE_NONE);
        EXPECT_EQ(input->mouseMode(), input->defaultMouseMode());
        EXPECT_EQ(input->dragTarget(), nullptr);
        EXPECT_FALSE(live->scene.liveview.dragging);
        EXPECT_EQ(live->scene.liveview.drag_offset.x, 0.0f);
        EXPECT_EQ(live->scene.liveview.drag_offset.y, 0.0f);
        ASSERT_TRUE(requests.Settle());
        EXPECT_EQ(requests.Sent(CameraRequest::LiveviewPosition), c.moves) << requests.Summary();
    }
}

// A second press while a frame is dragged ends that drag. Before, the press
// only forgot its target: with Shift held it picks nothing, and the frame
// stayed dragged (moved, half transparent) until it was dragged again.
TEST_F(InputTest, ASecondPressEndsTheDragInProgress)
{
    display_test::Requests requests;
    const vector2_t at = LivePoint();
    Press(at, Qt::LeftButton, Qt::LeftButton);
    ASSERT_EQ(input->dragTarget(), &live->scene.liveview);
    const vector2_t moved = {at.x + 40, at.y - 10};
    Move(moved, Qt::LeftButton);
    EXPECT_NE(live->scene.liveview.drag_offset.x, 0.0f);
    // A right press with Shift held, made while the left-button drag is moving, switches to
    // zooming; the frame's drag state must clear even though this press picks no target.
    Press(moved, Qt::RightButton, Qt::LeftButton | Qt::RightButton, Qt::ShiftModifier);
    EXPECT_EQ(input->activeMouseMode(), MOUSE_MODE_ZOOM);
    EXPECT_FALSE(live->scene.liveview.dragging);
    EXPECT_EQ(live->scene.liveview.drag_offset.x, 0.0f);
    EXPECT_EQ(live->scene.liveview.drag_offset.y, 0.0f);
    // The right button goes up first, then the left, and neither release brings the drag back.
    Release(moved, Qt::RightButton, Qt::LeftButton);
    Release(moved, Qt::LeftButton);
    EXPECT_FALSE(live->scene.liveview.dragging);
    ASSERT_TRUE(requests.Settle());
    EXPECT_EQ(requests.Sent(CameraRequest::LiveviewPosition), 0) << "an abandoned drag moves nothing";
}

TEST_F(InputTest, HoverLightsWhatTheMouseRestsOnAndLeavingEndsADrag)
{
    // Resting on the label hovers it, but the cursor still offers a pan.
    Move(LabelPoint(), Qt::NoButton);
    EXPECT_EQ(input->hoverTarget(), &plain->scene.camera_label);
    EXPECT_TRUE(plain->scene.camera_label.hovered);
    EXPECT_EQ(input->mouseMode(), MOUSE_MODE_PAN) << "labels cannot be dragged";

    Move(LivePoint(), Qt::NoButton);
    EXPECT_FALSE(plain->scene.camera_label.hovered);
    EXPECT_TRUE(live->scene.liveview.hovered);
    EXPECT_EQ(input->mouseMode(), MOUSE_MODE_DRAG);

    // Leaving keeps the last node lit; coming back clears it.
    view->mouseFocus(false);
    EXPECT_TRUE(live->scene.liveview.hovered);
    EXPECT_EQ(input->mouseMode(), MOUSE_MODE_PAN);
    view->mouseFocus(true);
    EXPECT_FALSE(live->scene.liveview.hovered);
    EXPECT_EQ(input->hoverTarget(), nullptr);

    // A drag cut short by leaving moves no camera.
    display_test::Requests requests;
    // The live view is pressed and then moved, so a real drag is under way before the mouse
    // leaves.
    Press(LivePoint(), Qt::LeftButton, Qt::LeftButton);
    Move(vector2_t{LivePoint().x + 10, LivePoint().y}, Qt::LeftButton);
    ASSERT_TRUE(live->scene.liveview.dragging);
    view->mouseFocus(false);
    EXPECT_FALSE(live->scene.liveview.dragging);
    EXPECT_EQ(input->dragTarget(), nullptr);
    EXPECT_EQ(input->activeMouseMode(), MOUSE_MODE_NONE);
    // The release after leaving finds no drag to finish, so no position request follows.
    Release(LivePoint(), Qt::LeftButton);
    ASSERT_TRUE(requests.Settle());
    EXPECT_EQ(requests.Sent(CameraRequest::LiveviewPosition), 0);
}

TEST_F(InputTest, KeysShowWhatALeftDragWillDo)
{
    struct Case
    {
        mouse_mode_t default_mode;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        mouse_mode_t while_held;
    };
    // Holding Shift shows zoom, holding Control shows pan, and any other key leaves the default
    // mode.
    const Case cases[] = {
        {MOUSE_MODE_PAN, Qt::Key_Shift, Qt::ShiftModifier, MOUSE_MODE_ZOOM},
        {MOUSE_MODE_ZOOM, Qt::Key_Control, Qt::ControlModifier, MOUSE_MODE_PAN},
        {MOUSE_MODE_ZOOM, Qt::Key_A, Qt::NoModifier, MOUSE_MODE_ZOOM},
    };
    // The program's cursor table; the test expects entry 2 while zoom is shown and entry 1 while
    // pan is shown.
    QCursor** cursors = app->resources.cursors;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.key));
        input->setDefaultMouseMode(c.default_mode);
        QTest::keyPress(host, c.key, c.modifiers);
        EXPECT_EQ(input->mouseMode(), c.while_held);
        EXPECT_EQ(view->modeCursor(), cursors[c.while_held == MOUSE_MODE_ZOOM ? 2 : 1]);
        QTest::keyRelease(host, c.key, Qt::NoModifier);
        EXPECT_EQ(input->mouseMode(), c.default_mode);
    }
    // Pan is restored as the default, which is what the left-press expectations in this file
    // assume.
    input->setDefaultMouseMode(MOUSE_MODE_PAN);
}

TEST_F(InputTest, TheWheelFocusesTheApplicationsCamerasWhenAsked)
{
    // With liveview_wheel set, each wheel event, including one with a delta of 0, sends one
    // LiveviewFocus request, so three events give three requests and the zoom stays where it was.
    display->liveview_wheel = true;
    const float zoom = display->zoom;
    display_test::Requests requests;
    Wheel(120);
    Wheel(-120);
    Wheel(0);
    ASSERT_TRUE(requests.Settle());
    EXPECT_EQ(requests.Sent(CameraRequest::LiveviewFocus), 3) << requests.Summary();
    EXPECT_EQ(display->zoom, zoom) << "the wheel focuses instead of zooming";
    // Cleared again, so that later wheel events zoom.
    display->liveview_wheel = false;
}
} // namespace
