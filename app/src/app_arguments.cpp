// Parsing the command line into Arguments.
#include "app/app_arguments.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo
{
namespace
{
// Only an exact match of either spelling counts, so a joined form such as "--run=x" or a prefix is
// treated as an unknown parameter.
bool is_option(const char* argument, const char* short_name, const char* long_name)
{
    return std::strcmp(argument, short_name) == 0 || std::strcmp(argument, long_name) == 0;
}

// Converts by the stored length, so the text needs no terminating zero byte.
QString to_qstring(const string_t& text)
{
    return QString::fromUtf8(text.str, static_cast<int>(text.length));
}
} // namespace

Arguments::Arguments(QObject* parent) : QObject(parent), disableCameras(false), autoScriptGiven(false), exitStatus(0)
{
    filename_initialise(autoScript);
    stringbuffer_initialise(autoScriptText);
    stringbuffer_initialise(processName);
}

Arguments::~Arguments()
{
    filename_release(autoScript);
    stringbuffer_release(autoScriptText);
    stringbuffer_release(processName);
}

// Returns false when the program should stop. A missing "-r" value sets exitStatus to
// ARGUMENTS_USAGE_STATUS, while "-h" leaves it at 0. Unknown parameters are only printed, and
// parsing goes on. For example, "prog -d -r" sets disableCameras, then fails on "-r" and returns
// false.
bool Arguments::Parse(int argc, char** argv, bool report)
{
    exitStatus = 0;
    if (argc < 1 || !argv)
        return true;
    if (argv[0])
        stringbuffer_set(processName, argv[0]);
    // Index 0 is the process name, so options start at 1.
    for (int i = 1; i < argc; ++i)
    {
        const char* argument = argv[i];
        if (!argument)
            continue;
        if (is_option(argument, "-r", "--run"))
        {
            // The value must be the next array entry, so "-r" as the last argument is refused.
            if (i + 1 >= argc || !argv[i + 1])
            {
                if (report)
                    std::printf("No value specified for parameter: %s\n", argument);
                std::fflush(stdout);
                exitStatus = ARGUMENTS_USAGE_STATUS;
                return false;
            }
            autoScriptGiven = true;
            // The pre-increment consumes the value, so it is never parsed as an option. A later
            // "-r" replaces an earlier one.
            stringbuffer_set(autoScriptText, argv[++i]);
            filename_set(autoScript, argv[i]);
        }
        else if (is_option(argument, "-d", "--disable"))
            disableCameras = true;
        else if (is_option(argument, "-h", "--help"))
        {
            if (report)
                Usage();
            return false;
        }
        else if (report)
        {
            std::printf("Unknown parameter: %s\n", argument);
            std::fflush(stdout);
        }
    }
    return true;
}

void Arguments::Usage()
{
    // processName is set only by Parse, so before Parse runs it prints whatever the initialised
    // buffer holds.
    std::printf("Usage: %s [options]\n", processName.str);
    std::printf("Options:\n"
                "  -r, --run      Specifies a script file to run immediately\n"
                "  -d, --disable  Disable support for all cameras\n"
                "  -h, --help     Show this help message\n");
    std::fflush(stdout);
}

bool Arguments::getDisableCameras() const
{
    return disableCameras;
}

QString Arguments::getAutoScript() const
{
    return to_qstring(autoScript.path);
}

QString Arguments::getProcessName() const
{
    return to_qstring(processName);
}

int Arguments::getExitStatus() const
{
    return exitStatus;
}

// Returns false with the reason in why. On success why is left empty. Checks run cheapest first:
// the name, then stat, then the file type, then an open.
bool arguments_script_readable(const string_t& path, stringbuffer_t& why)
{
    stringbuffer_clear(why);
    const std::string text = path.str ? std::string(path.str, path.length) : std::string();
    // An embedded zero byte would cut c_str() short and test a different path.
    if (text.empty() || text.find('\0') != std::string::npos)
    {
        stringbuffer_set(why, text.empty() ? "no file is named" : "the name holds a zero byte");
        return false;
    }
    struct stat info;
    if (::stat(text.c_str(), &info) != 0)
    {
        stringbuffer_set(why, std::strerror(errno));
        return false;
    }
    if (S_ISDIR(info.st_mode))
    {
        stringbuffer_set(why, "it is a folder");
        return false;
    }
    // Opening a pipe for reading waits for a writer: refuse before opening.
    if (!S_ISREG(info.st_mode))
    {
        stringbuffer_set(why, "it is not a regular file");
        return false;
    }
    // Opening proves read permission without reading anything. The descriptor is closed at once.
    const int fd = ::open(text.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        stringbuffer_set(why, std::strerror(errno));
        return false;
    }
    ::close(fd);
    return true;
}
} // namespace orvo
