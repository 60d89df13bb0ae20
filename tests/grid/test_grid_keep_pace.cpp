// The pace at which another computer's new photos are shown, on a test
// clock, through the real dispatch: a computer announcing photos at a rig's
// pace for ten minutes has every one shown as it comes and told to the
// API's subscribers, with no refusal; one announcing them past the pace
// the senders share has the rest refused, owed and asked for again (a
// synchronise request) once the room has refilled for them, and shown
// then; one that bloats every text and answers nothing costs this node no
// more than the room's bytes. A rig's burst of 16 and of 64 cameras (a raw
// and a JPEG file a frame) is shown whole as it comes, and a burst past
// the room within seconds of the room's refilling.
#include "grid_golden.h"
#include "grid_test_support.h"

#include "orvo/grid/grid_api.h"
#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_keep.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_update.h"
#include "support/ptpsim/ptpsim_clock.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <unordered_set>

namespace
{
using namespace grid_test;

const char* const HERE = "198.51.100.7";
const char* const RIG = "198.51.100.3";
const char* const OTHER = "198.51.100.4";
const u64 SECOND = 1000000;

// The keys of the photo updates the API's subscribers were told.
struct ToldKeys
{
    static std::unordered_set<std::string>& Keys()
    {
        static std::unordered_set<std::string> keys;
        return keys;
    }
    static void Send(gridnode_t*, const msg_t* msg)
    {
        string_t key;
        if (msg->field == MSGFIELD_PHOTO_UPDATED_MSG && gridmsg_get(msg, MSGFIELD_PHOTO_KEY, key))
            Keys().insert(Text(key));
    }
};

// A rig's photo key: a UUID whose last twelve digits are the photo's number.
std::string PhotoKey(u64 n)
{
    char key[40];
    std::snprintf(key, sizeof(key), "3f2a9c10-0000-4000-8000-%012llx", static_cast<unsigned long long>(n));
    return key;
}

std::string CameraKey(u64 camera)
{
    return "Canon|EOS R5|0" + std::to_string(40001 + camera);
}

// A photo's word as a rig's computer says it (some 1.4 KB a record here,
// as BM_KeepRigDay counts one), or with every text of it at the bound a
// camera takes.
std::vector<V> PhotoFields(u64 n, u64 camera, bool bloated)
{
    const std::string key = PhotoKey(n);
    char name[48];
    std::snprintf(name, sizeof(name), "S%07llu_C%03llu.CR3", static_cast<unsigned long long>(n),
                  static_cast<unsigned long long>(camera));
    const auto text = [&](const std::string& usual) { return bloated ? std::string(4000, 't') : usual; };
    return {Str(MSGFIELD_PHOTO_SELECTION, "Single"),
            Str(MSGFIELD_PHOTO_KEY, key),
            Str(MSGFIELD_CAMERA_KEY, CameraKey(camera)),
            Str(MSGFIELD_PHOTO_UUID, key),
            Str(MSGFIELD_PHOTO_LOCATION, "Local Disk"),
            Str(MSGFIELD_PHOTO_COMPUTED_NAME, text(name)),
            Str(MSGFIELD_PHOTO_ORIGINAL_NAME, text(std::string("IMG_") + name)),
            Str(MSGFIELD_PHOTO_FILENAME, text(std::string("/srv/photos/") + name)),
            Str(MSGFIELD_PHOTO_DATE_CAPTURED, text("2026:12:14 06:00:00")),
            Str(MSGFIELD_PHOTO_HASH, text(std::string(64, 'a' + static_cast<char>(n % 6)))),
            Str(MSGFIELD_PHOTO_BARCODE, text("")),
            Str(MSGFIELD_PHOTO_FORMAT, "Raw")};
}

// The words of a run: one built, the others copies with their photo's and
// camera's numbers written in (a run says hundreds of thousands).
class PhotoWords
{
public:
    explicit PhotoWords(bool bloated)
        : m_bytes(Golden::Message(MSGFIELD_PHOTO_UPDATED_MSG, MSG_TYPE_EVENT, 0, PhotoFields(0, 0, bloated)))
    {
        Find(PhotoKey(0), m_keys);
        Find(CameraKey(0), m_cameras);
    }
    const msg_t* Word(u64 n, u64 camera)
    {
        Write(PhotoKey(n), m_keys);
        Write(CameraKey(camera), m_cameras);
        return View(m_bytes);
    }
    const std::vector<u8>& Bytes() const { return m_bytes; }

private:
    void Find(const std::string& text, std::vector<size_t>& places)
    {
        for (auto at = std::search(m_bytes.begin(), m_bytes.end(), text.begin(), text.end()); at != m_bytes.end();
             at = std::search(at + 1, m_bytes.end(), text.begin(), text.end()))
            places.push_back(static_cast<size_t>(at - m_bytes.begin()));
    }
    void Write(const std::string& text, const std::vector<size_t>& places)
    {
        for (size_t at : places)
            std::memcpy(&m_bytes[at], text.data(), text.size());
    }
    std::vector<u8> m_bytes;
    std::vector<size_t> m_keys;
    std::vector<size_t> m_cameras;
};

// The bytes the heap holds, as its blocks are handed out (malloc's usable
// size), counted from installation: a run hands out millions of blocks, too
// many to keep each in a table (TrackingAllocator). A block from before
// that is let go counts against the figure; a fresh grid holds few.
class HeapCounter
{
public:
    HeapCounter()
    {
        m_hooks = heap_allocator_t{Allocate, Release, Reallocate, this};
        heap_set_allocator(&m_hooks);
    }
    ~HeapCounter() { heap_set_allocator(nullptr); }
    HeapCounter(const HeapCounter&) = delete;
    HeapCounter& operator=(const HeapCounter&) = delete;
    u64 LiveBytes() const { return m_live > 0 ? u64(m_live) : 0; }
    u64 PeakBytes() const { return m_peak > 0 ? u64(m_peak) : 0; }

private:
    void Add(i64 bytes)
    {
        const i64 live = m_live.fetch_add(bytes) + bytes;
        for (i64 peak = m_peak; live > peak && !m_peak.compare_exchange_weak(peak, live);)
        {
        }
    }
    static void* Allocate(u64 size, void* user)
    {
        void* block = std::malloc(size);
        if (block)
            static_cast<HeapCounter*>(user)->Add(i64(malloc_usable_size(block)));
        return block;
    }
    static void Release(void* block, void* user)
    {
        if (block)
            static_cast<HeapCounter*>(user)->Add(-i64(malloc_usable_size(block)));
        std::free(block);
    }
    static void* Reallocate(void* block, u64 size, void* user)
    {
        const i64 before = block ? i64(malloc_usable_size(block)) : 0;
        void* grown = std::realloc(block, size);
        if (grown)
            static_cast<HeapCounter*>(user)->Add(i64(malloc_usable_size(grown)) - before);
        return grown;
    }
    heap_allocator_t m_hooks;
    std::atomic<i64> m_live{0};
    std::atomic<i64> m_peak{0};
};

// A computer's announcements: photos numbered from first on, at a pace,
// over its cameras in turn.
struct run_t
{
    u64 photos;
    u64 per_second;
    u64 cameras;
    bool bloated;   // every text at the bound
    bool answering; // it answers a synchronise request with what it has said
};

// What a run showed: when every photo was shown (seconds after the first
// word; 0 never), and the heap at most and at the end.
struct shown_t
{
    u64 all_shown_at = 0;
    u64 heap_most = 0;
    u64 heap_end = 0;
};

struct GridKeepPace : GridFixture
{
    FakeLink rig;
    FakeLink other;
    // Photo numbers said, and the numbers of those not shown yet.
    u64 said = 0;
    std::vector<u64> unshown;
    i32 answers = 0;
    u64 asked = 0;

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
    // The rig's computer and another linked, the API's node the relay (what
    // it is told kept as keys), and the rig's link's whole answer taken as
    // it was made (the computer had nothing yet).
    void Link()
    {
        grid_set_local_address(S(HERE), S(std::string("tcp://") + HERE + ":54542"));
        ASSERT_NE(rig.Connect(RIG), nullptr);
        ASSERT_NE(other.Connect(OTHER), nullptr);
        gridnode_t* api = grid_find_node(S(GRIDNODE_API_KEY));
        ASSERT_NE(api, nullptr);
        gridnode_connect(api, ToldKeys::Send, nullptr, nullptr, api->header.id);
        gridnode_set_private(api);
        gridnode_set_relay(api);
        externalapi_ctx.node = api;
        grid_update();
        ToldKeys::Keys().clear();
        said = 0;
        unshown.clear();
        answers = 0;
        asked = 0;
        rig.node->is_syncing = true;
        std::vector<V> nothing = {Bool(MSGFIELD_RESULT, true), I32(MSGFIELD_NODE_SYNC_VERSION, ++answers)};
        gridmsg_handle(rig.node, View(Golden::Message(MSGFIELD_SYNCHRONISE_MSG, MSG_TYPE_RESPONSE, 0, nothing)));
        rig.sent.clear();
    }
    // A grid of its own for each case.
    void Anew()
    {
        grid_release();
        ASSERT_TRUE(grid_initialise());
        Link();
    }
    // The synchronise requests this node sent the rig since the last time,
    // answered (when the rig answers) with its cameras and every photo it
    // has said, as the rig's own update events. True when one was answered.
    bool AnswerRequests(PhotoWords& words, const run_t& run)
    {
        bool answered = false;
        for (size_t i = 0; i < rig.sent.size(); ++i)
        {
            const msg_t* msg = rig.Message(i);
            if (msg->field != MSGFIELD_SYNCHRONISE_MSG || msg->type != MSG_TYPE_REQUEST)
                continue;
            ++asked;
            if (!run.answering)
                continue;
            std::vector<V> fields = {Bool(MSGFIELD_RESULT, true), I32(MSGFIELD_NODE_SYNC_VERSION, ++answers)};
            for (u64 c = 0; c < run.cameras; ++c)
                fields.push_back(Nested(MSGFIELD_CAMERA_UPDATED_MSG, {Str(MSGFIELD_CAMERA_SELECTION, "Single"),
                                                                      Str(MSGFIELD_CAMERA_KEY, CameraKey(c)),
                                                                      Str(MSGFIELD_CAMERA_STATUS, "Ready")}));
            for (u64 n = 0; n < said; ++n)
            {
                words.Word(n, n % run.cameras);
                fields.push_back(grid_test::Bytes(MSGFIELD_PHOTO_UPDATED_MSG, words.Bytes()));
            }
            gridmsg_handle(rig.node, View(Golden::Message(MSGFIELD_SYNCHRONISE_MSG, MSG_TYPE_RESPONSE, 0, fields,
                                                          msg->ref_num)));
            answered = true;
        }
        rig.sent.clear();
        return answered;
    }
    static bool Shown(u64 n)
    {
        const gridphoto_t* photo = grid_lookup_photo(S(PhotoKey(n)));
        return photo && photo->location == GRIDPHOTO_LOCATION_LOCAL_DISK && photo->node == grid_lookup_node(S(RIG));
    }
    // The rig says photo n, noted unshown when it is not shown at once.
    void Say(PhotoWords& words, u64 n, u64 camera)
    {
        gridmsg_handle(rig.node, words.Word(n, camera));
        said = std::max(said, n + 1);
        if (!Shown(n))
            unshown.push_back(n);
    }
    // The rig's run on the test clock, each second's words spread over it,
    // the grid's update and the rig's answers once a second, until every
    // photo is shown (or, the rig answering nothing, five minutes past its
    // last word). Each second, what the rig made this node keep is within
    // what the room let it make by then. `beside` runs in each second, for
    // another computer's words.
    shown_t Run(const run_t& run, const std::function<void(u64 second)>& beside = nullptr)
    {
        ptpsim::TestClock clock;
        PhotoWords words(run.bloated);
        shown_t shown;
        HeapCounter heap;
        const u64 seconds = (run.photos + run.per_second - 1) / run.per_second;
        for (u64 t = 0; t < seconds + (run.answering ? 600 : 300); ++t)
        {
            if (t < seconds)
                for (u64 i = 0; i < run.per_second; ++i)
                {
                    clock.advance_us(SECOND / run.per_second);
                    if (said < run.photos)
                        Say(words, said, said % run.cameras);
                }
            else
                clock.advance_us(SECOND);
            if (beside)
                beside(t);
            grid_update();
            if (AnswerRequests(words, run))
                unshown.erase(std::remove_if(unshown.begin(), unshown.end(), Shown), unshown.end());
            EXPECT_LE(double(rig.node->photo_bytes_made),
                      double(grid.keep_photo_burst) + double(GRID_KEEP_PHOTO_BYTES_PER_SECOND) * double(t + 1) +
                          64 * 1024)
                << "second " << t;
            if (t + 1 >= seconds && unshown.empty())
            {
                shown.all_shown_at = t + 1;
                break;
            }
        }
        shown.heap_most = heap.PeakBytes();
        shown.heap_end = heap.LiveBytes();
        return shown;
    }
    // The seconds after its first word by which the room had let the rig
    // make what all its photos cost.
    double AllowedAt() const
    {
        return (double(rig.node->photo_bytes_made) - double(grid.keep_photo_burst)) /
               double(GRID_KEEP_PHOTO_BYTES_PER_SECOND);
    }
};

// A computer announcing new photos at a steady pace for ten minutes, on the
// test clock: at 60, 128 and 200 a second (a rig of 150 cameras taking a
// raw and a JPEG file every 5 s, one of 64 every second, and more) every
// photo is shown as it comes and told to the API's subscribers, none is
// refused nor asked for again, and the node's heap grows by what the
// records cost (some 1.3 KB each), which the room counts.
TEST_F(GridKeepPace, PhotosAtARigsPaceAreShownAsTheyComeForTenMinutes)
{
    struct case_t
    {
        const char* name;
        run_t run;
    };
    const case_t cases[] = {
        {"60 a second: 150 cameras, a raw and a JPEG file every 5 s", {36000, 60, 150, false, true}},
        {"128 a second: 64 cameras, a raw and a JPEG file every second", {76800, 128, 64, false, true}},
        {"200 a second", {120000, 200, 100, false, true}},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        Anew();
        log.Clear();
        const shown_t shown = Run(c.run);
        const double made = double(rig.node->photo_bytes_made);
        EXPECT_EQ(rig.node->num_keys_refused, 0u);
        EXPECT_EQ(shown.all_shown_at, c.run.photos / c.run.per_second) << "each shown as it came";
        EXPECT_EQ(asked, 0u) << "nothing asked again";
        EXPECT_EQ(ToldKeys::Keys().size(), said) << "each told to the API's subscribers";
        EXPECT_EQ(log.Count("Refusing new photos"), 0u);
        // The heap holds the records, as the room counts them.
        EXPECT_LT(double(shown.heap_end), made * 1.25);
        EXPECT_GT(double(shown.heap_end), made * 0.5);
        EXPECT_LT(double(shown.heap_end) / double(said), 2048.0);
        RecordProperty(std::string("heap_bytes_a_photo_at_") + std::to_string(c.run.per_second),
                       int(shown.heap_end / said));
    }
}

// A rig's burst, a raw and a JPEG file a frame at 10 frames a second: 16
// cameras for 202 frames (6,464 photos) and 64 for 100 (12,799) are shown
// whole as they come, none refused (150 cameras for 200 frames, 60,000
// photos, fit the room as well: BM_SoakPhotoBurst). A burst past the room
// (150 cameras for 40 frames, 12,000 photos, some 17 MB, the room set to
// 8 MiB for the test): those past it are refused and owed, the computer is
// asked again for its state once the room has refilled for them (at most
// once a status period), and every photo is shown and told to the API's
// subscribers within two periods of the moment the room allowed it; the
// heap never held more than what was made besides.
TEST_F(GridKeepPace, ARigsBurstIsShownWholeAndOnePastTheRoomOnceItRefills)
{
    struct case_t
    {
        const char* name;
        run_t run;
        u64 room; // 0: the program's
    };
    const case_t cases[] = {
        {"16 cameras for 202 frames", {6464, 320, 16, false, true}, 0},
        {"64 cameras for 100 frames", {12799, 1280, 64, false, true}, 0},
        {"150 cameras for 40 frames, past a room of 8 MiB", {12000, 3000, 150, false, true}, 8 * 1048576},
    };
    const u64 period = grid_status_period() / SECOND;
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        Anew();
        log.Clear();
        if (c.room)
            grid.keep_photo_burst = c.room;
        const shown_t shown = Run(c.run);
        const u64 seconds = (c.run.photos + c.run.per_second - 1) / c.run.per_second;
        ASSERT_GT(shown.all_shown_at, 0u) << unshown.size() << " photos never shown";
        EXPECT_EQ(ToldKeys::Keys().size(), said) << "each told to the API's subscribers";
        if (!c.room)
        {
            EXPECT_EQ(rig.node->num_keys_refused, 0u);
            EXPECT_EQ(shown.all_shown_at, seconds) << "each shown as it came";
            EXPECT_EQ(asked, 0u);
            continue;
        }
        EXPECT_GT(rig.node->num_keys_refused, 0u);
        EXPECT_LE(log.Count("Refusing new photos of node 198.51.100.3"), shown.all_shown_at / period + 1)
            << "a line a period";
        EXPECT_GE(log.Count("Asking node 198.51.100.3 again for its state"), 1u);
        EXPECT_GE(asked, 1u);
        EXPECT_LE(asked, 3u);
        EXPECT_EQ(rig.node->photos_owed, 0u);
        EXPECT_LE(double(shown.all_shown_at), AllowedAt() + 2.0 * double(period) + 1.0);
        RecordProperty("burst_seconds", int(seconds));
        RecordProperty("room_allowed_all_at_s", int(AllowedAt()));
        RecordProperty("all_shown_at_s", int(shown.all_shown_at));
        RecordProperty("asked_again", int(asked));
        EXPECT_LT(double(shown.heap_most), 1.25 * double(rig.node->photo_bytes_made) + 8.0 * 1048576.0);
    }
}

// A computer bloating every text of its photos to the bound a camera takes
// (some 40 KB a word), 400 new photos a second for 20 s, answering nothing
// it is asked: its records are charged by their bytes (more than 16 KB
// each), so it has fewer made, and the heap never holds more than the
// room's bytes let it make; it is asked again once (no answer came). Beside
// it another computer shooting 128 new photos a second has every one shown
// as it comes: the flooder spends the shared room, and the other is served
// within its share.
TEST_F(GridKeepPace, ASenderBloatingEveryTextCostsNoMoreThanTheRoom)
{
    PhotoWords others_words(false);
    u64 others_said = 0, others_unshown = 0;
    const u64 offset = 1ull << 40; // the other computer's photo numbers
    const shown_t shown = Run({8000, 400, 8, true, false}, [&](u64 t) {
        if (t >= 20)
            return;
        for (u64 i = 0; i < 128; ++i, ++others_said)
        {
            gridmsg_handle(other.node, others_words.Word(offset + others_said, 1000 + others_said % 64));
            const gridphoto_t* photo = grid_lookup_photo(S(PhotoKey(offset + others_said)));
            others_unshown += !photo || photo->node != other.node;
        }
    });
    const double room = double(GRID_KEEP_PHOTO_BYTES_BURST) + double(GRID_KEEP_PHOTO_BYTES_PER_SECOND) * 20.0;
    EXPECT_EQ(shown.all_shown_at, 0u);
    EXPECT_GT(rig.node->num_keys_refused, 0u);
    EXPECT_EQ(asked, 1u) << "asked again once: no answer came";
    EXPECT_GT(rig.node->photo_bytes_made, 16384 * rig.node->num_photos_made) << "records charged by their bytes";
    EXPECT_LT(double(rig.node->photo_bytes_made), room + 65536.0);
    // Both computers' records: the flooder's within the room, the other's
    // as they cost.
    EXPECT_LT(double(shown.heap_most), 1.25 * (room + double(other.node->photo_bytes_made)));
    EXPECT_EQ(others_said, 2560u);
    EXPECT_EQ(others_unshown, 0u) << "the other computer's photos shown as they came";
    EXPECT_EQ(other.node->num_keys_refused, 0u);
}
} // namespace
