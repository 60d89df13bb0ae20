// The node program's status file, "node_status.json" in its data folder:
// what a test or a benchmark outside the process reads of the node: its
// process id, address, link and API state, the frames its links refused and the
// computers they are probing, whether the grid's dispatch and photo transfer
// are part of this build, its tick statistics, and every node, camera and
// photo of its grid. Written through the safe save, so a reader
// always finds a whole file; rewritten only when it changed.
#pragma once

#include "orvo/core/core_string.h"

#include <string>
#include <vector>

namespace lumivane_node
{
extern const char* const NODE_STATUS_FILE; // "node_status.json"

class StatusWriter
{
public:
    explicit StatusWriter(const std::string& path);
    ~StatusWriter();
    StatusWriter(const StatusWriter&) = delete;
    StatusWriter& operator=(const StatusWriter&) = delete;

    // One tick's duration in microseconds.
    void AddTick(unsigned long long microseconds);
    // Writes the file when the grid's state in it changed, or always with
    // force (the tick figures alone do not count as a change). False when the
    // save failed.
    bool Write(bool force = false);

private:
    std::string m_path;
    std::vector<unsigned long long> m_ticks; // the last ones, a ring
    size_t m_next = 0;
    unsigned long long m_count = 0;
    unsigned long long m_max = 0;
    orvo::stringbuffer_t m_text;
    std::string m_written;
};
} // namespace lumivane_node
