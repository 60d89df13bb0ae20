// tjbench, libjpeg-turbo's own benchmark (package libjpeg-turbo-progs), as the
// reference of the JPEG benchmarks: it decompresses a JPEG file in memory
// into RGB rows, over and over, and reports its frame rate, which we read
// from its output.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace bench_reference
{
// Seconds per decompression of the file by tjbench, or 0 when tjbench did
// not run or printed no decompression figure. Quick runs measure briefly.
inline double tjbench_decode_seconds(const std::string& path, bool quick)
{
    const std::string command = "tjbench " + path + " -rgb -nowrite " +
                                (quick ? "-benchtime 0.05 -warmup 0" : "-benchtime 1 -warmup 0.2") + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return 0.0;
    double fps = 0.0;
    char line[512];
    while (std::fgets(line, sizeof(line), pipe))
    {
        const char* at = std::strstr(line, "Frame rate:");
        if (at && std::strstr(line, "Decompress"))
            fps = std::atof(at + std::strlen("Frame rate:"));
    }
    if (pclose(pipe) != 0 || fps <= 0.0)
        return 0.0;
    return 1.0 / fps;
}
} // namespace bench_reference
