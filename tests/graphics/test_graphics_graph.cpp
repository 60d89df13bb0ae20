// Graphs and histogram meshes without a display: which samples a graph
// draws and where, the cases that would divide by zero, mesh vertices and
// rebuilds by (id, generation), and where a mesh is placed.
#include "graphics_fake_device.h"
#include "orvo/graphics/graphics_graph.h"
#include "orvo/graphics/graphics_histogrammesh.h"
#include "support/support_failing_allocator.h"
#include "support/support_log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace orvo;
using namespace graphics_test;

namespace
{
// Every graph test uses a 90 by 50 shape with a maximum of 10. A sample at step j of count then
// lands at x = 90 * j / (count - 1) and y = value * 50 / 10. TearDown checks that both library
// counts are back to zero, so releasing the graph library must also release the shape library it
// took.
class GraphTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(graph_library_initialise());
        // The graph is cleared first, so fields that a test does not set start from their cleared
        // values.
        graph_clear(graph);
        graph.shape.width = 90;
        graph.shape.height = 50;
        graph.maximum = 10;
    }

    void TearDown() override
    {
        graph_library_release();
        EXPECT_EQ(0, graph_library_count());
        EXPECT_EQ(0, shape_library_count()) << "the graph library must let the shape library go";
    }

    const DrawBuffer& ring() const { return graph_library_ring(); }

    // Compares the device's draw count before and after the draw. When nothing was drawn, it
    // returns an empty vector without reading the ring, so an older slot is never taken for this
    // draw's line. Every test draws at (5, 6).
    std::vector<graph_vertex_t> Draw()
    {
        const u64 draws = fake.device.statistics.draws;
        graph_draw(fake.device, graph, 5, 6);
        if (fake.device.statistics.draws == draws)
            return {};
        return GraphVertices(ring(), LastSlot(ring()));
    }

    lumivane_test::LogCapture log;
    FakeDevice fake;
    graph_t graph;
};
} // namespace

TEST_F(GraphTest, SamplesRunOldestFirstEndingBeforeThePosition)
{
    // A ring of 8 whose newest samples wrap around its end.
    const float samples[8] = {6, 7, 8, 1, 2, 3, 4, 5};
    graph.samples = samples;
    graph.ring_size = 8;
    graph.position = 3; // samples before index 3: ..., 4, 5, 6, 7, 8
    graph.count = 4;
    // With position 3 and count 4, the samples taken are indices 7, 0, 1 and 2, which are 5, 6, 7
    // and 8.
    const std::vector<graph_vertex_t> line = Draw();
    ASSERT_EQ(4u, line.size());
    const float expected[4] = {5, 6, 7, 8};
    for (int j = 0; j < 4; ++j)
    {
        SCOPED_TRACE(j);
        EXPECT_FLOAT_EQ(j * 30.0f, line[j].x); // 90 wide over 3 steps
        EXPECT_FLOAT_EQ(expected[j] * 5.0f, line[j].y); // 50 high for a maximum of 10
        EXPECT_EQ(255, line[j].colour[0]);
    }
    // 5.375 is the draw's x of 5 plus the same 0.375 that the histogram panel test adds to its
    // corner.
    EXPECT_FLOAT_EQ(5.375f, fake.ModelView()[12]); // the shape's matrices place the line
}

TEST_F(GraphTest, ValuesAreClampedAndDivisionsByZeroAvoided)
{
    struct Case
    {
        const char* name;
        std::vector<float> samples;
        u64 count;
        bool reciprocal;
        float maximum;
        std::vector<float> xs; // empty: no line drawn
        std::vector<float> ys;
    };
    const float nan = std::nanf("");
    // Worked values: 20 is clamped to the top at 50 and -3 to the bottom at 0. 1 / 0.5 = 2 gives y
    // = 2 * 5 = 10. One sample still gives two vertices across the width. A count of 50 on a ring
    // of 2 gives the two samples 1 and 2, at y 5 and 10.
    const Case cases[] = {
        {"-3 sits at the bottom, twice the maximum at the top", {-3, 20}, 2, false, 10, {0, 90}, {0, 50}},
        {"NaN counts as 0", {nan, 5}, 2, false, 10, {0, 90}, {0, 25}},
        {"reciprocals: 1 / 0.5 is 2, 1 / 0 reaches the top", {0.5f, 0}, 2, true, 10, {0, 90}, {10, 50}},
        {"one sample is a flat line across the width", {4}, 1, false, 10, {0, 90}, {20, 20}},
        {"a maximum of 0 draws every sample at the bottom", {1, 2, 3}, 3, false, 0, {0, 45, 90}, {0, 0, 0}},
        {"count beyond the ring shows the whole ring", {1, 2}, 50, false, 10, {0, 90}, {5, 10}},
        {"count 0 draws only the shape", {1, 2}, 0, false, 10, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        graph.samples = c.samples.data();
        graph.ring_size = c.samples.size();
        graph.position = 0;
        graph.count = c.count;
        graph.reciprocal = c.reciprocal;
        graph.maximum = c.maximum;
        // The ring's current slot is kept so that the no-line case can check that no slot was
        // used.
        const u64 current = ring().current;
        const std::vector<graph_vertex_t> line = Draw();
        ASSERT_EQ(c.xs.size(), line.size());
        if (c.xs.empty())
        {
            EXPECT_EQ(current, ring().current);
        }
        for (size_t j = 0; j < line.size(); ++j)
        {
            EXPECT_FLOAT_EQ(c.xs[j], line[j].x) << "vertex " << j;
            EXPECT_FLOAT_EQ(c.ys[j], line[j].y) << "vertex " << j;
        }
    }
    // None of these lines is long enough to overflow a ring slot.
    EXPECT_EQ(0u, log.Count("DrawBuffer is not big enough"));
}

// The ring holds 1025 samples, so only the slot size limits the line. 1024 vertices fit, while
// 1025 draws no line and logs the message once.
TEST_F(GraphTest, MoreSamplesThanASlotHoldsSkipTheLine)
{
    std::vector<float> samples(1025, 1.0f);
    graph.samples = samples.data();
    graph.ring_size = samples.size();
    graph.count = 1024;
    EXPECT_EQ(1024u, Draw().size());
    EXPECT_EQ(0u, log.Count("DrawBuffer is not big enough"));
    graph.count = 1025;
    EXPECT_TRUE(Draw().empty());
    EXPECT_EQ(1u, log.Count("DrawBuffer is not big enough"));
}

TEST_F(GraphTest, GraphWithoutSamplesDrawsOnlyItsShape)
{
    graph.samples = nullptr;
    graph.ring_size = 100; // a size without a ring must not be read
    graph.count = 10;
    graph.shape.parts = SHAPE_FILL;
    graph_draw(fake.device, graph, 0, 0);
    // Only the shape's fill is drawn, as a single draw.
    EXPECT_EQ(1u, fake.device.statistics.draws);
}

namespace
{
// Both the shape library and the histogram mesh library are initialised, and then released in
// reverse order after the mesh. TearDown checks that all six channel buffers (three outlines and
// three areas) hold no data after the mesh is released.
class HistogramMeshTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(shape_library_initialise());
        ASSERT_TRUE(histogram_mesh_library_initialise());
        histogram_mesh_initialise(mesh);
        histogram_clear(histogram);
    }

    void TearDown() override
    {
        histogram_mesh_release(mesh);
        histogram_mesh_library_release();
        shape_library_release();
        EXPECT_EQ(0, histogram_mesh_library_count());
        for (int c = 0; c < 3; ++c)
        {
            EXPECT_EQ(nullptr, mesh.outlines[c].data);
            EXPECT_EQ(nullptr, mesh.areas[c].data);
        }
    }

    // Reinterprets a buffer's raw bytes as histogram vertices. This is meaningful only after a
    // compute that allocated the buffer.
    const histogram_vertex_t* Outline(int channel) const
    {
        return reinterpret_cast<const histogram_vertex_t*>(mesh.outlines[channel].data);
    }
    const histogram_vertex_t* Area(int channel) const
    {
        return reinterpret_cast<const histogram_vertex_t*>(mesh.areas[channel].data);
    }

    lumivane_test::LogCapture log;
    histogram_mesh_t mesh;
    histogram_t histogram;
};
} // namespace

TEST_F(HistogramMeshTest, CurvesFollowTheSquareRootOfTheCounts)
{
    // A mesh holds no vertex memory until its first histogram.
    for (int c = 0; c < 3; ++c)
    {
        EXPECT_EQ(nullptr, mesh.outlines[c].data);
        EXPECT_EQ(nullptr, mesh.areas[c].data);
    }
    histogram.maximum = 1;
    histogram.channels[HISTOGRAM_RED].bins[0] = 1;
    histogram.channels[HISTOGRAM_GREEN].bins[10] = 0.25f;
    ++histogram.generation;
    histogram_mesh_compute(mesh, histogram);
    for (int c = 0; c < 3; ++c)
    {
        // Each channel gets the same outline and area sizes, and the area size is twice the
        // outline size.
        EXPECT_EQ(3072u, mesh.outlines[c].capacity);
        EXPECT_EQ(6144u, mesh.areas[c].capacity);
    }

    // Vertices sit at x = bin + 0.625. A bin equal to the maximum reaches the top at 100.625, and
    // an empty bin sits at 0.625.
    EXPECT_FLOAT_EQ(0.625f, Outline(HISTOGRAM_RED)[0].x);
    EXPECT_FLOAT_EQ(100.625f, Outline(HISTOGRAM_RED)[0].y);
    const u8 bright_red[4] = {255, 25, 25, 255};
    EXPECT_EQ(0, std::memcmp(bright_red, Outline(HISTOGRAM_RED)[0].colour, 4));
    // sqrt(0.25) of a maximum of 1: half way up.
    EXPECT_FLOAT_EQ(10.625f, Outline(HISTOGRAM_GREEN)[10].x);
    EXPECT_FLOAT_EQ(50.625f, Outline(HISTOGRAM_GREEN)[10].y);
    // Areas pair each outline vertex with one on the floor, in the dark colour.
    EXPECT_FLOAT_EQ(100.625f, Area(HISTOGRAM_RED)[0].y);
    EXPECT_FLOAT_EQ(0.625f, Area(HISTOGRAM_RED)[1].y);
    // Area vertex 511 is bin 255's floor vertex, so there are 256 bins and 512 area vertices per
    // channel.
    EXPECT_FLOAT_EQ(255.625f, Area(HISTOGRAM_BLUE)[511].x);
    const u8 dark_blue[4] = {25, 25, 153, 255};
    EXPECT_EQ(0, std::memcmp(dark_blue, Area(HISTOGRAM_BLUE)[511].colour, 4));
    // After the first compute, each buffer's whole contents are marked dirty.
    EXPECT_EQ(0u, mesh.outlines[0].dirty_offset);
    EXPECT_EQ(3072u, mesh.outlines[0].dirty_size);
    EXPECT_EQ(6144u, mesh.areas[0].dirty_size);
}

TEST_F(HistogramMeshTest, RebuiltOnlyForANewIdOrGeneration)
{
    histogram.maximum = 4;
    histogram.channels[HISTOGRAM_RED].bins[3] = 4;
    histogram_mesh_compute(mesh, histogram);
    // The mesh records the histogram's id and generation, which later computes compare against.
    EXPECT_EQ(histogram.object_id, mesh.histogram_id);
    EXPECT_EQ(histogram.generation, mesh.generation);
    const i32 revision = mesh.outlines[0].revision;

    // The same pair again writes no vertex, even where the bins changed.
    std::memset(mesh.outlines[0].data, 0xAB, 16);
    histogram.channels[HISTOGRAM_RED].bins[0] = 4;
    histogram_mesh_compute(mesh, histogram);
    EXPECT_EQ(revision, mesh.outlines[0].revision);
    EXPECT_EQ(0xAB, mesh.outlines[0].data[0]);

    struct Case
    {
        const char* name;
        void (*change)(histogram_t&);
    };
    // Each case changes one half of the (id, generation) pair. The rebuild must raise the revision
    // by exactly one and put red bin 0, now 4 of a maximum of 4, back at the top.
    const Case cases[] = {
        {"a new generation", [](histogram_t& h) { ++h.generation; }},
        {"another histogram with the same generation", [](histogram_t& h) { h.object_id += 1000; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::memset(mesh.outlines[0].data, 0xAB, 16);
        const i32 before = mesh.outlines[0].revision;
        c.change(histogram);
        histogram_mesh_compute(mesh, histogram);
        EXPECT_EQ(before + 1, mesh.outlines[0].revision);
        EXPECT_FLOAT_EQ(100.625f, Outline(HISTOGRAM_RED)[0].y);
    }
}

TEST_F(HistogramMeshTest, MaximumOfZeroDrawsFlat)
{
    // What a picture that is not RGB8 or RGBA8 leaves: a cleared histogram
    // with a new generation. Also bins that disagree with the maximum.
    struct Case
    {
        const char* name;
        float maximum;
        float bin;
    };
    const Case cases[] = {
        {"nothing counted", 0, 0},
        {"bins counted but a maximum of 0", 0, 7},
        {"a negative maximum", -1, 3},
        {"a bin above the maximum stays on the panel", 4, 9},
        {"a negative bin", 4, -9},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Clearing for each case stops the bins or maximum of one case leaking into the next.
        histogram_clear(histogram);
        histogram.maximum = c.maximum;
        for (int ch = 0; ch < 3; ++ch)
            for (u32 k = 0; k < HISTOGRAM_BINS; ++k)
                histogram.channels[ch].bins[k] = c.bin;
        histogram_mesh_compute(mesh, histogram);
        for (int ch = 0; ch < 3; ++ch)
            for (u32 k = 0; k < HISTOGRAM_BINS; ++k)
            {
                const float y = Outline(ch)[k].y;
                ASSERT_TRUE(std::isfinite(y)) << "channel " << ch << " bin " << k;
                ASSERT_GE(y, 0.625f);
                ASSERT_LE(y, 100.625f);
                // With a maximum that is not positive, every bin must lie exactly on the floor,
                // whatever it holds. Otherwise bins above the maximum or below zero only have to
                // stay within 0.625 to 100.625.
                if (!(c.maximum > 0))
                {
                    ASSERT_EQ(0.625f, y);
                }
                // Even area indices are the vertices paired with the outline, so they are the ones
                // checked for a finite y.
                ASSERT_TRUE(std::isfinite(Area(ch)[2 * k].y));
            }
    }
}

TEST_F(HistogramMeshTest, DrawPlacesThePanelByItsAnchor)
{
    FakeDevice fake;
    struct Case
    {
        const char* name;
        u32 anchor;
        float left, bottom; // the panel's bottom-left corner for (300, 200)
    };
    // The panel is 256 by 100. Centred at (300, 200), its corner is (300 - 128, 200 - 50) = (172,
    // 150). Anchored right and top, its corner is (300 - 256, 200 - 100) = (44, 100).
    const Case cases[] = {
        {"anchor 0: the position is the panel's centre", SHAPE_ANCHOR_CENTRE, 172, 150},
        {"left and bottom: the position is the corner", SHAPE_ANCHOR_LEFT | SHAPE_ANCHOR_BOTTOM, 300, 200},
        {"right and top", SHAPE_ANCHOR_RIGHT | SHAPE_ANCHOR_TOP, 44, 100},
    };
    histogram.maximum = 1;
    histogram_mesh_compute(mesh, histogram);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        mesh.panel.anchor = c.anchor;
        const u64 draws = fake.device.statistics.draws;
        histogram_mesh_draw(fake.device, mesh, 300, 200);
        // ModelView elements 12 and 13 hold the translation, so the panel's corner plus 0.375 must
        // appear there.
        EXPECT_FLOAT_EQ(c.left + 0.375f, fake.ModelView()[12]);
        EXPECT_FLOAT_EQ(c.bottom + 0.375f, fake.ModelView()[13]);
        EXPECT_EQ(c.anchor, mesh.panel.anchor) << "the anchor is restored";
        // The panel's fill and outline, then three areas and three outlines.
        EXPECT_EQ(draws + 8, fake.device.statistics.draws);
    }
}

TEST_F(HistogramMeshTest, MemoryRefusedAtTheFirstHistogramLeavesTheCurvesOutUntilTheNext)
{
    FakeDevice fake;
    histogram.maximum = 1;
    {
        // The refusing allocator lives only in this block, so the compute after the block can
        // allocate again.
        lumivane_test::FailingAllocator refusing; // every allocation fails
        histogram_mesh_compute(mesh, histogram);
        // Six failures means one request for each of the three outline buffers and the three area
        // buffers.
        EXPECT_EQ(6, refusing.Failures()) << "each buffer asked once";
    }
    for (int c = 0; c < 3; ++c)
    {
        EXPECT_EQ(nullptr, mesh.outlines[c].data);
        EXPECT_EQ(nullptr, mesh.areas[c].data);
    }
    histogram_mesh_draw(fake.device, mesh, 0, 0);
    EXPECT_EQ(2u, fake.device.statistics.draws) << "the panel only";

    // The generation is raised so that this histogram counts as new to the mesh.
    ++histogram.generation;
    histogram_mesh_compute(mesh, histogram);
    EXPECT_EQ(3072u, mesh.outlines[2].capacity);
    EXPECT_FLOAT_EQ(0.625f, Outline(HISTOGRAM_BLUE)[0].x);
    histogram_mesh_draw(fake.device, mesh, 0, 0);
    // The fake device's draw count is never reset here, so the earlier two panel draws are
    // included.
    EXPECT_EQ(2u + 8u, fake.device.statistics.draws) << "the panel, three areas and three outlines";
}

TEST_F(HistogramMeshTest, MeshNotYetComputedDrawsOnlyItsPanel)
{
    FakeDevice fake;
    histogram_mesh_draw(fake.device, mesh, 0, 0);
    EXPECT_EQ(2u, fake.device.statistics.draws);
}

TEST_F(HistogramMeshTest, CurvesNeedTheLibrary)
{
    FakeDevice fake;
    histogram.maximum = 1;
    histogram_mesh_compute(mesh, histogram);
    histogram_mesh_library_release();
    histogram_mesh_draw(fake.device, mesh, 0, 0);
    EXPECT_EQ(2u, fake.device.statistics.draws) << "the panel only";
    EXPECT_EQ(1u, log.Count("Histogram mesh drawn while its library is not initialised"));
    // The library is initialised again so that TearDown's release and its count of zero still
    // hold.
    ASSERT_TRUE(histogram_mesh_library_initialise()); // for TearDown's release
}
