// Matrix products and the transforms applied in place.
#include "orvo/graphics/graphics_matrix.h"

#include <cmath>
#include <cstring>

namespace orvo
{
namespace
{
// m becomes m times x. Translation sits in elements 12 to 14, so a row vector is moved by the old
// m first and by x second.
void apply(matrix4x4_t& m, const matrix4x4_t& x)
{
    matrix4x4_t r;
    matrix_multiply(r, m, x);
    m = r;
}

matrix4x4_t identity()
{
    matrix4x4_t m;
    matrix_set_identity(m);
    return m;
}
} // namespace

void matrix_set_identity(matrix4x4_t& matrix)
{
    std::memset(matrix.m, 0, sizeof(matrix.m));
    matrix.m[0] = 1;
    matrix.m[5] = 1;
    matrix.m[10] = 1;
    matrix.m[15] = 1;
}

// Element 4*k + j is row k, column j: each element is the dot product of a's row k with b's column
// j.
void matrix_multiply(matrix4x4_t& r, const matrix4x4_t& a, const matrix4x4_t& b)
{
    // Computed into a local, so r may alias an operand.
    matrix4x4_t out;
    for (int k = 0; k < 4; ++k)
    {
        for (int j = 0; j < 4; ++j)
        {
            float sum = 0;
            for (int i = 0; i < 4; ++i)
                sum += a.m[4 * k + i] * b.m[4 * i + j];
            out.m[4 * k + j] = sum;
        }
    }
    r = out;
}

void matrix_apply_translation(matrix4x4_t& m, const vector3_t& t)
{
    matrix4x4_t x = identity();
    x.m[12] = t.x;
    x.m[13] = t.y;
    x.m[14] = t.z;
    apply(m, x);
}

// Elements 12 to 14 hold (s - 1) times p on each axis: s.x = 2 and p.x = 3 put 3 in element 12.
void matrix_apply_scaling(matrix4x4_t& m, const vector3_t& s, const vector3_t& p)
{
    matrix4x4_t x = identity();
    x.m[0] = s.x;
    x.m[5] = s.y;
    x.m[10] = s.z;
    x.m[12] = (s.x - 1) * p.x;
    x.m[13] = (s.y - 1) * p.y;
    x.m[14] = (s.z - 1) * p.z;
    apply(m, x);
}

// The axis is used as given, never normalised; the formula assumes unit length.
void matrix_apply_rotation(matrix4x4_t& m, float angle, const vector3_t& axis)
{
    const float x = axis.x;
    const float y = axis.y;
    const float z = axis.z;
    const float co = std::cos(angle);
    const float si = std::sin(-angle);
    const float a = 1 - co;
    matrix4x4_t r;
    std::memset(r.m, 0, sizeof(r.m));
    r.m[0] = x * x * a + co;
    r.m[1] = x * y * a + z * si;
    r.m[2] = x * z * a - y * si;
    r.m[4] = x * y * a - z * si;
    r.m[5] = y * y * a + co;
    r.m[6] = y * z * a + x * si;
    r.m[8] = x * z * a + y * si;
    r.m[9] = y * z * a - x * si;
    r.m[10] = z * z * a + co;
    r.m[15] = 1;
    apply(m, r);
}

// Only the normal is normalised, d is used as given: normal (0, 2, 0) gives n = (0, 1, 0), element
// 5 = -1 and element 13 = -2d.
void matrix_apply_reflection(matrix4x4_t& m, const vector3_t& normal, float d)
{
    const float length = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
    // Normalising a zero (or not finite) normal would fill m with NaN.
    if (!(length > 0) || !std::isfinite(length))
        return;
    const float nx = normal.x / length;
    const float ny = normal.y / length;
    const float nz = normal.z / length;
    matrix4x4_t f;
    std::memset(f.m, 0, sizeof(f.m));
    f.m[0] = 1 - 2 * nx * nx;
    f.m[1] = f.m[4] = -2 * nx * ny;
    f.m[2] = f.m[8] = -2 * nx * nz;
    f.m[5] = 1 - 2 * ny * ny;
    f.m[6] = f.m[9] = -2 * ny * nz;
    f.m[10] = 1 - 2 * nz * nz;
    f.m[12] = -2 * nx * d;
    f.m[13] = -2 * ny * d;
    f.m[14] = -2 * nz * d;
    f.m[15] = 1;
    apply(m, f);
}
} // namespace orvo
