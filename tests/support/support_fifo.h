// FIFOs where files are expected. A reader that opens a FIFO plainly waits
// in the open until a writer comes; these helpers make that writer, so that
// code under test that waits there is let go instead of hanging the test,
// and swap a regular file and a FIFO under one path from a thread of their
// own, as someone changing files underneath a reader would.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace lumivane_test
{
// Opens the FIFO for writing without blocking and closes it at once: a reader
// waiting in its open is let go and reads an empty stream. True when a
// reader had it open.
bool ReleaseFifoReaders(const std::string& fifo);

// While alive, lets go every reader of the FIFO each millisecond.
class FifoReleaser
{
public:
    explicit FifoReleaser(const std::string& fifo);
    ~FifoReleaser();
    FifoReleaser(const FifoReleaser&) = delete;
    FifoReleaser& operator=(const FifoReleaser&) = delete;

private:
    std::string m_fifo;
    std::atomic<bool> m_running{true};
    std::thread m_thread;
};

// Exchanges what the path names, a regular file (a hard link to the source,
// which must lie on the same file system) and a FIFO, as fast as renames go,
// from its own thread; each exchange is atomic, so a reader finds one or the
// other. Destroying it stops it, lets go any reader still waiting on the
// FIFO, and removes every name it made, the path included.
class PathSwapper
{
public:
    PathSwapper(const std::string& path, const std::string& source);
    ~PathSwapper();
    PathSwapper(const PathSwapper&) = delete;
    PathSwapper& operator=(const PathSwapper&) = delete;

    // False when the names could not be made (then nothing swaps).
    bool Ready() const { return m_ready; }
    long Swaps() const { return m_swaps.load(std::memory_order_acquire); }
    // Stops swapping and leaves the regular file at the path.
    void Stop();

private:
    void Run();
    std::string m_path;
    std::string m_file; // a second name of the regular file
    std::string m_fifo; // a second name of the FIFO
    std::string m_link; // where each name is linked before it is renamed over the path
    bool m_ready = false;
    std::atomic<bool> m_running{false};
    std::atomic<long> m_swaps{0};
    std::thread m_thread;
};
} // namespace lumivane_test
