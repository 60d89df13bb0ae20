// A thread abandoned at its stop limit goes on running while the process
// exits and the static destructors run: every process-wide lock it may take
// (the log's, the string-id dictionary's, the location registry's, the
// distributor's, the debugging hook's) must still be there. Each case runs in
// a process of its own that exits under the running thread, several times,
// because the exit meets the thread at a different point each time;
// ThreadSanitizer reports a destroyed lock as "use of an invalid mutex".
#include "orvo/core/core_distributor.h"
#include "orvo/core/core_location.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_stringid.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace orvo;

namespace
{
void discard(const string_t&, void*) {}

struct ExitCase
{
    const char* name;
    void (*work)(long round); // what the abandoned thread does, over and over
};

const ExitCase exit_cases[] = {
    {"log lines", [](long round) { log_writef(LOGLEVEL_INFO, LOGMODULE_TEST, "still here %ld", round); }},
    {"string ids resolved and released",
     [](long round) {
         stringid_t id = {empty_str};
         stringid_resolve(id, string_make(round % 2 ? "EXIT_A" : "EXIT_B"));
         stringid_release(id);
     }},
    {"locations printed",
     [](long round) {
         u16 id = Location::GetSubscriptionId("EXIT_LOCATION");
         log_writef(LOGLEVEL_INFO, LOGMODULE_TEST, "%s %ld", Location::GetLocationName(id), round);
     }},
    {"the distributor stopped", [](long) { Distributor::Stop(); }},
    {"failed checks", [](long) { debug_assert(false, "still checking"); }},
};

// Starts the thread, lets it get going and exits under it.
[[noreturn]] void exit_under_running_thread(const ExitCase& c)
{
    log_open();
    log_set_handler(discard, nullptr);
    debug_set_handler(discard, nullptr);
    static std::atomic<long> rounds{0};
    static void (*work)(long) = c.work;
    // No pause in the loop: the point is to be inside a lock when exit comes.
    std::thread([] {
        for (;;)
            work(rounds.fetch_add(1));
    }).detach();
    while (rounds.load() < 1000)
        std::this_thread::yield();
    std::exit(0);
}
} // namespace

TEST(ExitDeathTest, AbandonedThreadsFindEveryStaticLockWhileTheProcessExits)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const ExitCase& c : exit_cases)
    {
        SCOPED_TRACE(c.name);
        for (int run = 0; run < 3; ++run)
            EXPECT_EXIT(exit_under_running_thread(c), ::testing::ExitedWithCode(0), "");
    }
}
