// The display scene's passes over 64 and 400 camera cells, as a frame runs
// them: the update pass from the root, a walk, and the picking walk
// (scene_find_clickable). Every cell has a photo and both labels, every
// third camera a live view with a stored frame. Beside each pass, timed in
// the same loop, a plain loop over the same node records doing the pass's
// bare arithmetic without the tree or the callbacks (for the update, each
// world matrix and bounds from the parent's; for the walks, a visit or the
// hit test of each node). Counters: ns_per_node (ours), plain_ns_per_node,
// x_plain (ours / plain) and pass_us, the whole pass (goal for the update
// over 400 cells: under 1000 us, a thirtieth of the 30 ms tick).
#include "app/display/display_liveview.h"
#include "app/display/display_nodes.h"
#include "orvo/core/core_log.h"
#include "orvo/graphics/graphics_debugfont.h"
#include "orvo/graphics/graphics_image.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_liveview.h"
#include "orvo/grid/grid_state.h"
#include "support/image/image_writers.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace orvo;

namespace
{
void discard(const string_t&, void*) {}

typedef std::chrono::steady_clock clock_type;

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

gridcamera_t* make_camera(int i)
{
    char serial[16];
    char name[32];
    std::snprintf(serial, sizeof(serial), "%06d", i);
    std::snprintf(name, sizeof(name), "Camera %03d", i);
    stringbuffer_t key;
    stringbuffer_initialise(key);
    gridcamera_t* camera = nullptr;
    if (gridcamera_compute_key(key, string_make(serial), string_make("Canon"), string_make("EOS R5")))
        camera = grid_find_camera(static_cast<const string_t&>(key));
    stringbuffer_release(key);
    if (camera)
    {
        stringbuffer_set(camera->name, string_make(name));
        camera->status = GRIDCAMERA_STATUS_READY;
    }
    return camera;
}

// One display of n cells, updated once so that every node has its shape.
struct Rig
{
    display_options_t options;
    std::vector<std::unique_ptr<scene_camera_t>> cells;
    image_t picture;
    gridphoto_t* photo = nullptr;
    // The same records, flat in tree order, each with its parent's place.
    std::vector<scene2d_t*> nodes;
    std::vector<int> parents;
    std::vector<matrix4x4_t> worlds;
    std::vector<rectangle_t> bounds;

    explicit Rig(int n)
    {
        display_options_initialise(options);
        options.viewport_size = vector2_t{1920, 1080};
        options.mode = DISPLAYMODE_MULTIPLE_CAMERAS;
        options.label_font = debugfont_font();
        scene_layout_size(n, options.rows, options.columns);
        options.zoom = 1.0f / static_cast<float>(options.columns);
        image_initialise(picture);
        picture.picture.Initialise(PIXELFORMAT_RGB8, 64, 48);
        photo = grid_find_photo(string_make("6b1f0000-0000-4000-8000-000000000001"));
        stringbuffer_set(photo->computed_name, string_make("LVP_0001.JPG"));
        const lumivane_test::Bytes frame = lumivane_test::WriteJpeg(96, 64, 3, 85);
        for (int i = 0; i < n; ++i)
        {
            gridcamera_t* camera = make_camera(i);
            cells.emplace_back(new scene_camera_t);
            scene_camera_t& cell = *cells.back();
            scene_camera_initialise(cell, &options, camera);
            cell.cell.cell_index = i;
            cell.photo.image = &picture;
            cell.photo.gridphoto = photo;
            if (camera && i % 3 == 0)
            {
                camera->liveview_enabled = true;
                camera->liveview_zoom_enabled = true;
                camera->sensor_width = 6000;
                camera->sensor_height = 4000;
                const float region[4] = {2600, 1700, 3400, 2300};
                for (int k = 0; k < 4; ++k)
                    camera->sensor_region[k] = region[k];
                grid_liveview_update();
                grid_liveview_store(camera, frame.data(), frame.size());
            }
        }
        update();
        flatten(options.root, -1);
        worlds.resize(nodes.size());
        bounds.resize(nodes.size());
    }
    ~Rig()
    {
        for (std::unique_ptr<scene_camera_t>& cell : cells)
            scene_camera_release(*cell);
        display_options_release(options);
        image_release(picture);
    }
    void update()
    {
        matrix4x4_t identity;
        matrix_set_identity(identity);
        scene_update_hierarchy(options.root, identity, 1.0f);
    }
    void flatten(scene2d_t& node, int parent)
    {
        const int at = static_cast<int>(nodes.size());
        nodes.push_back(&node);
        parents.push_back(parent);
        for (u64 i = 0; i < node.children.count; ++i)
            if (node.children.data[i]->enabled)
                flatten(*node.children.data[i], at);
    }
    // The update's arithmetic: each world matrix from its parent's, each
    // node's bounds from its extent.
    void plain_update()
    {
        matrix4x4_t identity;
        matrix_set_identity(identity);
        for (size_t i = 0; i < nodes.size(); ++i)
        {
            const matrix4x4_t& parent = parents[i] < 0 ? identity : worlds[static_cast<size_t>(parents[i])];
            matrix_multiply(worlds[i], nodes[i]->local_matrix, parent);
            scene_transform_extent(bounds[i], nodes[i]->extent, worlds[i]);
        }
    }
};

std::unique_ptr<Rig>& rig_for(int n)
{
    static std::unique_ptr<Rig> rigs[2];
    std::unique_ptr<Rig>& rig = rigs[n > 64];
    if (!rig)
    {
        static bool set_up = false;
        if (!set_up)
        {
            log_open();
            log_set_handler(discard, nullptr);
            grid_initialise();
            debugfont_library_initialise();
            set_up = true;
        }
        rig.reset(new Rig(n));
    }
    return rig;
}

void count_visit(scene2d_t*, void* user)
{
    ++*static_cast<u64*>(user);
}

enum pass_t
{
    PASS_UPDATE,
    PASS_WALK,
    PASS_PICK,
};

void report(benchmark::State& state, const Rig& rig, double ours, double plain)
{
    const double passes = static_cast<double>(state.iterations());
    const double nodes = static_cast<double>(rig.nodes.size());
    state.counters["cells"] = static_cast<double>(rig.cells.size());
    state.counters["nodes"] = nodes;
    state.counters["pass_us"] = ours / passes * 1e6;
    state.counters["ns_per_node"] = ours / passes / nodes * 1e9;
    state.counters["plain_ns_per_node"] = plain / passes / nodes * 1e9;
    state.counters["x_plain"] = plain > 0 ? ours / plain : 0;
}

void BM_ScenePass(benchmark::State& state, pass_t pass)
{
    Rig& rig = *rig_for(static_cast<int>(state.range(0)));
    // The mouse over a label of the last cell, so that a pick finds something.
    const rectangle_t& label = rig.cells.back()->camera_label.bounds;
    rig.options.mouse_position = vector2_t{(label.x0 + label.x1) * 0.5f, (label.y0 + label.y1) * 0.5f};
    double ours = 0;
    double plain = 0;
    u64 visits = 0;
    scene_object_t* picked = nullptr;
    scene_object_t* found = nullptr;
    for (auto _ : state)
    {
        clock_type::time_point start = clock_type::now();
        if (pass == PASS_UPDATE)
            rig.update();
        else if (pass == PASS_WALK)
            scene_walk_hierarchy(rig.options.root, count_visit, &visits);
        else
        {
            picked = nullptr;
            scene_walk_hierarchy(rig.options.root, scene_find_clickable, &picked);
        }
        ours += seconds_since(start);

        start = clock_type::now();
        if (pass == PASS_UPDATE)
            rig.plain_update();
        else
        {
            const vector2_t mouse = rig.options.mouse_position;
            // Called through a pointer, as the walk calls its function.
            scene_walk_fn_t volatile visit = count_visit;
            for (scene2d_t* node : rig.nodes)
            {
                if (pass == PASS_WALK)
                    visit(node, &visits);
                else
                {
                    const scene_object_t* object = static_cast<scene_object_t*>(node);
                    if (object->shape.parts && object->kind >= SCENE_KIND_LIVEVIEW &&
                        scene_rectangle_contains(node->bounds, mouse.x, mouse.y))
                        found = static_cast<scene_object_t*>(node);
                }
            }
        }
        plain += seconds_since(start);
        benchmark::DoNotOptimize(visits);
        benchmark::DoNotOptimize(found);
        benchmark::DoNotOptimize(picked);
    }
    report(state, rig, ours, plain);
    if (pass == PASS_PICK && picked != &rig.cells.back()->camera_label)
        state.SkipWithError("the pick did not find the label under the mouse");
}
BENCHMARK_CAPTURE(BM_ScenePass, update, PASS_UPDATE)->ArgName("cells")->Arg(64)->Arg(400)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScenePass, walk, PASS_WALK)->ArgName("cells")->Arg(64)->Arg(400)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScenePass, pick, PASS_PICK)->ArgName("cells")->Arg(64)->Arg(400)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
