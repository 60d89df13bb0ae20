// lumivane_test_node: one node of a test grid, without a window. Tests and
// benchmarks start it (in the namespace rig, or in a namespace of their own
// for the API alone) and read its status file; see node_options.h for its
// command line. Links, discovery and the master role are refused outside
// the rig's namespaces, so that nothing it sends can leave them.
#include "node_application.h"
#include "node_clock.h"
#include "node_hold.h"

#include "orvo/core/core_log.h"
#include "support/support_netns.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace lumivane_node;

namespace
{
extern "C" void on_signal(int)
{
    NodeApplication::RequestQuit();
}

extern "C" void on_replug(int)
{
    NodeApplication::RequestReplug();
}

extern "C" void on_hold(int)
{
    nodehold_request_hold();
}

extern "C" void on_release(int)
{
    nodehold_request_release();
}
} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h")
        {
            std::fputs(node_usage().c_str(), stdout);
            return 0;
        }
    }
    node_options_t options;
    std::string error;
    if (!node_parse_options(argc, argv, options, error))
    {
        std::fprintf(stderr, "%s\n%s", error.c_str(), node_usage().c_str());
        return 2;
    }
    // Inside the rig the node waits for its link to be in place, whatever
    // it does; outside it, it may only serve its API on loopback.
    const bool sends = options.network || options.master || options.discovery != "Manual";
    const bool in_rig = std::getenv(lumivane_test::NETNS_RIG_MARKER) != nullptr;
    std::string address;
    if ((sends || in_rig) && !lumivane_test::NetnsRigNodeReady(10000, &address, &error))
    {
        std::fprintf(stderr, "Refusing links, discovery and the master role outside the namespace rig: %s\n",
                     error.c_str());
        return 3;
    }

    nodeclock_install(options.clock_scale);
    orvo::log_open();
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    std::signal(SIGHUP, on_replug);
    nodehold_set_target(options.hold_sends_to);
    std::signal(SIGUSR1, on_hold);
    std::signal(SIGUSR2, on_release);
    int status = 1;
    {
        NodeApplication application(argc, argv);
        if (application.Start(options, address, error))
            status = application.exec();
        else
            std::fprintf(stderr, "The node could not start: %s\n", error.c_str());
        application.Stop();
    }
    orvo::log_close();
    return status;
}
