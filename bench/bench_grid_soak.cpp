// What a long run of outside words costs a master node process: node
// programs in test-made namespaces (they need root), their resident memory
// (/proc/<pid>/statm) and their tick sampled from outside over the run.
//
// BM_SoakLongTexts: a master (the node program, its external API open) is
// flooded for a set time by a linked computer speaking the grid's protocol
// from a program of its own (lumivane_test_hostile_peer, listening so that
// it stays linked) and by a program on the master's API (ZeroMQ REQ), with
// long texts in every text field of every kind of message that carries one
// (camera, photo, node and property updates, renames of a camera, a photo
// and a node, a camera's group, shots and deletes naming keys, custom texts,
// options; the program asks only the requests): at the bound, 4,096 bytes
// (taken; a key at the bound in 256 forms, 16 in the quick form, so that
// the computer makes new records with keys of that length), one byte over
// it, 64 KiB and 1 MiB, and 100 MiB in the last field of the first three
// kinds (refused; the API takes no request over 4 MiB at all, ZeroMQ ends
// its connection unanswered). The computer sends its frames round after
// round. Beside it the same node program with the same options, unflooded,
// is sampled the same way (the reference). Printed for both: the resident
// memory at the start, at its largest, the least of the second and of the
// last quarter of the samples (rss_mb_floor_q2, _q4) and at the end,
// the time a program waits for the answer to a short request (a custom
// text) between samples (tick_ms_median, tick_ms_max: the API is read once a
// tick), the node's own tick (tick_p99_ms, tick_max_ms, from its status
// file), and its log's growth (log_kb; refusals have one line a sender and
// status period). Also the frames the computer sent, the share of the
// samples in which the master held it linked and Ready, from the first
// (peer_ready_pct), the frames the links refused before the grid read them
// (link_refused), the API's requests, those answered false and those cut,
// and the records the master holds (cameras, photos).
// Full form: 60 s. LUMIVANE_BENCH_QUICK=1: 3 s, 100 MiB in one kind.
#include "bench_node_status.h"
#include "bench_reference_files.h"
#include "grid/grid_bare_subscriber.h"
#include "grid/grid_long_text_kinds.h"
#include "orvo/camera/camera_request.h"
#include "orvo/core/core_log.h"
#include "orvo/grid/grid_keep.h"
#include "support/support_netns.h"
#include "support/support_node_status.h"
#include "support/support_temp_dir.h"

#include <benchmark/benchmark.h>
#include <csignal>
#include <sys/stat.h>
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace
{
using bench_node_status::wait_for;
using grid_test::Golden;
using grid_test::List;
using grid_test::LongTextKind;
using grid_test::Str;
using grid_test::U64;
using grid_test::V;
using orvo::u8;

const int NODE_PORT = 54542;
const int API_PORT = 54544;
const std::string CAMERA = "Sony|A1|1";
const std::string PHOTO = "0f8e2a4c-0000-4000-8000-000000000001";
const size_t MiB = 1048576;
// How long a request waits for its connection, and for its answer.
const int SEND_LIMIT_MS = 5000;
const int ANSWER_LIMIT_MS = 5000;
// Between two samples of the nodes' memory and ticks.
const int SAMPLE_MS = 100;

void quiet_log()
{
    orvo::log_open();
    orvo::log_set_handler([](const orvo::string_t&, void*) {}, nullptr);
}

long long file_size(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The node program as a master with its API on its own address, linking
// only the computers that link it.
std::vector<std::string> master_argv(const std::string& data, const std::string& name, const std::string& address,
                                     const std::vector<std::string>& more = {})
{
    std::vector<std::string> argv = {LUMIVANE_TEST_NODE, "--data",         data,
                                     "--name",           name,             "--network",
                                     "--discovery",      "Manual",         "--master",
                                     "--api",            "--api-server",   "tcp://" + address + ":" + std::to_string(API_PORT),
                                     "--api-publisher",  "tcp://" + address + ":54543"};
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
}

// A program's REQ socket on a node's API, in a ZeroMQ context of its own
// (the I/O thread that writes a request of 100 MiB holds up no other
// program's): each request waits for its answer at most the limit; one
// unanswered (ZeroMQ ended the connection of a request larger than the API
// takes) leaves the socket for a new one.
class ApiClient
{
public:
    explicit ApiClient(const std::string& address)
        : m_context(zmq_ctx_new()), m_endpoint("tcp://" + address + ":" + std::to_string(API_PORT))
    {
        Open();
    }
    ~ApiClient()
    {
        zmq_close(m_socket);
        zmq_ctx_term(m_context);
    }
    ApiClient(const ApiClient&) = delete;
    ApiClient& operator=(const ApiClient&) = delete;

    enum answer_t
    {
        TRUE,
        FALSE,
        NONE,
    };
    answer_t Ask(const std::string& request, int limit_ms, double* seconds = nullptr)
    {
        const double start = bench_reference::now_seconds();
        zmq_pollitem_t item = {m_socket, 0, ZMQ_POLLIN, 0};
        if (zmq_send(m_socket, request.data(), request.size(), 0) < 0 || zmq_poll(&item, 1, limit_ms) != 1)
        {
            zmq_close(m_socket);
            Open();
            return NONE;
        }
        char reply[512];
        const int n = zmq_recv(m_socket, reply, sizeof(reply), 0);
        if (seconds)
            *seconds = bench_reference::now_seconds() - start;
        const std::string text(reply, n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof(reply)) : 0);
        return text.find("\"Result\": true") != std::string::npos ? TRUE : FALSE;
    }

private:
    void Open()
    {
        m_socket = zmq_socket(m_context, ZMQ_REQ);
        const int linger = 0, wait_ms = SEND_LIMIT_MS;
        zmq_setsockopt(m_socket, ZMQ_LINGER, &linger, sizeof(linger));
        zmq_setsockopt(m_socket, ZMQ_SNDTIMEO, &wait_ms, sizeof(wait_ms));
        zmq_connect(m_socket, m_endpoint.c_str());
    }
    void* m_context;
    std::string m_endpoint;
    void* m_socket = nullptr;
};

// A text of that length, distinct by its last characters for each variant.
std::string text_of(size_t length, int variant)
{
    std::string text(length, 'n');
    const std::string tail = std::to_string(variant);
    if (variant > 0 && tail.size() <= length)
        text.replace(length - tail.size(), tail.size(), tail);
    return text;
}

bool is_key(orvo::i32 id)
{
    return id == orvo::MSGFIELD_CAMERA_KEY || id == orvo::MSGFIELD_PHOTO_KEY || id == orvo::MSGFIELD_PHOTO_UUID ||
           id == orvo::MSGFIELD_NODE_KEY || id == orvo::MSGFIELD_CAMERA_KEYS || id == orvo::MSGFIELD_PHOTO_KEYS;
}

// One lengthened message of each kind, field and length below `long_from`:
// a field at the bound is written in `variants` forms when it is a key (new
// records each), once otherwise. The longest lengths lengthen only the last
// field of the first `long_kinds` kinds.
struct flood_t
{
    const LongTextKind* kind;
    size_t field;
    std::string text;
};
std::vector<flood_t> flood_messages(const std::vector<LongTextKind>& kinds, const std::vector<size_t>& lengths,
                                    int variants, size_t long_from, const std::vector<size_t>& long_lengths,
                                    size_t long_kinds)
{
    std::vector<flood_t> out;
    for (const LongTextKind& kind : kinds)
        for (size_t f = 0; f < kind.fields.size(); ++f)
        {
            for (size_t length : lengths)
            {
                if (length >= long_from)
                    continue;
                const int forms = length == orvo::CAMERAREQUEST_MAX_TEXT && is_key(kind.fields[f].id) ? variants : 1;
                for (int v = 0; v < forms; ++v)
                    out.push_back({&kind, f, text_of(length, v)});
            }
            if (f == kind.fields.size() - 1 && static_cast<size_t>(&kind - kinds.data()) < long_kinds)
                for (size_t length : long_lengths)
                    out.push_back({&kind, f, text_of(length, 0)});
        }
    return out;
}

std::vector<V> lengthened(const flood_t& m)
{
    std::vector<V> fields = m.kind->fields;
    const V& field = fields[m.field];
    fields[m.field] = field.kind == V::LIST ? List(field.id, {field.list.front(), m.text}) : Str(field.id, m.text);
    return fields;
}

// The same message as a program's JSON request.
std::string as_json(const flood_t& m)
{
    std::string json = "{\"msg_type\": \"Request\", \"msg_id\": \"" +
                       std::string(orvo::msgfield_to_str(m.kind->message).str) + "\"";
    for (const V& v : lengthened(m))
    {
        json += ", \"" + std::string(orvo::msgfield_to_str(v.id).str) + "\": ";
        if (v.kind == V::LIST)
        {
            json += "[";
            for (size_t i = 0; i < v.list.size(); ++i)
                json += (i ? ", \"" : "\"") + v.list[i] + "\"";
            json += "]";
        }
        else
            json += "\"" + v.s + "\"";
    }
    return json + "}";
}

void write_frame(std::ofstream& out, const std::vector<u8>& frame)
{
    const orvo::u32 size = static_cast<orvo::u32>(frame.size());
    const unsigned char length[4] = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                                     static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
    out.write(reinterpret_cast<const char*>(length), 4);
    out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
}

// The samples of one node over the run.
struct samples_t
{
    double rss_start = 0, rss_peak = 0;
    std::vector<double> rss; // every sample, in order
    std::vector<double> ticks_ms;
    long long log_start = 0;

    void Rss(double mb)
    {
        if (rss_start == 0)
            rss_start = mb;
        rss_peak = std::max(rss_peak, mb);
        rss.push_back(mb);
    }
    double floor(size_t from, size_t to) const
    {
        return from < to ? *std::min_element(rss.begin() + static_cast<long>(from), rss.begin() + static_cast<long>(to))
                         : 0.0;
    }
    // The node's own tick figures only from a node on the system's clock
    // (one whose clock leaps counts the leaps in its ticks).
    void Report(benchmark::State& state, const std::string& prefix, pid_t pid, const std::string& data,
                const std::string& log, bool node_ticks = true)
    {
        state.counters[prefix + "rss_mb_start"] = rss_start;
        state.counters[prefix + "rss_mb_peak"] = rss_peak;
        // The least of the second quarter of the samples and of the last:
        // what stays between the large messages, which come and go, over
        // the run.
        state.counters[prefix + "rss_mb_floor_q2"] = floor(rss.size() / 4, rss.size() / 2);
        state.counters[prefix + "rss_mb_floor_q4"] = floor(rss.size() * 3 / 4, rss.size());
        state.counters[prefix + "rss_mb_end"] = bench_reference::resident_mb(pid);
        std::vector<double> sorted = ticks_ms;
        std::sort(sorted.begin(), sorted.end());
        state.counters[prefix + "tick_ms_median"] = sorted.empty() ? 0 : sorted[sorted.size() / 2];
        state.counters[prefix + "tick_ms_max"] = sorted.empty() ? 0 : sorted.back();
        lumivane_test::NodeStatus status;
        if (lumivane_test::ReadNodeStatus(data, status))
        {
            if (node_ticks)
            {
                state.counters[prefix + "tick_p99_ms"] = static_cast<double>(status.tick_p99_us) / 1000.0;
                state.counters[prefix + "tick_max_ms"] = static_cast<double>(status.tick_max_us) / 1000.0;
            }
        }
        state.counters[prefix + "log_kb"] = static_cast<double>(file_size(log) - log_start) / 1024.0;
    }
};

// What both cases run: the rig, a master and its reference (the same node
// program with the same options, linked to nothing), both with their links
// and API open, and the address of the computer that will link the master,
// whose frames name it.
struct soak_rig_t
{
    lumivane_test::NetnsRig rig;
    lumivane_test::TempDir dir;
    std::string master_data = dir.File("M"), reference_data = dir.File("R");
    std::string master_address, reference_address, peer, peer_endpoint;
    lumivane_test::NetnsRig::Node* master = nullptr;
    lumivane_test::NetnsRig::Node* reference = nullptr;
    std::string error;

    // False, the benchmark skipped with the reason, when it cannot start.
    bool Start(benchmark::State& state, const std::vector<std::string>& options = {})
    {
        if (!rig.Start(&error))
        {
            state.SkipWithError(error.c_str());
            return false;
        }
        quiet_log();
        master_address = rig.NextAddress();
        master = rig.StartNode(master_argv(master_data, "M", master_address, options), dir.File("M.log"), &error);
        reference_address = rig.NextAddress();
        reference = master ? rig.StartNode(master_argv(reference_data, "R", reference_address, options),
                                           dir.File("R.log"), &error)
                           : nullptr;
        lumivane_test::NodeStatus status;
        const auto open = [](const lumivane_test::NodeStatus& s) { return s.network_status == 1 && s.api_open; };
        if (!reference || !wait_for(master_data, status, open, 30) || !wait_for(reference_data, status, open, 30))
        {
            state.SkipWithError(error.empty() ? "the nodes did not open their links and API" : error.c_str());
            return false;
        }
        peer = rig.NextAddress();
        peer_endpoint = "tcp://" + peer + ":" + std::to_string(NODE_PORT);
        return true;
    }
    // A message of the computer (or of another at the address `from`): its
    // two sender fields first.
    std::vector<u8> FromPeer(orvo::i32 id, orvo::u8 type, std::vector<V> fields, orvo::u16 flags = 0,
                             const std::string& from = std::string()) const
    {
        const std::string& address = from.empty() ? peer : from;
        fields.insert(fields.begin(), {Str(orvo::MSGFIELD_NETWORK_ADDRESS, address),
                                       Str(orvo::MSGFIELD_NETWORK_ENDPOINT,
                                           "tcp://" + address + ":" + std::to_string(NODE_PORT))});
        return Golden::Message(id, type, flags, fields, 1);
    }
    // Ends the master and reads the status it writes as it ends, and its
    // log; false, the benchmark skipped, when it wrote none.
    bool EndMaster(benchmark::State& state, std::string& log, lumivane_test::NodeStatus& last)
    {
        log = read_file(master->log);
        rig.StopNode(*master);
        if (lumivane_test::ReadNodeStatus(master_data, last))
            return true;
        state.SkipWithError("the master wrote no status as it ended");
        return false;
    }
    // The ping that opens the computer's link.
    std::vector<u8> OpeningPing(const std::string& from = std::string()) const
    {
        return FromPeer(orvo::MSGFIELD_NETWORK_PING_MSG, orvo::MSG_TYPE_REQUEST,
                        {U64(orvo::MSGFIELD_NETWORK_TIMESTAMP, 1)}, orvo::MSG_FLAG_QUIET, from);
    }
    // The computer's command line: listening, linked to the master (or to
    // the node at `target`).
    std::vector<std::string> PeerArgv(const std::string& frames, const std::vector<std::string>& more,
                                      const std::string& target = std::string()) const
    {
        std::vector<std::string> argv = {LUMIVANE_TEST_HOSTILE_PEER,
                                         "--target",
                                         "tcp://" + (target.empty() ? master_address : target) + ":" +
                                             std::to_string(NODE_PORT),
                                         "--frames",
                                         frames,
                                         "--listen",
                                         std::to_string(NODE_PORT)};
        argv.insert(argv.end(), more.begin(), more.end());
        return argv;
    }
};

// The samples of the master and its reference: their resident memory and
// the wait for a short request to their API.
struct prober_t
{
    const soak_rig_t& soak;
    samples_t master, reference;
    ApiClient master_api{soak.master_address}, reference_api{soak.reference_address};

    explicit prober_t(const soak_rig_t& rig) : soak(rig)
    {
        master.log_start = file_size(soak.master->log);
        reference.log_start = file_size(soak.reference->log);
    }
    void Sample()
    {
        const std::string probe = R"({"msg_type": "Request", "msg_id": "RelayCustomTextMsg", "CustomText": "tick"})";
        double took = 0;
        master.Rss(bench_reference::resident_mb(soak.master->pid));
        reference.Rss(bench_reference::resident_mb(soak.reference->pid));
        if (master_api.Ask(probe, ANSWER_LIMIT_MS, &took) != ApiClient::NONE)
            master.ticks_ms.push_back(took * 1000.0);
        if (reference_api.Ask(probe, ANSWER_LIMIT_MS, &took) != ApiClient::NONE)
            reference.ticks_ms.push_back(took * 1000.0);
    }
    void Report(benchmark::State& state, bool node_ticks)
    {
        master.Report(state, "", soak.master->pid, soak.master_data, soak.master->log, node_ticks);
        reference.Report(state, "ref_", soak.reference->pid, soak.reference_data, soak.reference->log, node_ticks);
    }
};

// A run's end: skipped, saying what failed, when the computer did not link
// or send (failure, with the rig's error and the computer's log); else
// the samples' figures printed and the master ended, its log and last
// status read (EndMaster). False when the benchmark was skipped.
bool conclude(benchmark::State& state, soak_rig_t& soak, bool sent, const std::string& failure, prober_t& prober,
              bool node_ticks, const std::string& peer_log, std::string& master_log, lumivane_test::NodeStatus& last)
{
    if (!sent)
    {
        state.SkipWithError((failure + ": " + soak.error + peer_log).c_str());
        return false;
    }
    prober.Report(state, node_ticks);
    return soak.EndMaster(state, master_log, last);
}

void BM_SoakLongTexts(benchmark::State& state)
{
    const bool quick = bench_reference::quick_mode();
    const double seconds = quick ? 3 : 60;
    soak_rig_t soak;
    if (!soak.Start(state))
        return;

    // The computer's frames: the ping that opens its link, its camera and
    // photo, then the flood.
    const std::vector<LongTextKind> kinds = grid_test::LongTextKinds(soak.master_address, soak.peer, CAMERA, PHOTO);
    const size_t bound = orvo::CAMERAREQUEST_MAX_TEXT;
    const std::vector<size_t> lengths = {bound, bound + 1, 64 * 1024, MiB};
    const std::vector<size_t> long_lengths = {100 * MiB};
    const std::vector<flood_t> peer_flood =
        flood_messages(kinds, lengths, quick ? 16 : 256, quick ? MiB : 2 * MiB, long_lengths, quick ? 1 : 3);
    const std::string frames = soak.dir.File("frames.bin");
    {
        std::ofstream out(frames, std::ios::binary);
        write_frame(out, soak.OpeningPing());
        write_frame(out, soak.FromPeer(kinds[0].message, kinds[0].type, kinds[0].fields));
        write_frame(out, soak.FromPeer(kinds[1].message, kinds[1].type, kinds[1].fields));
        for (const flood_t& m : peer_flood)
            write_frame(out, soak.FromPeer(m.kind->message, m.kind->type, lengthened(m)));
    }
    // The program's requests: the kinds a program may ask.
    std::vector<LongTextKind> request_kinds;
    for (const LongTextKind& kind : kinds)
        if (kind.type == orvo::MSG_TYPE_REQUEST)
            request_kinds.push_back(kind);
    std::vector<std::string> api_flood;
    for (const flood_t& m : flood_messages(request_kinds, lengths, 1, quick ? MiB : 2 * MiB, long_lengths, 1))
        api_flood.push_back(as_json(m));

    prober_t prober(soak);
    std::atomic<unsigned long long> api_requests{0}, api_false{0}, api_cut{0};
    double ready_samples = 0, status_samples = 0;
    std::string peer_log;
    bool linked = false;
    for (auto _ : state)
    {
        prober.Sample();
        const double start = bench_reference::now_seconds();
        lumivane_test::NetnsRig::Node* hostile = soak.rig.StartNode(
            soak.PeerArgv(frames, {"--seconds", std::to_string(seconds)}), soak.dir.File("peer.log"), &soak.error);
        if (!hostile)
            break;
        // The program's flood, on a thread of its own, each request in turn
        // until the computer's flood has ended.
        std::atomic<bool> flooding{true};
        std::thread program([&] {
            ApiClient flood_api(soak.master_address);
            for (size_t next = 0; flooding; ++next)
            {
                const ApiClient::answer_t answer = flood_api.Ask(api_flood[next % api_flood.size()], ANSWER_LIMIT_MS);
                api_requests += 1;
                api_false += answer == ApiClient::FALSE;
                api_cut += answer == ApiClient::NONE;
            }
        });
        int peer_status = -2;
        while ((peer_status = lumivane_test::WaitProcess(hostile->pid, 0)) == -2)
        {
            prober.Sample();
            // Whether the computer is linked and Ready, as the master sees it.
            lumivane_test::NodeStatus seen;
            if (lumivane_test::ReadNodeStatus(soak.master_data, seen))
            {
                const lumivane_test::NodeStatus::Node* link = seen.FindNode(soak.peer);
                const bool ready = link && link->linked && link->status == "Ready";
                // From the first sample that finds it linked.
                status_samples += ready || status_samples > 0;
                ready_samples += ready;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(SAMPLE_MS));
        }
        flooding = false;
        program.join();
        hostile->pid = -1; // reaped
        state.SetIterationTime(bench_reference::now_seconds() - start);
        peer_log = read_file(soak.dir.File("peer.log"));
        linked = peer_status == 0;
        // The memory once the flood has ended, a second later.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        prober.Sample();
    }
    if (!linked)
    {
        state.SkipWithError(("the flooding computer did not link or send its frames: " + peer_log).c_str());
        return;
    }
    prober.Report(state, true);
    unsigned long long sent = 0;
    std::sscanf(peer_log.c_str(), "Sent %llu", &sent);
    state.counters["peer_frames"] = static_cast<double>(sent);
    state.counters["peer_frame_kinds"] = static_cast<double>(peer_flood.size());
    state.counters["api_requests"] = static_cast<double>(api_requests);
    state.counters["api_false"] = static_cast<double>(api_false);
    state.counters["api_cut"] = static_cast<double>(api_cut);
    state.counters["seconds"] = seconds;
    state.counters["peer_ready_pct"] = status_samples > 0 ? 100.0 * ready_samples / status_samples : 0.0;
    lumivane_test::NodeStatus status;
    if (lumivane_test::ReadNodeStatus(soak.master_data, status))
    {
        state.counters["link_refused"] = static_cast<double>(status.refused);
        state.counters["cameras"] = static_cast<double>(status.cameras.size());
        state.counters["photos"] = static_cast<double>(status.photos.size());
    }
}

// A rig's days on a master: the master node program (its clock running
// CLOCK_SCALE times as fast, --clock-scale: the pace at which a computer may
// make new records is counted on it, as every period of the links is) is
// linked to one computer of 16 cameras taking a raw and a JPEG file each
// every 10 s of that clock (3.2 photos a second, 184,320 in a day of 16
// hours), announced by a program speaking the grid's protocol
// (lumivane_test_hostile_peer, listening) at that pace on the master's clock.
// Every 16th shot the computer deletes the two files of one camera of the
// shot before (its word: the photos' location Deleted). At each day's end
// the computer's program ends and another starts at its address for the
// next day, as a computer started again: it knows none of its earlier
// photos, its answer to the master's synchronise request names none, and
// the master shows them Deleted. While the last day's program stays
// linked, the master's API is asked to download photos one by one: a
// sample of the last day's, each handed on to the computer unless deleted
// (api_live_true of api_live_asked), and those the computer deleted and
// some of its earlier program's, each refused (api_deleted_false of
// api_deleted_asked). Then the master ends, and the status file it writes
// as it ends must show every photo announced: those of the last day Local
// Disk unless deleted, every other one Deleted or given back past the
// budget of Deleted records (photos_missing, photos_wrong: none;
// photos_given_back, photos_held). The photos' bytes are not pulled: the computer is
// a program that announces photos and serves none. Printed: the master's resident
// memory at the start, after each day (rss_mb_day_<n>) and a photo
// (rss_bytes_a_photo), beside the same node program with the same options,
// unlinked (ref_rss_mb_*); the wait for a short request to the API between
// samples (tick_ms_*) beside the reference's; the lines refusing the
// computer's new photos (refusal_lines: none at a rig's pace); the photos
// announced and the simulated hours.
// Full form: 2 days of 16 hours (368,640 photos). LUMIVANE_BENCH_QUICK=1:
// 2 days of 10 minutes (3,840 photos).
const unsigned CLOCK_SCALE = 300;
const int RIG_CAMERAS = 16;
const int SHOT_SECONDS = 10;
const int DELETE_EVERY = 16;
// How long the last day's program may stay linked while the master is asked.
const int STAY_SECONDS = 60;

struct rig_photo_t
{
    std::string key;
    bool deleted = false; // by the computer's word
};

std::string photo_key(int day, int shot, int camera, int file)
{
    char key[64];
    std::snprintf(key, sizeof(key), "%08x-%04x-4%03x-8%03x-%012x", day, camera, file, 0, shot);
    return key;
}

std::string camera_key(int camera)
{
    return "Canon|EOS R5|0" + std::to_string(40001 + camera);
}

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// A camera's update as a rig's computer sends it.
std::vector<u8> rig_camera_frame(const soak_rig_t& soak, int camera, const std::string& from = std::string())
{
    return soak.FromPeer(orvo::MSGFIELD_CAMERA_UPDATED_MSG, orvo::MSG_TYPE_EVENT,
                         {Str(orvo::MSGFIELD_CAMERA_SELECTION, "Single"),
                          Str(orvo::MSGFIELD_CAMERA_KEY, camera_key(camera)),
                          Str(orvo::MSGFIELD_CAMERA_STATUS, "Ready"),
                          Str(orvo::MSGFIELD_CAMERA_NAME, "Cam " + std::to_string(camera + 1)),
                          Str(orvo::MSGFIELD_CAMERA_SERIAL_NUMBER, "0" + std::to_string(40001 + camera)),
                          Str(orvo::MSGFIELD_CAMERA_MAKE, "Canon"), Str(orvo::MSGFIELD_CAMERA_MODEL, "EOS R5")},
                         0, from);
}

// A photo's update as a rig's computer sends it, taken `at` seconds into
// its day: its key, camera, location, names, file, date and hash (a record
// of some 1.4 KB on the master).
std::vector<u8> rig_photo_frame(const soak_rig_t& soak, const std::string& key, int day, int at, int camera, int file,
                                bool deleted, const std::string& from = std::string())
{
    char date[32], name[64];
    std::snprintf(date, sizeof(date), "2026:12:%02d %02d:%02d:%02d", 14 + day, 6 + at / 3600, at / 60 % 60, at % 60);
    std::snprintf(name, sizeof(name), "D%d_S%05d_C%02d.%s", day, at, camera, file ? "JPG" : "CR3");
    return soak.FromPeer(orvo::MSGFIELD_PHOTO_UPDATED_MSG, orvo::MSG_TYPE_EVENT,
                         {Str(orvo::MSGFIELD_PHOTO_SELECTION, "Single"), Str(orvo::MSGFIELD_PHOTO_KEY, key),
                          Str(orvo::MSGFIELD_CAMERA_KEY, camera_key(camera)), Str(orvo::MSGFIELD_PHOTO_UUID, key),
                          Str(orvo::MSGFIELD_PHOTO_LOCATION, deleted ? "Deleted" : "Local Disk"),
                          Str(orvo::MSGFIELD_PHOTO_COMPUTED_NAME, name),
                          Str(orvo::MSGFIELD_PHOTO_ORIGINAL_NAME, std::string("IMG_") + name),
                          Str(orvo::MSGFIELD_PHOTO_FILENAME, std::string("/srv/photos/") + name),
                          Str(orvo::MSGFIELD_PHOTO_DATE_CAPTURED, date),
                          Str(orvo::MSGFIELD_PHOTO_HASH, std::string(64, 'a' + static_cast<char>(at % 6)))},
                         0, from);
}

// What the master's API answers a download of photos, one request each:
// handed on to the computer for a live photo (true), refused for one it
// shows Deleted (false: its computer does not have it).
struct asked_t
{
    double live = 0, live_true = 0, deleted = 0, deleted_false = 0;
};
asked_t ask_master(const std::string& address, const std::vector<std::vector<rig_photo_t>>& photos, int days)
{
    asked_t asked;
    ApiClient api(address);
    const auto download = [&](const std::string& key) {
        return api.Ask(R"({"msg_type": "Request", "msg_id": "DownloadMsg", "PhotoSelection": "Single", "PhotoKey": ")" +
                           key + "\"}",
                       ANSWER_LIMIT_MS);
    };
    const std::vector<rig_photo_t>& last = photos[static_cast<size_t>(days - 1)];
    const size_t step = std::max<size_t>(1, last.size() / 32);
    for (size_t i = 0; i < last.size(); i += step)
    {
        const bool live = !last[i].deleted;
        const ApiClient::answer_t answer = download(last[i].key);
        asked.live += live;
        asked.live_true += live && answer == ApiClient::TRUE;
        asked.deleted += !live;
        asked.deleted_false += !live && answer == ApiClient::FALSE;
    }
    // Some the computer deleted itself, and some of its earlier program's.
    size_t deleted = 0;
    for (size_t i = 0; i < last.size() && deleted < 8; ++i)
        if (last[i].deleted)
        {
            asked.deleted += 1;
            asked.deleted_false += download(last[i].key) == ApiClient::FALSE;
            ++deleted;
        }
    for (size_t i = 0; i < photos[0].size() && days > 1; i += std::max<size_t>(1, photos[0].size() / 8))
    {
        asked.deleted += 1;
        asked.deleted_false += download(photos[0][i].key) == ApiClient::FALSE;
    }
    return asked;
}

void BM_SoakRigDays(benchmark::State& state)
{
    const bool quick = bench_reference::quick_mode();
    const int days = 2;
    const int day_seconds = quick ? 600 : 16 * 3600;
    const int shots = day_seconds / SHOT_SECONDS;
    // Its periods as long in the system's time as a computer's (5 s).
    soak_rig_t soak;
    if (!soak.Start(state, {"--clock-scale", std::to_string(CLOCK_SCALE), "--status-period",
                            std::to_string(5000 * CLOCK_SCALE), "--status-without-photos"}))
        return;

    // Each day's frames: the link's opening ping, the cameras, then the
    // shots in order, with the deletes.
    const auto photo_update = [&](const std::string& key, int day, int shot, int camera, int file, bool deleted) {
        return rig_photo_frame(soak, key, day, shot * SHOT_SECONDS, camera, file, deleted);
    };
    std::vector<std::vector<rig_photo_t>> photos(days);
    std::vector<std::string> frames(days);
    size_t frame_count = 0;
    for (int day = 0; day < days; ++day)
    {
        frames[day] = soak.dir.File("day" + std::to_string(day) + ".bin");
        std::ofstream out(frames[day], std::ios::binary);
        write_frame(out, soak.OpeningPing());
        for (int camera = 0; camera < RIG_CAMERAS; ++camera)
            write_frame(out, rig_camera_frame(soak, camera));
        for (int shot = 0; shot < shots; ++shot)
        {
            for (int camera = 0; camera < RIG_CAMERAS; ++camera)
                for (int file = 0; file < 2; ++file)
                {
                    photos[day].push_back({photo_key(day, shot, camera, file)});
                    write_frame(out, photo_update(photos[day].back().key, day, shot, camera, file, false));
                    ++frame_count;
                }
            if (shot > 0 && shot % DELETE_EVERY == 0)
            {
                const int camera = shot / DELETE_EVERY % RIG_CAMERAS;
                for (int file = 0; file < 2; ++file)
                {
                    const size_t index = static_cast<size_t>(((shot - 1) * RIG_CAMERAS + camera) * 2 + file);
                    photos[day][index].deleted = true;
                    write_frame(out, photo_update(photos[day][index].key, day, shot - 1, camera, file, true));
                    ++frame_count;
                }
            }
        }
    }
    // The frames a second of the system's clock: the rig's pace on the master's.
    const double rate = RIG_CAMERAS * 2.0 / SHOT_SECONDS * CLOCK_SCALE;

    prober_t prober(soak);
    asked_t asked;
    std::vector<double> day_rss;
    bool sent = true;
    std::string peer_log;
    for (auto _ : state)
    {
        prober.Sample();
        const double start = bench_reference::now_seconds();
        lumivane_test::NetnsRig::Node* computer = nullptr;
        for (int day = 0; sent && day < days; ++day)
        {
            // The last day's program stays linked while the master is asked.
            std::vector<std::string> more = {"--rate", std::to_string(rate)};
            if (day == days - 1)
                more.insert(more.end(), {"--stay", std::to_string(STAY_SECONDS)});
            const std::vector<std::string> argv = soak.PeerArgv(frames[day], more);
            // The computer's program started again at its address each day.
            computer = computer ? soak.rig.RestartNode(*computer, argv, &soak.error)
                                : soak.rig.StartNode(argv, soak.dir.File("peer.log"), &soak.error);
            if (!computer)
                break;
            // Each program's line says what it sent; the last one's comes as
            // it stays, and the master is asked then.
            const bool last = day == days - 1;
            const auto said = [&] {
                return last && occurrences(read_file(soak.dir.File("peer.log")), "Sent ") > static_cast<size_t>(day);
            };
            int peer_status = -2;
            while ((peer_status = lumivane_test::WaitProcess(computer->pid, 0)) == -2 && !said())
            {
                prober.Sample();
                std::this_thread::sleep_for(std::chrono::milliseconds(SAMPLE_MS));
            }
            if (peer_status == -2)
            {
                asked = ask_master(soak.master_address, photos, days);
                peer_status = soak.rig.StopNode(*computer);
                peer_status = peer_status == 128 + SIGTERM ? 0 : peer_status;
            }
            computer->pid = -1; // reaped
            sent = peer_status == 0;
            prober.Sample();
            day_rss.push_back(bench_reference::resident_mb(soak.master->pid));
        }
        state.SetIterationTime(bench_reference::now_seconds() - start);
        peer_log = read_file(soak.dir.File("peer.log"));
        sent = sent && computer;
    }
    // The master's own view of every photo, in the file it writes as it ends.
    std::string master_log;
    lumivane_test::NodeStatus last;
    if (!conclude(state, soak, sent, "the computer did not link or send its photos", prober, false, peer_log,
                  master_log, last))
        return;
    const size_t refusal_lines = occurrences(master_log, "Refusing new photos");
    std::unordered_map<std::string, const std::string*> shown;
    for (const lumivane_test::NodeStatus::Photo& photo : last.photos)
        shown[photo.key] = &photo.location;
    double missing = 0, wrong = 0, announced = 0, live = 0, given_back = 0;
    for (int day = 0; day < days; ++day)
        for (const rig_photo_t& photo : photos[day])
        {
            ++announced;
            const bool shown_live = day == days - 1 && !photo.deleted;
            live += shown_live;
            const auto found = shown.find(photo.key);
            // A Deleted photo may have been given back (its records past
            // the budget of Deleted ones); a live one is always shown.
            if (found == shown.end())
                (shown_live ? missing : given_back) += 1;
            else if (*found->second != (shown_live ? "Local Disk" : "Deleted"))
                ++wrong;
        }
    for (size_t day = 0; day < day_rss.size(); ++day)
        state.counters["rss_mb_day_" + std::to_string(day + 1)] = day_rss[day];
    state.counters["rss_bytes_a_photo"] =
        announced > 0 ? (day_rss.back() - prober.master.rss_start) * MiB / announced : 0.0;
    state.counters["photos"] = announced;
    state.counters["photos_live"] = live;
    state.counters["photos_missing"] = missing;
    state.counters["photos_wrong"] = wrong;
    state.counters["photos_given_back"] = given_back;
    state.counters["photos_held"] = static_cast<double>(last.photos.size());
    state.counters["refusal_lines"] = static_cast<double>(refusal_lines);
    state.counters["api_live_true"] = asked.live_true;
    state.counters["api_live_asked"] = asked.live;
    state.counters["api_deleted_false"] = asked.deleted_false;
    state.counters["api_deleted_asked"] = asked.deleted;
    state.counters["simulated_hours"] = days * day_seconds / 3600.0;
    state.counters["frames"] = static_cast<double>(frame_count);
    if (missing > 0 || wrong > 0)
        state.SkipWithError("the master does not show every photo as its computer left it");
    else if (asked.live == 0 || asked.live_true != asked.live || asked.deleted_false != asked.deleted)
        state.SkipWithError("the master's API does not hand on every live photo's download and refuse every Deleted's");
}

// A rig's burst on a master: one computer of 16, 64 or 150 cameras, each
// taking a raw and a JPEG file a frame at 10 frames a second, for 202, 100
// and 200 frames (6,464, 12,800 and 60,000 photos; quick: 10 frames), and
// 150 cameras for 400 frames (120,000 photos, past the room), announced at
// that pace by a program speaking the grid's protocol
// (lumivane_test_hostile_peer, listening, answering a synchronise request
// asked again with every update it has sent, as the computer would). The
// first three fit the room of new photos' bytes and are shown as they come;
// the last passes it, and the master asks the computer again for what it
// refused once the room has refilled. Printed: the burst's seconds, the
// seconds after its end at which the master knew every photo of a sample
// (its API takes a download of each: shown_s_after_burst), the photos the
// master shows at the end (photos_shown, photos_missing: none), the lines
// refusing new photos and asking again, the master's resident memory
// beside the same node program unlinked (ref_), and its tick.
const int BURST_FRAMES_A_SECOND = 10;
// How long the master may take to show every photo after the burst.
const int BURST_LIMIT_SECONDS = 90;

void BM_SoakPhotoBurst(benchmark::State& state)
{
    const bool quick = bench_reference::quick_mode();
    const int cameras = static_cast<int>(state.range(0));
    const int frames = quick ? 10 : static_cast<int>(state.range(1));
    const double per_second = cameras * 2.0 * BURST_FRAMES_A_SECOND;
    soak_rig_t soak;
    if (!soak.Start(state, {"--status-without-photos"}))
        return;
    std::vector<std::string> keys;
    const std::string path = soak.dir.File("burst.bin");
    {
        std::ofstream out(path, std::ios::binary);
        write_frame(out, soak.OpeningPing());
        for (int camera = 0; camera < cameras; ++camera)
            write_frame(out, rig_camera_frame(soak, camera));
        for (int frame = 0; frame < frames; ++frame)
            for (int camera = 0; camera < cameras; ++camera)
                for (int file = 0; file < 2; ++file)
                {
                    keys.push_back(photo_key(0, frame, camera, file));
                    write_frame(out, rig_photo_frame(soak, keys.back(), 0, frame, camera, file, false));
                }
    }
    // The photos asked of the master: the last, then some 32 over the burst.
    std::vector<std::string> sample;
    for (size_t i = 0; i < keys.size(); i += std::max<size_t>(1, keys.size() / 32))
        sample.push_back(keys[i]);
    const auto knows = [&](ApiClient& api, const std::string& key) {
        return api.Ask(R"({"msg_type": "Request", "msg_id": "DownloadMsg", "PhotoSelection": "Single", "PhotoKey": ")" +
                           key + "\"}",
                       ANSWER_LIMIT_MS) == ApiClient::TRUE;
    };
    prober_t prober(soak);
    double burst_s = 0, shown_after = -1;
    bool sent = false;
    std::string peer_log;
    for (auto _ : state)
    {
        prober.Sample();
        const double start = bench_reference::now_seconds();
        lumivane_test::NetnsRig::Node* computer = soak.rig.StartNode(
            soak.PeerArgv(path, {"--rate", std::to_string(per_second), "--stay",
                                 std::to_string(2 * BURST_LIMIT_SECONDS), "--answer-frames", "1"}),
            soak.dir.File("peer.log"), &soak.error);
        if (!computer)
            break;
        // The burst, until the computer says what it sent.
        int peer_status = -2;
        while ((peer_status = lumivane_test::WaitProcess(computer->pid, 0)) == -2 &&
               occurrences(read_file(soak.dir.File("peer.log")), "Sent ") == 0)
        {
            prober.Sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(SAMPLE_MS));
        }
        const double burst_end = bench_reference::now_seconds();
        burst_s = burst_end - start;
        sent = peer_status == -2;
        // Then until the master knows the last photo and every one sampled.
        ApiClient api(soak.master_address);
        while (sent && bench_reference::now_seconds() - burst_end < BURST_LIMIT_SECONDS)
        {
            if (knows(api, keys.back()) &&
                std::all_of(sample.begin(), sample.end(), [&](const std::string& key) { return knows(api, key); }))
            {
                shown_after = bench_reference::now_seconds() - burst_end;
                break;
            }
            prober.Sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        state.SetIterationTime(bench_reference::now_seconds() - start);
        peer_log = read_file(soak.dir.File("peer.log"));
        if (sent)
            soak.rig.StopNode(*computer);
        computer->pid = -1; // reaped
    }
    std::string master_log;
    lumivane_test::NodeStatus last;
    if (!conclude(state, soak, sent, "the computer did not link or send its burst", prober, true, peer_log, master_log,
                  last))
        return;
    std::unordered_map<std::string, const lumivane_test::NodeStatus::Photo*> shown;
    for (const lumivane_test::NodeStatus::Photo& photo : last.photos)
        shown[photo.key] = &photo;
    double missing = 0;
    for (const std::string& key : keys)
    {
        const auto found = shown.find(key);
        missing += found == shown.end() || found->second->location != "Local Disk" || found->second->node != soak.peer;
    }
    state.counters["photos"] = static_cast<double>(keys.size());
    state.counters["photos_shown"] = static_cast<double>(keys.size()) - missing;
    state.counters["photos_missing"] = missing;
    state.counters["burst_s"] = burst_s;
    state.counters["shown_s_after_burst"] = shown_after;
    state.counters["refusal_lines"] = static_cast<double>(occurrences(master_log, "Refusing new photos"));
    state.counters["asked_again_lines"] = static_cast<double>(occurrences(master_log, "again for its state"));
    if (missing > 0 || shown_after < 0)
        state.SkipWithError("the master does not show every photo of the burst");
}

// A computer announcing new photos as fast as its link takes them, each a
// key never named before (150,000 of them, sent round after round; quick:
// 30,000), for 60 s (quick: 3), a rig's photo word each (some 1.4 KB a
// record on the master), answering nothing but its link's first
// synchronise request. What it costs the master is bounded by the room of
// new photos' bytes (96 MiB, and 768 KiB more each second: room_mb_bound),
// not by the photos it names: printed, the master's resident memory at the
// start, at most, in the run's second and last quarters and at the end
// beside the same node program unlinked (ref_), its tick, the photos it
// holds at the end and the frames the computer sent.
void BM_SoakPhotoFlood(benchmark::State& state)
{
    const bool quick = bench_reference::quick_mode();
    const double seconds = quick ? 3 : 60;
    const int distinct = quick ? 30000 : 150000;
    soak_rig_t soak;
    if (!soak.Start(state, {"--status-without-photos"}))
        return;
    const std::string path = soak.dir.File("flood.bin");
    {
        std::ofstream out(path, std::ios::binary);
        write_frame(out, soak.OpeningPing());
        write_frame(out, rig_camera_frame(soak, 0));
        for (int n = 0; n < distinct; ++n)
            write_frame(out, rig_photo_frame(soak, photo_key(2, n, 0, 0), 0, n % 36000, 0, 0, false));
    }
    prober_t prober(soak);
    bool linked = false;
    std::string peer_log;
    for (auto _ : state)
    {
        prober.Sample();
        const double start = bench_reference::now_seconds();
        lumivane_test::NetnsRig::Node* computer = soak.rig.StartNode(
            soak.PeerArgv(path, {"--seconds", std::to_string(seconds)}), soak.dir.File("peer.log"), &soak.error);
        if (!computer)
            break;
        int peer_status = -2;
        while ((peer_status = lumivane_test::WaitProcess(computer->pid, 0)) == -2)
        {
            prober.Sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(SAMPLE_MS));
        }
        computer->pid = -1; // reaped
        state.SetIterationTime(bench_reference::now_seconds() - start);
        peer_log = read_file(soak.dir.File("peer.log"));
        linked = peer_status == 0;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        prober.Sample();
    }
    std::string master_log;
    lumivane_test::NodeStatus last;
    if (!conclude(state, soak, linked, "the computer did not link or send its photos", prober, true, peer_log,
                  master_log, last))
        return;
    state.counters["photos_held"] = static_cast<double>(last.photos.size());
    unsigned long long frames_sent = 0;
    std::sscanf(peer_log.c_str(), "Sent %llu", &frames_sent);
    state.counters["peer_frames"] = static_cast<double>(frames_sent);
    state.counters["seconds"] = seconds;
    state.counters["room_mb_bound"] =
        (static_cast<double>(orvo::GRID_KEEP_PHOTO_BYTES_BURST) +
         static_cast<double>(orvo::GRID_KEEP_PHOTO_BYTES_PER_SECOND) * seconds) /
        static_cast<double>(MiB);
    state.counters["refusal_lines"] = static_cast<double>(occurrences(master_log, "Refusing new photos"));
}

// A master whose API is asked the grid's synchronise answer without pause
// beside clients that read nothing. The master holds the photos of a rig's
// computer (14,000, 2,000 in the quick form: an answer of some MB), which a
// program speaking the grid's protocol announced (as in BM_SoakRigDays, on
// the master's clock running CLOCK_SCALE times as fast, so that its room
// for new photos allows them at once) and stays linked. For the set time a
// program (REQ) asks the synchronise answer again and again, and a healthy
// subscriber takes every event; beside them hold on a subscriber that
// reads nothing (a bare peer of ZeroMQ's protocol, as a stopped process), a
// SUB that reads one answer in ten and connects again once cut, and a
// program on a DEALER that asks without pause and never reads its replies.
// The reference: the same node program with the same options and photos (a
// computer of its own), asked the same way with the healthy subscriber
// alone. Printed for both: the resident memory at the start, at its
// largest, the least of the second and the last quarter of the samples and
// at the end (the wait for a short request besides, as BM_SoakLongTexts
// prints it), the answers asked and those the healthy subscriber took
// (every one, else the run fails), the answer's size; for the master the
// lines of its log that cut a subscriber and that drop a program's replies,
// and whether the bare subscriber was cut.
// Full form: 120 s. LUMIVANE_BENCH_QUICK=1: 3 s.
// A client's socket connected to the endpoint: linger 0, sends and receives
// that wait at most 100 ms, that queue and system buffer to receive into
// (-1: the system's own), a SUB subscribed to everything.
void* client_socket(void* context, int type, const std::string& endpoint, int receive_hwm = 1000,
                    int receive_buffer = -1)
{
    void* socket = zmq_socket(context, type);
    const int linger = 0, wait_ms = 100;
    zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof(linger));
    zmq_setsockopt(socket, ZMQ_SNDTIMEO, &wait_ms, sizeof(wait_ms));
    zmq_setsockopt(socket, ZMQ_RCVTIMEO, &wait_ms, sizeof(wait_ms));
    zmq_setsockopt(socket, ZMQ_RCVHWM, &receive_hwm, sizeof(receive_hwm));
    zmq_setsockopt(socket, ZMQ_RCVBUF, &receive_buffer, sizeof(receive_buffer));
    if (type == ZMQ_SUB)
        zmq_setsockopt(socket, ZMQ_SUBSCRIBE, "", 0);
    zmq_connect(socket, endpoint.c_str());
    return socket;
}

struct api_load_t
{
    std::atomic<bool> running{true};
    std::atomic<unsigned long long> asked{0}, taken{0}, answer_bytes{0};
    std::thread program, subscriber;

    // A program asking the answer, and a healthy subscriber counting what
    // it took, on the node's API, each in a ZeroMQ context of its own.
    void Start(const std::string& address)
    {
        subscriber = std::thread([this, address] {
            void* context = zmq_ctx_new();
            void* sub = client_socket(context, ZMQ_SUB, "tcp://" + address + ":54543");
            // Until the program has ended and what was published for it is
            // in (a second more).
            double until = 0;
            while (running || bench_reference::now_seconds() < until)
            {
                if (running)
                    until = bench_reference::now_seconds() + 1;
                zmq_msg_t frame;
                zmq_msg_init(&frame);
                if (zmq_msg_recv(&frame, sub, 0) >= 0)
                {
                    const std::string head(static_cast<const char*>(zmq_msg_data(&frame)),
                                           std::min<size_t>(zmq_msg_size(&frame), 80));
                    if (head.find("\"msg_id\": \"SynchroniseMsg\"") != std::string::npos)
                    {
                        taken += 1;
                        answer_bytes = zmq_msg_size(&frame);
                    }
                }
                zmq_msg_close(&frame);
            }
            zmq_close(sub);
            zmq_ctx_term(context);
        });
        program = std::thread([this, address] {
            ApiClient api(address);
            const std::string ask = R"({"msg_type": "Request", "msg_id": "SynchroniseMsg"})";
            while (running)
                asked += api.Ask(ask, ANSWER_LIMIT_MS) == ApiClient::TRUE;
        });
    }
    void Stop()
    {
        running = false;
        if (program.joinable())
            program.join();
        if (subscriber.joinable())
            subscriber.join();
    }
};

void BM_SoakApiHeld(benchmark::State& state)
{
    const bool quick = bench_reference::quick_mode();
    const double seconds = quick ? 3 : 120;
    const int shots = (quick ? 2000 : 14000) / (2 * RIG_CAMERAS);
    soak_rig_t soak;
    if (!soak.Start(state, {"--clock-scale", std::to_string(CLOCK_SCALE), "--status-period",
                            std::to_string(5000 * CLOCK_SCALE), "--status-without-photos"}))
        return;
    // A computer for each node, announcing its cameras and photos; both
    // stay linked for the run.
    const auto start_computer = [&](const std::string& target, const std::string& name) {
        const std::string from = soak.rig.NextAddress();
        const std::string frames = soak.dir.File(name + ".bin");
        {
            std::ofstream out(frames, std::ios::binary);
            write_frame(out, soak.OpeningPing(from));
            for (int camera = 0; camera < RIG_CAMERAS; ++camera)
                write_frame(out, rig_camera_frame(soak, camera, from));
            for (int shot = 0; shot < shots; ++shot)
                for (int camera = 0; camera < RIG_CAMERAS; ++camera)
                    for (int file = 0; file < 2; ++file)
                        write_frame(out, rig_photo_frame(soak, photo_key(0, shot, camera, file), 0, shot * SHOT_SECONDS,
                                                         camera, file, false, from));
        }
        return soak.rig.StartNode(soak.PeerArgv(frames, {"--rate", "5000", "--stay", std::to_string(static_cast<int>(seconds) + 60)},
                                                target),
                                  soak.dir.File(name + ".log"), &soak.error);
    };
    lumivane_test::NetnsRig::Node* master_computer = start_computer(soak.master_address, "computer_m");
    lumivane_test::NetnsRig::Node* reference_computer =
        master_computer ? start_computer(soak.reference_address, "computer_r") : nullptr;
    // Each computer's line says it sent everything.
    const auto sent = [&](const std::string& name) {
        return occurrences(read_file(soak.dir.File(name + ".log")), "Sent ") > 0;
    };
    const double limit = bench_reference::now_seconds() + 60;
    while (reference_computer && !(sent("computer_m") && sent("computer_r")) && bench_reference::now_seconds() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(SAMPLE_MS));
    if (!reference_computer || !sent("computer_m") || !sent("computer_r"))
    {
        state.SkipWithError(("the computers did not announce their photos: " + soak.error).c_str());
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));

    prober_t prober(soak);
    api_load_t master, reference;
    bool bare_cut = false;
    for (auto _ : state)
    {
        prober.Sample();
        const double start = bench_reference::now_seconds();
        master.Start(soak.master_address);
        reference.Start(soak.reference_address);
        // The master's clients that read nothing.
        grid_test::BareSubscriber bare(soak.master_address, 54543);
        std::atomic<bool> holding{true};
        std::thread slow([&] {
            void* context = zmq_ctx_new();
            void* sub = client_socket(context, ZMQ_SUB, "tcp://" + soak.master_address + ":54543", 1, 1);
            for (unsigned long long seen = 0; holding;)
            {
                // One answer taken for every ten asked.
                if (master.asked >= seen + 10)
                {
                    seen = master.asked;
                    zmq_msg_t frame;
                    zmq_msg_init(&frame);
                    zmq_msg_recv(&frame, sub, ZMQ_DONTWAIT);
                    zmq_msg_close(&frame);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            zmq_close(sub);
            zmq_ctx_term(context);
        });
        std::thread deaf([&] {
            void* context = zmq_ctx_new();
            void* dealer =
                client_socket(context, ZMQ_DEALER, "tcp://" + soak.master_address + ":" + std::to_string(API_PORT), 1);
            // A request answered false at once: its replies, not its work,
            // are what it leaves.
            const std::string ask = "x";
            while (holding)
                if (zmq_send(dealer, "", 0, ZMQ_SNDMORE) >= 0)
                    zmq_send(dealer, ask.data(), ask.size(), 0);
            zmq_close(dealer);
            zmq_ctx_term(context);
        });
        const double end = start + seconds;
        while (bench_reference::now_seconds() < end)
        {
            prober.Sample();
            bare_cut = bare_cut || bare.Cut();
            std::this_thread::sleep_for(std::chrono::milliseconds(SAMPLE_MS));
        }
        master.Stop();
        reference.Stop();
        holding = false;
        slow.join();
        deaf.join();
        state.SetIterationTime(bench_reference::now_seconds() - start);
        // The memory once the clients are gone, a second later.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        prober.Sample();
    }
    prober.Report(state, false);
    const std::string log = read_file(soak.master->log);
    state.counters["asked"] = static_cast<double>(master.asked);
    state.counters["taken"] = static_cast<double>(master.taken);
    state.counters["ref_asked"] = static_cast<double>(reference.asked);
    state.counters["ref_taken"] = static_cast<double>(reference.taken);
    state.counters["answer_mb"] = static_cast<double>(master.answer_bytes) / MiB;
    state.counters["cut_lines"] = static_cast<double>(occurrences(log, "External API subscriber"));
    state.counters["dropped_lines"] = static_cast<double>(occurrences(log, "reads none of its replies"));
    state.counters["bare_cut"] = bare_cut;
    state.counters["seconds"] = seconds;
    soak.rig.StopNode(*master_computer);
    soak.rig.StopNode(*reference_computer);
    if (master.asked == 0 || master.taken < master.asked || reference.taken < reference.asked)
        state.SkipWithError("a healthy subscriber did not take every answer asked");
}


BENCHMARK(BM_SoakLongTexts)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoakRigDays)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoakPhotoBurst)
    ->Args({16, 202})
    ->Args({64, 100})
    ->Args({150, 200})
    ->Args({150, 400})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoakPhotoFlood)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoakApiHeld)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
