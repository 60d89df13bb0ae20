// Configuring is idempotent: a fresh build folder configured twice gives the
// same commands in build.ninja (ninja -t commands reads them from it), so the
// second run of scripts/run.sh or scripts/test.sh rebuilds nothing. Each
// configuration is the one a script runs; only configure runs, no build.
#include "support/support_process.h"
#include "support/support_temp_dir.h"
#include "support/support_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using lumivane_test::ChildProcess;
using lumivane_test::ReadFile;

namespace
{
// A configure from nothing finds compilers, Qt, Boost and every pkg-config
// module; under a loaded sanitizer build that takes a while.
const int LIMIT_MS = 300000;

struct configuration_t
{
    const char* name;
    std::vector<std::string> environment; // the compilers, as the script sets them
    std::vector<std::string> options;
};

void PrintTo(const configuration_t& configuration, std::ostream* out)
{
    *out << configuration.name;
}

const configuration_t CONFIGURATIONS[] = {
    {"run", {"CC=", "CXX="}, {"-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DLUMIVANE_TESTS=ON"}},
    {"test_sanitizers",
     {"CC=clang", "CXX=clang++"},
     {"-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DLUMIVANE_SANITIZE=ON", "-DLUMIVANE_FUZZ=ON", "-DLUMIVANE_TESTS=ON",
      "-DLUMIVANE_BENCHMARKS=ON"}},
};

struct Configure : ::testing::TestWithParam<configuration_t>
{
    lumivane_test::TempDir dir;

    // Configures the build folder and returns the commands of its
    // build.ninja ("" when either step failed, with the output reported).
    std::string ConfigureAndList(const std::string& output_name)
    {
        const std::string build = dir.File("build");
        std::vector<std::string> arguments = {"-S", LUMIVANE_SOURCE_DIR, "-B", build, "-G", "Ninja"};
        arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
        ChildProcess cmake(LUMIVANE_CMAKE, arguments, GetParam().environment, dir.File(output_name + ".txt"));
        if (!cmake.Wait(LIMIT_MS) || !cmake.Exited() || cmake.Status() != 0)
        {
            ADD_FAILURE() << "configure failed:\n" << cmake.Output();
            return "";
        }
        ChildProcess ninja(LUMIVANE_NINJA, {"-C", build, "-t", "commands"}, {}, dir.File(output_name + ".commands"));
        if (!ninja.Wait(LIMIT_MS) || !ninja.Exited() || ninja.Status() != 0)
        {
            ADD_FAILURE() << "ninja -t commands failed:\n" << ninja.Output();
            return "";
        }
        return ninja.Output();
    }
};
} // namespace

TEST_P(Configure, TwiceOnAFreshFolderGivesTheSameCommands)
{
    const std::string first = ConfigureAndList("first");
    ASSERT_FALSE(first.empty());
    // Every target that links a pkg-config module is among them.
    for (const char* flag : {"/usr/include/libusb-1.0", "/usr/include/mit-krb5", "/usr/include/libraw"})
        EXPECT_NE(first.find(flag), std::string::npos) << flag;
    const std::string second = ConfigureAndList("second");
    ASSERT_FALSE(second.empty());
    if (first == second)
        return;
    // The first command that changed, to see which flags moved.
    size_t start = 0;
    for (size_t end; (end = first.find('\n', start)) != std::string::npos; start = end + 1)
    {
        const std::string line = first.substr(start, end - start);
        if (second.find(line + "\n") == std::string::npos)
        {
            ADD_FAILURE() << "after the second configure this command is no longer there:\n" << line;
            break;
        }
    }
    EXPECT_EQ(first.size(), second.size());
    EXPECT_TRUE(first == second) << "the second configure changed build.ninja's commands";
}

INSTANTIATE_TEST_SUITE_P(AsTheScriptsDo, Configure, ::testing::ValuesIn(CONFIGURATIONS),
                         [](const ::testing::TestParamInfo<configuration_t>& info) { return info.param.name; });
