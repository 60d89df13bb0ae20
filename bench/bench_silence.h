// Standard output sent to /dev/null while a bench_silence::Silence lives:
// the log echoes every line there, and the benchmarks of the log time the
// log, not a terminal.
#pragma once

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace bench_silence
{
struct Silence
{
    int saved;
    Silence()
    {
        std::fflush(stdout);
        saved = dup(1);
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, 1);
        close(null);
    }
    ~Silence()
    {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
    Silence(const Silence&) = delete;
    Silence& operator=(const Silence&) = delete;
};
} // namespace bench_silence
