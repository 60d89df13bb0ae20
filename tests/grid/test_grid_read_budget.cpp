// The read budget the links, the external API and discovery share: the first
// message is always read, then messages while both the count and the time
// last, and a read cut by its time says so.
#include "orvo/grid/grid_read_budget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace orvo;

TEST(GridReadBudget, TheFirstMessageAlwaysThenWhileCountAndTimeLast)
{
    struct case_t
    {
        const char* name;
        u64 ticks;
        u32 limit;
        u32 waiting; // messages there to be read
        u32 read;    // read by the loop
        bool timed_out;
    };
    const u64 HOUR = 3600ull * 1000000;
    const std::vector<case_t> cases = {
        {"no time at all", 0, 100, 50, 1, true},
        {"the count first", HOUR, 3, 50, 3, false},
        {"fewer waiting than either", HOUR, 100, 7, 7, false},
        {"nothing waiting", 0, 100, 0, 0, false},
        {"a count of none", HOUR, 0, 50, 0, false},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        gridreadbudget_t budget;
        gridreadbudget_begin(budget, c.ticks, c.limit);
        u32 waiting = c.waiting;
        u32 read = 0;
        while (waiting > 0 && gridreadbudget_more(budget))
        {
            gridreadbudget_took(budget);
            --waiting;
            ++read;
        }
        EXPECT_EQ(read, c.read);
        EXPECT_EQ(budget.taken, c.read);
        EXPECT_EQ(budget.timed_out, c.timed_out);
    }
}
} // namespace
