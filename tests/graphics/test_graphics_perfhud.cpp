// The performance overlay on a test clock and a device without OpenGL: ring
// measurements in their units, the once-a-second figures, the text it
// draws (read back from the debug font's glyphs) and the statistics it
// clears.
#include "graphics_fake_device.h"
#include "orvo/core/core_time.h"
#include "orvo/graphics/graphics_debugfont.h"
#include "orvo/graphics/graphics_graph.h"
#include "orvo/graphics/graphics_perfhud.h"
#include "support/support_log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvo;
using namespace graphics_test;

namespace
{
class PerfHudTest : public ::testing::Test
{
protected:
    static u64 Ticks(void* user) { return *static_cast<u64*>(user); }

    void SetUp() override
    {
        clock.ticks = &PerfHudTest::Ticks;
        clock.wallclock = nullptr;
        clock.user = &now;
        time_set_clock(&clock);
    }

    void TearDown() override
    {
        hud.Release();
        time_set_clock(nullptr);
        EXPECT_EQ(0, graph_library_count()) << "the overlay must let its libraries go";
        EXPECT_EQ(0, shape_library_count());
    }

    // The eight lines of text the last Draw wrote, top line first.
    std::vector<std::string> DrawnLines()
    {
        const DrawBuffer& ring = shape_library_text_ring();
        std::vector<std::string> lines;
        for (u64 n = 1; n <= 8; ++n)
            lines.push_back(DebugText(ring, LastSlot(ring, n)));
        return lines;
    }

    u64 now = 5000000;
    clock_hooks_t clock{};
    lumivane_test::LogCapture log;
    FakeDevice fake{420, 300};
    PerfHud hud;
};
} // namespace

TEST_F(PerfHudTest, FrameRateAfterTheFirstFullSecond)
{
    ASSERT_TRUE(hud.Initialise(PERFHUD_RING_SIZE));
    EXPECT_EQ(0.0f, hud.shown_frame_rate);
    // Drawn every 16,667 us: the figures refresh on the first draw more than
    // a second after the start.
    for (int frame = 1; frame <= 59; ++frame)
    {
        now += 16667;
        hud.Draw(fake.device);
    }
    EXPECT_EQ(0.0f, hud.shown_frame_rate) << "refreshed before a full second";
    now += 16667;
    hud.Draw(fake.device);
    EXPECT_NEAR(60.0f, hud.shown_frame_rate, 0.01f);
    EXPECT_EQ(60u, hud.frame_ring.index);
    EXPECT_FLOAT_EQ(0.016667f, hud.frame_ring.samples[60]);
}

TEST_F(PerfHudTest, MeasurementsLandInTheirRingsInTheirUnits)
{
    ASSERT_TRUE(hud.Initialise(4));
    struct Case
    {
        const char* name;
        void (PerfHud::*begin)();
        void (PerfHud::*end)();
        perfhud_ring_t PerfHud::*ring;
        u64 duration;
        float expected;
    };
    const Case cases[] = {
        {"update in milliseconds", &PerfHud::UpdateBegin, &PerfHud::UpdateEnd, &PerfHud::update_ring, 5500, 5.5f},
        {"render in milliseconds", &PerfHud::DrawBegin, &PerfHud::DrawEnd, &PerfHud::render_ring, 12000, 12.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const perfhud_ring_t& ring = hud.*c.ring;
        for (int i = 1; i <= 5; ++i) // once round the ring of 4 and on
        {
            (hud.*c.begin)();
            now += c.duration * static_cast<u64>(i);
            (hud.*c.end)();
            EXPECT_EQ(static_cast<u64>(i) % 4, ring.index);
            EXPECT_FLOAT_EQ(c.expected * static_cast<float>(i), ring.samples[ring.index]);
        }
        EXPECT_EQ(4u, ring.filled);
    }

    // A clock that went back measures 0, not a wrapped-around eternity.
    hud.UpdateBegin();
    now -= 1000;
    hud.UpdateEnd();
    EXPECT_EQ(0.0f, hud.update_ring.samples[hud.update_ring.index]);
}

TEST_F(PerfHudTest, DrawShowsTheFiguresAndClearsTheStatistics)
{
    ASSERT_TRUE(hud.Initialise(PERFHUD_RING_SIZE));
    now += 3000000; // the checkpoint was 3 s ago
    hud.UpdateBegin();
    now += 4000;
    hud.UpdateEnd();
    hud.DrawBegin();
    now += 3000;
    hud.DrawEnd();
    fake.device.statistics.used_bytes = 2048;
    fake.device.statistics.uploaded_bytes = 1023;
    fake.device.statistics.primitives = 77;
    fake.device.statistics.draws = 12;
    hud.Draw(fake.device);

    const std::vector<std::string> lines = DrawnLines();
    const char* const expected[8] = {
        // The three graphs' draws (one line of two vertices each) count too.
        "Draws:       15",     "Primitives:  80",     "Uploads:     1023b", "Bandwidth:   2kb",
        "Time:        3.007s", "FPS:         0.33hz", "Update time: 4.00ms", "Render time: 3.00ms",
    };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(expected[i], lines[static_cast<size_t>(i)]);
    EXPECT_EQ(0u, fake.device.statistics.draws);
    EXPECT_EQ(0u, fake.device.statistics.primitives);
    EXPECT_EQ(0u, fake.device.statistics.uploaded_bytes);
    EXPECT_EQ(0u, fake.device.statistics.used_bytes);
    // Only samples measured are drawn: the render ring's one, as a level.
    const DrawBuffer& graphs = graph_library_ring();
    EXPECT_EQ(2u, GraphVertices(graphs, LastSlot(graphs, 1)).size());
}

TEST_F(PerfHudTest, GraphsShowOneSamplePerFourPixelsOfMeasuredSamples)
{
    ASSERT_TRUE(hud.Initialise(PERFHUD_RING_SIZE));
    for (int i = 0; i < 300; ++i)
    {
        hud.DrawBegin();
        now += 1000;
        hud.DrawEnd();
    }
    hud.Draw(fake.device);
    const DrawBuffer& graphs = graph_library_ring();
    // The render graph drew last: (420 - 20) / 4 = 100 samples of 300.
    const std::vector<graph_vertex_t> render = GraphVertices(graphs, LastSlot(graphs, 1));
    ASSERT_EQ(100u, render.size());
    EXPECT_FLOAT_EQ(400.0f, render.back().x);
    EXPECT_FLOAT_EQ(42.0f * 1.0f / 50.0f, render.back().y); // 1 ms of 50 over 42 pixels
    EXPECT_EQ(0, render.back().colour[0]);
    EXPECT_EQ(255, render.back().colour[1]);
}

TEST_F(PerfHudTest, RingsWithoutSamplesDrawNoGraph)
{
    ASSERT_TRUE(hud.Initialise(0));
    hud.UpdateBegin();
    hud.UpdateEnd();
    const u64 graph_slot = graph_library_ring().current;
    hud.Draw(fake.device);
    EXPECT_EQ(graph_slot, graph_library_ring().current);
    EXPECT_EQ(8u, DrawnLines().size());
    EXPECT_EQ("FPS:         0.00hz", DrawnLines()[5]);
}

TEST(PerfHud, ReleaseIsSafeTwiceAndWithoutInitialise)
{
    PerfHud never;
    never.Release();
    never.Release();
    PerfHud hud;
    ASSERT_TRUE(hud.Initialise(10));
    EXPECT_EQ(1, graph_library_count());
    hud.Release();
    hud.Release();
    EXPECT_EQ(0, graph_library_count());
    EXPECT_EQ(nullptr, hud.frame_ring.samples);
}
