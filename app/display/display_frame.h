// A display frame's fingerprint: everything a frame draws, folded into one
// number after the scene's update pass, so that a tick whose frame would
// show the same pixels as the last one drawn can leave that one on screen.
// Pictures count by their record and the revisions of their textures (a
// new live-view frame or a redecoded photo raises them), texts by their
// bytes. What changes while it is drawn, or by the clock alone, marks the
// frame as moving: such a frame is always drawn. Interface thread only.
#pragma once

#include "orvo/core/core_types.h"


namespace orvo
{
struct scene2d_t;
struct shape2d_t;
struct string_t;

struct display_frame_t
{
    u64 hash;    // over what was added
    bool moving; // false; set when the frame changes by itself
};

void display_frame_begin(display_frame_t& frame);
void display_frame_add(display_frame_t& frame, const void* bytes, u64 count);
template <typename T> void display_frame_add_value(display_frame_t& frame, const T& value)
{
    display_frame_add(frame, &value, sizeof(value));
}
void display_frame_add_text(display_frame_t& frame, const string_t& text);
// Every field the shape's draw reads: sizes, colours, programs, the texture,
// grid and font by address and their textures' revisions, the text's bytes.
void display_frame_add_shape(display_frame_t& frame, const shape2d_t& shape);
// The node and every enabled node below it, in drawing order: its place,
// world matrix, bounds and shape. A live view with a camera and a frame
// makes the frame moving (its frames are decoded and scanned while drawn).
void display_frame_add_scene(display_frame_t& frame, scene2d_t& root);
} // namespace orvo
