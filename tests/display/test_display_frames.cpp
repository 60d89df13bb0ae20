// Frames left on screen: the fingerprint of a scene (equal for the same
// drawing, different for each thing a draw reads, moving for a live view),
// and a display in its view that draws on a tick only when its picture
// changed, keeps counting as shown while it draws nothing, and shows the
// same pixels it would have drawn.
#include "display_scene_fixture.h"
#include "display_test_support.h"
#include "display_view_fixture.h"

#include "app/display/display_frame.h"
#include "app/display/display_nodes.h"
#include "grid/grid_test_support.h"
#include "orvo/graphics/graphics_debugfont.h"
#include "orvo/graphics/graphics_device.h"
#include "orvo/graphics/graphics_shape.h"
#include "orvo/graphics/graphics_texture.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_records.h"
#include "support/image/image_writers.h"

#include <QGuiApplication>
#include <QScreen>

#include <functional>
#include <new>
#include <string>

namespace
{
using namespace orvo;
using namespace display_scene_test;

display_frame_t Fingerprint(Scene& scene)
{
    scene.Update();
    display_frame_t frame;
    display_frame_begin(frame);
    display_frame_add_scene(frame, scene.options.root);
    return frame;
}

using FrameFingerprint = FontFixture;

// Bytes of every length, the eight-byte words and the tail alike: one bit
// changed anywhere gives another fingerprint, the same bytes the same one.
TEST(FrameBytes, EveryByteOfEveryLengthCounts)
{
    const auto hash_of = [](const std::string& bytes) {
        display_frame_t frame;
        display_frame_begin(frame);
        display_frame_add(frame, bytes.data(), bytes.size());
        return frame.hash;
    };
    for (size_t length = 1; length <= 24; ++length)
    {
        SCOPED_TRACE(length);
        std::string bytes;
        for (size_t i = 0; i < length; ++i)
            bytes.push_back(static_cast<char>('a' + i));
        const u64 hash = hash_of(bytes);
        EXPECT_EQ(hash_of(bytes), hash);
        for (size_t i = 0; i < length; ++i)
            for (const int bit : {0, 7})
            {
                std::string changed = bytes;
                changed[i] = static_cast<char>(changed[i] ^ (1 << bit));
                EXPECT_NE(hash_of(changed), hash) << "byte " << i << ", bit " << bit;
            }
        EXPECT_NE(hash_of(bytes + '\0'), hash) << "a longer text";
    }
}

// Each change a draw would show gives another fingerprint; the same scene
// updated again gives the same one.
TEST_F(FrameFingerprint, EveryChangeADrawWouldShowChangesItAndNothingElseDoes)
{
    Scene scene(400, 300);
    gridcamera_t* camera = MakeCamera("CAM A", 1);
    scene_camera_t& cell = scene.Add(camera);
    scene.Add(MakeCamera("CAM B", 2));
    gridphoto_t* photo = AddPhoto("6b1f0000-0000-4000-8000-0000000000f1", camera);
    stringbuffer_set(photo->computed_name, string_make("LVP_0001.JPG"));
    cell.photo.gridphoto = photo;
    Picture picture(64, 48);
    Picture other(64, 48);
    cell.photo.image = &picture.image;
    scene.options.label_font = debugfont_font();

    const display_frame_t first = Fingerprint(scene);
    EXPECT_FALSE(first.moving);
    EXPECT_EQ(Fingerprint(scene).hash, first.hash) << "the same scene updated again";

    const u8 red[3] = {200, 0, 0};
    struct Case
    {
        const char* name;
        std::function<void()> change;
        std::function<void()> undo;
    };
    const Case cases[] = {
        {"another picture", [&] { cell.photo.image = &other.image; }, [&] { cell.photo.image = &picture.image; }},
        {"the picture's pixels rewritten", [&] { Fill(picture.image.picture, red); }, nullptr},
        {"the photo's name", [&] { stringbuffer_set(photo->computed_name, string_make("LVP_0002.JPG")); },
         [&] { stringbuffer_set(photo->computed_name, string_make("LVP_0001.JPG")); }},
        {"labels off", [&] { scene.options.show_labels = false; }, [&] { scene.options.show_labels = true; }},
        {"the grid on", [&] { scene.options.show_grid = true; }, [&] { scene.options.show_grid = false; }},
        {"zoomed", [&] { scene.options.zoom *= 1.5f; }, [&] { scene.options.zoom /= 1.5f; }},
        {"turned", [&] { scene.options.rotation = IMAGEORIENTATION_ROTATE90; },
         [&] { scene.options.rotation = IMAGEORIENTATION_NONE; }},
        {"a hovered label", [&] { cell.camera_label.hovered = true; }, [&] { cell.camera_label.hovered = false; }},
        {"a smaller view", [&] { scene.options.viewport_size.x = 300; },
         [&] { scene.options.viewport_size.x = 400; }},
        {"the cell's camera disabled", [&] { cell.cell.enabled = false; }, [&] { cell.cell.enabled = true; }},
    };
    u64 before = first.hash;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.change();
        const display_frame_t changed = Fingerprint(scene);
        EXPECT_NE(changed.hash, before);
        EXPECT_FALSE(changed.moving);
        if (c.undo)
        {
            c.undo();
            EXPECT_EQ(Fingerprint(scene).hash, before) << "back as it was";
        }
        before = Fingerprint(scene).hash;
    }
}

// A picture freed and another made in its place has the same address, and
// the same revision: the fingerprint still tells them apart.
TEST_F(FrameFingerprint, ATextureMadeAgainAtTheSameAddressIsAnotherPicture)
{
    alignas(Texture) unsigned char storage[sizeof(Texture)];
    Texture* texture = new (storage) Texture;
    shape2d_t shape;
    shape_clear(shape);
    shape.parts = SHAPE_TEXTURE;
    shape.width = 64;
    shape.height = 48;
    shape.texture = texture;
    const auto fingerprint = [&] {
        display_frame_t frame;
        display_frame_begin(frame);
        display_frame_add_shape(frame, shape);
        return frame.hash;
    };
    const u64 first = fingerprint();
    EXPECT_EQ(fingerprint(), first);
    texture->~Texture();
    texture = new (storage) Texture;
    ASSERT_EQ(static_cast<void*>(texture), static_cast<void*>(shape.texture));
    EXPECT_NE(fingerprint(), first);
    texture->~Texture();
}

TEST_F(FrameFingerprint, ALiveViewWithAFrameMovesAndOneWithoutDoesNot)
{
    Scene scene(400, 300);
    gridcamera_t* camera = MakeCamera("LIVE", 3);
    scene.Add(camera);
    camera->liveview_enabled = true;
    EXPECT_FALSE(Fingerprint(scene).moving) << "no frame yet";
    StoreFrame(camera, lumivane_test::WriteJpeg(64, 48, 3, 85));
    EXPECT_TRUE(Fingerprint(scene).moving) << "frames are decoded and scanned while drawn";
    camera->liveview_enabled = false;
    EXPECT_FALSE(Fingerprint(scene).moving);
}
} // namespace
