#include "support/support_fifo.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivane_test
{
bool ReleaseFifoReaders(const std::string& fifo)
{
    // Without a reader this fails with ENXIO instead of waiting for one.
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

FifoReleaser::FifoReleaser(const std::string& fifo) : m_fifo(fifo)
{
    m_thread = std::thread([this] {
        while (m_running.load(std::memory_order_acquire))
        {
            ReleaseFifoReaders(m_fifo);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

FifoReleaser::~FifoReleaser()
{
    m_running.store(false, std::memory_order_release);
    m_thread.join();
}

PathSwapper::PathSwapper(const std::string& path, const std::string& source)
    : m_path(path), m_file(path + ".file"), m_fifo(path + ".fifo"), m_link(path + ".link")
{
    m_ready = link(source.c_str(), m_file.c_str()) == 0 && mkfifo(m_fifo.c_str(), 0600) == 0 &&
              link(m_file.c_str(), m_path.c_str()) == 0;
    if (!m_ready)
    {
        std::perror("PathSwapper");
        return;
    }
    m_running.store(true, std::memory_order_release);
    m_thread = std::thread(&PathSwapper::Run, this);
}

void PathSwapper::Run()
{
    // Each name is first linked under a spare name and then renamed over the
    // path: rename replaces the path's entry in one step.
    const std::string* names[2] = {&m_fifo, &m_file};
    while (m_running.load(std::memory_order_acquire))
    {
        for (const std::string* name : names)
        {
            unlink(m_link.c_str());
            if (link(name->c_str(), m_link.c_str()) == 0 && rename(m_link.c_str(), m_path.c_str()) == 0)
                m_swaps.fetch_add(1, std::memory_order_acq_rel);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }
}

void PathSwapper::Stop()
{
    if (!m_running.exchange(false, std::memory_order_acq_rel))
        return;
    m_thread.join();
    // The last exchange left the regular file in place; make sure of it.
    unlink(m_link.c_str());
    if (link(m_file.c_str(), m_link.c_str()) == 0)
        rename(m_link.c_str(), m_path.c_str());
}

PathSwapper::~PathSwapper()
{
    Stop();
    if (!m_fifo.empty())
        ReleaseFifoReaders(m_fifo);
    unlink(m_link.c_str());
    unlink(m_fifo.c_str());
    unlink(m_file.c_str());
    unlink(m_path.c_str());
}
} // namespace lumivane_test
