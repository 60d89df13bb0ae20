// What the grid's network fuzz targets share: the process moved into a
// network namespace of its own before anything starts, so that the links a
// fuzzed sender asks for can reach nothing (the namespace has no interface
// up: every connection fails at once); a fuzz run that cannot have one
// stops rather than linking out. And a dispatch that reads every field of
// what it is handed, by each id's declared type.
#pragma once

#include "orvo/core/core_msgbuilder.h"
#include "orvo/grid/grid_messages.h"

#include <sched.h>

#include <cstdio>
#include <cstdlib>

namespace fuzz_grid_network
{
inline void private_network()
{
    static const bool entered = [] {
        if (unshare(CLONE_NEWNET) != 0)
        {
            std::fprintf(stderr, "This fuzz target links to whatever a fuzzed sender names and needs a network "
                                 "namespace of its own (run it as root).\n");
            std::abort();
        }
        return true;
    }();
    (void)entered;
}

// Reads every top-level field of the message by its declared type.
inline void read_fields(orvo::gridnode_t*, const orvo::msg_t* msg)
{
    orvo::msgdata_helper_t helper;
    orvo::msgdata_helper_initialise(helper);
    for (const orvo::msgdata_t* field = orvo::msg_next(msg, nullptr); field; field = orvo::msg_next(msg, field))
        orvo::msgdata_helper_get(field, helper);
    orvo::msgdata_helper_release(helper);
}
} // namespace fuzz_grid_network
