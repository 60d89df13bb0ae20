// A camera unplugged from one computer and connected to another while both
// run, seen from each of the three places a node can stand: the old owner
// (this computer, whose camera went Lost), an observer of two other
// computers (old owner A on the left link, new owner B on the right) and the
// new owner. The old owner's "Lost" and the new owner's claim arrive in
// either order, or the old owner's link is lost or removed from the network
// table while it still held the camera: every road ends with the camera on
// B, and a command for it goes over B's link. A claim of a camera its owner
// still holds (this computer's above all) is never taken, however often it
// is said and however many ticks pass.
#include "grid_golden.h"
#include "grid_test_support.h"

#include "orvo/core/core_stringarray.h"
#include "orvo/grid/grid_api.h"
#include "orvo/grid/grid_claim.h"
#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_update.h"

#include <algorithm>

namespace
{
using namespace grid_test;

const char* const HERE = "198.51.100.7";
const char* const OLD_OWNER = "198.51.100.2";
const char* const NEW_OWNER = "198.51.100.3";

size_t CountOf(const FakeLink& link, i32 id)
{
    const std::vector<i32> ids = link.Ids();
    return static_cast<size_t>(std::count(ids.begin(), ids.end(), id));
}

// What can happen to the camera, one step at a time.
enum step_t
{
    OWNER_SAYS_DISCONNECTED, // A's camera layer saw it go, before its detection
    OWNER_SAYS_LOST,         // A's detection: the camera is gone from A
    LOST_HERE,               // this computer's scan: the camera is gone from here
    NEW_OWNER_CLAIMS,        // B's word: it has the camera, Ready
    NEW_OWNER_WITHDRAWS,     // B's word: the camera is gone from B again
    OWNER_LINK_LOST,         // A's link closed or fell silent past its limit
    OWNER_REMOVED,           // the user removed A from the network table
    OWNER_PENDING,           // A's link made again, A has not answered it yet
    NEW_OWNER_PENDING,       // B's link lost and made again, not answered yet
    ASKED_EARLIER,           // B is asked for its cameras already (a new link's first answer)
    EARLIER_ANSWER,          // B's answer to that request, naming the camera it holds
    NEW_OWNER_RESTARTED,     // B answers for its cameras without this one (a new process that lost it)
    NEW_OWNER_CLAIMS_AGAIN,  // B's claim a hundred times more
    OWNER_RECONNECTS,        // A's link down and made again in one read: Pending, its camera Lost with it
    OWNER_RETURNS_WITH,      // A's link made again and answered; its answer for its cameras names this one
    OWNER_RETURNS_WITHOUT,   // the same, its answer without it
    NEW_OWNER_LINK_LOST,     // B's link lost
    TICK,                    // the grid's tick; B answers what it is asked
};

enum owner_t
{
    ON_OLD_OWNER,
    ON_NEW_OWNER,
    ON_THIS_COMPUTER,
};

struct GridClaims : GridFixture
{
    FakeLink left;  // A, the camera's old owner (unless it is this computer's)
    FakeLink right; // B, the computer the camera moved to
    gridnode_t* api = nullptr;
    gridcamera_t* camera = nullptr;
    std::string key;

    void SetUp() override
    {
        GridFixture::SetUp();
        externalapi_initialise();
        Link();
    }
    void TearDown() override
    {
        externalapi_release();
        GridFixture::TearDown();
    }
    // A grid anew, for the next case of a table.
    void Restart()
    {
        grid_release();
        ASSERT_TRUE(grid_initialise());
        Link();
    }
    void Link()
    {
        grid_set_local_address(S(HERE), S(std::string("tcp://") + HERE + ":54542"));
        ASSERT_NE(left.Connect(OLD_OWNER), nullptr);
        ASSERT_NE(right.Connect(NEW_OWNER), nullptr);
        // The API's node relays what other computers say to its subscribers.
        api = LinkApi();
        ASSERT_NE(api, nullptr);
        grid_update();
        left.sent.clear();
        right.sent.clear();
        ApiLink::Sent().clear();
    }
    size_t answered = 0;    // B's synchronise requests answered so far
    bool withdrawn = false; // B said it no longer has the camera
    // The camera "Nikon|Z 9|7" named "Before", of the owner (none: a record
    // no computer has told yet) in the state; no step taken.
    void Begin(gridnode_t* owner, gridcamera_status_t status)
    {
        camera = AddCamera("Nikon", "Z 9", "7", owner, status);
        ASSERT_NE(camera, nullptr);
        stringbuffer_set(camera->name, S("Before"));
        key = Key(camera);
        answered = 0;
        withdrawn = false;
    }
    void Play(const std::vector<step_t>& steps)
    {
        for (step_t step : steps)
            Play(step);
    }
    void Play(step_t step)
    {
        switch (step)
        {
        case OWNER_SAYS_DISCONNECTED: gridmsg_handle(left.node, View(Word("Disconnected", "Before"))); break;
        case OWNER_SAYS_LOST: gridmsg_handle(left.node, View(Word("Lost", "Before"))); break;
        case LOST_HERE: camera->status = GRIDCAMERA_STATUS_LOST; break; // as the scan leaves it
        case NEW_OWNER_CLAIMS:
            withdrawn = false;
            gridmsg_handle(right.node, View(Word("Ready", "On B")));
            break;
        case NEW_OWNER_CLAIMS_AGAIN:
            for (int i = 0; i < 100; ++i)
                gridmsg_handle(right.node, View(Word("Ready", "On B")));
            break;
        case NEW_OWNER_WITHDRAWS:
            withdrawn = true;
            gridmsg_handle(right.node, View(Word("Lost", "On B")));
            break;
        case OWNER_LINK_LOST: gridnode_disconnect(left.node); break;
        case OWNER_REMOVED: gridnode_remove(left.node); break;
        case OWNER_PENDING: left.node->status = GRIDNODE_STATUS_PENDING; break;
        case NEW_OWNER_PENDING: right.node->status = GRIDNODE_STATUS_PENDING; break;
        case ASKED_EARLIER: right.node->is_syncing = true; break;
        case EARLIER_ANSWER: Answer(right.node, !withdrawn); break;
        case NEW_OWNER_RESTARTED:
            withdrawn = true;
            Answer(right.node, false);
            break;
        case OWNER_RECONNECTS:
            gridnode_disconnect(left.node);
            left.Connect(OLD_OWNER, false);
            grid_lose_unlinked_cameras();
            break;
        case OWNER_RETURNS_WITH:
        case OWNER_RETURNS_WITHOUT:
            left.Connect(OLD_OWNER);
            Answer(left.node, step == OWNER_RETURNS_WITH, 0, "Back on A");
            break;
        case NEW_OWNER_LINK_LOST: gridnode_disconnect(right.node); break;
        case TICK:
            grid_update();
            Answer(answered, !withdrawn);
            break;
        }
    }
    // The camera's update as its holder writes it (no NodeKey: its own).
    std::vector<u8> Word(const char* status, const char* name) const
    {
        return Golden::Message(MSGFIELD_CAMERA_UPDATED_MSG, MSG_TYPE_EVENT, 0,
                               {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, key),
                                Str(MSGFIELD_CAMERA_STATUS, status), Str(MSGFIELD_CAMERA_NAME, name)});
    }
    // The camera name of the last camera update handed to the API's
    // subscribers, or "" for none.
    static std::string LastToApi()
    {
        std::string name;
        for (const std::vector<u8>& bytes : ApiLink::Sent())
        {
            string_t text;
            const msg_t* msg = View(bytes);
            if (msg->field == MSGFIELD_CAMERA_UPDATED_MSG && gridmsg_get(msg, MSGFIELD_CAMERA_NAME, text))
                name = Text(text);
        }
        return name;
    }
    // B answers each synchronise request it was sent and not answered yet
    // with its own camera: it holds the camera unless it withdrew.
    void Answer(size_t& answered, bool holds)
    {
        for (; answered < right.sent.size(); ++answered)
        {
            const msg_t* request = right.Message(answered);
            if (request->field == MSGFIELD_SYNCHRONISE_MSG && request->type == MSG_TYPE_REQUEST)
                Answer(right.node, holds, request->ref_num);
        }
    }
    void Answer(gridnode_t* from, bool holds, u32 ref = 0, const char* name = "On B")
    {
        std::vector<V> fields = {Bool(MSGFIELD_RESULT, true), I32(MSGFIELD_NODE_SYNC_VERSION, 1)};
        // Its updates nest whole, events as they are when sent alone.
        if (holds)
            fields.push_back(Bytes(MSGFIELD_CAMERA_UPDATED_MSG, Word("Ready", name)));
        gridmsg_handle(from, View(Golden::Message(MSGFIELD_SYNCHRONISE_MSG, MSG_TYPE_RESPONSE, 0, fields, ref)));
    }
    // The API's answer to a request for the camera, as a program asks this
    // node: {"msg_id": id, "CameraSelection": "Single", "CameraKey": key}.
    bool Ask(const std::string& id, const std::string& selection = "") const
    {
        const std::string single = R"("CameraSelection": "Single", "CameraKey": ")" + key + "\"";
        return ApiAnswer(R"({"msg_type": "Request", "msg_id": ")" + id + R"(", )" +
                         (selection.empty() ? single : selection) + "}");
    }
};

TEST_F(GridClaims, ACameraThatMovedEndsOnItsNewOwnerWhateverOrderTheWordsComeIn)
{
    struct case_t
    {
        const char* name;
        bool ours;                  // the camera starts as this computer's, else A's
        gridcamera_status_t status; // as it starts
        std::vector<step_t> steps;
        owner_t ends_on;
        size_t asked;   // synchronise requests sent to B
        size_t waiting; // claims remembered at the end: B's, while the owner holds the camera
        // Where an IdentifyMsg for the camera goes at the end: to B, or to
        // no computer (the camera Lost, its computer not linked, or
        // contested: held by one computer and claimed by the other).
        bool identify_to_b;
    };
    const bool TO_B = true;
    const bool NONE = false;
    const case_t cases[] = {
        // An observer of A and B.
        {"A says Lost, then B claims", false, GRIDCAMERA_STATUS_READY, {OWNER_SAYS_LOST, NEW_OWNER_CLAIMS, TICK},
         ON_NEW_OWNER, 0, 0, TO_B},
        {"B claims, then A says Lost: B is asked again", false, GRIDCAMERA_STATUS_READY,
         {NEW_OWNER_CLAIMS, TICK, OWNER_SAYS_LOST, TICK, TICK}, ON_NEW_OWNER, 1, 0, TO_B},
        {"A says Disconnected, B claims, A says Lost", false, GRIDCAMERA_STATUS_READY,
         {OWNER_SAYS_DISCONNECTED, NEW_OWNER_CLAIMS, TICK, OWNER_SAYS_LOST, TICK}, ON_NEW_OWNER, 1, 0, TO_B},
        {"A removed from the network table while Ready, then B claims", false, GRIDCAMERA_STATUS_READY,
         {OWNER_REMOVED, NEW_OWNER_CLAIMS, TICK}, ON_NEW_OWNER, 0, 0, TO_B},
        {"B claims, then A is removed while Ready", false, GRIDCAMERA_STATUS_READY,
         {NEW_OWNER_CLAIMS, TICK, OWNER_REMOVED, TICK}, ON_NEW_OWNER, 1, 0, TO_B},
        {"A's link lost, then B claims", false, GRIDCAMERA_STATUS_READY, {OWNER_LINK_LOST, NEW_OWNER_CLAIMS, TICK},
         ON_NEW_OWNER, 0, 0, TO_B},
        {"B claims, then A's link is lost", false, GRIDCAMERA_STATUS_READY,
         {NEW_OWNER_CLAIMS, OWNER_LINK_LOST, TICK, TICK}, ON_NEW_OWNER, 1, 0, TO_B},
        {"A's link made again, not answered yet, then B claims: A still holds it", false, GRIDCAMERA_STATUS_READY,
         {OWNER_PENDING, NEW_OWNER_CLAIMS, TICK, TICK}, ON_OLD_OWNER, 0, 1, NONE},
        {"A's link made again, B claims, then A's link is lost: B is asked again", false, GRIDCAMERA_STATUS_READY,
         {OWNER_PENDING, NEW_OWNER_CLAIMS, TICK, OWNER_LINK_LOST, TICK, TICK}, ON_NEW_OWNER, 1, 0, TO_B},
        {"B claims and withdraws before A lets go: B is not asked", false, GRIDCAMERA_STATUS_READY,
         {NEW_OWNER_CLAIMS, NEW_OWNER_WITHDRAWS, OWNER_SAYS_LOST, TICK, TICK}, ON_OLD_OWNER, 0, 0, NONE},
        {"B claims, then answers for its cameras without it: B is not asked", false, GRIDCAMERA_STATUS_READY,
         {NEW_OWNER_CLAIMS, NEW_OWNER_RESTARTED, OWNER_SAYS_LOST, TICK, TICK}, ON_OLD_OWNER, 0, 0, NONE},
        {"B claims, its link is not Ready when A lets go: not asked (its new link asks)", false,
         GRIDCAMERA_STATUS_READY, {NEW_OWNER_CLAIMS, NEW_OWNER_PENDING, OWNER_SAYS_LOST, TICK, TICK}, ON_OLD_OWNER, 0,
         0, NONE},
        {"B claims while it is asked already: its answer carries the claim", false, GRIDCAMERA_STATUS_READY,
         {ASKED_EARLIER, NEW_OWNER_CLAIMS, OWNER_SAYS_LOST, TICK, EARLIER_ANSWER, TICK}, ON_NEW_OWNER, 0, 0, TO_B},
        {"B claims while A holds the camera: refused, whatever the ticks", false, GRIDCAMERA_STATUS_READY,
         {NEW_OWNER_CLAIMS, TICK, NEW_OWNER_CLAIMS, TICK, TICK}, ON_OLD_OWNER, 0, 1, NONE},
        {"B claims while A holds it Disconnected", false, GRIDCAMERA_STATUS_DISCONNECTED,
         {NEW_OWNER_CLAIMS, TICK, TICK}, ON_OLD_OWNER, 0, 1, NONE},
        // The old owner: the camera was this computer's.
        {"gone from here, then B claims", true, GRIDCAMERA_STATUS_READY, {LOST_HERE, NEW_OWNER_CLAIMS, TICK},
         ON_NEW_OWNER, 0, 0, TO_B},
        {"B claims before this computer saw it go: B is asked again", true, GRIDCAMERA_STATUS_READY,
         {NEW_OWNER_CLAIMS, TICK, LOST_HERE, TICK, TICK}, ON_NEW_OWNER, 1, 0, TO_B},
        {"B claims a camera Ready here: never taken", true, GRIDCAMERA_STATUS_READY,
         {NEW_OWNER_CLAIMS, TICK, NEW_OWNER_CLAIMS, TICK}, ON_THIS_COMPUTER, 0, 1, NONE},
        {"B claims a camera here that is not connected: never taken", true, GRIDCAMERA_STATUS_DISCONNECTED,
         {NEW_OWNER_CLAIMS, TICK, TICK}, ON_THIS_COMPUTER, 0, 1, NONE},
        {"B claims a camera Busy here: never taken", true, GRIDCAMERA_STATUS_BUSY, {NEW_OWNER_CLAIMS, TICK},
         ON_THIS_COMPUTER, 0, 1, NONE},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        Restart();
        Begin(c.ours ? grid.local_node : left.node, c.status);
        Play(c.steps);
        EXPECT_EQ(CountOf(right, MSGFIELD_SYNCHRONISE_MSG), c.asked);
        EXPECT_TRUE(left.sent.empty() || CountOf(left, MSGFIELD_SYNCHRONISE_MSG) == 0)
            << "nothing is asked of the old owner";
        EXPECT_EQ(camera->claimants.count, c.waiting);
        const gridnode_t* expected = c.ends_on == ON_NEW_OWNER     ? right.node
                                     : c.ends_on == ON_OLD_OWNER   ? left.node
                                                                   : grid.local_node;
        EXPECT_EQ(camera->node, expected);
        if (c.ends_on == ON_NEW_OWNER)
        {
            EXPECT_EQ(camera->status, GRIDCAMERA_STATUS_READY);
            EXPECT_EQ(Text(camera->name), "On B");
            EXPECT_EQ(camera->local_id.id, CAMERAID_NONE) << "no longer bound to this computer's camera layer";
            EXPECT_EQ(LastToApi(), "On B") << "the API's subscribers hear B's word last";
        }
        else
        {
            EXPECT_EQ(Text(camera->name), "Before") << "the claim changed nothing";
            if (c.ours)
                EXPECT_EQ(camera->status, c.status);
        }

        // A command for the camera, as a program asks this node through its
        // API: it goes over the link of the computer the camera is on.
        left.sent.clear();
        right.sent.clear();
        gridmsg_handle(api, View(Golden::Message(MSGFIELD_IDENTIFY_MSG, MSG_TYPE_REQUEST, 0,
                                                 {Str(MSGFIELD_CAMERA_SELECTION, "Single"),
                                                  Str(MSGFIELD_CAMERA_KEY, key)})));
        EXPECT_EQ(CountOf(right, MSGFIELD_IDENTIFY_MSG), c.identify_to_b ? 1u : 0u);
        EXPECT_EQ(CountOf(left, MSGFIELD_IDENTIFY_MSG), 0u);
    }
}

// The computer that holds a camera keeps it, seen from a third computer:
// the owner A (left) in every state of its link when B (right) says it has
// A's camera, in either order, and A returning. A link made again and not
// answered yet (Pending) still holds what A last said; a link lost, or A
// removed, lets the camera go to B, and A back (Ready again, its answer
// naming the camera) takes it back; A back without it leaves it on B. While
// both say they hold it the camera is contested: a program's IdentifyMsg
// and ShootMsg for its key are answered false and sent to neither, and the
// contest is logged once. Two computers that hold cameras of one key from
// the start (the record new to both) are the same contest.
TEST_F(GridClaims, TheComputerThatHoldsACameraKeepsItInEveryStateOfItsLinkAndTakesItBackOnItsReturn)
{
    enum where_t
    {
        TO_NONE,
        TO_A,
        TO_B,
    };
    struct case_t
    {
        const char* name;
        bool fresh; // the record new here: no computer has told it yet
        std::vector<step_t> steps;
        owner_t ends_on;
        where_t requests_to; // where IdentifyMsg and ShootMsg for the camera go, answered true
        size_t contests;     // "Node ... says it has camera ..., which ... holds": a contest begins
        size_t moves;        // "Camera ... now on node ...": taken from an owner that let it go
        size_t returns;      // "Camera ... back on node ...": taken back by its owner
        size_t alone;        // "Camera ... is held by ... alone again": a contest ends
    };
    const case_t cases[] = {
        {"A Ready: B's claim is a contest", false, {NEW_OWNER_CLAIMS, TICK}, ON_OLD_OWNER, TO_NONE, 1, 0, 0, 0},
        {"A Ready: B says it a hundred times, logged once", false,
         {NEW_OWNER_CLAIMS, NEW_OWNER_CLAIMS_AGAIN, TICK, TICK}, ON_OLD_OWNER, TO_NONE, 1, 0, 0, 0},
        {"A Pending, then B claims: A keeps it", false, {OWNER_RECONNECTS, NEW_OWNER_CLAIMS, TICK, TICK}, ON_OLD_OWNER,
         TO_NONE, 1, 0, 0, 0},
        {"B claims, then A Pending: A keeps it", false, {NEW_OWNER_CLAIMS, OWNER_RECONNECTS, TICK, TICK}, ON_OLD_OWNER,
         TO_NONE, 1, 0, 0, 0},
        {"A Pending, B claims, A answers with it: its word is taken, a contest", false,
         {OWNER_RECONNECTS, NEW_OWNER_CLAIMS, TICK, OWNER_RETURNS_WITH, TICK}, ON_OLD_OWNER, TO_NONE, 1, 0, 0, 0},
        {"A Pending, B claims, A answers without it: B is asked and takes it", false,
         {OWNER_RECONNECTS, NEW_OWNER_CLAIMS, TICK, OWNER_RETURNS_WITHOUT, TICK, TICK}, ON_NEW_OWNER, TO_B, 1, 1, 0, 0},
        {"A's link lost, then B claims: B takes it", false, {OWNER_LINK_LOST, NEW_OWNER_CLAIMS, TICK}, ON_NEW_OWNER,
         TO_B, 0, 1, 0, 0},
        {"A's link lost, B takes it, A returns with it: back on A, a contest", false,
         {OWNER_LINK_LOST, NEW_OWNER_CLAIMS, TICK, OWNER_RETURNS_WITH, TICK}, ON_OLD_OWNER, TO_NONE, 1, 1, 1, 0},
        {"A's link lost, B takes it, A returns without it: B keeps it", false,
         {OWNER_LINK_LOST, NEW_OWNER_CLAIMS, TICK, OWNER_RETURNS_WITHOUT, TICK}, ON_NEW_OWNER, TO_B, 0, 1, 0, 0},
        {"A's link lost, B takes it and lets it go, A returns with it: A's alone", false,
         {OWNER_LINK_LOST, NEW_OWNER_CLAIMS, TICK, NEW_OWNER_WITHDRAWS, OWNER_RETURNS_WITH, TICK}, ON_OLD_OWNER, TO_A,
         0, 2, 0, 0},
        // B's second contest comes within the status period of its first:
        // counted into B's next contest line, not written.
        {"B claims, A's link is lost: B is asked and takes it; A returns with it", false,
         {NEW_OWNER_CLAIMS, OWNER_LINK_LOST, TICK, TICK, OWNER_RETURNS_WITH, TICK}, ON_OLD_OWNER, TO_NONE, 1, 1, 1, 0},
        {"A removed, then B claims: B takes it", false, {OWNER_REMOVED, NEW_OWNER_CLAIMS, TICK}, ON_NEW_OWNER, TO_B,
         0, 1, 0, 0},
        {"A removed, B takes it, A added again with it: back on A, a contest", false,
         {OWNER_REMOVED, NEW_OWNER_CLAIMS, TICK, OWNER_RETURNS_WITH, TICK}, ON_OLD_OWNER, TO_NONE, 1, 1, 1, 0},
        {"A removed, B takes it, A added again without it: B keeps it", false,
         {OWNER_REMOVED, NEW_OWNER_CLAIMS, TICK, OWNER_RETURNS_WITHOUT, TICK}, ON_NEW_OWNER, TO_B, 0, 1, 0, 0},
        {"a contest B ends by letting go: A's alone", false, {NEW_OWNER_CLAIMS, TICK, NEW_OWNER_WITHDRAWS, TICK},
         ON_OLD_OWNER, TO_A, 1, 0, 0, 1},
        {"a contest B's lost link ends: A's alone", false, {NEW_OWNER_CLAIMS, TICK, NEW_OWNER_LINK_LOST, TICK},
         ON_OLD_OWNER, TO_A, 1, 0, 0, 1},
        {"a contest A ends by letting go: B is asked and takes it", false,
         {NEW_OWNER_CLAIMS, TICK, OWNER_SAYS_LOST, TICK, TICK}, ON_NEW_OWNER, TO_B, 1, 1, 0, 0},
        // Two computers with cameras of one key, as both answer for their
        // cameras once linked: whichever comes first holds it.
        {"both hold one key, A's answer first", true, {OWNER_RETURNS_WITH, EARLIER_ANSWER, TICK}, ON_OLD_OWNER, TO_NONE,
         1, 0, 0, 0},
        {"both hold one key, B's answer first", true, {EARLIER_ANSWER, OWNER_RETURNS_WITH, TICK}, ON_NEW_OWNER, TO_NONE,
         1, 0, 0, 0},
        {"both hold one key, B lets go", true, {OWNER_RETURNS_WITH, EARLIER_ANSWER, TICK, NEW_OWNER_WITHDRAWS, TICK},
         ON_OLD_OWNER, TO_A, 1, 0, 0, 1},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        Restart();
        log.Clear();
        Begin(c.fresh ? nullptr : left.node, c.fresh ? GRIDCAMERA_STATUS_ABSENT : GRIDCAMERA_STATUS_READY);
        Play(c.steps);
        const gridnode_t* expected = c.ends_on == ON_NEW_OWNER ? right.node : left.node;
        EXPECT_EQ(camera->node, expected);
        if (c.ends_on == ON_OLD_OWNER && c.moves + c.returns > 0)
            EXPECT_EQ(Text(camera->name), "Back on A") << "A's own word holds";
        EXPECT_EQ(log.Count("says it has camera " + key), c.contests);
        EXPECT_EQ(log.Count("Camera " + key + " now on node"), c.moves);
        EXPECT_EQ(log.Count("Camera " + key + " back on node " + OLD_OWNER), c.returns);
        EXPECT_EQ(log.Count("Camera " + key + " is held by node"), c.alone);

        // A program asks this node for the camera by its key: it goes to
        // the computer that holds it alone, or to none.
        for (const char* id : {"IdentifyMsg", "ShootMsg"})
        {
            SCOPED_TRACE(id);
            left.sent.clear();
            right.sent.clear();
            log.Clear();
            EXPECT_EQ(Ask(id), c.requests_to != TO_NONE);
            const i32 field = std::string(id) == "ShootMsg" ? MSGFIELD_SHOOT_MSG : MSGFIELD_IDENTIFY_MSG;
            EXPECT_EQ(CountOf(left, field), c.requests_to == TO_A ? 1u : 0u);
            EXPECT_EQ(CountOf(right, field), c.requests_to == TO_B ? 1u : 0u);
            if (std::string(id) != "IdentifyMsg")
                continue;
            // One line says why: the contest, or A's link (Pending).
            const std::string line = "IdentifyMsg not handed on for the camera \"" + key + "\": ";
            EXPECT_EQ(log.Count(line), c.requests_to == TO_NONE ? 1u : 0u);
            if (gridclaim_rival(camera) && gridnode_is_linked(camera->node))
                EXPECT_EQ(log.Count(line + "two computers say they hold it: node "), 1u);
        }
    }
}

// Every request for a camera contested between A, which holds it, and B,
// which says it has it too: named by its key (Single, or within a
// Multiple) it is asked of neither computer and the answer is false, the
// other cameras a Multiple names still reached; a Group or All request does
// not name the key and reaches every computer, each acting on its own
// cameras. Once B lets go, the camera is A's again.
TEST_F(GridClaims, AContestedCameraIsAskedOfNeitherComputerByItsKeyWhileGroupAndAllReachBoth)
{
    camera = AddCamera("Nikon", "Z 9", "7", left.node);
    gridcamera_t* other = AddCamera("Nikon", "Z 9", "8", left.node);
    ASSERT_TRUE(camera && other);
    key = Key(camera);
    for (gridcamera_t* c : {camera, other})
    {
        stringbuffer_set(c->name, S("Before"));
        stringbuffer_set(c->group, S("Rig"));
    }
    gridmsg_handle(right.node, View(Word("Ready", "On B")));
    ASSERT_EQ(gridclaim_rival(camera), right.node);

    const std::string single = R"("CameraSelection": "Single", "CameraKey": ")" + key + "\"";
    const std::string multiple =
        R"("CameraSelection": "Multiple", "CameraKeys": [")" + key + R"(", ")" + Key(other) + "\"]";
    const std::string group = R"("CameraSelection": "Group", "CameraGroup": "Rig")";
    const std::string all = R"("CameraSelection": "All")";
    const std::string contest = "two computers say they hold it: node " + std::string(OLD_OWNER) + " and node " +
                                NEW_OWNER;
    struct case_t
    {
        const char* id;
        std::string fields; // the selection and the kind's own members
        i32 field;
        bool answer;
        std::vector<std::string> sent_keys; // the CameraKeys each computer is sent; "-": none sent; "*": no keys
        std::string line;                   // a line logged once; "" for none
    };
    const std::vector<std::string> NONE = {"-"};
    const std::vector<std::string> OTHER = {Key(other)};
    const std::vector<std::string> WHOLE = {"*"};
    const case_t cases[] = {
        {"IdentifyMsg", single, MSGFIELD_IDENTIFY_MSG, false, NONE,
         "IdentifyMsg not handed on for the camera \"" + key + "\": " + contest},
        {"IdentifyMsg", multiple, MSGFIELD_IDENTIFY_MSG, false, OTHER,
         "IdentifyMsg not handed on for 1 of its 2 cameras, the first \"" + key + "\": " + contest},
        {"IdentifyMsg", group, MSGFIELD_IDENTIFY_MSG, true, WHOLE, ""},
        {"IdentifyMsg", all, MSGFIELD_IDENTIFY_MSG, true, WHOLE, ""},
        {"ShootMsg", single, MSGFIELD_SHOOT_MSG, false, NONE, "SHOOT: camera " + key + " not fired, " + contest},
        {"ShootMsg", multiple, MSGFIELD_SHOOT_MSG, true, OTHER, "SHOOT: camera " + key + " not fired, " + contest},
        {"ShootMsg", group, MSGFIELD_SHOOT_MSG, true, WHOLE, ""},
        {"SetPropertyMsg", single + R"(, "CameraPropertyType": "ISO", "CameraPropertyValue": "400")",
         MSGFIELD_SET_PROPERTY_MSG, false, NONE,
         "SetPropertyMsg not handed on for the camera \"" + key + "\": " + contest},
        {"RenameCameraMsg", single + R"(, "CameraName": "Front")", MSGFIELD_RENAME_CAMERA_MSG, false, NONE,
         "Camera not renamed, " + contest + ": " + key},
        {"SetCameraGroupMsg", single + R"(, "CameraGroup": "Left")", MSGFIELD_SET_CAMERA_GROUP_MSG, false, NONE,
         "Camera group not set for the camera " + key + ", " + contest},
        {"SetCameraGroupMsg", multiple + R"(, "CameraGroup": "Left")", MSGFIELD_SET_CAMERA_GROUP_MSG, false, OTHER,
         "Camera group not set for the camera " + key + ", " + contest},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(std::string(c.id) + " " + c.fields);
        left.sent.clear();
        right.sent.clear();
        log.Clear();
        EXPECT_EQ(Ask(c.id, c.fields), c.answer);
        for (FakeLink* link : {&left, &right})
        {
            std::vector<std::string> keys = {"-"};
            for (size_t i = 0; i < link->sent.size(); ++i)
            {
                const msg_t* msg = link->Message(i);
                if (msg->field != c.field)
                    continue;
                stringarray_t list;
                stringarray_initialise(list);
                keys = {"*"};
                if (gridmsg_get(msg, MSGFIELD_CAMERA_KEYS, list))
                {
                    keys.clear();
                    for (u64 k = 0; k < list.strings.count; ++k)
                        keys.push_back(Text(list.strings.data[k]));
                }
                stringarray_release(list);
            }
            EXPECT_EQ(keys, c.sent_keys) << (link == &left ? "A" : "B");
        }
        if (!c.line.empty())
            EXPECT_EQ(log.Count(c.line), 1u) << c.line;
        EXPECT_EQ(Text(camera->name), "Before");
        EXPECT_EQ(Text(camera->group), "Rig");
    }

    // B lets go: the camera is A's alone, and asked of A.
    gridmsg_handle(right.node, View(Word("Lost", "On B")));
    left.sent.clear();
    EXPECT_TRUE(Ask("IdentifyMsg"));
    EXPECT_EQ(CountOf(left, MSGFIELD_IDENTIFY_MSG), 1u);
}

// This computer found the camera itself: the old owner's word that it has
// lost it, coming after, leaves it here (it is this computer's record now).
TEST_F(GridClaims, TheOldOwnersLostComingAfterTheMoveLeavesTheCameraWithItsNewOwner)
{
    camera = AddCamera("Nikon", "Z 9", "7", left.node);
    key = Key(camera);
    // The local scan takes a camera of the camera layer as this computer's.
    gridnode_link_camera(grid.local_node, camera);
    camera->status = GRIDCAMERA_STATUS_READY;
    gridmsg_handle(left.node, View(Word("Lost", "Before")));
    grid_update();
    EXPECT_EQ(camera->node, grid.local_node);
    EXPECT_EQ(camera->status, GRIDCAMERA_STATUS_READY);
    EXPECT_TRUE(left.sent.empty() && right.sent.empty()) << "nothing is asked of anyone";
    EXPECT_TRUE(ApiLink::Ids().empty()) << "the refused word is not passed on";
}

// A peer that claims this computer's camera on every message keeps one
// place in its claim list, whatever it repeats, and is never asked while the
// camera is here.
TEST_F(GridClaims, ARepeatedClaimIsRememberedOnce)
{
    camera = AddCamera("Nikon", "Z 9", "7", grid.local_node);
    key = Key(camera);
    for (int i = 0; i < 1000; ++i)
        gridmsg_handle(right.node, View(Word("Ready", "Stolen")));
    EXPECT_EQ(camera->claimants.count, 1u);
    EXPECT_EQ(log.Count("Node 198.51.100.3 says it has camera Nikon|Z 9|7"), 1u);
    grid_update();
    EXPECT_EQ(CountOf(right, MSGFIELD_SYNCHRONISE_MSG), 0u);
    EXPECT_EQ(camera->node, grid.local_node);
    EXPECT_LE(log.Count("Ignoring CameraUpdatedMsg from node 198.51.100.3 about a record of this computer"), 10u);
}
} // namespace

// The computer a camera moved to tells the camera's settings before the
// camera itself, as its scan merges them first: taken once the old owner
// has let the camera go, refused while it still holds it.
TEST_F(GridClaims, TheNewOwnersSettingsBeforeItsClaimAreTakenOnceTheOwnerLetGo)
{
    struct case_t
    {
        const char* name;
        bool ours;
        gridcamera_status_t status;
        bool taken;
    };
    const case_t cases[] = {
        {"A's camera, Lost", false, GRIDCAMERA_STATUS_LOST, true},
        {"A's camera, Ready", false, GRIDCAMERA_STATUS_READY, false},
        {"this computer's camera, gone from here", true, GRIDCAMERA_STATUS_LOST, true},
        {"this computer's camera, Ready", true, GRIDCAMERA_STATUS_READY, false},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        Restart();
        camera = AddCamera("Nikon", "Z 9", "7", c.ours ? grid.local_node : left.node, c.status);
        ASSERT_NE(camera, nullptr);
        key = Key(camera);
        gridmsg_handle(right.node,
                       View(Golden::Message(MSGFIELD_PROPERTY_UPDATED_MSG, MSG_TYPE_EVENT, 0,
                                            {Str(MSGFIELD_CAMERA_SELECTION, "Single"), Str(MSGFIELD_CAMERA_KEY, key),
                                             Nested(MSGFIELD_PROPERTY_INFO_MSG,
                                                    {Str(MSGFIELD_CAMERA_PROPERTY_TYPE, "ISO"),
                                                     List(MSGFIELD_CAMERA_PROPERTY_RANGE, {"100", "200"}),
                                                     Str(MSGFIELD_CAMERA_PROPERTY_VALUE, "200")})})));
        gridmsg_handle(right.node, View(Word("Ready", "On B")));
        const gridproperty_t& iso = camera->properties.properties[GRIDPROPERTY_ISO];
        EXPECT_EQ(Text(iso.value), c.taken ? "200" : "");
        EXPECT_EQ(camera->node, c.taken ? right.node : c.ours ? grid.local_node : left.node);
    }
}
