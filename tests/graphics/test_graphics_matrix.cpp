// Matrices: the product's order and the translation, scaling, rotation and
// reflection applied in place, checked on the points they move.
#include "orvo/graphics/graphics_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace orvo;

namespace
{
// A quarter turn in radians, as a float.
const float kQuarterTurn = 1.5707963267948966f;

// The column rule: x' = m0 x + m4 y + m8 z + m12, and so on.
vector3_t Transform(const matrix4x4_t& m, const vector3_t& p)
{
    // Treats m as column-major with w = 1: the translation is read from elements 12 to 14, and the
    // bottom row is ignored.
    const float* e = m.m;
    return vector3_t{e[0] * p.x + e[4] * p.y + e[8] * p.z + e[12], e[1] * p.x + e[5] * p.y + e[9] * p.z + e[13],
                     e[2] * p.x + e[6] * p.y + e[10] * p.z + e[14]};
}

::testing::AssertionResult Near(const vector3_t& actual, const vector3_t& expected)
{
    // The tolerance is absolute. For points this close to the origin, it is large enough to absorb
    // the float error in the cosine of a quarter turn.
    const float tolerance = 1e-5f;
    if (std::fabs(actual.x - expected.x) <= tolerance && std::fabs(actual.y - expected.y) <= tolerance &&
        std::fabs(actual.z - expected.z) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ", " << actual.z << ") expected ("
                                         << expected.x << ", " << expected.y << ", " << expected.z << ")";
}

matrix4x4_t Identity()
{
    matrix4x4_t m;
    matrix_set_identity(m);
    return m;
}
} // namespace

TEST(Matrix, TransformsMoveThePointsTheyShould)
{
    struct Case
    {
        const char* name; // and why it is here
        std::function<void(matrix4x4_t&)> apply;
        vector3_t point;
        vector3_t expected;
    };
    // Scaling about -p with factors (2, 3, 1) and p = (10, 20, 0) moves the origin to (2 * 10 -
    // 10, 3 * 20 - 20) = (10, 40). Move then turn sends (1, 0, 0) to (101, 0, 0) and then turns it
    // to (0, -101, 0).
    const Case cases[] = {
        {"translation adds its vector", [](matrix4x4_t& m) { matrix_apply_translation(m, {1, 2, 3}); },
         {5, 5, 5}, {6, 7, 8}},
        {"a quarter turn about z is clockwise with y up",
         [](matrix4x4_t& m) { matrix_apply_rotation(m, kQuarterTurn, {0, 0, 1}); }, {1, 0, 0}, {0, -1, 0}},
        {"the turn's axis is used as given, not normalised",
         [](matrix4x4_t& m) { matrix_apply_rotation(m, 0, {0, 0, 2}); }, {1, 1, 0}, {1, 1, 0}},
        {"scaling keeps the point -p where it is",
         [](matrix4x4_t& m) { matrix_apply_scaling(m, {2, 3, 1}, {10, 20, 0}); }, {-10, -20, 0}, {-10, -20, 0}},
        {"scaling stretches away from -p", [](matrix4x4_t& m) { matrix_apply_scaling(m, {2, 3, 1}, {10, 20, 0}); },
         {0, 0, 0}, {10, 40, 0}},
        {"reflection mirrors in the plane n.p + d = 0",
         [](matrix4x4_t& m) { matrix_apply_reflection(m, {0, 0, 2}, 1); }, {3, 4, 0}, {3, 4, -2}},
        {"reflection in x = 0 swaps left and right", [](matrix4x4_t& m) { matrix_apply_reflection(m, {1, 0, 0}, 0); },
         {5, 1, 0}, {-5, 1, 0}},
        {"a zero normal names no plane and leaves the matrix",
         [](matrix4x4_t& m) { matrix_apply_reflection(m, {0, 0, 0}, 1); }, {5, 1, 2}, {5, 1, 2}},
        {"later transforms apply after earlier ones: turn, then move",
         [](matrix4x4_t& m) {
             matrix_apply_rotation(m, kQuarterTurn, {0, 0, 1});
             matrix_apply_translation(m, {100, 0, 0});
         },
         {1, 0, 0}, {100, -1, 0}},
        {"move, then turn: the move is turned too",
         [](matrix4x4_t& m) {
             matrix_apply_translation(m, {100, 0, 0});
             matrix_apply_rotation(m, kQuarterTurn, {0, 0, 1});
         },
         {1, 0, 0}, {0, -101, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        matrix4x4_t m = Identity();
        c.apply(m);
        EXPECT_TRUE(Near(Transform(m, c.point), c.expected));
        // A finite-element check catches a division by a zero length, as with the zero normal.
        for (int k = 0; k < 16; ++k)
            EXPECT_TRUE(std::isfinite(m.m[k])) << "element " << k;
    }
}

TEST(Matrix, ElementsLandInOpenGLColumnOrder)
{
    matrix4x4_t m = Identity();
    matrix_apply_translation(m, {1, 2, 3});
    // The translation must land in elements 12, 13 and 14, with element 15 staying at 1.
    EXPECT_EQ(1.0f, m.m[12]);
    EXPECT_EQ(2.0f, m.m[13]);
    EXPECT_EQ(3.0f, m.m[14]);
    EXPECT_EQ(1.0f, m.m[15]);

    matrix4x4_t f = Identity();
    matrix_apply_reflection(f, {0, 0, 2}, 1);
    EXPECT_FLOAT_EQ(-1.0f, f.m[10]);
    EXPECT_FLOAT_EQ(-2.0f, f.m[14]);
}

TEST(Matrix, ProductMayWriteOverAnOperand)
{
    matrix4x4_t a = Identity();
    matrix_apply_rotation(a, 0.3f, {0, 0, 1});
    matrix4x4_t b = Identity();
    matrix_apply_translation(b, {4, 5, 6});
    matrix4x4_t expected;
    matrix_multiply(expected, a, b);

    // r starts as a copy of a and is also passed as the output. The aliased product must match the
    // one written into a separate matrix.
    matrix4x4_t r = a;
    matrix_multiply(r, r, b);
    for (int k = 0; k < 16; ++k)
        EXPECT_FLOAT_EQ(expected.m[k], r.m[k]) << "element " << k;
    // The flat rule: r[4k + j] = sum of a[4k + i] * b[4i + j].
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j)
        {
            float sum = 0;
            for (int i = 0; i < 4; ++i)
                sum += a.m[4 * k + i] * b.m[4 * i + j];
            EXPECT_FLOAT_EQ(sum, expected.m[4 * k + j]);
        }
}
