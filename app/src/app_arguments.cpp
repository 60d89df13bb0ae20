// Parsing the command line into Arguments.
#include "app/app_arguments.h"

#include <cstdio>
#include <cstring>

namespace orvo
{
namespace
{
bool is_option(const char* argument, const char* short_name, const char* long_name)
{
    return std::strcmp(argument, short_name) == 0 || std::strcmp(argument, long_name) == 0;
}

QString to_qstring(const string_t& text)
{
    return QString::fromUtf8(text.str, static_cast<int>(text.length));
}
} // namespace

Arguments::Arguments(QObject* parent) : QObject(parent), disableCameras(false), exitStatus(0)
{
    filename_initialise(autoScript);
    stringbuffer_initialise(processName);
}

Arguments::~Arguments()
{
    filename_release(autoScript);
    stringbuffer_release(processName);
}

bool Arguments::Parse(int argc, char** argv, bool report)
{
    exitStatus = 0;
    if (argc < 1 || !argv)
        return true;
    if (argv[0])
        stringbuffer_set(processName, argv[0]);
    for (int i = 1; i < argc; ++i)
    {
        const char* argument = argv[i];
        if (!argument)
            continue;
        if (is_option(argument, "-r", "--run"))
        {
            if (i + 1 >= argc || !argv[i + 1])
            {
                if (report)
                    std::printf("No value specified for parameter: %s\n", argument);
                std::fflush(stdout);
                exitStatus = ARGUMENTS_USAGE_STATUS;
                return false;
            }
            filename_set(autoScript, argv[++i]);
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
} // namespace orvo
