// The values grid operations hand to the camera layer (focus steps, unit
// conversions, what is refused) and a grid alone, where no remote half may
// even build its message.
#include "grid_test_support.h"

#include "orvo/grid/grid_fanout.h"
#include "orvo/grid/grid_operations.h"

#include <climits>
#include <functional>

namespace
{
using namespace grid_test;

// Each focus value goes through both gridcamera_liveview_focus_step and
// gridcamera_liveview_focus_is_valid, and the two must agree. Near steps come out positive and far
// steps negative, so NEAR2 gives 2 and FAR3 gives -3. COUNT, -1 and INT_MAX are refused.
TEST(GridOperationValues, FocusStepsMapToTheCameraLayersSignedSteps)
{
    struct case_t
    {
        i32 step;
        bool valid;
        // Expected output of focus_step. For refused steps it is 99, which matches the seed below,
        // so a refused step must leave the output unwritten.
        int camera_step;
    };
    const std::vector<case_t> cases = {
        {GRIDCAMERA_LIVEVIEW_FOCUS_NEAR1, true, 1}, {GRIDCAMERA_LIVEVIEW_FOCUS_NEAR2, true, 2},
        {GRIDCAMERA_LIVEVIEW_FOCUS_NEAR3, true, 3}, {GRIDCAMERA_LIVEVIEW_FOCUS_FAR1, true, -1},
        {GRIDCAMERA_LIVEVIEW_FOCUS_FAR2, true, -2}, {GRIDCAMERA_LIVEVIEW_FOCUS_FAR3, true, -3},
        {GRIDCAMERA_LIVEVIEW_FOCUS_COUNT, false, 99}, {-1, false, 99}, {INT_MAX, false, 99},
    };
    for (const case_t& c : cases)
    {
        // Out-of-range values are named too: to_str gives a fixed text for them, as the
        // enumeration round-trip test checks, so building the trace never reads past the table.
        SCOPED_TRACE(Text(gridcamera_liveview_focus_to_str(c.step)) + " " + std::to_string(c.step));
        int step = 99;
        EXPECT_EQ(gridcamera_liveview_focus_step(c.step, step), c.valid);
        EXPECT_EQ(gridcamera_liveview_focus_is_valid(c.step), c.valid);
        EXPECT_EQ(step, c.camera_step);
    }
    // APERTURE and MIRRORLOCKUP are types 0 and 11, the ends of the range the mask test walks.
    // NONE, COUNT and -1 lie outside that range.
    EXPECT_TRUE(gridproperty_type_is_valid(GRIDPROPERTY_APERTURE));
    EXPECT_TRUE(gridproperty_type_is_valid(GRIDPROPERTY_MIRRORLOCKUP));
    EXPECT_FALSE(gridproperty_type_is_valid(GRIDPROPERTY_COUNT));
    EXPECT_FALSE(gridproperty_type_is_valid(GRIDPROPERTY_NONE));
    EXPECT_FALSE(gridproperty_type_is_valid(-1));
    // Shutter-button values follow the same rule: FULL passes, while COUNT and negative values do
    // not.
    EXPECT_TRUE(gridcamera_shutterbutton_is_valid(GRIDCAMERA_SHUTTERBUTTON_FULL));
    EXPECT_FALSE(gridcamera_shutterbutton_is_valid(GRIDCAMERA_SHUTTERBUTTON_COUNT));
    EXPECT_FALSE(gridcamera_shutterbutton_is_valid(-1));
}

// Ticks and microseconds are divided by 1000 and seconds multiplied by 1000. Integer division
// truncates toward zero, so -1999 µs gives -1, not -2. LLONG_MAX / 10 seconds times 1000 would
// overflow, so the result is clamped to LLONG_MAX, or to LLONG_MIN below the range. Unit 9,
// outside the table, yields 0.
TEST(GridOperationValues, ClockOffsetsBecomeMillisecondsKeepingTheirSign)
{
    struct case_t
    {
        const char* why;
        long long value;
        timeunit_t unit;
        long long milliseconds;
    };
    const std::vector<case_t> cases = {
        {"ticks are microseconds", 2500000, TIMEUNIT_TICKS, 2500},
        {"a negative offset in ticks stays negative", -2500000, TIMEUNIT_TICKS, -2500},
        {"microseconds truncate toward zero", -1999, TIMEUNIT_MICROSECONDS, -1},
        {"seconds", 2, TIMEUNIT_SECONDS, 2000},
        {"negative seconds", -3, TIMEUNIT_SECONDS, -3000},
        {"seconds past the range are held at its end", LLONG_MAX / 10, TIMEUNIT_SECONDS, LLONG_MAX},
        {"and below it", LLONG_MIN / 10, TIMEUNIT_SECONDS, LLONG_MIN},
        {"milliseconds are kept", -7, TIMEUNIT_MILLISECONDS, -7},
        {"an unknown unit gives 0", 5, static_cast<timeunit_t>(9), 0},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(grid_compute_milliseconds(c.value, c.unit), c.milliseconds);
    }
}

// Adds nothing to GridFixture. Its tests connect no link, so the grid holds only its local node.
struct GridAlone : GridFixture
{
};

// The unsigned counterpart, stored in grid.bulb_interval: 1500000 ticks become 1500 ms and 999 µs
// truncate to 0. ULLONG_MAX seconds saturate at ULLONG_MAX instead of wrapping, and unit 7,
// outside the table, gives 0.
TEST_F(GridAlone, TheBulbIntervalIsKeptInMilliseconds)
{
    struct case_t
    {
        unsigned long long value;
        timeunit_t unit;
        u64 milliseconds;
    };
    const std::vector<case_t> cases = {
        {1500000, TIMEUNIT_TICKS, 1500}, {2, TIMEUNIT_SECONDS, 2000}, {250, TIMEUNIT_MILLISECONDS, 250},
        {999, TIMEUNIT_MICROSECONDS, 0}, {ULLONG_MAX, TIMEUNIT_SECONDS, ULLONG_MAX}, {5, static_cast<timeunit_t>(7), 0},
    };
    for (const case_t& c : cases)
    {
        // Each call overwrites the stored interval, so the cases need no reset between them. The
        // failure message prints the value and unit because this loop sets no trace.
        grid_set_bulb_interval(c.value, c.unit);
        EXPECT_EQ(grid.bulb_interval, c.milliseconds) << c.value << " in unit " << c.unit;
    }
}

// Only this computer: every operation runs its local half (there is no data
// surface either) and no remote half builds anything.
TEST_F(GridAlone, WithNoOtherNodeNoOperationBuildsAMessage)
{
    // One camera and one photo on the local node give the local halves something to change, which
    // the checks after the loop read back.
    gridcamera_t* camera = AddCamera("Canon", "EOS", "1", grid.local_node);
    gridphoto_t* photo = AddPhoto("p", camera, grid.local_node);
    // Both selections are initialised, set to ALL and released at the end. ALL needs no record
    // list or group name, unlike the refused kinds in the next test.
    gridcameraselection_t cameras;
    gridcameraselection_initialise(cameras);
    cameras.type = GRIDSELECTION_ALL;
    gridphotoselection_t photos;
    gridphotoselection_initialise(photos);
    photos.type = GRIDSELECTION_ALL;
    // Operations on selections or records capture by reference, and grid-wide ones capture
    // nothing. Each pair's name becomes the trace label.
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"connect", [&] { grid_connect(cameras); }},
        {"disconnect", [&] { grid_disconnect(cameras); }},
        {"shoot", [&] { grid_shoot(cameras); }},
        {"shutter", [&] { grid_shutterbutton(cameras, GRIDCAMERA_SHUTTERBUTTON_FULL); }},
        {"autofocus", [&] { grid_autofocus(cameras); }},
        {"identify", [&] { grid_identify(cameras); }},
        {"focus", [&] { grid_liveview_focus(cameras, GRIDCAMERA_LIVEVIEW_FOCUS_FAR1); }},
        {"position", [&] { grid_liveview_position(cameras, 1, 2); }},
        {"fps", [&] { grid_liveview_fps(cameras, 10, 5); }},
        {"live view", [&] { grid_enable_liveview(cameras, true); }},
        {"zoom", [&] { grid_enable_liveview_zoom(cameras, true); }},
        {"dof", [&] { grid_enable_liveview_dof(cameras, true); }},
        {"record", [&] { grid_enable_liveview_record(cameras, true); }},
        {"video", [&] { grid_enable_video(cameras, true); }},
        {"property", [&] { grid_set_property(cameras, GRIDPROPERTY_ISO, S("200")); }},
        {"group", [&] { grid_set_camera_group(cameras, S("G")); }},
        {"orientation", [&] { grid_set_camera_orientation(cameras, IMAGEORIENTATION_ROTATE180); }},
        {"download", [&] { grid_download(photos); }},
        {"reshoot", [&] { grid_reshoot(photos); }},
        {"hide", [&] { grid_hide(photos); }},
        {"delete", [&] { grid_delete(photos); }},
        {"format", [] { grid_format_all(); }},
        {"detect", [] { grid_detect_cameras(); }},
        {"check clocks", [] { grid_check_clocks(); }},
        {"sync clocks", [] { grid_sync_clocks(1, TIMEUNIT_SECONDS); }},
        {"sequence", [] { grid_set_sequence_num(3); }},
        {"batch", [] { grid_set_batch_num(3); }},
        {"sync batch", [] { grid_sync_batch_num(); }},
        {"options", [] {
             grid.options.network_master = true;
             grid_set_options();
         }},
        {"rename camera", [&] { grid_rename_camera(camera, S("C")); }},
        {"rename node", [] { grid_rename_node(grid.local_node, S("N")); }},
        {"rename photo", [&] { grid_rename_photo(photo, S("P.JPG")); }},
        {"remove node", [] { grid_remove_node(grid.local_node); }},
        {"ping", [] { gridtask_ping(); }},
        {"custom text", [] { gridtask_relay_custom_text(S("t")); }},
    };
    // used is checked after every operation rather than once at the end, so a failure names the
    // operation that wrote into the message builder.
    for (const auto& op : operations)
    {
        SCOPED_TRACE(op.first);
        op.second();
        EXPECT_EQ(grid.msgbuilder.used, 0);
    }
    // The local changes happened all the same.
    EXPECT_EQ(Text(camera->group), "G");
    // Set by the "orientation" entry, as the group above was set by the "group" entry.
    EXPECT_EQ(camera->orientation, IMAGEORIENTATION_ROTATE180);
    // grid_hide runs before grid_delete in the table, and the location read here is still the
    // hidden one.
    EXPECT_EQ(photo->location, GRIDPHOTO_LOCATION_HIDDEN);
    // Set by the "rename node" entry, which renames the local node.
    EXPECT_EQ(Text(grid.local_node->name), "N");
    EXPECT_EQ(grid.local_node->status, GRIDNODE_STATUS_READY); // this node cannot be removed
    gridcameraselection_release(cameras);
    gridphotoselection_release(photos);
}

// Each case sets a selection type without what it needs; initialise leaves the records and group
// name empty. Five operations then run, and all must be refused: the grid's stored selections stay
// NONE, no observer event fires, no SHOOT line is logged, and the camera's group stays empty.
TEST_F(GridAlone, InvalidSelectionsAreIgnoredAndNotStored)
{
    Observer observer;
    gridcameraselection_t cameras;
    gridcameraselection_initialise(cameras);
    gridphotoselection_t photos;
    gridphotoselection_initialise(photos);
    struct case_t
    {
        const char* name;
        std::function<void()> make;
    };
    const std::vector<case_t> cases = {
        {"None", [&] { cameras.type = GRIDSELECTION_NONE; photos.type = GRIDSELECTION_NONE; }},
        {"Single without a record", [&] { cameras.type = GRIDSELECTION_SINGLE; photos.type = GRIDSELECTION_SINGLE; }},
        {"Group without a name", [&] { cameras.type = GRIDSELECTION_GROUP; photos.type = GRIDSELECTION_NONE; }},
        {"Multiple without records", [&] { cameras.type = GRIDSELECTION_MULTIPLE; photos.type = GRIDSELECTION_MULTIPLE; }},
    };
    AddCamera("Canon", "EOS", "1", grid.local_node);
    // Cleared after AddCamera so that events from adding the camera are not counted as ones from
    // the refused operations.
    observer.Clear();
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        // make only changes the types. The same selection objects serve every case, so a case
        // leaves nothing behind but its type.
        c.make();
        grid_shoot(cameras);
        grid_set_camera_group(cameras, S("G"));
        grid_set_camera_orientation(cameras, IMAGEORIENTATION_ROTATE90);
        grid_delete(photos);
        grid_hide(photos);
        // The grid's camera_selection staying NONE shows that a refused selection is not stored in
        // the grid.
        EXPECT_EQ(grid.camera_selection.type, GRIDSELECTION_NONE);
        EXPECT_EQ(grid.photo_selection.type, GRIDSELECTION_NONE);
        EXPECT_TRUE(observer.events.empty());
        EXPECT_FALSE(log.Contains("SHOOT"));
    }
    EXPECT_EQ(Text(grid_get_camera(0)->group), "");
    gridcameraselection_release(cameras);
    gridphotoselection_release(photos);
}
} // namespace
