// Unfinished photo files in folders that several computers share: the
// identity in their names (boot, PID namespace and host told apart), the
// table of what a sweep removes and keeps (as root and as an ordinary user),
// a computer that cannot read its identity, when a folder is swept, and two
// writers in PID and UTS namespaces of their own saving into one folder's
// new sub folders while the other's photo is half written.
#include "camera_test_files.h"
#include "orvo/camera/mtp_download.h"
#include "orvo/camera/mtp_photofile.h"
#include "orvo/camera/mtp_unfinished.h"
#include "orvo/camera/src/mtp_photofile_internal.h"
#include "support/support_log_capture.h"
#include "support/support_privilege.h"
#include "support/support_small_fs.h"
#include "support/support_temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvo;
using lumivane_test::LogCapture;
using lumivane_test::TempDir;
namespace fs = std::filesystem;

namespace
{
// A photo's bytes: every 4 KiB block marked with the seed and its offset, so
// that a file cut short, or holding another photo's blocks, differs.
// Cheap in unoptimised test code: one step per block, not per byte.
std::vector<u8> pattern_bytes(size_t n, u32 seed)
{
    std::vector<u8> bytes(n, static_cast<u8>(seed * 37 + 11));
    for (size_t at = 0; at < n; at += 4096)
    {
        const u64 mark = (static_cast<u64>(seed) << 40) ^ at;
        std::memcpy(&bytes[at], &mark, std::min<size_t>(sizeof(mark), n - at));
    }
    return bytes;
}

std::string as_text(const std::vector<u8>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The whole file in one read (test code is not optimised: a stream read a
// byte at a time costs seconds for the photos here); empty when unreadable.
std::string read_whole(const std::string& path)
{
    std::string bytes;
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    FILE* file = error ? nullptr : std::fopen(path.c_str(), "rb");
    if (!file)
        return bytes;
    bytes.resize(static_cast<size_t>(size));
    bytes.resize(std::fread(&bytes[0], 1, bytes.size(), file));
    std::fclose(file);
    return bytes;
}

// The names of a folder's entries that look like unfinished files.
std::vector<std::string> unfinished_in(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder, error))
    {
        const std::string name = entry.path().filename().string();
        if (name.find(".part") != std::string::npos)
            names.push_back(entry.path().string());
    }
    return names;
}

mtp_unfinished_writer_t writer_of(const mtp_unfinished_sources_t& sources, u64 pid)
{
    mtp_unfinished_writer_t writer{};
    EXPECT_TRUE(mtp_unfinished_identify(sources, writer.identity));
    writer.pid = pid;
    return writer;
}

mtp_unfinished_sources_t own_sources()
{
    mtp_unfinished_sources_t sources;
    std::string why;
    EXPECT_TRUE(mtp_unfinished_read_sources(sources, why)) << why;
    return sources;
}

// Saves a small photo into the folder as a download does (the run's first
// save there sweeps it); whether it was saved.
bool save_into(const std::string& folder, const std::string& name)
{
    stringbuffer_t wanted;
    stringbuffer_initialise(wanted);
    stringbuffer_set(wanted, string_make(name.c_str(), name.size()));
    filename_t target;
    filename_initialise(target);
    const std::string bytes = "a photo";
    const bool ok = mtp_save_unique(string_make(folder.c_str(), folder.size()), empty_str, wanted,
                                    memory_t{bytes.data(), bytes.size()}, target, nullptr, true);
    filename_release(target);
    stringbuffer_release(wanted);
    return ok;
}

struct UnfinishedFiles : ::testing::Test
{
    LogCapture log;
    TempDir dir;
};
} // namespace

// --- identity and names ---------------------------------------------------------------------

TEST_F(UnfinishedFiles, TheIdentityTellsBootNamespaceAndHostApart)
{
    const mtp_unfinished_sources_t own = own_sources();
    EXPECT_EQ(own.boot_id.size(), 36u) << own.boot_id;
    char host[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
    EXPECT_EQ(own.host, host);
    struct stat ns;
    ASSERT_EQ(stat("/proc/self/ns/pid", &ns), 0);
    EXPECT_EQ(own.pid_namespace, std::to_string(ns.st_dev) + ":" + std::to_string(ns.st_ino));

    const mtp_unfinished_writer_t self = mtp_unfinished_self();
    EXPECT_EQ(self.pid, static_cast<u64>(getpid()));
    EXPECT_STREQ(self.identity, writer_of(own, 1).identity);
    EXPECT_EQ(std::strspn(self.identity, "0123456789abcdef"), MTP_UNFINISHED_IDENTITY_LENGTH);

    struct Case
    {
        const char* why;
        std::function<void(mtp_unfinished_sources_t&)> change;
    };
    const Case cases[] = {
        {"another boot of this computer", [](mtp_unfinished_sources_t& s) { s.boot_id[0] ^= 1; }},
        {"another PID namespace (a container)", [](mtp_unfinished_sources_t& s) { s.pid_namespace += "1"; }},
        {"another host name", [](mtp_unfinished_sources_t& s) { s.host += "-b"; }},
        // These two would join into one text if the fields were only
        // separated by line feeds.
        {"a host name of two lines", [](mtp_unfinished_sources_t& s) { s.host = "rig\nnode"; }},
        {"the first of them at the namespace's end",
         [](mtp_unfinished_sources_t& s) {
             s.pid_namespace += "\nrig";
             s.host = "node";
         }},
    };
    std::set<std::string> seen = {self.identity};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        mtp_unfinished_sources_t changed = own;
        c.change(changed);
        const mtp_unfinished_writer_t other = writer_of(changed, self.pid);
        EXPECT_TRUE(seen.insert(other.identity).second) << other.identity;
    }
    // Any source missing: no identity.
    for (std::string mtp_unfinished_sources_t::*field :
         {&mtp_unfinished_sources_t::boot_id, &mtp_unfinished_sources_t::pid_namespace,
          &mtp_unfinished_sources_t::host})
    {
        mtp_unfinished_sources_t missing = own;
        (missing.*field).clear();
        char identity[MTP_UNFINISHED_IDENTITY_LENGTH + 1] = "x";
        EXPECT_FALSE(mtp_unfinished_identify(missing, identity));
        EXPECT_STREQ(identity, "");
    }
}

TEST_F(UnfinishedFiles, NamesAreHiddenShortAndReadBack)
{
    const mtp_unfinished_writer_t self = mtp_unfinished_self();
    mtp_unfinished_writer_t longest = self;
    longest.pid = INT_MAX;
    for (const std::pair<mtp_unfinished_writer_t, u64>& made :
         {std::make_pair(self, u64{0}), std::make_pair(longest, ~u64{0})})
    {
        const std::string name = mtp_unfinished_name(made.first, made.second);
        SCOPED_TRACE(name);
        EXPECT_EQ(name.rfind(".lumivane-", 0), 0u);
        EXPECT_EQ(name.substr(name.size() - 5), ".part");
        EXPECT_LE(name.size(), 63u);
        EXPECT_LE(name.size(), MTP_UNFINISHED_NAME_MAX_BYTES);
        mtp_unfinished_writer_t read;
        ASSERT_TRUE(mtp_unfinished_parse(name, read));
        EXPECT_STREQ(read.identity, made.first.identity);
        EXPECT_EQ(read.pid, made.first.pid);

        // The previous version's sweep took ".lumivane-<pid>-<n>.part" with
        // a PID of at most nine digits and removed it when that PID ran no
        // process on its own computer: it must not take these names.
        const std::string middle = name.substr(10, name.size() - 15);
        const size_t dash = middle.find('-');
        const bool older_rule_takes = dash != 0 && dash != std::string::npos && dash <= 9 &&
                                      middle.find_first_not_of("0123456789") == dash &&
                                      middle.find_first_not_of("0123456789", dash + 1) == std::string::npos;
        EXPECT_FALSE(older_rule_takes);
    }
    // Without its identity a process writes a name no sweep takes.
    mtp_unfinished_writer_t unknown = self;
    unknown.identity[0] = 0;
    const std::string name = mtp_unfinished_name(unknown, 4);
    EXPECT_EQ(name, ".lumivane-unknown-" + std::to_string(self.pid) + "-4.part");
    mtp_unfinished_writer_t read;
    EXPECT_FALSE(mtp_unfinished_parse(name, read));
}

// --- the sweep's decisions ------------------------------------------------------------------

namespace
{
enum EntryKind
{
    ENTRY_FILE,
    ENTRY_LINK, // a symbolic link to a file outside the folder
    ENTRY_FOLDER,
};

const mtp_unfinished_verdict_t GONE = MTP_UNFINISHED_ABANDONED;
const mtp_unfinished_verdict_t RUNS = MTP_UNFINISHED_RUNNING;
const mtp_unfinished_verdict_t UNPROVEN = MTP_UNFINISHED_UNPROVEN;
const mtp_unfinished_verdict_t OTHER = MTP_UNFINISHED_NOT_UNFINISHED;

struct SweepCase
{
    const char* why;
    std::function<std::string(const mtp_unfinished_writer_t& sweeper)> name;
    EntryKind kind;
    mtp_unfinished_verdict_t verdict; // of the name alone
    bool Removed() const { return kind == ENTRY_FILE && verdict == MTP_UNFINISHED_ABANDONED; }
};

// The table, for a sweeper whose identity is this computer's, as the root
// test process or as an ordinary user in a child of it.
std::vector<SweepCase> sweep_cases()
{
    const mtp_unfinished_sources_t own = own_sources();
    const u64 gone = static_cast<u64>(camera_test::GonePid());
    const auto ours = [gone](u64 pid) {
        return [pid, gone](const mtp_unfinished_writer_t& sweeper) {
            mtp_unfinished_writer_t writer = sweeper;
            writer.pid = pid == 0 ? gone : pid;
            return mtp_unfinished_name(writer, 1);
        };
    };
    const auto changed = [own, gone](const std::function<void(mtp_unfinished_sources_t&)>& change) {
        return [own, gone, change](const mtp_unfinished_writer_t&) {
            mtp_unfinished_sources_t sources = own;
            change(sources);
            return mtp_unfinished_name(writer_of(sources, gone), 2);
        };
    };
    const auto text = [](const std::string& name) { return [name](const mtp_unfinished_writer_t&) { return name; }; };
    const auto with_identity = [](const std::string& before, const std::string& after) {
        return [before, after](const mtp_unfinished_writer_t& sweeper) {
            return ".lumivane-" + before + sweeper.identity + after;
        };
    };
    const std::string dead = std::to_string(gone);
    return {
        {"ours, its process gone (a crashed run)", ours(0), ENTRY_FILE, GONE},
        {"ours, its process runs (the test's parent)", ours(static_cast<u64>(getppid())), ENTRY_FILE, RUNS},
        {"ours, the process of PID 1 runs", ours(1), ENTRY_FILE, RUNS},
        {"ours, this very process", [](const mtp_unfinished_writer_t& s) { return mtp_unfinished_name(s, 3); },
         ENTRY_FILE, RUNS},
        {"another computer's, its PID gone here",
         changed([](mtp_unfinished_sources_t& s) {
             s.boot_id = "0b0e0f00-0000-4000-8000-000000000001";
             s.host = "other";
         }),
         ENTRY_FILE, UNPROVEN},
        {"an earlier boot of this computer", changed([](mtp_unfinished_sources_t& s) { s.boot_id[0] ^= 1; }),
         ENTRY_FILE, UNPROVEN},
        {"another PID namespace of this computer (a container)",
         changed([](mtp_unfinished_sources_t& s) { s.pid_namespace += "7"; }), ENTRY_FILE, UNPROVEN},
        {"another host name on this kernel and namespace",
         changed([](mtp_unfinished_sources_t& s) { s.host += "-b"; }), ENTRY_FILE, UNPROVEN},
        {"the older naming, its PID gone", text(".lumivane-" + dead + "-5.part"), ENTRY_FILE, UNPROVEN},
        {"the older naming, this PID", text(".lumivane-" + std::to_string(getpid()) + "-6.part"), ENTRY_FILE,
         UNPROVEN},
        {"a writer without its identity", text(".lumivane-unknown-" + dead + "-1.part"), ENTRY_FILE, UNPROVEN},
        {"a capital in the identity",
         [gone](const mtp_unfinished_writer_t& s) {
             std::string identity = s.identity;
             identity[0] = 'A';
             return ".lumivane-" + identity + "-" + std::to_string(gone) + "-1.part";
         },
         ENTRY_FILE, UNPROVEN},
        {"identity cut short",
         [gone](const mtp_unfinished_writer_t& s) {
             return ".lumivane-" + std::string(s.identity).substr(1) + "-" + std::to_string(gone) + "-1.part";
         },
         ENTRY_FILE, UNPROVEN},
        {"identity one digit too long", with_identity("0", "-" + dead + "-1.part"), ENTRY_FILE, UNPROVEN},
        {"PID 0 (a process group)", with_identity("", "-0-1.part"), ENTRY_FILE, UNPROVEN},
        {"PID with a leading zero", with_identity("", "-0" + dead + "-1.part"), ENTRY_FILE, UNPROVEN},
        {"PID past pid_t", with_identity("", "-2147483648-1.part"), ENTRY_FILE, UNPROVEN},
        {"negative PID", with_identity("", "--5-1.part"), ENTRY_FILE, UNPROVEN},
        {"no counter", with_identity("", "-" + dead + "-.part"), ENTRY_FILE, UNPROVEN},
        {"counter with a leading zero", with_identity("", "-" + dead + "-01.part"), ENTRY_FILE, UNPROVEN},
        {"counter not a number", with_identity("", "-" + dead + "-x.part"), ENTRY_FILE, UNPROVEN},
        {"a fourth field", with_identity("", "-" + dead + "-1-2.part"), ENTRY_FILE, UNPROVEN},
        {"another suffix", with_identity("", "-" + dead + "-1.part.tmp"), ENTRY_FILE, OTHER},
        {"not hidden",
         [gone](const mtp_unfinished_writer_t& s) {
             return "lumivane-" + std::string(s.identity) + "-" + std::to_string(gone) + "-1.part";
         },
         ENTRY_FILE, OTHER},
        {"a photo", text("LVP_0001.JPG"), ENTRY_FILE, OTHER},
        {"a link with our crashed run's name", [gone](const mtp_unfinished_writer_t& s) {
             mtp_unfinished_writer_t writer = s;
             writer.pid = gone;
             return mtp_unfinished_name(writer, 8);
         },
         ENTRY_LINK, GONE},
        {"a folder with our crashed run's name", [gone](const mtp_unfinished_writer_t& s) {
             mtp_unfinished_writer_t writer = s;
             writer.pid = gone;
             return mtp_unfinished_name(writer, 9);
         },
         ENTRY_FOLDER, GONE},
    };
}

// Makes each case's entry in the folder for that sweeper; the path of each.
std::vector<std::string> make_entries(const std::vector<SweepCase>& cases, const std::string& folder,
                                      const std::string& outside, const mtp_unfinished_writer_t& sweeper)
{
    std::vector<std::string> paths;
    for (const SweepCase& c : cases)
    {
        const std::string path = folder + "/" + c.name(sweeper);
        if (c.kind == ENTRY_FILE)
            std::ofstream(path) << "part of a photo";
        else if (c.kind == ENTRY_LINK)
            fs::create_symlink(outside, path);
        else
            fs::create_directory(path);
        paths.push_back(path);
    }
    return paths;
}

void expect_swept_as_the_table_says(const std::vector<SweepCase>& cases, const std::vector<std::string>& paths)
{
    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(cases[i].why);
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ(fs::exists(fs::symlink_status(paths[i])), !cases[i].Removed());
    }
}
} // namespace

TEST_F(UnfinishedFiles, TheSweepRemovesOnlyThisComputersFilesOfProcessesThatAreGone)
{
    const std::vector<SweepCase> cases = sweep_cases();
    const std::string folder = dir.File("photos");
    const std::string outside = dir.File("kept.JPG");
    fs::create_directories(folder);
    std::ofstream(outside) << "a photo outside";
    const mtp_unfinished_writer_t self = mtp_unfinished_self();

    // Judged by name, one by one.
    for (const SweepCase& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(mtp_unfinished_judge(c.name(self), self), c.verdict) << c.name(self);
    }

    // Then on disk, by the run's first save into the folder.
    const std::vector<std::string> paths = make_entries(cases, folder, outside, self);
    ASSERT_TRUE(save_into(folder, "LVP_0002.JPG"));
    expect_swept_as_the_table_says(cases, paths);
    EXPECT_EQ(camera_test::ReadFile(outside), "a photo outside") << "a link is removed, never followed";
    EXPECT_TRUE(log.Contains("Removed 1 unfinished photo files left by an earlier run of this computer in: " +
                             folder));
    // What is kept: another identity (four), the older naming (two), the
    // unknown identity and the malformed names.
    EXPECT_TRUE(log.Contains("Kept 18 unfinished photo files that this computer cannot tell are its own"));
}

// As an ordinary user: another user's process (PID 1, the root test
// process) cannot be asked and counts as running, the identity is read all
// the same, and a file that is not this user's to remove in a folder with
// the sticky bit stays.
TEST_F(UnfinishedFiles, AnOrdinaryUsersSweepRemovesOnlyThisComputersFilesOfProcessesThatAreGone)
{
    const std::vector<SweepCase> cases = sweep_cases();
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const std::string folder = dir.File("shared");
    const std::string sticky = dir.File("sticky");
    const std::string outside = dir.File("kept.JPG");
    fs::create_directories(folder);
    fs::create_directories(sticky);
    fs::permissions(folder, fs::perms::all);
    fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
    std::ofstream(outside) << "a photo outside";

    // The entries are made by the test (root in CI) before the child gives
    // up root: each is then another user's file. "This very process" is the
    // child's, so the child names that one itself.
    const mtp_unfinished_writer_t parent = mtp_unfinished_self();
    std::vector<SweepCase> made_here;
    std::vector<SweepCase> made_there;
    for (const SweepCase& c : cases)
        (std::string(c.why) == "ours, this very process" ? made_there : made_here).push_back(c);
    const std::vector<std::string> paths = make_entries(made_here, folder, outside, parent);
    const std::string sticky_crashed = camera_test::UnfinishedPhotoFile(sticky, true, 1);
    std::ofstream(sticky_crashed) << "part of a photo";
    const bool privileged = lumivane_test::IsPrivileged();

    const std::string notes = dir.File("notes");
    fs::create_directories(notes);
    fs::permissions(notes, fs::perms::all);
    const std::string own_name_file = notes + "/own-name";
    const int status = lumivane_test::RunUnprivileged([&] {
        const mtp_unfinished_writer_t self = mtp_unfinished_self();
        if (!self.identity[0] || std::strcmp(self.identity, parent.identity) != 0)
            return 1;
        const std::string own = folder + "/" + made_there.front().name(self);
        std::ofstream(own) << "part of a photo";
        std::ofstream(own_name_file) << own;
        if (!save_into(folder, "LVP_0002.JPG"))
            return 2;
        return save_into(sticky, "LVP_0003.JPG") ? 0 : 3;
    });
    ASSERT_EQ(status, 0) << "1: no identity, 2 and 3: a save failed";
    expect_swept_as_the_table_says(made_here, paths);
    const std::string own = camera_test::ReadFile(own_name_file);
    ASSERT_FALSE(own.empty());
    EXPECT_TRUE(fs::exists(own)) << "this very process's file";
    EXPECT_EQ(fs::exists(sticky_crashed), privileged) << "another user's file under the sticky bit";
    EXPECT_TRUE(fs::exists(sticky + "/LVP_0003.JPG"));
    EXPECT_EQ(camera_test::ReadFile(outside), "a photo outside");
}

// A folder is swept once a run, before its first unfinished file: the
// download folder, the fallback folder and each sub folder alike, on the
// road of photos saved from memory and of streamed ones.
TEST_F(UnfinishedFiles, AFolderIsSweptOnceARunBeforeTheRunsFirstFileThere)
{
    const std::string top = dir.File("downloads");
    for (const std::string& sub : {std::string(), std::string("2026-03-05/"), std::string("2026-03-05/Tag/")})
    {
        SCOPED_TRACE(sub);
        const std::string folder = top + (sub.empty() ? "" : "/" + sub.substr(0, sub.size() - 1));
        fs::create_directories(folder);
        const std::string crashed = camera_test::UnfinishedPhotoFile(folder, true, 1);
        std::ofstream(crashed) << "part of a photo";
        ASSERT_TRUE(save_into(top, sub + "LVP_1.JPG"));
        EXPECT_FALSE(fs::exists(crashed));
        // A file that appears later is no earlier run's: not judged again.
        const std::string later = camera_test::UnfinishedPhotoFile(folder, true, 2);
        std::ofstream(later) << "part of a photo";
        ASSERT_TRUE(save_into(top, sub + "LVP_2.JPG"));
        EXPECT_TRUE(fs::exists(later));
    }
}

// A computer that cannot read its identity (no /proc in a chroot, a boot id
// hidden from a container) cannot tell its files from another's: it removes
// none, says so once, and still saves, under a name no sweep takes.
TEST_F(UnfinishedFiles, WithoutItsIdentityThisComputerRemovesNone)
{
    const std::string folder = dir.File("photos");
    fs::create_directories(folder);
    const std::string crashed = camera_test::UnfinishedPhotoFile(folder, true, 1);
    std::ofstream(crashed) << "part of a photo";

    // The sweep itself, for a writer without an identity.
    mtp_unfinished_writer_t unknown = mtp_unfinished_self();
    unknown.identity[0] = 0;
    EXPECT_EQ(mtp_unfinished_sweep(folder, unknown), 0u);
    EXPECT_EQ(mtp_unfinished_judge(fs::path(crashed).filename().string(), unknown), MTP_UNFINISHED_UNPROVEN);
    EXPECT_TRUE(fs::exists(crashed));

    // A real process whose boot id reads empty: a child with a mount
    // namespace of its own, /dev/null bound over the boot id.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        close(report[0]);
        auto say = [&](const std::string& text) {
            (void)!write(report[1], text.data(), text.size());
            _exit(0);
        };
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("/dev/null", "/proc/sys/kernel/random/boot_id", nullptr, MS_BIND, nullptr) != 0)
            say(std::string("skip: no right to hide the boot id (the test needs root): ") + std::strerror(errno));
        const bool saved = save_into(folder, "LVP_1.JPG") && save_into(folder, "LVP_2.JPG");
        const std::string said = "this computer's identity cannot be read (/proc/sys/kernel/random/boot_id: it is "
                                 "empty)";
        say(std::string(saved ? "saved" : "not saved") + " " + std::to_string(log.Count(said)) + " " +
            (mtp_unfinished_self().identity[0] ? "known" : "unknown"));
    }
    close(report[1]);
    char text[256] = {};
    const ssize_t n = read(report[0], text, sizeof(text) - 1);
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string answer(text, n > 0 ? static_cast<size_t>(n) : 0);
    if (answer.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << answer;
    EXPECT_EQ(answer, "saved 1 unknown") << "saved, said once, and no identity";
    EXPECT_TRUE(fs::exists(crashed)) << "removed by a process that could not tell it is its own";
    EXPECT_TRUE(fs::exists(folder + "/LVP_1.JPG"));
    EXPECT_TRUE(fs::exists(folder + "/LVP_2.JPG"));
    EXPECT_EQ(unfinished_in(folder), std::vector<std::string>{crashed});
}

// --- two writers in namespaces of their own -------------------------------------------------

namespace
{
const u64 HELD_PHOTO_BYTES = 1536 * 1024; // held after its first 1 MiB piece

// The parent's ends of every writer's pipes: a writer started later closes
// them, so that each writer sees the end of its own commands.
std::vector<int>& parent_ends()
{
    static std::vector<int> ends;
    return ends;
}

// A writer's side: commands in, answers out, one line each.
struct WriterSide
{
    int in;
    int out;
    std::string buffered;

    void Say(const std::string& line)
    {
        const std::string text = line + "\n";
        (void)!write(out, text.data(), text.size());
    }
    bool Hear(std::string& line)
    {
        for (;;)
        {
            const size_t end = buffered.find('\n');
            if (end != std::string::npos)
            {
                line = buffered.substr(0, end);
                buffered.erase(0, end + 1);
                return true;
            }
            char piece[256];
            const ssize_t n = read(in, piece, sizeof(piece));
            if (n <= 0)
                return false;
            buffered.append(piece, static_cast<size_t>(n));
        }
    }
};

// Holds a photo saved from memory after its first piece until told "go".
struct Hold
{
    WriterSide* side;
    bool wanted;
};

void hold_half_written(const std::string& path, u64 written, u64 total, void* user)
{
    Hold& hold = *static_cast<Hold*>(user);
    if (!hold.wanted || written >= total)
        return;
    hold.wanted = false;
    hold.side->Say("held " + path);
    std::string line;
    hold.side->Hear(line);
}

// "<hold|save> <memory|stream> <bytes> <seed> <name>": the photo saved into
// the folder as a download does, with sub folders; held half written with
// "hold" until "go". Answers "saved <target>" or "failed".
void run_command(WriterSide& side, const std::string& folder, const std::string& line)
{
    char verb[8] = {};
    char road[8] = {};
    unsigned long long size = 0;
    unsigned seed = 0;
    int consumed = 0;
    if (std::sscanf(line.c_str(), "%7s %7s %llu %u %n", verb, road, &size, &seed, &consumed) < 4)
    {
        side.Say("failed: unreadable command");
        return;
    }
    const std::string name = line.substr(static_cast<size_t>(consumed));
    const bool hold = std::strcmp(verb, "hold") == 0;
    const std::vector<u8> bytes = pattern_bytes(size, seed);
    if (std::strcmp(road, "memory") == 0)
    {
        Hold held{&side, hold};
        mtp_photofile_set_write_observer(hold_half_written, &held);
        stringbuffer_t wanted;
        stringbuffer_initialise(wanted);
        stringbuffer_set(wanted, string_make(name.c_str(), name.size()));
        filename_t target;
        filename_initialise(target);
        const bool ok = mtp_save_unique(string_make(folder.c_str(), folder.size()), empty_str, wanted,
                                        memory_t{bytes.data(), bytes.size()}, target, nullptr, true);
        mtp_photofile_set_write_observer(nullptr, nullptr);
        side.Say(ok ? "saved " + std::string(target.path.str, target.path.length) : std::string("failed"));
        filename_release(target);
        stringbuffer_release(wanted);
        return;
    }
    // Streamed: the download writes into the file as the camera sends.
    mtp_device_t device = {};
    mtp_objectinfo_t object;
    mtp_objectinfo_initialise(object, MTP_PROTOCOL_GENERIC, 7);
    stringbuffer_set(object.filename, "IMG_0001.JPG");
    mtp_downloadtask_t* task = mtp_downloadtask_create(device, object, false, nullptr);
    mtp_objectinfo_release(object);
    stringbuffer_set(task->photo_name, string_make(name.c_str(), name.size()));
    task->name_subfolders = true;
    stringbuffer_set(task->download_folder, string_make(folder.c_str(), folder.size()));
    stringbuffer_set(task->fallback_folder, string_make((folder + "/Backup").c_str()));
    bool ok = false;
    if (FILE* file = mtp_fopen_photo(*task))
    {
        const size_t half = bytes.size() / 2;
        ok = fwrite(bytes.data(), 1, half, file) == half && fflush(file) == 0;
        if (ok && hold)
        {
            side.Say("held " + std::string(task->partial.str, task->partial.length));
            std::string go;
            side.Hear(go);
        }
        ok = fwrite(bytes.data() + half, 1, bytes.size() - half, file) == bytes.size() - half && ok;
        ok = fclose(file) == 0 && ok;
        ok = ok && mtp_save_photo(*task);
    }
    side.Say(ok ? "saved " + std::string(task->target.path.str, task->target.path.length) : std::string("failed"));
    mtp_downloadtask_destroy(task);
}

// The writer process, in its namespaces, as an ordinary user when the test is
// root: says "ready <pid> <host> <identity>", then runs commands. Never returns.
[[noreturn]] void writer_main(WriterSide side, const std::string& folder)
{
    lumivane_test::GiveUpRoot();
    // Set again: a change of user clears it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    char host[HOST_NAME_MAX + 1] = {};
    gethostname(host, sizeof(host) - 1);
    const mtp_unfinished_writer_t self = mtp_unfinished_self();
    side.Say("ready " + std::to_string(getpid()) + " " + host + " " + (self.identity[0] ? self.identity : "-"));
    std::string line;
    while (side.Hear(line) && line != "quit")
        run_command(side, folder, line);
    _exit(0);
}

// One writer of the shared folder: a process in a PID and a UTS namespace of
// its own, with the host name the test asks for, saving photos on the test's
// word. The first process of the namespace (PID 1) is the writer itself
// when `passing` is negative; otherwise it lets that many processes run and
// end before it starts the writer, whose PID then counts on from 2 (a
// sanitizer's own threads take numbers too, alike in every namespace).
class NamespaceWriter
{
public:
    NamespaceWriter(const std::string& host, int passing, const std::string& folder)
    {
        int commands[2];
        int answers[2];
        if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0)
            return;
        m_child = fork();
        if (m_child == 0)
        {
            close(commands[1]);
            close(answers[0]);
            for (int end : parent_ends())
                close(end);
            WriterSide side{commands[0], answers[1], {}};
            if (unshare(CLONE_NEWPID | CLONE_NEWUTS) != 0 || sethostname(host.data(), host.size()) != 0)
            {
                side.Say(std::string("refused ") + std::strerror(errno));
                _exit(0);
            }
            const pid_t first = fork();
            if (first != 0)
            {
                int status = 0;
                waitpid(first, &status, 0);
                _exit(0);
            }
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (passing < 0)
                writer_main(side, folder);
            for (int taken = 0; taken < passing; ++taken)
            {
                const pid_t passing = fork();
                if (passing == 0)
                    _exit(0);
                waitpid(passing, nullptr, 0);
            }
            const pid_t writer = fork();
            if (writer == 0)
            {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                writer_main(side, folder);
            }
            waitpid(writer, nullptr, 0);
            _exit(0);
        }
        close(commands[0]);
        close(answers[1]);
        m_in = answers[0];
        m_out = commands[1];
        parent_ends().push_back(m_in);
        parent_ends().push_back(m_out);
    }

    ~NamespaceWriter()
    {
        if (m_out >= 0)
            Send("quit");
        for (int* end : {&m_in, &m_out})
        {
            parent_ends().erase(std::remove(parent_ends().begin(), parent_ends().end(), *end), parent_ends().end());
            if (*end >= 0)
                close(*end);
        }
        if (m_child > 0)
            waitpid(m_child, nullptr, 0);
    }

    void Send(const std::string& line)
    {
        const std::string text = line + "\n";
        (void)!write(m_out, text.data(), text.size());
    }

    // The next answer, within 60 s; empty when none came.
    std::string Answer()
    {
        for (;;)
        {
            const size_t end = m_buffered.find('\n');
            if (end != std::string::npos)
            {
                const std::string line = m_buffered.substr(0, end);
                m_buffered.erase(0, end + 1);
                return line;
            }
            pollfd ready{m_in, POLLIN, 0};
            if (m_in < 0 || poll(&ready, 1, 60000) <= 0)
                return std::string();
            char piece[512];
            const ssize_t n = read(m_in, piece, sizeof(piece));
            if (n <= 0)
                return std::string();
            m_buffered.append(piece, static_cast<size_t>(n));
        }
    }

private:
    pid_t m_child = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffered;
};

// A writer that refused to start has closed its end: the test's "quit" must
// not end the test with SIGPIPE.
struct IgnoreBrokenPipes
{
    IgnoreBrokenPipes()
    {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &before);
    }
    ~IgnoreBrokenPipes() { sigaction(SIGPIPE, &before, nullptr); }
    struct sigaction before = {};
};

struct WriterPair
{
    const char* why;
    const char* hosts[2];
    int passing[2]; // see NamespaceWriter
    bool same_pids;
};

// Each step: one writer holds a photo half written in a folder new to both,
// the other then saves its first photo there (its sweep meets the held
// file), and the held photo is finished.
struct Step
{
    int holder;
    const char* held_road;
    const char* other_road;
    const char* sub; // "" for the shared folder itself
};

const Step STEPS[] = {
    {0, "memory", "memory", ""},
    {1, "stream", "stream", "2026-03-05/"},
    {0, "stream", "memory", "2026-03-05/Tag/"},
    {1, "memory", "stream", "2026-03-06/"},
};
} // namespace

TEST_F(UnfinishedFiles, TwoWritersInNamespacesOfTheirOwnKeepEachOthersHalfWrittenPhotos)
{
    const WriterPair pairs[] = {
        {"own host names, different PIDs", {"node-a", "node-b"}, {0, 1}, false},
        {"one host name, different PIDs", {"rig", "rig"}, {1, 0}, false},
        {"one host name, the same PIDs", {"rig", "rig"}, {0, 0}, true},
        {"one host name, each PID 1 of its namespace", {"rig", "rig"}, {-1, -1}, true},
    };
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    // The share: a file system of the test's own where it may mount one, so
    // that the syncs of every save and new folder cost nothing.
    const std::string share = dir.File("share");
    fs::create_directories(share);
    lumivane_test::SmallFileSystem memory(share, 64ul << 20);
    const mtp_unfinished_writer_t test_process = mtp_unfinished_self();
    IgnoreBrokenPipes ignore;
    u32 seed = 1;
    for (const WriterPair& pair : pairs)
    {
        SCOPED_TRACE(pair.why);
        const std::string folder = share + "/" + pair.hosts[0] + std::to_string(pair.passing[0]) +
                                   std::to_string(pair.passing[1]);
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::all);
        std::unique_ptr<NamespaceWriter> writers[2];
        std::string identities[2];
        int pids[2] = {};
        for (int w = 0; w < 2; ++w)
        {
            writers[w] = std::make_unique<NamespaceWriter>(pair.hosts[w], pair.passing[w], folder);
            const std::string ready = writers[w]->Answer();
            if (ready.rfind("refused ", 0) == 0)
                GTEST_SKIP() << "no PID and UTS namespaces of its own here (the test needs root): " << ready.substr(8);
            char host[80] = {};
            char identity[40] = {};
            ASSERT_EQ(std::sscanf(ready.c_str(), "ready %d %79s %39s", &pids[w], host, identity), 3) << ready;
            if (pair.passing[w] < 0)
                EXPECT_EQ(pids[w], 1);
            EXPECT_STREQ(host, pair.hosts[w]);
            identities[w] = identity;
            EXPECT_EQ(identities[w].size(), MTP_UNFINISHED_IDENTITY_LENGTH) << "an ordinary user reads it too";
            EXPECT_NE(identities[w], test_process.identity);
        }
        EXPECT_NE(identities[0], identities[1]);
        EXPECT_EQ(pids[0] == pids[1], pair.same_pids) << pids[0] << " and " << pids[1];

        std::map<std::string, std::string> expected; // path -> bytes
        for (const Step& step : STEPS)
        {
            SCOPED_TRACE(std::string("into \"") + step.sub + "\", held by writer " + std::to_string(step.holder));
            NamespaceWriter& holder = *writers[step.holder];
            NamespaceWriter& other = *writers[1 - step.holder];
            const std::string held_name = std::string(step.sub) + "H" + std::to_string(seed) + ".JPG";
            const std::string other_name = std::string(step.sub) + "O" + std::to_string(seed) + ".JPG";
            const u32 held_seed = seed++;
            const u32 other_seed = seed++;
            holder.Send(std::string("hold ") + step.held_road + " " + std::to_string(HELD_PHOTO_BYTES) + " " +
                        std::to_string(held_seed) + " " + held_name);
            const std::string held = holder.Answer();
            ASSERT_EQ(held.rfind("held ", 0), 0u) << held;
            const std::string unfinished = held.substr(5);
            EXPECT_GT(fs::file_size(unfinished), 0u);
            EXPECT_LT(fs::file_size(unfinished), HELD_PHOTO_BYTES) << "half written";

            other.Send(std::string("save ") + step.other_road + " 4000 " + std::to_string(other_seed) + " " +
                       other_name);
            const std::string other_saved = other.Answer();
            ASSERT_EQ(other_saved, "saved " + folder + "/" + other_name);
            EXPECT_TRUE(fs::exists(unfinished)) << "the other writer's sweep took the half-written photo";

            holder.Send("go");
            EXPECT_EQ(holder.Answer(), "saved " + folder + "/" + held_name);
            expected[folder + "/" + held_name] = as_text(pattern_bytes(HELD_PHOTO_BYTES, held_seed));
            expected[folder + "/" + other_name] = as_text(pattern_bytes(4000, other_seed));
        }
        writers[0].reset();
        writers[1].reset();
        for (const auto& photo : expected)
        {
            SCOPED_TRACE(photo.first);
            EXPECT_TRUE(read_whole(photo.first) == photo.second) << "not whole";
        }
        EXPECT_EQ(unfinished_in(folder), std::vector<std::string>{});
    }
}
