// The main of every test program: GoogleTest's, in UTC, except that a run
// whose every case skipped ends with the status CTest takes for a skip
// (LUMIVANE_TEST_SKIPPED_STATUS, the tests' SKIP_RETURN_CODE). The status is
// the one signal of a skip: a program that then fails at its end (a leak
// report, an abort in a destructor, a crash) ends with another status or a
// signal, and CTest counts it as failed whatever the cases printed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

int main(int argc, char** argv)
{
    // The expected times are written in UTC: the program sets its zone
    // itself, so that a run by hand on a computer elsewhere gives what
    // CTest gives (the programs a test starts inherit it).
    setenv("TZ", "UTC", 1);
    tzset();
    testing::InitGoogleTest(&argc, argv);
    if (RUN_ALL_TESTS() != 0)
        return 1;
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    // A listing (--gtest_list_tests) runs no case and skips none.
    if (unit.skipped_test_count() > 0 && unit.skipped_test_count() == unit.test_to_run_count())
        return LUMIVANE_TEST_SKIPPED_STATUS;
    return 0;
}
