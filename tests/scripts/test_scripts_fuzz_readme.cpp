// The fuzz commands of tests/README.md, run as a person copies them: libFuzzer writes
// every new input into the first folder it is given, so a command that
// names the committed corpus first fills it with hundreds of files in
// seconds. They run in a folder of their own that holds a copy of the
// committed corpus (never the source tree's), and that copy must come out
// as it went in, while the search did find inputs (in the scratch folder).
#include "support/support_process.h"
#include "support/support_temp_dir.h"
#include "support/support_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using lumivane_test::ChildProcess;
using lumivane_test::ReadFile;

namespace
{
namespace fs = std::filesystem;

const int LIMIT_MS = 120000;

// The indented command lines of the "Fuzz targets" section of tests/README.md.
std::vector<std::string> FuzzSectionCommands(const std::string& readme)
{
    std::vector<std::string> commands;
    std::istringstream lines(readme);
    std::string line;
    bool inside = false;
    while (std::getline(lines, line))
    {
        if (line.rfind("## ", 0) == 0)
            inside = line == "## Fuzz targets";
        else if (inside && line.rfind("    ", 0) == 0)
            commands.push_back(line.substr(4));
    }
    return commands;
}

std::set<std::string> FilesIn(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored))
        names.insert(entry.path().filename().string());
    return names;
}
} // namespace

TEST(FuzzReadme, TheCommandsLeaveTheCommittedCorpusAsItWas)
{
#ifndef LUMIVANE_FUZZ_CORE_TEXT
    GTEST_SKIP() << "the fuzz targets are not built (LUMIVANE_FUZZ=OFF)";
#else
    const std::vector<std::string> all = FuzzSectionCommands(ReadFile(std::string(LUMIVANE_SOURCE_DIR) + "/tests/README.md"));
    // The build is this one's: the commands that configure and build are
    // left out, the ones that make folders and search are run as written.
    std::vector<std::string> commands;
    for (const std::string& command : all)
        if (command.rfind("mkdir ", 0) == 0 || command.rfind("build-fuzz/fuzz/", 0) == 0)
            commands.push_back(command);
    ASSERT_FALSE(commands.empty()) << "no fuzz command in tests/README.md";
    ASSERT_EQ(commands.back().rfind("build-fuzz/fuzz/fuzz_core_text", 0), 0u) << commands.back();

    lumivane_test::TempDir tree;
    const std::string corpus = tree.File("fuzz/corpus/core_text");
    fs::create_directories(corpus);
    fs::copy(std::string(LUMIVANE_SOURCE_DIR) + "/fuzz/corpus/core_text", corpus, fs::copy_options::recursive);
    fs::create_directories(tree.File("build-fuzz"));
    fs::create_symlink(fs::path(LUMIVANE_FUZZ_CORE_TEXT).parent_path(), tree.File("build-fuzz/fuzz"));
    const std::set<std::string> before = FilesIn(corpus);
    ASSERT_FALSE(before.empty());

    // A bounded, repeatable search: thousands of inputs find new ones.
    std::string script = "set -e\ncd '" + tree.Path() + "'\n";
    for (size_t i = 0; i < commands.size(); ++i)
        script += commands[i] + (i + 1 == commands.size() ? " -runs=20000 -seed=1" : "") + "\n";
    ChildProcess shell("/bin/sh", {"-c", script}, {}, tree.File("output.txt"));
    ASSERT_TRUE(shell.Wait(LIMIT_MS)) << shell.Output();
    ASSERT_TRUE(shell.Exited() && shell.Status() == 0) << script << shell.Output();

    EXPECT_EQ(FilesIn(corpus), before) << "the committed corpus was written into";
    // The search found inputs: they went somewhere else.
    size_t found = 0;
    for (const auto& entry : fs::recursive_directory_iterator(tree.File("build-fuzz"), fs::directory_options::none))
        found += entry.is_regular_file() ? 1 : 0;
    EXPECT_GT(found, 0u) << "the search kept nothing it found";
#endif
}
