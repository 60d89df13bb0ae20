// Resources and contexts over a run: releases from another thread, names a
// driver hands out again, restarts, and many views coming and going.
#include "gl_fixture.h"

#include "orvo/core/core_thread.h"

#include <QOpenGLContext>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

using namespace orvo;
using namespace graphics_test;

namespace
{
u32 BufferName(const VertexBuffer& buffer, const GraphicsDevice& device)
{
    const VertexBufferInstance* instance =
        static_cast<const VertexBufferInstance*>(graphics_instances_find(buffer.instances, device.context_id));
    return instance ? instance->buffer : 0;
}
} // namespace

TEST_F(GlDeviceTest, TextureReleasedOnAnotherThreadIsDeletedAtFrameEnd)
{
    Texture texture;
    ASSERT_TRUE(FillTexture(texture, 8, 8, Colour{10, 20, 30, 255}));
    ASSERT_TRUE(view.Begin());
    ASSERT_TRUE(view.device.PrepareTexture(texture));
    const u32 name = TextureName(texture, view.device);
    ASSERT_NE(0u, name);
    view.device.UpdateEnd();

    std::thread loader([&texture]() { texture.Release(); });
    loader.join();
    EXPECT_EQ(0u, texture.instances.count);
    EXPECT_TRUE(glIsTexture(name)) << "deleted before the context's frame end";

    ASSERT_TRUE(view.Begin());
    view.device.UpdateEnd();
    EXPECT_FALSE(glIsTexture(name));
}

// OpenGL falls back to object 0 where a deleted texture or buffer was bound.
// The bind cache must follow: if it kept the deleted name, a driver that
// hands the name out again would have its next bind skipped, and the new
// object's storage and pixels would go to object 0.
TEST_F(GlDeviceTest, BindCacheForgetsDeletedTextureNames)
{
    QuadBatch quads;
    ASSERT_TRUE(quads.Initialise(1));
    quads.Add(20, 20, 60, 60);
    quads.Commit();
    Texture first;
    ASSERT_TRUE(FillTexture(first, 8, 8, Colour{255, 0, 0, 255}));
    ASSERT_TRUE(view.Begin());
    view.ClearTo(0, 0, 0);
    quads.Draw(view.device, 0, &first);
    const u32 name = TextureName(first, view.device);
    ASSERT_NE(0u, name);
    const u32 unit = view.device.active_texture_unit - GL_TEXTURE0;
    ASSERT_EQ(name, view.device.texture_units[unit][OPENGL_CACHE_TARGET_2D].bound);
    first.Release();
    view.device.UpdateEnd(); // deletes the texture

    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(0, bound);
    EXPECT_EQ(0u, view.device.texture_units[unit][OPENGL_CACHE_TARGET_2D].bound);

    // The next texture still draws.
    Texture second;
    ASSERT_TRUE(FillTexture(second, 8, 8, Colour{0, 0, 255, 255}));
    ASSERT_TRUE(view.Begin());
    view.ClearTo(0, 0, 0);
    quads.Draw(view.device, 0, &second);
    EXPECT_TRUE(ColourNear(view.Probe(40, 40), Colour{0, 0, 255, 255}));
    view.device.UpdateEnd();
    quads.Release();
    second.Release();
}

TEST_F(GlBufferTest, BindCacheForgetsDeletedBufferNames)
{
    if (!AtLeast(OPENGL_SET_1_5))
        GTEST_SKIP() << "buffer objects need the 1.5 set";
    Texture white;
    ASSERT_TRUE(FillTexture(white, 2, 2, Colour{255, 255, 255, 255}));
    QuadBatch first;
    ASSERT_TRUE(first.Initialise(1));
    first.Add(20, 20, 60, 60);
    first.Commit();
    ASSERT_TRUE(view.Begin());
    view.ClearTo(0, 0, 0);
    first.Draw(view.device, 0, &white);
    const u32 name = BufferName(first.buffer, view.device);
    ASSERT_NE(0u, name);
    ASSERT_EQ(name, view.device.bound_array_buffer);
    first.Release();
    view.device.UpdateEnd();

    GLint bound = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(0, bound);
    EXPECT_EQ(0u, view.device.bound_array_buffer);

    QuadBatch second;
    ASSERT_TRUE(second.Initialise(1));
    second.Add(100, 100, 140, 140);
    second.Commit();
    ASSERT_TRUE(view.Begin());
    view.ClearTo(0, 0, 0);
    second.Draw(view.device, 0, &white);
    EXPECT_TRUE(ColourNear(view.Probe(120, 120), Colour{255, 255, 255, 255}));
    EXPECT_TRUE(ColourNear(view.Probe(40, 40), Colour{0, 0, 0, 255}));
    view.device.UpdateEnd();
    second.Release();
    white.Release();
}

TEST_F(GlDeviceTest, RestartTakesANewContextAndUploadsAgain)
{
    Texture texture;
    ASSERT_TRUE(FillTexture(texture, 8, 8, Colour{0, 200, 0, 255}));
    QuadBatch quads;
    ASSERT_TRUE(quads.Initialise(1));
    quads.Add(20, 20, 60, 60);
    quads.Commit();
    ASSERT_TRUE(view.Begin());
    quads.Draw(view.device, 0, &texture);
    view.device.UpdateEnd();
    const i32 first_context = view.device.context_id;
    const u64 uploaded = view.device.statistics.uploaded_bytes;

    ASSERT_TRUE(view.device.Start());
    EXPECT_NE(first_context, view.device.context_id);
    view.device.Resize(kWidth, kHeight);
    ASSERT_TRUE(view.device.UpdateBegin());
    view.device.UpdateEnd();
    ASSERT_TRUE(view.Begin());
    view.ClearTo(0, 0, 0);
    quads.Draw(view.device, 0, &texture);
    EXPECT_TRUE(ColourNear(view.Probe(40, 40), Colour{0, 200, 0, 255}));
    view.device.UpdateEnd();
    EXPECT_EQ(uploaded + texture_num_bytes(texture), view.device.statistics.uploaded_bytes);
    // The stopped context's copy went when the new one was added.
    EXPECT_EQ(1u, texture.instances.count);

    quads.Release();
    texture.Release();
}

// Many camera tiles: 100 views over the run, 20 open at once, each drawing
// its own picture and one picture they all share. Under ThreadSanitizer a
// context costs the driver over a second, so that run makes 40 views: still
// far past the old limit of 11 and with 20 open at once.
TEST(GlViews, HundredViewsTwentyAtOnce)
{
    GRAPHICS_REQUIRE_DISPLAY();
    lumivane_test::LogCapture log;
#if defined(__SANITIZE_THREAD__)
    const int kViews = 40;
#else
    const int kViews = 100;
#endif
    const int kOpen = 20;
    Texture shared;
    ASSERT_TRUE(FillTexture(shared, 4, 4, Colour{250, 250, 0, 255}));
    struct Tile
    {
        TestView view;
        Texture picture;
        QuadBatch quads;
        Colour colour;
    };
    std::vector<std::unique_ptr<Tile>> open;
    i32 last_context = 0;
    for (int i = 0; i < kViews; ++i)
    {
        SCOPED_TRACE(testing::Message() << "view " << i);
        auto tile = std::make_unique<Tile>();
        ASSERT_TRUE(tile->view.Open(48, 32));
        EXPECT_GT(tile->view.device.context_id, last_context);
        last_context = tile->view.device.context_id;
        tile->colour = Colour{(i * 37) % 200 + 20, (i * 91) % 200 + 20, (i * 13) % 200 + 20, 255};
        ASSERT_TRUE(FillTexture(tile->picture, 4, 4, tile->colour));
        ASSERT_TRUE(tile->quads.Initialise(2));
        tile->quads.Add(4, 4, 20, 28);
        tile->quads.Add(28, 4, 44, 28);
        tile->quads.Commit();
        open.push_back(std::move(tile));

        // The new view draws; every tenth view all open ones draw again, so
        // contexts interleave and old instances meet new contexts.
        for (auto& each : open)
        {
            if (each != open.back() && i % 10 != 9)
                continue;
            each->view.MakeCurrent();
            ASSERT_TRUE(each->view.Begin());
            each->view.ClearTo(0, 0, 0);
            each->quads.Draw(each->view.device, 0, &each->picture);
            each->quads.Draw(each->view.device, 1, &shared);
            EXPECT_TRUE(ColourNear(each->view.Probe(12, 16), each->colour));
            EXPECT_TRUE(ColourNear(each->view.Probe(36, 16), Colour{250, 250, 0, 255}));
            EXPECT_TRUE(ColourNear(each->view.Probe(24, 16), Colour{0, 0, 0, 255}));
            each->view.device.UpdateEnd();
        }
        EXPECT_LE(shared.instances.count, static_cast<u32>(kOpen + 1));

        if (static_cast<int>(open.size()) == kOpen || i == kViews - 1)
        {
            // The oldest tile goes: its picture first (queued for its own
            // context), then its view; the shared picture keeps its copy.
            Tile& oldest = *open.front();
            oldest.view.MakeCurrent();
            oldest.picture.Release();
            oldest.quads.Release();
            oldest.view.Close();
            open.erase(open.begin());
        }
    }
    for (auto& tile : open)
    {
        tile->view.MakeCurrent();
        tile->picture.Release();
        tile->quads.Release();
        tile->view.Close();
    }
    open.clear();
    // Every context has stopped: releasing frees the copies without OpenGL.
    shared.Release();
    EXPECT_EQ(0u, shared.instances.count);
    EXPECT_EQ(0u, log.Count("OpenGL Error"));
}

// A device starts only on a context it can draw with: one of OpenGL 1.1 or
// later. Without a current context, or under MESA_GL_VERSION_OVERRIDE=1.0
// (the gl1.0 run), it says so and stays stopped, so that its view can tell
// the user instead of drawing nothing.
TEST(GlStart, TheDeviceStartsOnlyOnAContextItCanUse)
{
    GRAPHICS_REQUIRE_DISPLAY();
    lumivane_test::LogCapture log;
    TestView view;
    ASSERT_TRUE(view.Open(64, 64));
    const char* version = std::getenv("MESA_GL_VERSION_OVERRIDE");
    const bool usable = !(version && std::strcmp(version, "1.0") == 0);
    struct Case
    {
        const char* name;
        bool current; // the view's context is current
        bool starts;
    };
    const Case cases[] = {
        {"on the view's context", true, usable},
        {"with no context current", false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        view.MakeCurrent();
        if (!c.current)
            QOpenGLContext::currentContext()->doneCurrent();
        log.Clear();
        GraphicsDevice device;
        EXPECT_EQ(device.Start(), c.starts);
        EXPECT_EQ(device.started, c.starts);
        EXPECT_EQ(log.Contains("GraphicsDevice cannot use the OpenGL context"), !c.starts);
        if (!c.starts)
        {
            EXPECT_EQ(device.state.size_variable, nullptr) << "nothing of the start is left";
            EXPECT_EQ(device.selected_set, OPENGL_SET_NONE);
        }
        view.MakeCurrent();
        device.Stop();
        EXPECT_FALSE(device.started);
    }
    view.Close();
}

// A start describes the driver at Info in a few lines; the list of the
// extensions it found (some fifty lines a view) is at Debug, so that a start
// at the default levels keeps the terminal readable.
TEST_F(GlDeviceTest, TheDriverIsToldAtInfoAndItsExtensionsAtDebug)
{
    for (bool debug : {false, true})
    {
        SCOPED_TRACE(debug ? "with Debug on" : "at the default levels");
        log_enable(LOGLEVEL_DEBUG, LOGMODULE_GRAPHICS, debug);
        log.Clear();
        TestView other;
        ASSERT_TRUE(other.Open(64, 64));
        other.Close();
        EXPECT_EQ(log.Count("Graphics     Info] Driver details:"), 1u);
        EXPECT_EQ(log.Count("Graphics    Debug] Supported OpenGL extensions:"), debug ? 1u : 0u);
        EXPECT_EQ(log.Count("Supported OpenGL extensions:"), debug ? 1u : 0u);
        // Every capability the driver has is a line of its own, at Debug only.
        EXPECT_EQ(log.Count("GL_ARB_multitexture"), debug ? 1u : 0u);
    }
    log_enable(LOGLEVEL_DEBUG, LOGMODULE_GRAPHICS, false);
    view.MakeCurrent();
}
