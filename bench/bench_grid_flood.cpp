// A linked computer's flood, read as the node's tick reads it: a peer on raw
// libzmq, linked and answering the node's pings, sends 4,096 frames of one
// costly kind (grid_flood.h: options with refused and with taken validation
// texts, renames, claims, synchronise requests and answers, camera and photo
// updates, live view, chunk requests), and the node reads them with
// network_update, its grid update and the peer's answers between reads, as
// its tick does. It runs in a network namespace of its own (it needs root).
//
// Per kind: what the reads of the whole flood took (`flood_ms`, what one
// read took before reads had a time budget), per frame (`frame_us`), the
// longest read (`longest_read_ms`, beside the budget `budget_ms`) and the
// reads that took frames (`reads`), the validation texts compiled to judge
// them (`judged`), beside the same frames taken with bare zmq_msg_recv from a
// ROUTER of the benchmark's own over the same path (`recv_ms`, `x_recv`). The
// node holds 64 cameras and 10,000 photos of its own (a synchronise answer
// of about 5 MB), the peer's 16 cameras, a camera another computer holds,
// and a photo file of 8 MiB served in 1 MiB chunks.
//
// LUMIVANE_BENCH_QUICK=1 sends 256 frames of each kind to a node of 1,000
// photos.
#include "bench_reference_files.h"
#include "bench_silence.h"
#include "grid/grid_flood.h"
#include "grid/grid_router_frames.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_thread.h"
#include "orvo/core/core_time.h"
#include "orvo/grid/grid_api.h"
#include "orvo/grid/grid_dispatch.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_network.h"
#include "orvo/grid/grid_update.h"
#include "support/support_netns.h"
#include "support/support_temp_dir.h"

#include <benchmark/benchmark.h>
#include <zmq.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using namespace grid_test;
using namespace orvo;

const char* const NODE_ADDRESS = "198.51.100.7";
const int NODE_PORT = 54542;
const int REFERENCE_PORT = 54590;
const char* const PEER_ADDRESS = "198.51.100.20";
const char* const HOLDER_ADDRESS = "198.51.100.21";
const int PEER_PORT = 54600;
const u64 FLOOD_LIMIT_TICKS = 300ull * 1000000; // a flood not read by then is reported as failed

u32 flood_frames()
{
    return bench_reference::quick_mode() ? 256 : 4096;
}

FloodSize flood_size()
{
    FloodSize size;
    size.cameras = 64;
    size.photos = bench_reference::quick_mode() ? 1000 : 10000;
    size.file_bytes = 8u << 20;
    return size;
}

std::string endpoint_of(const std::string& address, int port)
{
    return "tcp://" + address + ":" + std::to_string(port);
}

// A computer on raw libzmq: a ROUTER bound on its own address where the
// node links to, and a DEALER to the node from that address. Its queues
// have no limit, so that a flood is sent whole before it is read.
class RawPeer
{
public:
    bool Open(void* context, const std::string& address, const std::string& target)
    {
        m_address = address;
        m_endpoint = endpoint_of(address, PEER_PORT);
        const int linger = 0, unlimited = 0;
        m_router = zmq_socket(context, ZMQ_ROUTER);
        m_dealer = zmq_socket(context, ZMQ_DEALER);
        for (void* socket : {m_router, m_dealer})
        {
            zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof(linger));
            zmq_setsockopt(socket, ZMQ_SNDHWM, &unlimited, sizeof(unlimited));
            zmq_setsockopt(socket, ZMQ_RCVHWM, &unlimited, sizeof(unlimited));
        }
        return zmq_bind(m_router, m_endpoint.c_str()) == 0 &&
               zmq_connect(m_dealer, ("tcp://" + address + ":0;" + target.substr(6)).c_str()) == 0;
    }
    void Close()
    {
        if (m_router)
            zmq_close(m_router);
        if (m_dealer)
            zmq_close(m_dealer);
        m_router = m_dealer = nullptr;
    }
    bool Send(const std::vector<u8>& frame) { return zmq_send(m_dealer, frame.data(), frame.size(), 0) >= 0; }
    // Takes what the node sent, answering its ping requests.
    void Answer()
    {
        TakeRouterFrames(m_router, m_at_start, [&](const u8* data, size_t size) {
            const msg_t* msg = reinterpret_cast<const msg_t*>(data);
            u64 timestamp = 0;
            if (size >= sizeof(msg_t) && msg->field == MSGFIELD_NETWORK_PING_MSG && msg->type == MSG_TYPE_REQUEST &&
                gridmsg_get(msg, MSGFIELD_NETWORK_TIMESTAMP, timestamp))
                Send(Golden::Message(MSGFIELD_NETWORK_PING_MSG, MSG_TYPE_RESPONSE, MSG_FLAG_QUIET,
                                     {Str(MSGFIELD_NETWORK_ADDRESS, m_address),
                                      Str(MSGFIELD_NETWORK_ENDPOINT, m_endpoint),
                                      U64(MSGFIELD_NETWORK_TIMESTAMP, timestamp)},
                                     msg->ref_num));
        });
    }
    std::vector<u8> Ping() const
    {
        return Golden::Message(MSGFIELD_NETWORK_PING_MSG, MSG_TYPE_REQUEST, MSG_FLAG_QUIET,
                               {Str(MSGFIELD_NETWORK_ADDRESS, m_address), Str(MSGFIELD_NETWORK_ENDPOINT, m_endpoint),
                                U64(MSGFIELD_NETWORK_TIMESTAMP, 1)},
                               1);
    }
    const std::string& Address() const { return m_address; }
    const std::string& Endpoint() const { return m_endpoint; }

private:
    std::string m_address;
    std::string m_endpoint;
    void* m_router = nullptr;
    void* m_dealer = nullptr;
    bool m_at_start = true;
};

gridnode_t* node_of(const std::string& key)
{
    for (u64 i = 0; i < grid_num_nodes(); ++i)
        if (std::string(grid_get_node(i)->header.id.str, grid_get_node(i)->header.id.length) == key)
            return grid_get_node(i);
    return nullptr;
}

// The node's tick without the read: its grid update, then the peers answer
// and, once a status period, ping as nodes do.
void between_reads(RawPeer& peer, RawPeer& holder)
{
    static u64 pinged = 0;
    grid_update();
    peer.Answer();
    holder.Answer();
    if (time_get_ticks() - pinged >= grid_status_period())
    {
        peer.Send(peer.Ping());
        holder.Send(holder.Ping());
        pinged = time_get_ticks();
    }
}

// The node with its two peers linked and its records made, once.
struct Rig
{
    bool ok = false;
    std::string error;
    lumivane_test::TempDir dir;
    void* context = nullptr;
    RawPeer peer;   // floods
    RawPeer holder; // holds the camera the peer claims
    gridnode_t* peer_node = nullptr;

    bool Link(RawPeer& who, gridnode_t*& node)
    {
        if (!who.Send(who.Ping()))
            return false;
        const u64 deadline = time_get_ticks() + 20000000;
        while (time_get_ticks() < deadline)
        {
            network_update();
            between_reads(peer, holder);
            node = node_of(who.Address());
            if (node && node->status == GRIDNODE_STATUS_READY)
                return true;
            thread_sleep(1, TIMEUNIT_MILLISECONDS);
        }
        return false;
    }

    Rig()
    {
        std::string script = "ip addr add " + std::string(PEER_ADDRESS) + "/32 dev lvflood0 && ip addr add " +
                             HOLDER_ADDRESS + "/32 dev lvflood0";
        if (!lumivane_test::EnterPrivateNetwork(&error) ||
            !lumivane_test::AddLocalAddress("lvflood0", std::string(NODE_ADDRESS) + "/24", &error) ||
            lumivane_test::RunCommand({"sh", "-c", script}, &error) != 0)
            return;
        grid_initialise();
        network_initialise();
        externalapi_initialise();
        networkoptions_t& options = *network_get_options();
        options.enable_network = true;
        stringbuffer_set(options.address, NODE_ADDRESS);
        options.port = NODE_PORT;
        network_check_status();
        context = zmq_ctx_new();
        const std::string node = endpoint_of(NODE_ADDRESS, NODE_PORT);
        gridnode_t* holder_node = nullptr;
        if (network_get_status() != NETWORK_STATUS_READY || !peer.Open(context, PEER_ADDRESS, node) ||
            !holder.Open(context, HOLDER_ADDRESS, node) || !Link(peer, peer_node) || !Link(holder, holder_node))
        {
            error = "the node and its peers could not be linked";
            return;
        }
        ok = FloodFill(flood_size(), holder_node, peer_node, dir.File("photo.CR3"));
        if (!ok)
            error = "the node's records could not be made";
    }
    ~Rig()
    {
        externalapi_release();
        peer.Close();
        holder.Close();
        network_release();
        grid_release();
        if (context)
            zmq_ctx_term(context);
    }
};

Rig& rig()
{
    static Rig instance;
    return instance;
}

std::vector<std::vector<u8>> flood_of(int kind, const Rig& r)
{
    std::vector<std::vector<u8>> frames;
    // An answer is read only when it answers what this link asked.
    const u32 asked = static_cast<u32>(r.peer_node->next_msg_id - 1);
    for (u32 i = 0; i < flood_frames(); ++i)
        frames.push_back(FloodFrame(kind, r.peer.Address(), r.peer.Endpoint(), i, flood_size(), asked));
    return frames;
}

const char* const API_SERVER = "tcp://127.0.0.1:54544";
const char* const API_REFERENCE = "tcp://127.0.0.1:54590";

// A DEALER that queues everything it is given without waiting: the flood
// is sent whole before it is read.
void* flooding_dealer(void* context, const std::string& endpoint)
{
    void* dealer = zmq_socket(context, ZMQ_DEALER);
    const int linger = 0, unlimited = 0;
    zmq_setsockopt(dealer, ZMQ_LINGER, &linger, sizeof(linger));
    zmq_setsockopt(dealer, ZMQ_SNDHWM, &unlimited, sizeof(unlimited));
    zmq_connect(dealer, endpoint.c_str());
    return dealer;
}

// Each message as one frame, or, for a REP socket, as a request (an empty
// delimiter first).
void send_all(void* dealer, const std::vector<std::vector<u8>>& messages, bool requests)
{
    for (const std::vector<u8>& message : messages)
    {
        if (requests)
            zmq_send(dealer, "", 0, ZMQ_SNDMORE);
        zmq_send(dealer, message.data(), message.size(), 0);
    }
}

// The replies that have come (each an empty delimiter and the reply).
u64 take_replies(void* dealer)
{
    u64 replies = 0;
    for (;;)
    {
        zmq_msg_t frame;
        zmq_msg_init(&frame);
        if (zmq_msg_recv(&frame, dealer, ZMQ_DONTWAIT) < 0)
        {
            zmq_msg_close(&frame);
            return replies;
        }
        replies += zmq_msg_size(&frame) > 0;
        zmq_msg_close(&frame);
    }
}

// The same messages taken by a bare socket of the benchmark's own, sent as
// the flood was: a ROUTER on the node's address taking the peer's frames,
// or a REP answering each request with an empty reply. The time spent in
// the calls that took one (and replied), in ms.
double bare_ms(int type, const std::vector<std::vector<u8>>& messages)
{
    const bool serve = type == ZMQ_REP;
    void* context = zmq_ctx_new();
    void* socket = zmq_socket(context, type);
    const int linger = 0;
    zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof(linger));
    const std::string endpoint = serve ? API_REFERENCE : endpoint_of(NODE_ADDRESS, REFERENCE_PORT);
    double spent = 0;
    if (zmq_bind(socket, endpoint.c_str()) == 0)
    {
        void* dealer =
            flooding_dealer(context, serve ? endpoint : "tcp://" + std::string(PEER_ADDRESS) + ":0;" + endpoint.substr(6));
        send_all(dealer, messages, serve);
        size_t taken = 0;
        const u64 deadline = time_get_ticks() + FLOOD_LIMIT_TICKS;
        while (taken < messages.size() && time_get_ticks() < deadline)
        {
            zmq_msg_t message;
            zmq_msg_init(&message);
            const u64 start = time_get_ticks();
            const bool got = zmq_msg_recv(&message, socket, ZMQ_DONTWAIT) >= 0;
            if (got)
            {
                if (serve)
                    zmq_send(socket, "", 0, 0);
                spent += double(time_get_ticks() - start) / 1000.0;
                taken += serve || !zmq_msg_more(&message);
            }
            zmq_msg_close(&message);
            if (!got)
                thread_sleep(1, TIMEUNIT_MILLISECONDS);
            if (serve)
                take_replies(dealer);
        }
        zmq_close(dealer);
    }
    zmq_close(socket);
    zmq_ctx_term(context);
    return spent;
}

// What a flood's reads came to.
struct flood_t
{
    double flood_ms = 0;
    double longest_ms = 0;
    u64 reads = 0;
    u64 judged = 0;
};

void report(benchmark::State& state, const flood_t& flood, u64 messages, u64 budget, const char* bare,
            double bare_ms)
{
    state.counters["flood_ms"] = flood.flood_ms;
    state.counters["frame_us"] = flood.flood_ms * 1000.0 / double(messages);
    state.counters["longest_read_ms"] = flood.longest_ms;
    state.counters["budget_ms"] = double(budget) / 1000.0;
    state.counters["reads"] = double(flood.reads);
    state.counters["judged"] = double(flood.judged);
    state.counters[std::string(bare) + "_ms"] = bare_ms;
    state.counters[std::string("x_") + bare] = bare_ms > 0 ? flood.flood_ms / bare_ms : 0;
}

// Ticks the node until the flood is `done`: each tick its read, timed by
// `read` (which says whether it took a message), then the rest of its tick
// and `between`. False when the limit passed first.
template <typename Read, typename Done, typename Between>
bool read_flood(flood_t& flood, Read read, Done done, Between between)
{
    const u64 judged = gridmsg_options_num_judged();
    const u64 deadline = time_get_ticks() + FLOOD_LIMIT_TICKS;
    while (!done() && time_get_ticks() < deadline)
    {
        const u64 start = time_get_ticks();
        const bool took = read();
        const double spent = double(time_get_ticks() - start) / 1000.0;
        if (took)
        {
            flood.flood_ms += spent;
            flood.longest_ms = std::max(flood.longest_ms, spent);
            ++flood.reads;
        }
        between();
    }
    flood.judged = gridmsg_options_num_judged() - judged;
    return done();
}

void BM_Flood(benchmark::State& state)
{
    Rig& r = rig();
    if (!r.ok)
    {
        state.SkipWithError(r.error.c_str());
        return;
    }
    const int kind = static_cast<int>(state.range(0));
    state.SetLabel(FloodName(kind));
    const std::vector<std::vector<u8>> frames = flood_of(kind, r);
    flood_t flood;
    bool whole = true;
    for (auto _ : state)
    {
        bench_silence::Silence quiet;
        // A frame is read once it has been handed to the grid or refused.
        const u64 taken = grid.dispatch_count;
        const u64 refused = networkctx.num_refused;
        const auto read_so_far = [&] { return grid.dispatch_count - taken + networkctx.num_refused - refused; };
        for (const std::vector<u8>& frame : frames)
            r.peer.Send(frame);
        whole = read_flood(
            flood,
            [&] {
                const u64 before = read_so_far();
                network_update();
                return read_so_far() > before;
            },
            [&] { return read_so_far() >= frames.size(); }, [&] { between_reads(r.peer, r.holder); });
        state.SetIterationTime(flood.flood_ms / 1000.0);
    }
    if (!whole)
        state.SkipWithError("the flood was not read within its limit");
    report(state, flood, frames.size(), NETWORK_READ_BUDGET_TICKS, "recv", bare_ms(ZMQ_ROUTER, frames));
}
BENCHMARK(BM_Flood)->DenseRange(0, FLOOD_KINDS - 1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The external API flooded with the same kinds, as JSON requests.
void BM_ApiFlood(benchmark::State& state)
{
    Rig& r = rig();
    if (!r.ok)
    {
        state.SkipWithError(r.error.c_str());
        return;
    }
    static const bool open = [] {
        networkoptions_t& options = *network_get_options();
        options.enable_api = true;
        stringbuffer_set(options.api_server_endpoint, API_SERVER);
        stringbuffer_set(options.api_publisher_endpoint, "tcp://127.0.0.1:54543");
        externalapi_check_status();
        return externalapi_is_open();
    }();
    if (!open)
    {
        state.SkipWithError("the external API could not be opened");
        return;
    }
    const int kind = static_cast<int>(state.range(0));
    state.SetLabel(FloodName(kind));
    std::vector<std::vector<u8>> requests;
    for (u32 i = 1; i <= flood_frames(); ++i)
    {
        const std::string request = FloodRequest(kind, i);
        requests.emplace_back(request.begin(), request.end());
    }
    void* client = flooding_dealer(r.context, API_SERVER);
    flood_t flood;
    u64 replies = 0;
    for (auto _ : state)
    {
        bench_silence::Silence quiet;
        send_all(client, requests, true);
        read_flood(
            flood,
            [&] {
                const u64 before = grid.dispatch_count;
                externalapi_update();
                return grid.dispatch_count > before;
            },
            [&] { return replies >= requests.size(); },
            [&] {
                network_update();
                between_reads(r.peer, r.holder);
                replies += take_replies(client);
            });
        state.SetIterationTime(flood.flood_ms / 1000.0);
    }
    zmq_close(client);
    if (replies < requests.size())
        state.SkipWithError("the requests were not all answered within the limit");
    report(state, flood, requests.size(), EXTERNALAPI_READ_BUDGET_TICKS, "serve", bare_ms(ZMQ_REP, requests));
}
BENCHMARK(BM_ApiFlood)
    ->Arg(FLOOD_OPTIONS_REFUSED)
    ->Arg(FLOOD_OPTIONS_TAKEN)
    ->Arg(FLOOD_RENAME_CAMERA)
    ->Arg(FLOOD_CLAIM)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
