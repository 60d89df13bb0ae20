// The scene graph: node set-up and release, parent links, the update, draw
// and walk passes and the default callbacks.
#include "app/display/display_scene.h"

#include "orvo/core/core_log.h"
#include "orvo/graphics/graphics_device.h"
#include "orvo/graphics/graphics_shape.h"
#include "orvo/core/core_vector.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace orvo
{
namespace
{
// True when the node is the ancestor or the node itself: linking it under
// its own descendant would make every pass recurse without end.
bool is_ancestor_or_self(const scene2d_t* node, const scene2d_t* of)
{
    for (const scene2d_t* at = of; at; at = at->parent)
        if (at == node)
            return true;
    return false;
}

void extend(rectangle_t& bounds, const rectangle_t& other)
{
    if (other.x0 < bounds.x0)
        bounds.x0 = other.x0;
    if (other.y0 < bounds.y0)
        bounds.y0 = other.y0;
    if (other.x1 > bounds.x1)
        bounds.x1 = other.x1;
    if (other.y1 > bounds.y1)
        bounds.y1 = other.y1;
}
} // namespace

void scene_initialise(scene2d_t& node)
{
    node.enabled = true;
    node.visible = true;
    node.translation_only = false;
    node.draws_shape = false;
    node.name = {empty_str};
    matrix_set_identity(node.local_matrix);
    matrix_set_identity(node.world_matrix);
    node.extent = rectangle_t{0, 0, 0, 0};
    node.bounds = rectangle_t{0, 0, 0, 0};
    shape_clear(node.shape);
    node.parent = nullptr;
    node.update_fn = scene_default_update;
    node.draw_fn = scene_default_draw;
    node.visible_fn = scene_default_visible;
    vector_initialise(node.children, SCENE_CHILDREN_CAPACITY, false);
}

void scene_release(scene2d_t& node)
{
    if (node.parent)
        scene_remove_child(*node.parent, node);
    stringid_release(node.name);
    node.name = {empty_str};
    vector_release(node.children);
}

void scene_set_name(scene2d_t& node, const char* format, ...)
{
    char text[64];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    stringid_resolve(node.name, string_make(text));
}

bool scene_add_child(scene2d_t& parent, scene2d_t& child)
{
    if (child.parent == &parent)
        return true;
    if (is_ancestor_or_self(&child, &parent))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_APP, "Scene node %s cannot be a child of its own descendant %s",
                   child.name.str ? child.name.str : "", parent.name.str ? parent.name.str : "");
        return false;
    }
    if (child.parent)
        scene_remove_child(*child.parent, child);
    // The parent is set only once the child is listed: a failed append leaves
    // it in no list and with no parent, never half linked.
    if (!vector_insert(parent.children, &child))
        return false;
    child.parent = &parent;
    return true;
}

void scene_remove_child(scene2d_t& parent, scene2d_t& child)
{
    u64 kept = 0;
    for (u64 i = 0; i < parent.children.count; ++i)
        if (parent.children.data[i] != &child)
            parent.children.data[kept++] = parent.children.data[i];
    parent.children.count = kept;
    // A node listed under another parent keeps that link.
    if (child.parent == &parent)
        child.parent = nullptr;
}

void scene_update_hierarchy(scene2d_t& node, const matrix4x4_t& parent_world, float dt)
{
    if (node.update_fn)
        node.update_fn(&node, dt);

    if (node.translation_only)
    {
        matrix4x4_t full;
        matrix_multiply(full, node.local_matrix, parent_world);
        matrix_set_identity(node.world_matrix);
        node.world_matrix.m[12] = full.m[12];
        node.world_matrix.m[13] = full.m[13];
        node.world_matrix.m[14] = full.m[14];
    }
    else
        matrix_multiply(node.world_matrix, node.local_matrix, parent_world);

    scene_transform_extent(node.bounds, node.extent, node.world_matrix);
    // The count is read on every step: an update may move a child elsewhere.
    for (u64 i = 0; i < node.children.count; ++i)
    {
        scene2d_t* child = node.children.data[i];
        if (!child->enabled)
            continue;
        scene_update_hierarchy(*child, node.world_matrix, dt);
        if (scene_rectangle_has_area(child->bounds))
            extend(node.bounds, child->bounds);
    }
}

namespace
{
// Whether a pass draws the node and its children: enabled, and visible by its
// own test, whose answer is kept on the node.
bool node_shown(scene2d_t& node, GraphicsDevice& device)
{
    if (!node.enabled)
        return false;
    node.visible = node.visible_fn ? node.visible_fn(&node, device) : true;
    return node.visible;
}
} // namespace

void scene_draw_hierarchy(scene2d_t& node, GraphicsDevice& device)
{
    if (!node_shown(node, device))
        return;
    if (node.draw_fn)
        node.draw_fn(&node, device);
    for (u64 i = 0; i < node.children.count; ++i)
        scene_draw_hierarchy(*node.children.data[i], device);
}

namespace
{
// A 64th of a pixel: the renderer's rounding of a position stays well within it.
const double PIXEL_MARGIN = 1.0 / 64.0;
// The furthest pixel a box side is taken to; beyond it every box reaches.
const double PIXEL_LIMIT = 1 << 30;

i32 clamp_pixel(double value)
{
    if (value < -PIXEL_LIMIT)
        return static_cast<i32>(-PIXEL_LIMIT);
    if (value > PIXEL_LIMIT)
        return static_cast<i32>(PIXEL_LIMIT);
    return static_cast<i32>(value);
}

// The pixels between a and b (drawing units, before the shapes' offset) a
// draw may touch. Triangles fill the pixels whose centres they enclose;
// lines light every pixel they pass through.
void pixel_range(float a, float b, bool lines, i32& first, i32& last)
{
    const double from = static_cast<double>(a) + SHAPE_PIXEL_OFFSET;
    const double to = static_cast<double>(b) + SHAPE_PIXEL_OFFSET;
    if (lines)
    {
        first = clamp_pixel(std::floor(from - PIXEL_MARGIN));
        last = clamp_pixel(std::floor(to + PIXEL_MARGIN));
    }
    else
    {
        first = clamp_pixel(std::ceil(from - 0.5 - PIXEL_MARGIN));
        last = clamp_pixel(std::floor(to - 0.5 + PIXEL_MARGIN));
    }
}

bool boxes_overlap(const scene_drawitem_t& a, const scene_drawitem_t& b)
{
    if (a.barrier || b.barrier)
        return true;
    return a.box[0] <= b.box[1] && b.box[0] <= a.box[1] && a.box[2] <= b.box[3] && b.box[2] <= a.box[3];
}

bool same_state(const scene_drawitem_t& a, const scene_drawitem_t& b)
{
    return a.texture == b.texture && a.program == b.program;
}

// The hierarchy's pass with each draw listed instead of made.
void collect(scene2d_t& node, GraphicsDevice& device, scene_drawlist_t& list)
{
    if (!node_shown(node, device))
        return;
    if (node.draw_fn)
    {
        scene_drawitem_t item;
        item.node = &node;
        item.drawn = false;
        item.sharing = 1;
        item.waiting = 0;
        item.texture = &node;
        item.program = &node;
        item.barrier = !scene_node_pixels(node, item.box);
        const Texture* texture = nullptr;
        const Program* program = nullptr;
        if (!item.barrier && shape_one_texture(node.shape, texture, program))
        {
            item.texture = texture;
            item.program = program;
        }
        if (!vector_insert(list.items, item))
        {
            // No room to list it: drawn now, where the hierarchy draws it,
            // after what is listed so far.
            for (u64 i = 0; i < list.items.count; ++i)
                if (!list.items.data[i].drawn)
                {
                    list.items.data[i].node->draw_fn(list.items.data[i].node, device);
                    list.items.data[i].drawn = true;
                }
            node.draw_fn(&node, device);
        }
    }
    for (u64 i = 0; i < node.children.count; ++i)
        collect(*node.children.data[i], device, list);
}

// The next item to draw among those no undrawn item must precede: one that
// keeps the state of the last draw, else the one whose state the fewest
// items share (a photo before the labels that wait on it), the earliest
// of equals. count when nothing is left.
u64 choose(const scene_drawlist_t& list, u64 first, const scene_drawitem_t* last)
{
    u64 chosen = list.items.count;
    for (u64 i = first; i < list.items.count; ++i)
    {
        const scene_drawitem_t& item = list.items.data[i];
        if (item.drawn || item.waiting)
            continue;
        if (last && same_state(item, *last))
            return i;
        if (chosen == list.items.count || item.sharing < list.items.data[chosen].sharing)
            chosen = i;
    }
    return chosen;
}
} // namespace

bool scene_node_pixels(const scene2d_t& node, i32 box[4])
{
    if (node.draw_fn != scene_default_draw && !node.draws_shape)
        return false;
    rectangle_t local;
    shape_draw_bounds(local, node.shape);
    rectangle_t screen;
    scene_transform_extent(screen, local, node.world_matrix);
    const float sides[4] = {screen.x0, screen.x1, screen.y0, screen.y1};
    for (float side : sides)
        if (!std::isfinite(side))
            return false;
    const bool lines = shape_draws_lines(node.shape);
    pixel_range(screen.x0, screen.x1, lines, box[0], box[1]);
    pixel_range(screen.y0, screen.y1, lines, box[2], box[3]);
    return true;
}

void scene_drawlist_initialise(scene_drawlist_t& list)
{
    vector_initialise(list.items, 0, false);
}

void scene_drawlist_release(scene_drawlist_t& list)
{
    vector_release(list.items);
}

void scene_draw_batched(scene2d_t& root, GraphicsDevice& device, scene_drawlist_t& list)
{
    list.items.count = 0;
    collect(root, device, list);
    scene_drawitem_t* items = list.items.data;
    const u64 count = list.items.count;
    for (u64 j = 0; j < count; ++j)
    {
        if (items[j].drawn)
            continue;
        for (u64 i = 0; i < j; ++i)
        {
            if (items[i].drawn)
                continue;
            if (boxes_overlap(items[i], items[j]))
                ++items[j].waiting;
            if (same_state(items[i], items[j]))
            {
                ++items[i].sharing;
                ++items[j].sharing;
            }
        }
    }
    u64 first = 0;
    const scene_drawitem_t* last = nullptr;
    for (;;)
    {
        while (first < count && items[first].drawn)
            ++first;
        const u64 k = choose(list, first, last);
        if (k == count)
            break;
        scene_drawitem_t& item = items[k];
        item.node->draw_fn(item.node, device);
        item.drawn = true;
        last = &item;
        for (u64 j = k + 1; j < count; ++j)
            if (!items[j].drawn && boxes_overlap(item, items[j]))
                --items[j].waiting;
    }
}

void scene_walk_hierarchy(scene2d_t& node, scene_walk_fn_t fn, void* user)
{
    if (fn)
        fn(&node, user);
    for (u64 i = 0; i < node.children.count; ++i)
    {
        scene2d_t* child = node.children.data[i];
        if (child->enabled)
            scene_walk_hierarchy(*child, fn, user);
    }
}

void scene_default_update(scene2d_t*, float)
{
}

void scene_default_draw(scene2d_t* node, GraphicsDevice& device)
{
    if (node->shape.parts)
        shape_draw(device, node->shape, node->world_matrix);
}

bool scene_default_visible(scene2d_t* node, GraphicsDevice& device)
{
    float width = 0;
    float height = 0;
    scene_viewport_size(device, width, height);
    return scene_bounds_visible(node->bounds, width, height);
}

bool scene_bounds_visible(const rectangle_t& bounds, float width, float height)
{
    if (bounds.x1 < 0 || width < bounds.x0 || bounds.y1 < 0 || height < bounds.y0)
        return false;
    // Each comparison keeps a NaN side, so bounds holding NaN are not visible.
    const float x0 = bounds.x0 < 0 ? 0 : bounds.x0;
    const float y0 = bounds.y0 < 0 ? 0 : bounds.y0;
    const float x1 = bounds.x1 > width ? width : bounds.x1;
    const float y1 = bounds.y1 > height ? height : bounds.y1;
    return x1 - x0 > 0 && y1 - y0 > 0;
}

void scene_viewport_size(const GraphicsDevice& device, float& width, float& height)
{
    width = static_cast<float>(device.state.render_size[0]);
    height = static_cast<float>(device.state.render_size[1]);
}

bool scene_rectangle_has_area(const rectangle_t& rectangle)
{
    return rectangle.x1 > rectangle.x0 && rectangle.y1 > rectangle.y0;
}

namespace
{
// The first and last pixel whose centre lies between a and b on screen,
// with the edges moved by margin (outward when it is negative).
void pixel_span(float a, float b, float margin, double& first, double& last)
{
    const double centre = 0.5 - SHAPE_PIXEL_OFFSET;
    first = std::ceil(static_cast<double>(a) + margin - centre);
    last = std::floor(static_cast<double>(b) - margin - centre);
}

// Within the span [a, b] of inner, every pixel is also in [c, d] of outer.
bool span_covered(float c, float d, float a, float b)
{
    const double margin = 1.0 / 64.0;
    double inner_first = 0;
    double inner_last = 0;
    double outer_first = 0;
    double outer_last = 0;
    pixel_span(a, b, -margin, inner_first, inner_last);
    pixel_span(c, d, margin, outer_first, outer_last);
    return inner_first > inner_last || (outer_first <= inner_first && inner_last <= outer_last);
}
} // namespace

bool scene_rectangle_covers_pixels(const rectangle_t& outer, const rectangle_t& inner)
{
    const float values[8] = {outer.x0, outer.y0, outer.x1, outer.y1, inner.x0, inner.y0, inner.x1, inner.y1};
    for (float value : values)
        if (!std::isfinite(value))
            return false;
    return span_covered(outer.x0, outer.x1, inner.x0, inner.x1) && span_covered(outer.y0, outer.y1, inner.y0, inner.y1);
}

bool scene_rectangle_contains(const rectangle_t& rectangle, float x, float y)
{
    return x >= rectangle.x0 && x <= rectangle.x1 && y >= rectangle.y0 && y <= rectangle.y1;
}

void scene_transform_extent(rectangle_t& out, const rectangle_t& extent, const matrix4x4_t& matrix)
{
    const float* m = matrix.m;
    const float ax = m[0] * extent.x0 + m[4] * extent.y0 + m[12];
    const float ay = m[1] * extent.x0 + m[5] * extent.y0 + m[13];
    const float bx = m[0] * extent.x1 + m[4] * extent.y1 + m[12];
    const float by = m[1] * extent.x1 + m[5] * extent.y1 + m[13];
    out.x0 = ax < bx ? ax : bx;
    out.x1 = ax < bx ? bx : ax;
    out.y0 = ay < by ? ay : by;
    out.y1 = ay < by ? by : ay;
}
} // namespace orvo
