// The photo flow on a camera processor without its thread, as the photo
// flow's tests and the disks' tests drive it: a processor with one test
// camera, its download and fallback folders in a folder of the test's own,
// and a shoot run as root or as an ordinary user whose root steps (a disk
// unmounted, mounted, filled) the test takes when the shoot asks.
#pragma once

#include "camera_folder_lines.h"
#include "orvo/camera/camera_processor.h"
#include "orvo/camera/camera_testdriver.h"
#include "support/image/image_writers.h"
#include "support/support_log_capture.h"
#include "support/support_privilege.h"
#include "support/support_temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace camera_test
{
using namespace orvo;

inline std::string Text(const stringid_t& id)
{
    return id.str ? std::string(id.str, id.length) : std::string();
}

struct PhotoFlow : ::testing::Test
{
    lumivane_test::LogCapture log;
    lumivane_test::TempDir dir;
    CameraProcessor* processor = nullptr;
    TestDevice* device = nullptr;
    lumivane_test::Bytes jpeg;

    void SetUp() override
    {
        CameraProcessor::SupportPTP = false;
        testdriver_reset_counters();
        processor = new CameraProcessor();
        TestDriver* driver = new TestDriver(processor);
        processor->AddDriver(driver);
        device = new TestDevice(driver);
        processor->AddDevice(device);
        ASSERT_EQ(processor->GetDevices().count, 1u);
        ASSERT_TRUE(processor->SetDownloadFolder(string_make(dir.File("photos").c_str())));
        ASSERT_TRUE(processor->SetFallbackFolder(string_make(dir.File("backup").c_str())));
        jpeg = lumivane_test::WriteJpeg(40, 30, 3, 90);
    }

    void TearDown() override
    {
        delete processor;
        CameraProcessor::SupportPTP = true;
    }

    // A new photo from a file name the camera gave (no file behind it).
    TestPhoto* NewPhoto(const char* camera_name, bool video = false)
    {
        filename_t file;
        filename_initialise(file);
        if (camera_name)
            filename_set(file, string_make((dir.File("card") + "/" + camera_name).c_str()));
        TestPhoto* photo = new TestPhoto(device, nullptr, file);
        filename_release(file);
        photo->video = video;
        return photo;
    }

    // A photo added to the processor, named by it.
    CameraPhoto* Add(const char* camera_name, bool video = false)
    {
        TestPhoto* photo = NewPhoto(camera_name, video);
        processor->AddPhoto(device, photo);
        return photo;
    }

    memory_t Block(size_t length) const { return memory_t{jpeg.data(), length}; }
};

// Runs a shoot as root, or as nobody in a child process whose root steps
// (unmounting the disk, mounting it again, filling it) the test takes, on
// its one thread, when the child asks: the child shares the test's mount
// namespace. The shoot is given the way to ask for a step; its result is
// the test's status (-1 when the child did not end normally).
using StepAsker = std::function<bool(int step)>;
inline int RunShoot(bool as_user, const StepAsker& step, const std::function<int(const StepAsker&)>& shoot)
{
    if (!as_user)
        return shoot(step);
    int ask[2];
    int answer[2];
    if (pipe(ask) != 0)
        return -1;
    if (pipe(answer) != 0)
    {
        close(ask[0]);
        close(ask[1]);
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0)
    {
        close(ask[0]);
        close(answer[1]);
        if (!lumivane_test::GiveUpRoot())
            _exit(126);
        _exit(shoot([&](int asked) {
                  const char sent = static_cast<char>(asked);
                  char done = 0;
                  return write(ask[1], &sent, 1) == 1 && read(answer[0], &done, 1) == 1 && done == 1;
              }) &
              0x7f);
    }
    close(ask[1]);
    close(answer[0]);
    char asked = 0;
    // Until the child ends, which closes its end.
    while (pid > 0 && read(ask[0], &asked, 1) == 1)
    {
        const char done = step(asked) ? 1 : 0;
        if (write(answer[1], &done, 1) != 1)
            break;
    }
    close(ask[0]);
    close(answer[1]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A folder made for anyone to write in (an ordinary user's child too).
inline std::string OpenFolder(const std::string& folder)
{
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    return folder;
}

inline const char* const LINES_LEGEND = "1: the line when it stops, 2: the line of each photo saved elsewhere, 4: the line "
                                 "when it takes them again, 8: other Errors, 16: other Warnings, 64: a photo saved "
                                 "in the wrong place or not whole, 100: a step of the test failed";

inline int LinesStatus(const camera_test::FolderLines& n, size_t stops, size_t elsewhere)
{
    return (n.stopped == stops ? 0 : 1) | (n.elsewhere == elsewhere ? 0 : 2) | (n.again == stops ? 0 : 4) |
           (n.errors == stops ? 0 : 8) | (n.warnings == elsewhere + stops ? 0 : 16);
}
} // namespace camera_test
