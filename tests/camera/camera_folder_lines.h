// The lines a shoot says about its download folder, counted from a captured
// log: the one line when the folder stops taking photos, the one when it
// takes them again, the one of each photo saved elsewhere, and every Error
// and Warning line besides. Shared by the shoots that turn a download folder
// read-only and writable again on each road a photo is saved by.
#pragma once

#include "support/support_log_capture.h"

#include <string>

namespace camera_test
{
struct FolderLines
{
    size_t stopped = 0;   // "Download folder stopped taking photos: ..."
    size_t again = 0;     // "Download folder takes photos again: ..."
    size_t elsewhere = 0; // "<Photo> <name> saved to the fallback folder ..."
    size_t errors = 0;    // every Error line
    size_t warnings = 0;  // every Warning line
};

inline FolderLines CountFolderLines(lumivane_test::LogCapture& log, const std::string& photos,
                                    const std::string& backup, const std::string& cause)
{
    FolderLines n;
    const std::string not_written = photos + " could not be written (" + cause + ")";
    for (const std::string& line : log.Lines())
    {
        n.stopped += line.find("Download folder stopped taking photos: " + not_written) != std::string::npos;
        n.again += line.find("Download folder takes photos again: " + photos) != std::string::npos;
        n.elsewhere += line.find(" saved to the fallback folder " + backup + ": " + not_written) != std::string::npos;
        n.errors += line.find(" Error] ") != std::string::npos;
        n.warnings += line.find(" Warning] ") != std::string::npos;
    }
    return n;
}
} // namespace camera_test
