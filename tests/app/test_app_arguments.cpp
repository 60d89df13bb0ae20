// The command line, case by case: what Parse fills in, whether the program
// may start, the exit status when it may not, and what it prints.
#include "app/app_arguments.h"

#include "app/app_test_support.h"
#include "support/support_text.h"

#include <gtest/gtest.h>

#include <QVariant>

#include <sys/stat.h>
#include <unistd.h>

using namespace orvo;
using lumivane_app_test::StdoutCapture;
using lumivane_test::Str;

TEST(ArgumentsTable, EachCommandLine)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> argv; // nullptr entries stand for null arguments
        // starts is what Parse returns, status its exit status, and printed a piece of the
        // expected stdout, where "" means nothing may be printed at all.
        bool starts;
        int status;
        bool disable;
        const char* script;
        const char* printed;
    } cases[] = {
        {"no arguments at all", {}, true, 0, false, "", ""},
        {"only the program", {"lumivane"}, true, 0, false, "", ""},
        {"-h: usage, then stop with success", {"lumivane", "-h"}, false, 0, false, "",
         "Usage: lumivane [options]\nOptions:\n  -r, --run      Specifies a script file to run immediately\n"
         "  -d, --disable  Disable support for all cameras\n  -h, --help     Show this help message\n"},
        {"--help after a script", {"lumivane", "--run", "/s/a.tcl", "--help"}, false, 0, false, "/s/a.tcl",
         "Usage: lumivane [options]\n"},
        {"-r with a value", {"lumivane", "-r", "/scripts/turntable.tcl"}, true, 0, false, "/scripts/turntable.tcl", ""},
        {"-r without a value: refused", {"lumivane", "-r"}, false, ARGUMENTS_USAGE_STATUS, false, "",
         "No value specified for parameter: -r\n"},
        {"--run followed by a null argument: refused", {"lumivane", "--run", nullptr}, false, ARGUMENTS_USAGE_STATUS,
         false, "", "No value specified for parameter: --run\n"},
        {"-d", {"lumivane", "-d"}, true, 0, true, "", ""},
        {"--disable with a script", {"lumivane", "--disable", "--run", "/s/b.tcl"}, true, 0, true, "/s/b.tcl", ""},
        {"an unknown parameter is reported and ignored", {"lumivane", "-x", "-d"}, true, 0, true, "",
         "Unknown parameter: -x\n"},
        {"a null argument is skipped", {"lumivane", nullptr, "-d"}, true, 0, true, "", ""},
        {"-r takes the next word, even one that looks like an option", {"lumivane", "-r", "-d"}, true, 0, false,
         "-d", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // argv ends with a null but argc is the number of words before it; null words in a case
        // stay in place.
        std::vector<char*> argv;
        for (const char* word : c.argv)
            argv.push_back(const_cast<char*>(word));
        argv.push_back(nullptr);
        Arguments arguments(nullptr);
        // Only what Parse prints is captured.
        StdoutCapture out;
        const bool starts = arguments.Parse(static_cast<int>(c.argv.size()), argv.data());
        const std::string printed = out.Finish();
        EXPECT_EQ(starts, c.starts);
        EXPECT_EQ(arguments.getExitStatus(), c.status);
        EXPECT_EQ(arguments.getDisableCameras(), c.disable);
        // The same flag can also be read as the Qt property "disableCameras".
        EXPECT_EQ(arguments.property("disableCameras").toBool(), c.disable);
        const std::string script = arguments.getAutoScript().toStdString();
        // Relative names are made absolute: compare the end.
        EXPECT_EQ(script.size() >= std::string(c.script).size() &&
                      script.compare(script.size() - std::string(c.script).size(), std::string::npos, c.script) == 0,
                  true)
            << script;
        EXPECT_EQ(*c.script == 0, script.empty());
        if (*c.printed)
        {
            EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        }
        else
        {
            EXPECT_EQ(printed, "");
        }
        // The process name comes from the first word and is empty when there are no words.
        EXPECT_EQ(arguments.getProcessName().toStdString(), c.argv.empty() ? "" : "lumivane");
    }
}

// What a "-r" file can be, and the cause said for each that cannot run. The
// check never opens a pipe, which would wait for a writer.
TEST(ArgumentsScript, EachKindOfFileAndWhyItCannotRun)
{
    lumivane_test::TempDir dir;
    const std::string script = dir.File("turntable.tcl");
    const std::string locked = dir.File("locked.tcl");
    const std::string pipe = dir.File("pipe.tcl");
    lumivane_test::WriteFile(script, "puts hello\n");
    lumivane_test::WriteFile(locked, "puts hello\n");
    // Mode 0 takes every permission away from the file.
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    // A named pipe: opening it to read would wait for a writer.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Only a user without the power to read every file is refused the locked one.
    const char* locked_cause = ::geteuid() == 0 ? "" : "Permission denied";
    struct Case
    {
        const char* name;
        std::string path;
        const char* why; // "" means it can run
    } cases[] = {
        {"a readable script runs", script, ""},
        {"a file that does not exist", dir.File("missing.tcl"), "No such file or directory"},
        {"a folder", dir.Path(), "it is a folder"},
        {"a path through a file", script + "/x.tcl", "Not a directory"},
        {"a pipe is refused before it is opened", pipe, "it is not a regular file"},
        {"nothing named", "", "no file is named"},
        {"a file without read permission", locked, locked_cause},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        stringbuffer_t why;
        stringbuffer_initialise(why);
        // The cause is written into why, and it stays empty when the file can run.
        const bool readable = arguments_script_readable(string_make(c.path.c_str(), c.path.size()), why);
        // A file is readable exactly when no cause is given.
        EXPECT_EQ(readable, *c.why == '\0');
        EXPECT_EQ(Str(why), c.why);
        stringbuffer_release(why);
    }
}
