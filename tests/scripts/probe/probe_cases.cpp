// A test program of the ways a test program can end, for the test of how
// CTest runs our programs (tests/scripts/test_scripts_ctest.cpp), which runs
// it in a CTest project of its own; it is not one of the build's tests. Each
// suite ends one way: a crash or a hang between cases that pass, a skip
// followed by an abort or a leak at the program's end, a disabled case that
// would fail, a case that fails. The cases that pass are there to be run, or
// not run, around the others.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

TEST(CrashMidSuite, Passes) {}

TEST(CrashMidSuite, Crashes)
{
    std::raise(SIGSEGV);
}

TEST(CrashMidSuite, NotReached) {}

TEST(CrashMidSuite, NorThis) {}

TEST(HangMidSuite, Passes) {}

TEST(HangMidSuite, Hangs)
{
    for (;;)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST(HangMidSuite, NotReached) {}

TEST(SkipThenAbort, AtTheProgramsEnd)
{
    std::atexit([] { std::abort(); });
    GTEST_SKIP() << "skipped, then the program aborts at its end";
}

TEST(SkipThenLeak, AtTheProgramsEnd)
{
    // Lost with the thread's stack: nothing the leak checker scans holds it.
    std::thread([] {
        volatile char* lost = new char[4096];
        lost[0] = 1;
    }).join();
    GTEST_SKIP() << "skipped, with a block leaked";
}

TEST(Skips, Alone)
{
    GTEST_SKIP() << "the probe skips";
}

TEST(AllSkip, First)
{
    GTEST_SKIP() << "the first skips";
}

TEST(AllSkip, Second)
{
    GTEST_SKIP() << "the second skips";
}

TEST(Disabled, Passes) {}

TEST(Disabled, DISABLED_FailsIfRun)
{
    ADD_FAILURE() << "a disabled case ran";
}

TEST(Fails, Fails)
{
    ADD_FAILURE() << "the probe fails";
}

TEST(Fails, Passes) {}
