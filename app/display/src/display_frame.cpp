// The frame fingerprint: a multiply-xorshift hash over the scene's drawn
// state.
#include "app/display/display_frame.h"

#include "app/display/display_records.h"
#include "app/display/display_scene.h"
#include "orvo/core/core_string.h"
#include "orvo/graphics/graphics_font.h"
#include "orvo/graphics/graphics_shape.h"
#include "orvo/graphics/graphics_texture.h"

#include <cstring>

namespace orvo
{
namespace
{
const u64 HASH_SEED = 14695981039346656037ull;
// Odd, so that multiplying maps the hash one to one; dense, so that every
// bit of a word reaches the high half that the shift folds back down.
const u64 HASH_MULTIPLIER = 0x9E3779B97F4A7C15ull;

// A texture by its id, never reused, and its revision: a picture freed and
// another made at the same address is still another picture.
void add_texture(display_frame_t& frame, const Texture* texture)
{
    display_frame_add_value(frame, texture);
    if (!texture)
        return;
    display_frame_add_value(frame, texture->id);
    display_frame_add_value(frame, texture->revision);
    display_frame_add_value(frame, texture->pixels.data);
}

void add_node(scene2d_t* node, void* user)
{
    display_frame_t& frame = *static_cast<display_frame_t*>(user);
    display_frame_add_value(frame, node);
    display_frame_add_value(frame, node->enabled);
    display_frame_add_value(frame, node->children.count);
    display_frame_add(frame, node->world_matrix.m, sizeof(node->world_matrix.m));
    display_frame_add_value(frame, node->bounds);
    display_frame_add_shape(frame, node->shape);
    const scene_object_t* object = static_cast<const scene_object_t*>(node);
    if (object->kind != SCENE_KIND_LIVEVIEW)
        return;
    const scene_liveview_t* liveview = static_cast<const scene_liveview_t*>(object);
    if (liveview->camera && liveview->shape.grid)
        frame.moving = true;
}
} // namespace

void display_frame_begin(display_frame_t& frame)
{
    frame.hash = HASH_SEED;
    frame.moving = false;
}

void display_frame_add(display_frame_t& frame, const void* bytes, u64 count)
{
    // Eight bytes a step: a scene of 64 cells adds some tens of kilobytes on
    // every tick, most of it in fields of four or eight bytes. Each step
    // maps the hash one to one for a given input (xor, an odd multiplier, a
    // shift folded back in), so a hash that differs once stays different to
    // the end.
    const u8* at = static_cast<const u8*>(bytes);
    u64 hash = frame.hash;
    u64 i = 0;
    for (; i + sizeof(u64) <= count; i += sizeof(u64))
    {
        u64 word;
        std::memcpy(&word, at + i, sizeof(word));
        hash = (hash ^ word) * HASH_MULTIPLIER;
        hash ^= hash >> 32;
    }
    if (i < count)
    {
        // The last one to seven bytes in one word, their count in its top
        // byte, which they never reach: "ab" and "ab\0" differ.
        const u64 rest = count - i;
        u64 word = rest << 56;
        for (u64 k = 0; k < rest; ++k)
            word |= static_cast<u64>(at[i + k]) << (8 * k);
        hash = (hash ^ word) * HASH_MULTIPLIER;
        hash ^= hash >> 32;
    }
    frame.hash = hash;
}

void display_frame_add_text(display_frame_t& frame, const string_t& text)
{
    display_frame_add_value(frame, text.length);
    if (text.str && text.length)
        display_frame_add(frame, text.str, text.length);
}

void display_frame_add_shape(display_frame_t& frame, const shape2d_t& shape)
{
    display_frame_add_value(frame, shape.parts);
    if (!shape.parts)
        return;
    display_frame_add_value(frame, shape.anchor);
    display_frame_add_value(frame, shape.grid_rows);
    display_frame_add_value(frame, shape.grid_columns);
    display_frame_add_value(frame, shape.width);
    display_frame_add_value(frame, shape.height);
    display_frame_add_value(frame, shape.border_width);
    display_frame_add_value(frame, shape.border_colour);
    display_frame_add_value(frame, shape.fill_colour);
    display_frame_add_value(frame, shape.grid_colour);
    display_frame_add_value(frame, shape.outline_colour);
    display_frame_add_value(frame, shape.tint);
    display_frame_add_value(frame, shape.text_colour);
    display_frame_add_value(frame, shape.text_margin);
    display_frame_add_value(frame, shape.line_spacing);
    display_frame_add_value(frame, shape.untextured_program);
    display_frame_add_value(frame, shape.textured_program);
    add_texture(frame, shape.texture);
    display_frame_add_value(frame, shape.grid);
    if (shape.grid)
    {
        display_frame_add_value(frame, shape.grid->picture.data);
        display_frame_add_value(frame, shape.grid->cells.count);
        for (u64 i = 0; i < shape.grid->cells.count; ++i)
            add_texture(frame, shape.grid->cells.data[i].texture);
    }
    display_frame_add_value(frame, shape.font);
    if (shape.font)
        add_texture(frame, &shape.font->atlas);
    display_frame_add_text(frame, shape.text);
}

void display_frame_add_scene(display_frame_t& frame, scene2d_t& root)
{
    display_frame_add_value(frame, root.enabled);
    if (root.enabled)
        scene_walk_hierarchy(root, add_node, &frame);
}
} // namespace orvo
