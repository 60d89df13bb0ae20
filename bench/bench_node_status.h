// Waiting on a node program through the status file it writes each few
// ticks (support_node_status.h), for the benchmarks that start node
// processes.
#pragma once

#include "bench_reference_files.h"
#include "support/support_node_status.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace bench_node_status
{
// Reads the node's status until done holds; between the readings, `also`
// runs (when given). False after the limit.
inline bool wait_for(const std::string& data, lumivane_test::NodeStatus& status,
                     const std::function<bool(const lumivane_test::NodeStatus&)>& done, double limit_seconds,
                     const std::function<void()>& also = nullptr)
{
    const double end = bench_reference::now_seconds() + limit_seconds;
    while (bench_reference::now_seconds() < end)
    {
        if (lumivane_test::ReadNodeStatus(data, status) && done(status))
            return true;
        if (also)
            also();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}
} // namespace bench_node_status
