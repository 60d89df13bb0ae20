// The scene graph without OpenGL: links, the update pass's world matrices
// and bounds, the rules for disabled nodes in every pass, visibility, the
// orientations as transforms and the display's initial settings.
#include "display_scene_fixture.h"

#include "support/support_failing_allocator.h"
#include "support/support_log_capture.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace
{
using namespace display_scene_test;

// Named nodes set up for a test and released after it.
struct Nodes
{
    // Each node lives in its own heap allocation, so the references Make hands out stay valid when
    // the vector grows and moves its pointer array.
    std::vector<std::unique_ptr<scene2d_t>> all;

    // Creates, initialises and names a node the holder owns; the returned reference lasts until
    // the Nodes object is destroyed at the end of the test or case.
    scene2d_t& Make(const char* name)
    {
        all.emplace_back(new scene2d_t);
        scene_initialise(*all.back());
        scene_set_name(*all.back(), "%s", name);
        return *all.back();
    }
    // Releases every node in creation order, so parents P and Q go before their children in the
    // link cases; a node already released by a RELEASE step is released a second time here, which
    // scene_release is expected to tolerate, as the test of a node without a list also checks.
    ~Nodes()
    {
        for (std::unique_ptr<scene2d_t>& node : all)
            scene_release(*node);
    }
};

// Builds the string from pointer and length rather than relying on a terminator; a null node
// prints as "(none)".
std::string Name(const scene2d_t* node)
{
    return node ? std::string(node->name.str, node->name.length) : std::string("(none)");
}

// Joins the children's names in list order with commas, so a parent with A, B and C gives "A,B,C"
// and one with none gives the empty string the tables compare against.
std::string Children(const scene2d_t& node)
{
    std::string names;
    for (u64 i = 0; i < node.children.count; ++i)
        names += (i ? "," : "") + Name(node.children.data[i]);
    return names;
}

matrix4x4_t Identity()
{
    matrix4x4_t m;
    matrix_set_identity(m);
    return m;
}

// Scales about the origin and then moves, so a point (x, y) lands at (s*x + tx, s*y + ty); with s
// = 0.25 and a move of (100, 50), the point (10, 5) lands at (102.5, 51.25).
matrix4x4_t Scaled(float s, float tx, float ty)
{
    matrix4x4_t m = Identity();
    matrix_apply_scaling(m, vector3_t{s, s, 1}, vector3_t{0, 0, 0});
    matrix_apply_translation(m, vector3_t{tx, ty, 0});
    return m;
}

// Each case replays its steps on fresh parents P and Q and children A to E, then compares both
// child lists and the parent field of every child against the table.
TEST(SceneGraph, LinksFollowAddMoveAndRemove)
{
    enum Op
    {
        ADD,
        REMOVE,
        RELEASE,
        // Inserts the pointer into the parent's list directly, so the list holds the child twice
        // while its parent field is unchanged; a later removal must clear both entries.
        LIST_AGAIN, // the child listed a second time behind the graph's back
    };
    struct Step
    {
        Op op;
        char parent; // 'P' or 'Q'
        char child;  // 'A' to 'E'
    };
    struct Case
    {
        const char* name;
        const char* reason;
        std::vector<Step> steps;
        std::string p_children;
        std::string q_children;
        // One character per child from A to E: its parent's name, or '-' when the parent field is
        // null.
        std::string parents; // of A to E, '-' for none
    };
    // In the LIST_AGAIN case the list is A,B,A before A is removed and B after; in the last case
    // the fifth add overflows the first four slots and the order A,B,C,D,E must survive the
    // regrowth.
    const Case cases[] = {
        {"appends in order", "children draw and pick in the order they were added",
         {{ADD, 'P', 'A'}, {ADD, 'P', 'B'}, {ADD, 'P', 'C'}}, "A,B,C", "", "PPP--"},
        {"the same parent again changes nothing", "a cell re-attaches its grid every frame",
         {{ADD, 'P', 'A'}, {ADD, 'P', 'B'}, {ADD, 'P', 'A'}}, "A,B", "", "PP---"},
        {"another parent takes the child", "a node is in one list only",
         {{ADD, 'P', 'A'}, {ADD, 'P', 'B'}, {ADD, 'Q', 'A'}}, "B", "A", "QP---"},
        {"removal keeps the order of the rest", "drawing order must not change",
         {{ADD, 'P', 'A'}, {ADD, 'P', 'B'}, {ADD, 'P', 'C'}, {REMOVE, 'P', 'B'}}, "A,C", "", "P-P--"},
        {"every listing is removed", "no stale pointer may remain",
         {{ADD, 'P', 'A'}, {ADD, 'P', 'B'}, {LIST_AGAIN, 'P', 'A'}, {REMOVE, 'P', 'A'}}, "B", "", "-P---"},
        {"removal from a parent it is not under", "its own parent keeps it",
         {{ADD, 'Q', 'A'}, {REMOVE, 'P', 'A'}}, "", "A", "Q----"},
        {"release takes the node out of its parent", "an owner may release a node alone",
         {{ADD, 'P', 'A'}, {ADD, 'P', 'B'}, {RELEASE, 'P', 'A'}}, "B", "", "-P---"},
        {"a fifth child grows the list", "a list has room for four at first",
         {{ADD, 'P', 'A'}, {ADD, 'P', 'B'}, {ADD, 'P', 'C'}, {ADD, 'P', 'D'}, {ADD, 'P', 'E'}}, "A,B,C,D,E", "",
         "PPPPP"},
    };
    for (const Case& c : cases)
    {
        // Each failure message names the case and the reason it matters.
        SCOPED_TRACE(std::string(c.name) + ": " + c.reason);
        // A fresh set per case keeps the links of one case out of the next.
        Nodes nodes;
        scene2d_t* parents[2] = {&nodes.Make("P"), &nodes.Make("Q")};
        scene2d_t* children[5];
        for (int i = 0; i < 5; ++i)
            children[i] = &nodes.Make(std::string(1, static_cast<char>('A' + i)).c_str());
        for (const Step& step : c.steps)
        {
            // The comparison yields 0 or 1, so any letter other than 'Q' selects P.
            scene2d_t& parent = *parents[step.parent == 'Q'];
            // 'A' maps to index 0 and 'E' to index 4.
            scene2d_t& child = *children[step.child - 'A'];
            // ADD goes through scene_add_child, which must report success even when the child is
            // already under that parent; LIST_AGAIN falls to the last branch and asserts, since a
            // failed insert would make the expected lists meaningless.
            if (step.op == ADD)
                EXPECT_TRUE(scene_add_child(parent, child));
            else if (step.op == REMOVE)
                scene_remove_child(parent, child);
            else if (step.op == RELEASE)
                scene_release(child);
            else
                ASSERT_TRUE(vector_insert(parent.children, &child));
        }
        EXPECT_EQ(Children(*parents[0]), c.p_children);
        EXPECT_EQ(Children(*parents[1]), c.q_children);
        std::string parent_names;
        // Name would print "(none)" for a null parent; the explicit '-' keeps the string at one
        // character per child.
        for (scene2d_t* child : children)
            parent_names += child->parent ? Name(child->parent) : "-";
        EXPECT_EQ(parent_names, c.parents);
    }
}

TEST(SceneGraph, ANewListHasRoomForFourAndGrowsToTen)
{
    Nodes nodes;
    scene2d_t& parent = nodes.Make("P");
    // A new node's list starts with four slots; the fifth add must grow it, and the test pins the
    // new capacity at exactly 10.
    EXPECT_EQ(parent.children.capacity, 4u);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(scene_add_child(parent, nodes.Make("child")));
    EXPECT_EQ(parent.children.capacity, 10u);
}

TEST(SceneGraph, ANodeUnderItsOwnDescendantIsRefused)
{
    lumivane_test::LogCapture log;
    Nodes nodes;
    scene2d_t& top = nodes.Make("top");
    scene2d_t& middle = nodes.Make("middle");
    scene2d_t& bottom = nodes.Make("bottom");
    ASSERT_TRUE(scene_add_child(top, middle));
    ASSERT_TRUE(scene_add_child(middle, bottom));
    // Putting bottom under top would close a loop through middle, and top under itself is a loop
    // of one; both are refused, top keeps a null parent, the lists stay as they were, and each
    // refusal logs the message once, hence the count of two.
    EXPECT_FALSE(scene_add_child(bottom, top));
    EXPECT_FALSE(scene_add_child(top, top));
    EXPECT_EQ(top.parent, nullptr);
    EXPECT_EQ(Children(bottom), "");
    EXPECT_EQ(Children(top), "middle");
    EXPECT_EQ(log.Count("cannot be a child of its own descendant"), 2u);
    // The passes still end.
    scene_update_hierarchy(top, Identity(), 1.0f);
}

TEST(SceneGraph, AFailedAppendLeavesTheChildInNoListAndWithoutParent)
{
    lumivane_test::LogCapture log;
    Nodes nodes;
    scene2d_t& old_parent = nodes.Make("old");
    scene2d_t& parent = nodes.Make("new");
    scene2d_t& child = nodes.Make("child");
    ASSERT_TRUE(scene_add_child(old_parent, child));
    // Four siblings fill the new parent's initial four slots, so adding the child must grow the
    // list.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(scene_add_child(parent, nodes.Make("sibling")));
    {
        // The parent's list is full: the append must grow it, and that fails.
        lumivane_test::FailingAllocator failing(0);
        // While the failing allocator is in scope the grow fails, so the add reports false.
        EXPECT_FALSE(scene_add_child(parent, child));
    }
    // The failed add has still taken the child out of its old parent: it ends in no list and with
    // a null parent, and the new parent keeps exactly its four siblings.
    EXPECT_EQ(child.parent, nullptr);
    EXPECT_EQ(parent.children.count, 4u);
    EXPECT_EQ(Children(old_parent), "");
    // The one failed grow logs exactly one fatal allocation message.
    EXPECT_EQ(log.Count("FATAL ERROR failed to allocate"), 1u);
}

TEST(SceneGraph, ANodeWhoseListCannotBeMadeHasNoRoomAndStillWorks)
{
    lumivane_test::LogCapture log;
    // A plain local node rather than Nodes, so the test makes both releases itself.
    scene2d_t node;
    {
        lumivane_test::FailingAllocator failing(0);
        // Initialising while allocation fails leaves a list with no storage rather than stopping;
        // capacity 0 and a null data pointer are checked next, and the update pass and both
        // releases must still run on such a node.
        scene_initialise(node);
    }
    EXPECT_EQ(node.children.capacity, 0u);
    EXPECT_EQ(node.children.data, nullptr);
    EXPECT_TRUE(log.Contains("FATAL ERROR failed to allocate"));
    scene_update_hierarchy(node, Identity(), 1.0f);
    scene_release(node);
    scene_release(node); // safe twice
}

TEST(SceneGraph, WorldMatricesAndTranslationOnly)
{
    struct Case
    {
        const char* name;
        const char* reason;
        matrix4x4_t parent;
        bool translation_only;
        // Rectangles are {x0, y0, x1, y1}; with the child's local move of (10, 5) the extent
        // covers (10, 5) to (30, 15) before the parent's matrix applies.
        rectangle_t expected_bounds; // of a 20 x 10 extent at (0, 0)
    };
    // First case: (10..30, 5..15) scaled by 0.25 and moved by (100, 50) is (102.5, 51.25) to
    // (107.5, 53.75); translation only keeps that origin but adds the unscaled 20 x 10, giving
    // (122.5, 61.25); under the zoom of 4 shifted by -10 the origin lands at (30, 20) and the
    // plain child reaches (110, 60).
    const Case cases[] = {
        {"plain child", "local times the parent's world", Scaled(0.25f, 100, 50), false, {102.5f, 51.25f, 107.5f, 53.75f}},
        {"translation only under a scale", "a label keeps its pixel size and follows the cell's placement",
         Scaled(0.25f, 100, 50), true, {102.5f, 51.25f, 122.5f, 61.25f}},
        {"translation only under a zoom", "labels do not grow with the zoom", Scaled(4, -10, 0), true,
         {30, 20, 50, 30}},
        {"plain child under a zoom", "pictures grow with the zoom", Scaled(4, -10, 0), false, {30, 20, 110, 60}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.reason);
        Nodes nodes;
        scene2d_t& parent = nodes.Make("parent");
        scene2d_t& child = nodes.Make("child");
        ASSERT_TRUE(scene_add_child(parent, child));
        child.translation_only = c.translation_only;
        matrix_apply_translation(child.local_matrix, vector3_t{10, 5, 0});
        child.extent = rectangle_t{0, 0, 20, 10};
        scene_update_hierarchy(parent, c.parent, 1.0f);
        matrix4x4_t full;
        // The reference world matrix is the child's local matrix times the parent's world matrix,
        // in that argument order.
        matrix_multiply(full, child.local_matrix, parent.world_matrix);
        const vector2_t origin = Transform(full, 0, 0);
        // In both modes the child's origin must land where the full product puts it.
        EXPECT_TRUE(Near(Transform(child.world_matrix, 0, 0), origin));
        if (c.translation_only)
        {
            matrix4x4_t expected = Identity();
            // The translation sits in elements 12 to 14, so a translation-only world matrix is the
            // identity with only those three copied from the full product.
            expected.m[12] = full.m[12];
            expected.m[13] = full.m[13];
            expected.m[14] = full.m[14];
            // memcmp demands the exact bits of the expected matrix, not a near match, so the
            // update pass must perform the same multiplication.
            EXPECT_EQ(0, std::memcmp(&expected, &child.world_matrix, sizeof(expected)));
        }
        else
            EXPECT_EQ(0, std::memcmp(&full, &child.world_matrix, sizeof(full)));
        EXPECT_TRUE(Near(child.bounds, c.expected_bounds));
    }
}

TEST(SceneGraph, BoundsAreTheTransformedExtentAndTheEnabledChildren)
{
    struct Case
    {
        const char* name;
        const char* reason;
        imageorientation_t turn; // applied to the parent's local matrix
        rectangle_t child_extent;
        bool child_enabled;
        rectangle_t expected; // the parent's bounds
    };
    // This rectangle has no area, so in the cases that use it the child adds nothing and the
    // parent's bounds are its transformed extent alone.
    const rectangle_t none = {0, 0, 0, 0};
    // The parent's extent spans -40 to 40 by -10 to 10; a quarter turn swaps the spans; the child
    // at 50 to 60 by 0 to 30 raises only x1 to 60 and y1 to 30; a child whose x0 equals its x1
    // adds nothing.
    const Case cases[] = {
        {"extent alone", "the parent's own drawing", IMAGEORIENTATION_NONE, none, true, {-40, -10, 40, 10}},
        {"quarter turn", "the two corners are enough for the display's turns", IMAGEORIENTATION_ROTATE90, none, true,
         {-10, -40, 10, 40}},
        {"child outside", "an enabled child widens the bounds", IMAGEORIENTATION_NONE, {50, 0, 60, 30}, true,
         {-40, -10, 60, 30}},
        {"disabled child", "contributes nothing", IMAGEORIENTATION_NONE, {50, 0, 60, 30}, false, {-40, -10, 40, 10}},
        {"child without area", "an empty child is not counted", IMAGEORIENTATION_NONE, {50, 0, 50, 30}, true,
         {-40, -10, 40, 10}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.reason);
        Nodes nodes;
        scene2d_t& parent = nodes.Make("parent");
        scene2d_t& child = nodes.Make("child");
        ASSERT_TRUE(scene_add_child(parent, child));
        parent.extent = rectangle_t{-40, -10, 40, 10};
        scene_apply_orientation(parent.local_matrix, c.turn);
        child.extent = c.child_extent;
        child.enabled = c.child_enabled;
        // Bounds are computed by the update pass, so it must run before they are compared.
        scene_update_hierarchy(parent, Identity(), 1.0f);
        EXPECT_TRUE(Near(parent.bounds, c.expected));
    }
}

// Records the order in which the passes reach nodes.
struct Visits
{
    // The callbacks receive only the node, so every visit goes into this one shared string, which
    // each case clears before its pass.
    static std::string log;
    static void Update(scene2d_t* node, float) { log += "u:" + Name(node) + " "; }
    static void Draw(scene2d_t* node, GraphicsDevice&) { log += "d:" + Name(node) + " "; }
    static bool Visible(scene2d_t* node, GraphicsDevice&)
    {
        log += "v:" + Name(node) + " ";
        // Logs every visibility query and answers false only for the node named "hidden".
        return Name(node) != "hidden";
    }
    static void Walk(scene2d_t* node, void*) { log += "w:" + Name(node) + " "; }
};
std::string Visits::log;

TEST(SceneGraph, DisabledNodesAndInvisibleNodesInEveryPass)
{
    // root -> off (disabled) -> off_child; root -> on -> on_off (disabled),
    // hidden -> hidden_child; later siblings after earlier ones.
    Nodes nodes;
    scene2d_t& root = nodes.Make("root");
    scene2d_t& off = nodes.Make("off");
    scene2d_t& off_child = nodes.Make("off_child");
    scene2d_t& on = nodes.Make("on");
    scene2d_t& on_off = nodes.Make("on_off");
    scene2d_t& hidden = nodes.Make("hidden");
    scene2d_t& hidden_child = nodes.Make("hidden_child");
    ASSERT_TRUE(scene_add_child(root, off));
    ASSERT_TRUE(scene_add_child(off, off_child));
    ASSERT_TRUE(scene_add_child(root, on));
    ASSERT_TRUE(scene_add_child(on, on_off));
    ASSERT_TRUE(scene_add_child(root, hidden));
    ASSERT_TRUE(scene_add_child(hidden, hidden_child));
    off.enabled = false;
    on_off.enabled = false;
    for (std::unique_ptr<scene2d_t>& node : nodes.all)
    {
        node->update_fn = Visits::Update;
        node->draw_fn = Visits::Draw;
        node->visible_fn = Visits::Visible;
    }
    // The callbacks never touch the device, so an unstarted one is enough.
    GraphicsDevice device; // never started: the callbacks draw nothing

    enum Pass
    {
        UPDATE,
        DRAW,
        WALK,
    };
    struct Case
    {
        const char* name;
        const char* reason;
        scene2d_t* start;
        Pass pass;
        const char* expected;
    };
    // Update and walk visit the node passed in even when it is disabled, but skip disabled
    // children with their subtrees; visibility does not prune them, so hidden_child is still
    // updated and walked. Draw asks visibility before drawing each node, stops at an invisible one
    // before its children, never reaches the disabled on_off, and from a disabled start does
    // nothing at all.
    const Case cases[] = {
        {"update from the root", "disabled children and theirs are skipped", &root, UPDATE,
         "u:root u:on u:hidden u:hidden_child "},
        {"update from a disabled node", "the node passed in and its enabled children are handled", &off, UPDATE,
         "u:off u:off_child "},
        {"walk from the root", "the picking walk skips what is disabled", &root, WALK, "w:root w:on w:hidden w:hidden_child "},
        {"walk from a disabled node", "the node passed in is always visited", &off, WALK, "w:off w:off_child "},
        {"draw from the root", "an invisible node hides its children", &root, DRAW,
         "v:root d:root v:on d:on v:hidden "},
        {"draw from a disabled node", "draws nothing", &off, DRAW, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.reason);
        Visits::log.clear();
        if (c.pass == UPDATE)
            scene_update_hierarchy(*c.start, Identity(), 1.0f);
        else if (c.pass == DRAW)
            scene_draw_hierarchy(*c.start, device);
        else
            scene_walk_hierarchy(*c.start, Visits::Walk, nullptr);
        EXPECT_EQ(Visits::log, c.expected);
    }
    // The draw pass stored the tests' answers and left the disabled node's flag.
    EXPECT_FALSE(hidden.visible);
    EXPECT_TRUE(on.visible);
    // The callback would answer true for "off", so starting from false shows that drawing from a
    // disabled node asked nothing and stored nothing.
    off.visible = false;
    scene_draw_hierarchy(off, device);
    EXPECT_FALSE(off.visible);
}

TEST(SceneGraph, VisibilityNeedsAnOverlapWithArea)
{
    const float w = 320;
    const float h = 240;
    const float nan = std::nanf("");
    struct Case
    {
        const char* name;
        const char* reason;
        rectangle_t bounds;
        bool visible;
    };
    // Visible means the bounds and the 320 x 240 view share a region with area: contact only along
    // x = 0, x = 320, y = 0 or y = 240, or at a corner, gives zero overlap and counts as not
    // visible, as does a zero-width rectangle; NaN bounds fail every comparison and are not
    // visible.
    const Case cases[] = {
        {"inside", "the plain case", {10, 10, 50, 50}, true},
        {"over the whole view", "a zoomed-in picture", {-1000, -1000, 1000, 1000}, true},
        {"across the left edge", "partly on screen", {-20, 10, 5, 50}, true},
        {"left of the view", "entirely off screen", {-50, 10, -1, 50}, false},
        {"below the view", "entirely off screen", {10, -50, 50, -1}, false},
        {"right of the view", "entirely off screen", {321, 10, 400, 50}, false},
        {"above the view", "entirely off screen", {10, 241, 50, 300}, false},
        {"touching the left edge", "edge-only contact is not visible", {-50, 10, 0, 50}, false},
        {"touching the right edge", "edge-only contact is not visible", {320, 10, 400, 50}, false},
        {"touching the bottom edge", "edge-only contact is not visible", {10, -50, 50, 0}, false},
        {"touching the top edge", "edge-only contact is not visible", {10, 240, 50, 300}, false},
        {"touching a corner", "a point of contact is not visible", {-10, -10, 0, 0}, false},
        {"no width", "a node without area draws nothing", {10, 10, 10, 50}, false},
        {"not a number", "bounds from a damaged transform", {nan, nan, nan, nan}, false},
    };
    GraphicsDevice device;
    // The render size matches w and h, so the direct test and the device-based default test must
    // agree on every case.
    device.state.render_size[0] = 320;
    device.state.render_size[1] = 240;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.reason);
        EXPECT_EQ(scene_bounds_visible(c.bounds, w, h), c.visible);
        // The default test reads the device's frame size.
        scene2d_t node;
        scene_initialise(node);
        node.bounds = c.bounds;
        EXPECT_EQ(scene_default_visible(&node, device), c.visible);
        scene_release(node);
    }
}

TEST(SceneGraph, OrientationsAsTransforms)
{
    struct Case
    {
        const char* name;
        imageorientation_t orientation;
        vector2_t x_image; // where (1, 0) goes
        vector2_t y_image; // where (0, 1) goes
    };
    // Each case gives the images of (1, 0) and (0, 1), which fix the 2D part of the matrix; 8,
    // values of 9 or more and negative values all leave the matrix as the identity.
    const Case cases[] = {
        {"None", IMAGEORIENTATION_NONE, {1, 0}, {0, 1}},
        {"Rotate270: anticlockwise on the y-up screen", IMAGEORIENTATION_ROTATE270, {0, 1}, {-1, 0}},
        {"Rotate180", IMAGEORIENTATION_ROTATE180, {-1, 0}, {0, -1}},
        {"Rotate90: clockwise, (1, 0) to (0, -1)", IMAGEORIENTATION_ROTATE90, {0, -1}, {1, 0}},
        {"FlipY", IMAGEORIENTATION_FLIPY, {1, 0}, {0, -1}},
        {"InverseTranspose: (x, y) to (-y, -x)", IMAGEORIENTATION_INVERSETRANSPOSE, {0, -1}, {-1, 0}},
        {"FlipX", IMAGEORIENTATION_FLIPX, {-1, 0}, {0, 1}},
        {"Transpose: (x, y) to (y, x)", IMAGEORIENTATION_TRANSPOSE, {0, 1}, {1, 0}},
        {"8, no recorded orientation", IMAGEORIENTATION_UNKNOWN, {1, 0}, {0, 1}},
        {"9 and above from another computer", static_cast<imageorientation_t>(1000), {1, 0}, {0, 1}},
        {"-1 from another computer", static_cast<imageorientation_t>(-1), {1, 0}, {0, 1}},
        {"the most negative value", static_cast<imageorientation_t>(INT_MIN), {1, 0}, {0, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        matrix4x4_t m = Identity();
        scene_apply_orientation(m, c.orientation);
        EXPECT_TRUE(Near(Transform(m, 1, 0), c.x_image, 1e-6f));
        EXPECT_TRUE(Near(Transform(m, 0, 1), c.y_image, 1e-6f));
        // Only 0 to 7 count as known orientations; 8 and every value outside that range do not.
        EXPECT_EQ(scene_orientation_is_known(c.orientation), c.orientation >= 0 && c.orientation < 8);
        // Applied after what the matrix holds: a move, then the turn.
        matrix4x4_t moved = Identity();
        matrix_apply_translation(moved, vector3_t{5, 0, 0});
        scene_apply_orientation(moved, c.orientation);
        // With the move already in the matrix and the turn applied after it, the origin goes first
        // to (5, 0) and then through the turn, landing at 5 times the image of (1, 0): Rotate90
        // gives (0, -5), FlipX (-5, 0).
        EXPECT_TRUE(Near(Transform(moved, 0, 0), vector2_t{5 * c.x_image.x, 5 * c.x_image.y}, 1e-5f));
    }
}

TEST(SceneGraph, DisplayOptionsStartAtTheirInitialValues)
{
    display_options_t options;
    // Filling every byte with 0xA5 first means any field the initialiser skipped holds that
    // pattern and fails its comparison, instead of passing by chance with a zero.
    std::memset(static_cast<void*>(&options), 0xA5, sizeof(options));
    display_options_initialise(options);
    EXPECT_EQ(options.mouse_position.x, 0.0f);
    EXPECT_EQ(options.mouse_position.y, 0.0f);
    EXPECT_EQ(options.device_pixel_ratio, 1.0f);
    EXPECT_EQ(options.viewport_size.x, 0.0f);
    EXPECT_EQ(options.viewport_size.y, 0.0f);
    EXPECT_FALSE(options.flip);
    EXPECT_EQ(options.rotation, IMAGEORIENTATION_NONE);
    EXPECT_EQ(options.pan.x, 0.0f);
    EXPECT_EQ(options.pan.y, 0.0f);
    EXPECT_EQ(options.pan.z, 0.0f);
    EXPECT_EQ(options.zoom, 1.0f);
    EXPECT_EQ(options.zoom_fit, 1.0f);
    EXPECT_EQ(options.zoom_out_factor, 5.0f);
    EXPECT_EQ(options.zoom_limit, 40.0f);
    EXPECT_EQ(options.zoom_min, 0.2f);
    EXPECT_EQ(options.zoom_max, 40.0f);
    EXPECT_EQ(options.liveview_opacity, 1.0f);
    EXPECT_EQ(options.brightness, 1.0f);
    // Mode 0 at zoom 1 with labels, outlines, overlay and histograms on,
    // grid, highlights and background off.
    EXPECT_EQ(options.mode, DISPLAYMODE_RECENT_PHOTO);
    EXPECT_TRUE(options.show_photos);
    EXPECT_TRUE(options.show_labels);
    EXPECT_TRUE(options.show_outlines);
    EXPECT_TRUE(options.show_overlay);
    EXPECT_TRUE(options.show_histogram);
    EXPECT_FALSE(options.show_grid);
    EXPECT_FALSE(options.show_highlights);
    EXPECT_FALSE(options.show_background);
    EXPECT_FALSE(options.liveview_wheel);
    EXPECT_TRUE(options.fade_between_loads);
    EXPECT_TRUE(options.auto_rotate);
    EXPECT_EQ(options.recent_photo, nullptr);
    EXPECT_EQ(options.focus_camera, nullptr);
    EXPECT_EQ(options.focus_index, 0);
    EXPECT_EQ(options.rows, 1);
    EXPECT_EQ(options.columns, 1);
    EXPECT_EQ(options.cell_scale, 0.9f);
    EXPECT_EQ(options.cell_padding, 10);
    EXPECT_EQ(options.review_time, 2);
    EXPECT_EQ(options.grid_rows, 10);
    EXPECT_EQ(options.grid_columns, 10);
    // Each pair holds the initialised colour and the expected one; the highlight is built from
    // 8-bit components divided by 255, and EXPECT_FLOAT_EQ allows for the rounding of those
    // divisions.
    const rgba_t colours[3][2] = {{options.background_colour, rgba_t{0, 0, 0, 1}},
                                  {options.grid_colour, rgba_t{1, 1, 1, 1}},
                                  {options.highlight_colour, rgba_t{85 / 255.0f, 135 / 255.0f, 245 / 255.0f, 1}}};
    for (const auto& pair : colours)
    {
        EXPECT_FLOAT_EQ(pair[0].r, pair[1].r);
        EXPECT_FLOAT_EQ(pair[0].g, pair[1].g);
        EXPECT_FLOAT_EQ(pair[0].b, pair[1].b);
        EXPECT_FLOAT_EQ(pair[0].a, pair[1].a);
    }
    // The root node lives inside the options: it is named "root", points back at these options,
    // updates through scene_root_update and starts with no children.
    EXPECT_EQ(Name(&options.root), "root");
    EXPECT_EQ(options.root.kind, SCENE_KIND_ROOT);
    EXPECT_EQ(options.root.options, &options);
    EXPECT_EQ(options.root.update_fn, scene_root_update);
    EXPECT_EQ(options.root.children.count, 0u);
    EXPECT_EQ(options.histogram_image, nullptr);
    EXPECT_EQ(options.background_image, nullptr);
    EXPECT_EQ(options.histogram_camera, nullptr);
    EXPECT_EQ(options.photo_program, nullptr);
    EXPECT_EQ(options.liveview_program, nullptr);
    EXPECT_EQ(options.label_font, nullptr);
    EXPECT_EQ(options.camera_menu, nullptr);
    EXPECT_EQ(options.photo_menu, nullptr);
    EXPECT_EQ(options.actions, nullptr);
    display_options_release(options);
    display_options_release(options); // safe twice
}
TEST(SceneGraph, APictureCoversAnotherOnlyWhereEveryPixelIsSurelyItsToo)
{
    // Shapes land 3/8 of a pixel up and right of their position, so pixel
    // centres lie at whole numbers plus 1/8 in display coordinates.
    const float nan = std::nanf("");
    struct Case
    {
        const char* name;
        const char* reason;
        rectangle_t outer;
        rectangle_t inner;
        bool covers;
    };
    // With pixel centres at whole numbers plus 1/8, the centre 100.125 lies between 100 and 100.6,
    // so that inner picture fills a column the outer does not, while 100.1 stops short of it.
    // 100.12 is 0.005 from that centre, inside a 64th of a pixel (0.015625), so it is not sure and
    // counts as not covering, like an edge exactly on 10.125. Inner 10.2 to 10.9 holds no centre,
    // since 10.125 and 11.125 lie outside it.
    const Case cases[] = {
        {"the same rectangle", "a live view over a photo of its shape", {0, 0, 250, 166.66667f},
         {0, 0, 250, 166.66667f}, true},
        {"the same up to rounding", "the two fits go through different matrices", {0, 0, 250, 166.66666f},
         {-0.00002f, 0, 250.00002f, 166.66669f}, true},
        {"inside", "a smaller picture", {0, 0, 100, 100}, {10, 10, 90, 90}, true},
        {"over by a pixel centre", "the photo shows in the column the frame leaves", {0, 0, 100, 100},
         {0, 0, 100.6f, 100}, false},
        {"over by less than a pixel", "but no pixel centre lies in between", {0, 0, 100, 100}, {0, 0, 100.1f, 100},
         true},
        {"a shared edge on a pixel centre", "the renderer's rounding could go either way", {10.125f, 0, 100, 100},
         {10.125f, 0, 90, 90}, false},
        {"an edge a hair from a pixel centre", "within a 64th of a pixel: not sure", {0, 0, 100, 100},
         {0, 0, 100.12f, 100}, false},
        {"taller", "a portrait photo under a landscape frame", {0, 20, 100, 80}, {20, 0, 80, 100}, false},
        {"elsewhere", "no overlap at all", {0, 0, 10, 10}, {50, 50, 60, 60}, false},
        {"inner fills no pixel", "between pixel centres both ways: nothing to hide", {50, 50, 60, 60},
         {10.2f, 10.2f, 10.9f, 10.9f}, true},
        {"not a number", "bounds from a damaged transform", {0, 0, 100, 100}, {nan, nan, nan, nan}, false},
        {"outer not a number", "bounds from a damaged transform", {nan, 0, 100, 100}, {10, 10, 20, 20}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.reason);
        // The answer is true only when every pixel centre the inner rectangle surely fills also
        // lies surely inside the outer one; NaN on either side gives false.
        EXPECT_EQ(scene_rectangle_covers_pixels(c.outer, c.inner), c.covers);
    }
}
} // namespace
