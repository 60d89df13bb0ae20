// The node program's status file, "node_status.json" in its data folder:
// what a test or a benchmark outside the process reads of the node: its
// process id, address, link and API state, the frames its links refused and the
// computers they are probing, whether the grid's dispatch and photo transfer
// are part of this build, its tick statistics (all ticks, and apart those
// in which it pulled photos from other nodes and the others), and every
// node, camera and photo of its grid. Written through the safe save, so a reader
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
    // Without photos, the file lists none but the last one (a node holding
    // a rig's days of photos would spend its ticks writing them).
    explicit StatusWriter(const std::string& path, bool photos = true);
    ~StatusWriter();
    StatusWriter(const StatusWriter&) = delete;
    StatusWriter& operator=(const StatusWriter&) = delete;

    // One tick's duration in microseconds, and the processor time the
    // thread itself spent in it; pulling when photos were being pulled from
    // other nodes during it.
    void AddTick(unsigned long long microseconds, unsigned long long cpu_microseconds = 0, bool pulling = false);
    // Writes the file when the grid's state in it changed, or always with
    // force (the tick figures alone do not count as a change); every photo
    // listed with all, whatever the writer was made with (the last file, as
    // the node stops). False when the save failed.
    bool Write(bool force = false, bool all = false);

private:
    bool m_photos;
    // The last ticks' durations (a ring), their count and the longest.
    struct Ticks
    {
        std::vector<unsigned long long> ring;
        size_t next = 0;
        unsigned long long count = 0;
        unsigned long long max = 0;

        void Add(unsigned long long microseconds);
        unsigned long long P99() const;
    };
    std::string m_path;
    Ticks m_all, m_pulling, m_other;
    Ticks m_pulling_cpu; // the thread's own processor time in the pulling ticks
    // The time spent pulling: from the start of the first tick of each run
    // of pulling ticks to the end of its last, summed over the runs.
    unsigned long long m_pull_us = 0;   // the runs ended
    unsigned long long m_run_start = 0; // the current run's; 0 outside a run
    unsigned long long m_run_end = 0;
    orvo::stringbuffer_t m_text;
    std::string m_written;
};
} // namespace lumivane_node
