// The node program's command line.
#include "node_options.h"

#include <cstdlib>
#include <sstream>

namespace lumivane_node
{
namespace
{
// The text is split on commas, and each item is personality[:count]. Without a colon the count is
// 1. With a colon, atoi reads the count, so "nikon:2" gives 2, while "nikon:x" and "nikon:" give
// 0, which adds a group with no bodies. Empty text adds nothing and returns true, but an empty
// item such as the middle of "a,,b" is an unknown personality.
bool parse_cameras(const std::string& text, std::vector<camera_group_t>& groups, std::string& error)
{
    std::istringstream list(text);
    std::string item;
    while (std::getline(list, item, ','))
    {
        const size_t colon = item.find(':');
        camera_group_t group;
        group.personality = item.substr(0, colon);
        group.count = colon == std::string::npos ? 1 : std::atoi(item.c_str() + colon + 1);
        // Names must match exactly, so "Canon" is refused. The personality is checked before the
        // count.
        if (group.personality != "generic" && group.personality != "fujifilm" && group.personality != "canon" &&
            group.personality != "nikon")
        {
            error = "unknown camera personality: " + group.personality;
            return false;
        }
        // Each group may have 0 to 64 cameras. A negative atoi result is refused here.
        if (group.count < 0 || group.count > 64)
        {
            error = "camera count out of range: " + item;
            return false;
        }
        // Groups are appended to what is already there, so repeating --cameras adds to the list.
        groups.push_back(group);
    }
    return true;
}
} // namespace

std::string node_usage()
{
    return "usage: lumivane_test_node --data DIR [--name NAME] [--network] [--port N]\n"
           "       [--discovery Manual|Broadcast|Multicast] [--group ADDRESS] [--master] [--add-node ADDRESS]...\n"
           "       [--api] [--api-server ENDPOINT] [--api-publisher ENDPOINT] [--transfer-mode None|All|JPEG]\n"
           "       [--cameras generic:N,fujifilm:N,canon:N,nikon:N] [--photo-bytes N] [--photo FILE] [--samples DIR]\n"
           "       [--serial-prefix TEXT] [--unplugged] [--status-period MS] [--hold-sends-to ADDRESS]\n"
           "       [--clock-scale N] [--status-without-photos]\n"
           "Simulated cameras: LUMIVANE_SIMULATED_CAMERAS=1. Links, discovery and --master only inside the\n"
           "namespace rig. SIGHUP unplugs the responder cameras, or plugs them in again.\n";
}

// Options are read left to right. A repeated value option overwrites the earlier value, except
// --add-node and --cameras, which accumulate. The first error stops parsing and leaves options
// partly filled. --discovery and --transfer-mode values are taken as given, without a check here.
bool node_parse_options(int argc, char** argv, node_options_t& options, std::string& error)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        // The value is the next argument: advancing i makes the loop skip it. At the end of argv,
        // the lambda sets the error and returns false.
        const auto value = [&](std::string& out) {
            if (i + 1 >= argc)
            {
                error = "missing value for " + option;
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string text;
        if (option == "--network")
            options.network = true;
        else if (option == "--master")
            options.master = true;
        else if (option == "--api")
            options.api = true;
        else if (option == "--data")
        {
            if (!value(options.data))
                return false;
        }
        else if (option == "--name")
        {
            if (!value(options.name))
                return false;
        }
        else if (option == "--port")
        {
            if (!value(text))
                return false;
            // A whole port or nothing: atoi would take "55212.9" as 55212.
            char* end = nullptr;
            // strtol stops at the first character that is not a digit, so for "55212.9" end points
            // at '.' and the port is refused. An empty text or "0" fails as well.
            const long port = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || port < 1 || port > 65535)
            {
                error = "not a port from 1 to 65535: " + text;
                return false;
            }
            options.port = static_cast<int>(port);
        }
        else if (option == "--discovery")
        {
            if (!value(options.discovery))
                return false;
        }
        else if (option == "--group")
        {
            if (!value(options.group))
                return false;
        }
        else if (option == "--add-node")
        {
            if (!value(text))
                return false;
            options.add_nodes.push_back(text);
        }
        else if (option == "--api-server")
        {
            if (!value(options.api_server))
                return false;
        }
        else if (option == "--api-publisher")
        {
            if (!value(options.api_publisher))
                return false;
        }
        else if (option == "--transfer-mode")
        {
            if (!value(options.transfer_mode))
                return false;
        }
        else if (option == "--cameras")
        {
            if (!value(text) || !parse_cameras(text, options.cameras, error))
                return false;
        }
        else if (option == "--serial-prefix")
        {
            if (!value(options.serial_prefix))
                return false;
        }
        else if (option == "--unplugged")
            options.unplugged = true;
        else if (option == "--photo-bytes")
        {
            if (!value(text))
                return false;
            // strtoull is used with no further check, so text that is not a number gives 0.
            options.photo_bytes = std::strtoull(text.c_str(), nullptr, 10);
        }
        else if (option == "--photo")
        {
            if (!value(options.photo))
                return false;
        }
        else if (option == "--samples")
        {
            if (!value(options.samples))
                return false;
        }
        else if (option == "--hold-sends-to")
        {
            if (!value(options.hold_sends_to))
                return false;
        }
        else if (option == "--status-period")
        {
            if (!value(text))
                return false;
            // atoi gives 0 for text that is not a number, which the range check then refuses,
            // while "100ms" reads as 100 and is accepted. The default of 0 cannot be set from
            // here.
            options.status_period_ms = std::atoi(text.c_str());
            // Up to a day: a node whose clock runs faster (--clock-scale)
            // keeps its periods as long in the system's time.
            if (options.status_period_ms < 50 || options.status_period_ms > 86400000)
            {
                error = "status period out of range (50 to 86400000 ms): " + text;
                return false;
            }
        }
        else if (option == "--status-without-photos")
            options.status_photos = false;
        else if (option == "--clock-scale")
        {
            if (!value(text))
                return false;
            // atol works the same way: "abc" gives 0 and is refused. A value of 1 keeps the
            // system's clocks, because nodeclock_install ignores it.
            const long scale = std::atol(text.c_str());
            if (scale < 1 || scale > 100000)
            {
                error = "clock scale out of range (1 to 100000): " + text;
                return false;
            }
            options.clock_scale = static_cast<unsigned>(scale);
        }
        else
        {
            error = "unknown option: " + option;
            return false;
        }
    }
    // --data is checked only after every option is read, so it may appear anywhere on the line.
    if (options.data.empty())
    {
        error = "--data is required";
        return false;
    }
    return true;
}
} // namespace lumivane_node
