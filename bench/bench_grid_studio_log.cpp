// What a studio's steady work writes to the log: node programs in
// test-made namespaces (they need root), their log (the program's output)
// measured over a minute of work.
//
// BM_StudioLog: the studio's node (150 responder cameras, quick: 8) with its
// external API open, and a second computer linked to it (no cameras, its
// own API open). Programs drive them without pause, as a studio's do: one
// shoots every camera every 3 s (quick: 1 s), each photo downloaded to the
// studio's disk; one sets a camera's ISO after another on the studio's API,
// one asks the studio for all it holds (SynchroniseMsg: a poll of every
// camera's properties), and one on the second computer sets the studio's
// cameras' ISO through it (another computer's requests). Beside them, the
// same node program with the same cameras and options, left idle (the
// reference). After a warm-up of 20 s (quick: 2 s), the log's growth over
// 60 s (quick: 4 s) is printed a minute: studio_log_kb_a_minute and
// studio_lines_a_minute, other_log_kb_a_minute for the second computer,
// beside reference_log_kb_a_minute; with the work done in that time
// (shots, photos_saved and the requests of each program a second) and the
// share of the studio's lines that are the photos' own ("Photo saved in",
// one a photo: photo_line_pct). The most written kinds of line of each
// node (numbers left out) go to standard error.
#include "bench_node_status.h"
#include "bench_reference_files.h"
#include "orvo/core/core_log.h"
#include "support/support_netns.h"
#include "support/support_node_status.h"
#include "support/support_temp_dir.h"

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{
using bench_node_status::wait_for;

const int API_PORT = 54544;
const int ANSWER_LIMIT_MS = 10000;

long long file_size(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

// The bytes of the file from `from` to `to`.
std::string read_part(const std::string& path, long long from, long long to)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(from);
    std::string text(static_cast<size_t>(std::max(0LL, to - from)), '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

// A line's kind: its text after the header, numbers and quoted texts left
// out, at most 90 characters.
std::string kind_of(const std::string& line)
{
    const size_t header = line.find("] ");
    std::string kind;
    bool digits = false;
    for (size_t i = header == std::string::npos ? 0 : header + 2; i < line.size() && kind.size() < 90; ++i)
    {
        const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
        if (digit && !digits)
            kind += '#';
        else if (!digit)
            kind += line[i];
        digits = digit;
    }
    return kind;
}

struct window_t
{
    long long bytes = 0;
    size_t lines = 0;
    size_t photo_lines = 0;
    std::map<std::string, size_t> kinds;
};

window_t read_window(const std::string& log, long long from, long long to)
{
    window_t window;
    const std::string text = read_part(log, from, to);
    window.bytes = static_cast<long long>(text.size());
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        ++window.lines;
        window.photo_lines += line.find("Photo saved in ") != std::string::npos;
        ++window.kinds[kind_of(line)];
        start = end + 1;
    }
    return window;
}

void print_kinds(const char* node, const window_t& window, double minutes)
{
    std::vector<std::pair<size_t, std::string>> sorted;
    for (const auto& kind : window.kinds)
        sorted.emplace_back(kind.second, kind.first);
    std::sort(sorted.rbegin(), sorted.rend());
    std::fprintf(stderr, "%s: %.0f lines a minute, the most written:\n", node, double(window.lines) / minutes);
    for (size_t i = 0; i < sorted.size() && i < 12; ++i)
        std::fprintf(stderr, "  %8.0f a minute  %s\n", double(sorted[i].first) / minutes, sorted[i].second.c_str());
}

// A program's REQ socket on a node's API.
class Program
{
public:
    explicit Program(const std::string& address) : m_context(zmq_ctx_new())
    {
        m_socket = zmq_socket(m_context, ZMQ_REQ);
        const int linger = 0;
        zmq_setsockopt(m_socket, ZMQ_LINGER, &linger, sizeof(linger));
        zmq_connect(m_socket, ("tcp://" + address + ":" + std::to_string(API_PORT)).c_str());
    }
    ~Program()
    {
        zmq_close(m_socket);
        zmq_ctx_term(m_context);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // False when no answer came within the limit (the socket is then spent).
    bool Ask(const std::string& request)
    {
        zmq_pollitem_t item = {m_socket, 0, ZMQ_POLLIN, 0};
        if (zmq_send(m_socket, request.data(), request.size(), 0) < 0 || zmq_poll(&item, 1, ANSWER_LIMIT_MS) != 1)
            return false;
        zmq_msg_t reply;
        zmq_msg_init(&reply);
        const bool ok = zmq_msg_recv(&reply, m_socket, 0) >= 0;
        zmq_msg_close(&reply);
        return ok;
    }

private:
    void* m_context;
    void* m_socket = nullptr;
};

std::vector<std::string> node_argv(const std::string& data, const std::string& name, const std::string& address,
                                   int cameras, const std::vector<std::string>& more = {})
{
    std::vector<std::string> argv = {LUMIVANE_TEST_NODE, "--data",      data,        "--name",    name,
                                     "--network",        "--discovery", "Manual",    "--api",     "--api-server",
                                     "tcp://" + address + ":" + std::to_string(API_PORT),
                                     "--api-publisher",  "tcp://" + address + ":54543",
                                     "--status-without-photos"};
    if (cameras > 0)
    {
        // A studio's mix of makers, as even as the count allows.
        const char* const personalities[] = {"canon", "nikon", "fujifilm", "generic"};
        std::string groups;
        for (int p = 0; p < 4; ++p)
        {
            const int count = cameras / 4 + (p < cameras % 4 ? 1 : 0);
            if (count > 0)
                groups += (groups.empty() ? "" : ",") + std::string(personalities[p]) + ":" + std::to_string(count);
        }
        argv.insert(argv.end(), {"--cameras", groups, "--photo-bytes", "65536"});
    }
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
}

size_t ready_cameras(const lumivane_test::NodeStatus& status, const std::string& owner)
{
    size_t ready = 0;
    for (const auto& camera : status.cameras)
        ready += camera.status == "Ready" && camera.node == owner;
    return ready;
}

std::string set_iso(const std::string& key, int value)
{
    return R"({"msg_type": "Request", "msg_id": "SetPropertyMsg", "CameraSelection": "Single", "CameraKey": ")" + key +
           R"(", "CameraPropertyType": "ISO", "CameraPropertyValue": ")" + std::to_string(value) + "\"}";
}

void BM_StudioLog(benchmark::State& state)
{
    const bool quick = bench_reference::quick_mode();
    const int cameras = quick ? 8 : 150;
    const double shot_every = quick ? 1 : 3;
    const double warm_up = quick ? 2 : 20;
    const double window = quick ? 4 : 60;
    lumivane_test::NetnsRig rig;
    std::string error;
    if (!rig.Start(&error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    orvo::log_open();
    orvo::log_set_handler([](const orvo::string_t&, void*) {}, nullptr);
    lumivane_test::TempDir dir;
    const std::string studio_data = dir.File("S"), other_data = dir.File("B"), reference_data = dir.File("R");
    const std::string studio = rig.NextAddress();
    lumivane_test::NetnsRig::Node* studio_node =
        rig.StartNode(node_argv(studio_data, "S", studio, cameras), dir.File("S.log"), &error);
    const std::string reference = rig.NextAddress();
    lumivane_test::NetnsRig::Node* reference_node =
        studio_node ? rig.StartNode(node_argv(reference_data, "R", reference, cameras), dir.File("R.log"), &error)
                    : nullptr;
    const std::string other = rig.NextAddress();
    lumivane_test::NetnsRig::Node* other_node =
        reference_node
            ? rig.StartNode(node_argv(other_data, "B", other, 0, {"--add-node", studio}), dir.File("B.log"), &error)
            : nullptr;
    lumivane_test::NodeStatus status;
    const auto all_ready = [&](const lumivane_test::NodeStatus& s) {
        return s.api_open && ready_cameras(s, "local") == static_cast<size_t>(cameras);
    };
    if (!other_node || !wait_for(studio_data, status, all_ready, 300) ||
        !wait_for(reference_data, status, all_ready, 300) ||
        !wait_for(other_data, status,
                  [&](const lumivane_test::NodeStatus& s) {
                      return s.api_open && ready_cameras(s, studio) == static_cast<size_t>(cameras);
                  },
                  120))
    {
        state.SkipWithError(error.empty() ? "the nodes did not link, or their cameras were not all Ready"
                                          : error.c_str());
        return;
    }
    std::vector<std::string> keys;
    for (const auto& camera : status.cameras)
        keys.push_back(camera.key);

    std::atomic<bool> working{true};
    std::atomic<unsigned long long> shots{0}, sets{0}, polls{0}, remote_sets{0}, unanswered{0};
    std::vector<std::thread> programs;
    programs.emplace_back([&] {
        Program program(studio);
        const std::string shoot = R"({"msg_type": "Request", "msg_id": "ShootMsg", "CameraSelection": "All"})";
        double next = bench_reference::now_seconds();
        while (working)
        {
            if (bench_reference::now_seconds() < next)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            next += shot_every;
            if (!program.Ask(shoot))
                return void(++unanswered);
            ++shots;
        }
    });
    const auto setter = [&](const std::string& address, std::atomic<unsigned long long>& count) {
        return [&, address] {
            Program program(address);
            for (size_t i = 0; working; ++i)
            {
                // Values every maker's responder offers.
                if (!program.Ask(set_iso(keys[i % keys.size()], (i / keys.size()) % 2 ? 200 : 400)))
                    return void(++unanswered);
                ++count;
            }
        };
    };
    programs.emplace_back(setter(studio, sets));
    programs.emplace_back(setter(other, remote_sets));
    programs.emplace_back([&] {
        Program program(studio);
        const std::string poll = R"({"msg_type": "Request", "msg_id": "SynchroniseMsg"})";
        while (working)
        {
            if (!program.Ask(poll))
                return void(++unanswered);
            ++polls;
        }
    });

    for (auto _ : state)
    {
        std::this_thread::sleep_for(std::chrono::duration<double>(warm_up));
        const long long studio_from = file_size(studio_node->log), other_from = file_size(other_node->log),
                        reference_from = file_size(reference_node->log);
        const unsigned long long shots_from = shots, sets_from = sets, polls_from = polls,
                                 remote_from = remote_sets;
        const double start = bench_reference::now_seconds();
        std::this_thread::sleep_for(std::chrono::duration<double>(window));
        const double seconds = bench_reference::now_seconds() - start;
        const double minutes = seconds / 60.0;
        const window_t studio_window = read_window(studio_node->log, studio_from, file_size(studio_node->log));
        const window_t other_window = read_window(other_node->log, other_from, file_size(other_node->log));
        const window_t reference_window =
            read_window(reference_node->log, reference_from, file_size(reference_node->log));
        state.SetIterationTime(seconds);
        state.counters["studio_log_kb_a_minute"] = double(studio_window.bytes) / 1024.0 / minutes;
        state.counters["studio_lines_a_minute"] = double(studio_window.lines) / minutes;
        state.counters["other_log_kb_a_minute"] = double(other_window.bytes) / 1024.0 / minutes;
        state.counters["reference_log_kb_a_minute"] = double(reference_window.bytes) / 1024.0 / minutes;
        state.counters["shots"] = double(shots - shots_from);
        state.counters["photos_saved"] = double(studio_window.photo_lines);
        state.counters["photo_line_pct"] =
            studio_window.lines ? 100.0 * double(studio_window.photo_lines) / double(studio_window.lines) : 0.0;
        state.counters["sets_a_second"] = double(sets - sets_from) / seconds;
        state.counters["polls_a_second"] = double(polls - polls_from) / seconds;
        state.counters["remote_sets_a_second"] = double(remote_sets - remote_from) / seconds;
        print_kinds("studio", studio_window, minutes);
        print_kinds("second computer", other_window, minutes);
        print_kinds("reference", reference_window, minutes);
    }
    working = false;
    for (std::thread& program : programs)
        program.join();
    state.counters["unanswered"] = double(unanswered);
}
} // namespace

BENCHMARK(BM_StudioLog)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
