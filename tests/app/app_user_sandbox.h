// Real starts of the program as an ordinary user: a sandbox whose folders
// the user owns (the sandbox itself and its temporary folder are root's, as
// "/" and "/tmp"), a user database of the test's own (a user with a home,
// "nobody" with "/nonexistent", and a UID with no entry at all), and a
// start of the program as that user in a mount namespace of its own, with
// the four simulated cameras. Needs root; the tests that use it skip
// without.
#pragma once

#include "app/app_test_support.h"
#include "support/support_process.h"
#include "support/support_temp_dir.h"
#include "support/support_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace lumivane_app_test
{
// The users of the test's own user database.
const uid_t USER = 4242;     // an ordinary user with a home of its own
const uid_t NOBODY = 65534;  // the system's: home "/nonexistent"
const uid_t STRANGER = 4343; // no entry at all (a container's arbitrary UID)

// One start's folders.
struct UserSandbox
{
    lumivane_test::TempDir dir;
    std::string root;
    uid_t uid;

    explicit UserSandbox(uid_t user) : root(std::filesystem::canonical(dir.Path()).string()), uid(user)
    {
        namespace fs = std::filesystem;
        fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        fs::create_directories(root + "/tmp");
        fs::permissions(root + "/tmp", fs::perms::all | fs::perms::sticky_bit);
        fs::create_directories(root + "/program");
        for (const char* folder : {"home", "dbhome", "config", "runtime"})
            Own(root + "/" + folder, 0755);
        chmod((root + "/runtime").c_str(), 0700);
        lumivane_test::WriteFile(root + "/passwd",
                                 "root:x:0:0:root:/root:/bin/sh\n"
                                 "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
                                 "lumivane-user:x:" + std::to_string(USER) + ":" + std::to_string(USER) + "::" +
                                     root + "/dbhome:/bin/sh\n");
        lumivane_test::WriteFile(root + "/shoot.tcl",
                                 "for {set i 0} {$i < 1200 && [Lumivane GetNumCameras] < 4} {incr i} { after 50 }\n"
                                 "Lumivane EnableMultiMode\nLumivane Connect\nLumivane TakePhoto\n");
        lumivane_test::WriteFile(root + "/lsan.supp", LeakSuppressions());
    }
    std::string Path(const std::string& name) const { return root + "/" + name; }
    // A folder (and its missing parents) of the user's, with the mode given.
    void Own(const std::string& path, mode_t mode) const
    {
        std::filesystem::create_directories(path);
        for (std::filesystem::path at = path; at.string().size() > root.size(); at = at.parent_path())
            if (chown(at.c_str(), uid, uid) != 0)
                ADD_FAILURE() << "chown " << at;
        chmod(path.c_str(), mode);
    }
    // A file of the user's.
    void OwnFile(const std::string& path, const std::string& text) const
    {
        lumivane_test::WriteFile(path, text);
        if (chown(path.c_str(), uid, uid) != 0)
            ADD_FAILURE() << "chown " << path;
    }
    std::string Private() const { return root + "/tmp/lumivane-" + std::to_string(uid); }
};

inline std::string DataIn(const std::string& home)
{
    return home + "/.local/share/Lumivane 3";
}

// The photos (".JPG" files) in the folder and below it.
inline size_t PhotosUnder(const std::string& folder)
{
    namespace fs = std::filesystem;
    size_t n = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        n += it->is_regular_file() && it->path().extension() == ".JPG" ? 1 : 0;
    return n;
}

// Waits until the folder and those below it hold n photos; false when the
// limit passes first.
inline bool WaitForPhotos(const std::string& folder, size_t n, int limit_ms)
{
    for (int waited = 0; waited < limit_ms; waited += 25)
    {
        if (PhotosUnder(folder) >= n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return PhotosUnder(folder) >= n;
}

// Files of that name in the folder and below it.
inline size_t FilesNamed(const std::string& folder, const std::string& name)
{
    namespace fs = std::filesystem;
    size_t n = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        n += it->path().filename() == name ? 1 : 0;
    return n;
}

// The program started as the sandbox's user, with the simulated cameras on
// Qt's offscreen platform, the sandbox's temporary and runtime folders, no
// XDG folder but those in env, and HOME only when env names it ("HOME="
// gives an empty one). arguments follow the program's path; user adds the
// tmpfs mounts of the start's namespace. Output goes to the sandbox's
// output.txt and errors.txt (the name given as prefix: a second start of
// one sandbox writes beside the first).
inline std::unique_ptr<lumivane_test::ChildProcess> StartAsUser(const UserSandbox& s, std::vector<std::string> env,
                                                                const std::vector<std::string>& arguments,
                                                                lumivane_test::ChildUser user = {},
                                                                const std::string& prefix = "")
{
    namespace fs = std::filesystem;
    const std::string program_folder = fs::path(ProgramPath()).parent_path().string();
    std::vector<std::string> all = {
        "LSAN_OPTIONS=suppressions=" + s.Path("lsan.supp"), "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1",
        "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1", "XDG_DATA_HOME=", "XDG_CONFIG_HOME=",
        "XDG_PICTURES_DIR=", "XDG_RUNTIME_DIR=" + s.Path("runtime"), "TMPDIR=" + s.Path("tmp"),
        "QT_QPA_PLATFORM=offscreen", "LUMIVANE_NO_DIALOGS=1", "LUMIVANE_SIMULATED_CAMERAS=1", "DISPLAY=",
        "WAYLAND_DISPLAY="};
    // HOME goes through env(1), which can give it an empty value too (the
    // test's environment list can only remove a variable).
    std::vector<std::string> command = {"-u", "HOME"};
    for (const std::string& variable : env)
    {
        if (variable.rfind("HOME=", 0) == 0)
            command = {variable};
        else
            all.push_back(variable);
    }
    command.push_back(s.Path("program/") + fs::path(ProgramPath()).filename().string());
    command.insert(command.end(), arguments.begin(), arguments.end());
    user.drop = true;
    user.uid = s.uid;
    user.gid = s.uid;
    user.binds.insert(user.binds.begin(), {{s.Path("passwd"), "/etc/passwd"}, {program_folder, s.Path("program")}});
    return std::make_unique<lumivane_test::ChildProcess>("/usr/bin/env", command, all,
                                                         s.Path(prefix + "output.txt"), s.Path(prefix + "errors.txt"),
                                                         user);
}
} // namespace lumivane_app_test
