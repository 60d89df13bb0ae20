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

// A photo record of the serial's own key, linked to the camera and named
// LVP_00<serial>.JPG; null when the grid made none.
gridphoto_t* LinkPhoto(gridcamera_t* camera, int serial)
{
    const std::string digits = std::to_string(serial);
    gridphoto_t* photo = grid_find_photo(string_make(("6b1f0000-0000-4000-8000-0000000000" + digits).c_str()));
    if (!photo)
        return nullptr;
    gridcamera_link_photo(camera, photo);
    stringbuffer_set(photo->computed_name, string_make(("LVP_00" + digits + ".JPG").c_str()));
    return photo;
}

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
        gridphoto_t* photo = LinkPhoto(camera, 41);
        ASSERT_NE(photo, nullptr);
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

// A host that leaves its menus to the labels (a camera tile, which most
// operators never click): the first click on a label makes that menu, on
// the host's Actions and as the host's child; later clicks open the same
// one, and the other menu is made only by a click on its own label.
TEST(SceneClicks, AHostsMenusAreMadeByTheFirstClickOnTheirLabel)
{
    DISPLAY_SCENE_REQUIRE_DISPLAY();
    orvo::Lumivane* app = lumivane_gui::StartSession();
    ASSERT_NE(app, nullptr);
    debugfont_library_initialise();
    {
        QWidget host;
        Actions actions(nullptr);
        Scene scene(400, 300);
        gridcamera_t* camera = MakeCamera("CLICKED LATER", 42);
        scene_camera_t& cell = scene.Add(camera);
        gridphoto_t* photo = LinkPhoto(camera, 42);
        ASSERT_NE(photo, nullptr);
        cell.photo.gridphoto = photo;
        scene.options.label_font = debugfont_font();
        scene.options.menu_actions = &actions;
        scene.options.menu_parent = &host;
        scene.Update();
        const auto click = [&](scene_object_t& label) {
            const rectangle_t& b = label.bounds;
            scene.options.mouse_position = vector2_t{(b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2};
            scene_object_t* found = nullptr;
            scene_walk_hierarchy(scene.options.root, scene_find_clickable, &found);
            ASSERT_EQ(found, &label);
            found->click_fn(found, vector2_t{300.7f, 200.2f});
        };
        EXPECT_EQ(scene.options.camera_menu, nullptr);
        EXPECT_EQ(scene.options.photo_menu, nullptr);

        click(cell.camera_label);
        CameraMenu* made = scene.options.camera_menu;
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->parentWidget(), &host);
        EXPECT_TRUE(made->isVisible());
        EXPECT_EQ(actions.camera(), camera) << "made on the host's Actions";
        EXPECT_EQ(scene.options.photo_menu, nullptr) << "the photo menu made by a camera-label click";
        made->hide();
        click(cell.camera_label);
        EXPECT_EQ(scene.options.camera_menu, made) << "a second camera menu";
        EXPECT_TRUE(made->isVisible());
        made->hide();

        click(cell.photo_label);
        ASSERT_NE(scene.options.photo_menu, nullptr);
        EXPECT_EQ(scene.options.photo_menu->parentWidget(), &host);
        EXPECT_TRUE(scene.options.photo_menu->isVisible());
        EXPECT_EQ(actions.photo(), photo);
        scene.options.photo_menu->hide();
        EXPECT_EQ(host.findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly).size(), 2);
        // The host deletes them with its display.
        delete scene.options.camera_menu;
        delete scene.options.photo_menu;
        scene.options.camera_menu = nullptr;
        scene.options.photo_menu = nullptr;
    }
    debugfont_library_release();
}
} // namespace
