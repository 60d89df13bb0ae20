// Clicks on a cell's labels open the display's camera and photo menus for
// the label's camera or photo, at the click's screen position, in the
// running program.
#include "display_scene_fixture.h"

#include "app/app_actions.h"
#include "app/app_lumivane.h"
#include "app/display/display_cameramenu.h"
#include "app/display/display_photomenu.h"
#include "gui/gui_session.h"
#include "orvo/graphics/graphics_debugfont.h"
#include "orvo/grid/grid_photo.h"
#include "orvo/grid/grid_records.h"
#include "orvo/grid/grid_state.h"

namespace
{
using namespace display_scene_test;

TEST(SceneClicks, LabelsOpenTheDisplaysMenusForTheirCameraAndPhoto)
{
    DISPLAY_SCENE_REQUIRE_DISPLAY();
    orvo::Lumivane* app = lumivane_gui::StartSession();
    ASSERT_NE(app, nullptr);
    debugfont_library_initialise();
    {
        Scene scene(400, 300);
        gridcamera_t* camera = MakeCamera("CLICKED", 41);
        scene_camera_t& cell = scene.Add(camera);
        gridphoto_t* photo = grid_find_photo(string_make("6b1f0000-0000-4000-8000-000000000041"));
        ASSERT_NE(photo, nullptr);
        gridcamera_link_photo(camera, photo);
        stringbuffer_set(photo->computed_name, string_make("LVP_0041.JPG"));
        scene.options.label_font = debugfont_font();

        Actions actions(nullptr);
        CameraMenu camera_menu(&actions, nullptr);
        PhotoMenu photo_menu(&actions, nullptr);

        struct Case
        {
            const char* name;
            const char* reason;
            bool menus;       // the host set its menus
            bool photo;       // the cell shows a photo
            bool photo_label; // the click is on the photo label
            QMenu* opened;    // the menu expected open, or none
        };
        const Case cases[] = {
            {"camera label", "opens the camera menu for the label's camera", true, true, false, &camera_menu},
            {"photo label", "opens the photo menu for the cell's photo", true, true, true, &photo_menu},
            {"no menus", "a host without menus: the click does nothing", false, true, false, nullptr},
            {"photo label without a photo", "there is nothing to act on", true, false, true, nullptr},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + ": " + c.reason);
            actions.selectCamera(nullptr);
            actions.selectPhoto(nullptr);
            scene.options.camera_menu = c.menus ? &camera_menu : nullptr;
            scene.options.photo_menu = c.menus ? &photo_menu : nullptr;
            cell.photo.gridphoto = c.photo ? photo : nullptr;
            scene.Update();
            scene_object_t& label = c.photo_label ? static_cast<scene_object_t&>(cell.photo_label)
                                                  : static_cast<scene_object_t&>(cell.camera_label);
            // Found by the picking walk and clicked as the input handler does.
            const rectangle_t& b = label.bounds;
            scene.options.mouse_position = vector2_t{(b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2};
            scene_object_t* found = nullptr;
            scene_walk_hierarchy(scene.options.root, scene_find_clickable, &found);
            if (!c.photo && c.photo_label)
            {
                EXPECT_EQ(found, nullptr) << "a photo label without a photo is not drawn";
                label.click_fn(&label, vector2_t{300.7f, 200.2f});
            }
            else
            {
                ASSERT_EQ(found, &label);
                ASSERT_NE(found->click_fn, nullptr);
                found->click_fn(found, vector2_t{300.7f, 200.2f});
            }
            EXPECT_EQ(camera_menu.isVisible(), c.opened == &camera_menu);
            EXPECT_EQ(photo_menu.isVisible(), c.opened == &photo_menu);
            if (c.opened == &camera_menu)
            {
                EXPECT_EQ(actions.camera(), camera);
            }
            if (c.opened == &photo_menu)
            {
                EXPECT_EQ(actions.photo(), photo);
            }
            if (c.opened)
            {
                // At the click's point, truncated (the window system may
                // move a menu that would leave the screen; this one fits).
                EXPECT_EQ(c.opened->pos(), QPoint(300, 200));
                c.opened->hide();
            }
        }
    }
    debugfont_library_release();
}
} // namespace
