// 4 x 4 matrices, 2- and 3-vectors and rectangles for 2D drawing and the display's
// scene: the matrix product and the translation, scaling, rotation and
// reflection that are applied to a matrix in place. Plain values, no state.
// Matrices are in OpenGL's column order: element 4k + j is row j of column
// k, elements 12, 13 and 14 hold the translation.
#pragma once

#include "orvo/core/core_types.h"

namespace orvo
{
struct matrix4x4_t
{
    float m[16];
};

struct vector2_t
{
    float x;
    float y;
};

struct vector3_t
{
    float x;
    float y;
    float z;
};

// Minimum and maximum corner.
struct rectangle_t
{
    float x0;
    float y0;
    float x1;
    float y1;
};

void matrix_set_identity(matrix4x4_t& matrix);
// r[4k + j] = sum over i of a[4k + i] * b[4i + j]: in OpenGL's column terms
// r = b * a, so b's transform applies after a's. r may be a or b.
void matrix_multiply(matrix4x4_t& r, const matrix4x4_t& a, const matrix4x4_t& b);

// Each of these is m <- matrix_multiply(m, X): the new transform applies
// after the ones already in m.
// X translates by t.
void matrix_apply_translation(matrix4x4_t& m, const vector3_t& t);
// X scales by s about the point -p, which stays where it is.
void matrix_apply_scaling(matrix4x4_t& m, const vector3_t& s, const vector3_t& p);
// X turns by angle radians about the axis as given (not normalised); with y
// up a positive angle about (0, 0, 1) turns clockwise: (1, 0, 0) goes to
// (0, -1, 0) after a quarter turn.
void matrix_apply_rotation(matrix4x4_t& m, float angle, const vector3_t& axis);
// X mirrors in the plane n.p + d = 0, n the normalised normal. A zero normal
// names no plane: m is left as it is.
void matrix_apply_reflection(matrix4x4_t& m, const vector3_t& normal, float d);
} // namespace orvo
