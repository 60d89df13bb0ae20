// A disk mounted for a shoot, taken away while the program runs: the
// program starts as an ordinary user in a mount namespace of its own with
// a tmpfs (the disk) mounted in it, the four simulated cameras shoot onto
// it through the external API, and the test unmounts it in that namespace
// as umount(8) does (never lazily) with the program still running: after
// the first shot, after another download folder was chosen, and while a
// photo is being written (the program stopped with the photo's file open,
// caught by a permission event of fanotify on the disk). Each time the
// disk must let go once its photos are written: the program keeps nothing
// open on a photo folder between photos.
#include "app/app_test_support.h"
#include "app/app_user_sandbox.h"
#include "support/support_folder_cases.h"
#include "support/support_process.h"
#include "support/support_sanitizer.h"
#include "support/support_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zmq.h>

using lumivane_app_test::PhotosUnder;
using lumivane_app_test::USER;
using lumivane_app_test::UserSandbox;
using lumivane_test::ChildProcess;
namespace fs = std::filesystem;

namespace
{
const int START_LIMIT_MS = 90000;
const int END_LIMIT_MS = 30000;
// How long photos may take to reach the disk, and the disk to be let go
// of once they have: limits of a wait, never measured.
const int PHOTO_LIMIT_MS = 60000;
const int RELEASE_LIMIT_MS = 10000;

// A client of the program's external API on loopback.
class ApiClient
{
public:
    explicit ApiClient(const std::string& endpoint)
    {
        m_context = zmq_ctx_new();
        m_socket = zmq_socket(m_context, ZMQ_REQ);
        const int linger = 0;
        zmq_setsockopt(m_socket, ZMQ_LINGER, &linger, sizeof(linger));
        zmq_connect(m_socket, endpoint.c_str());
    }
    ~ApiClient()
    {
        zmq_close(m_socket);
        zmq_ctx_term(m_context);
    }
    // The reply's text, or "" when none came within the limit.
    std::string Ask(const std::string& request)
    {
        Send(request);
        return Reply();
    }
    // A request and its reply apart: the program may be held between them.
    void Send(const std::string& request) { m_sent = zmq_send(m_socket, request.data(), request.size(), 0) >= 0; }
    std::string Reply()
    {
        if (!m_sent)
            return std::string();
        m_sent = false;
        zmq_pollitem_t item = {m_socket, 0, ZMQ_POLLIN, 0};
        if (zmq_poll(&item, 1, 20000) <= 0)
            return std::string();
        zmq_msg_t reply;
        zmq_msg_init(&reply);
        std::string text;
        if (zmq_msg_recv(&reply, m_socket, 0) >= 0)
            text.assign(static_cast<const char*>(zmq_msg_data(&reply)), zmq_msg_size(&reply));
        zmq_msg_close(&reply);
        return text;
    }

private:
    void* m_context;
    void* m_socket;
    bool m_sent = false;
};

bool answered_true(const std::string& reply)
{
    const size_t at = reply.find("\"Result\"");
    return at != std::string::npos && reply.compare(reply.find_first_not_of(" :", at + 8), 4, "true") == 0;
}

std::string shoot_request()
{
    return R"({"msg_type": "Request", "msg_id": "ShootMsg", "msg_ref_num": 1, "CameraSelection": "All"})";
}

std::string folder_request(const std::string& folder)
{
    return R"({"msg_type": "Request", "msg_id": "SetOptionsMsg", "GridPhotoPath": )" +
           lumivane_test::JsonQuoted(folder) + "}";
}

bool wait_for_photos(const std::string& folder, size_t n)
{
    return lumivane_app_test::WaitForPhotos(folder, n, PHOTO_LIMIT_MS);
}

// Unmounts the disk in the program's namespace, as often as it takes
// within the limit (a photo just saved may still be read for the display);
// the last answer: 0 once it is unmounted, EBUSY while something holds it.
int unmount_when_let_go(pid_t pid, const std::string& disk)
{
    int result = EBUSY;
    for (int waited = 0; waited < RELEASE_LIMIT_MS; waited += 50)
    {
        result = lumivane_test::UnmountIn(pid, disk);
        if (result != EBUSY)
            return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return result;
}

// Every photo on the disk is whole: a JPEG from its first byte to its last.
void expect_whole_photos(const std::string& folder)
{
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
    {
        if (!entry.is_regular_file() || entry.path().extension() != ".JPG")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GE(bytes.size(), 4u) << entry.path();
        EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xD8")) << entry.path();
        EXPECT_EQ(bytes.substr(bytes.size() - 2), std::string("\xFF\xD9")) << entry.path();
    }
}

// Holds the program the moment it opens a photo's file on the disk: a
// permission event of fanotify on the disk's mount (through the program's
// own root, in its namespace) stops the open of the photo's file, which
// already holds the mount, until the test answers it; the program is
// stopped too (SIGSTOP), so that once the open is allowed it stands with
// the file open rather than saving on. The answer itself is what holds the
// open, not the signal: a group stop may take effect only after the
// opening thread has run on. Opens of folders (the sweep, a folder's sync)
// are allowed as they come.
class WriteHold
{
public:
    WriteHold(pid_t pid, const std::string& disk) : m_pid(pid)
    {
        m_fd = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
        const std::string path = "/proc/" + std::to_string(pid) + "/root" + disk;
        if (m_fd >= 0 &&
            fanotify_mark(m_fd, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN_PERM, AT_FDCWD, path.c_str()) != 0)
        {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~WriteHold() { Release(); }
    bool Marked() const { return m_fd >= 0; }
    // Waits for the open of a photo's unfinished file and stops the program
    // there, that open left unanswered until Release; false when none came
    // within the limit. Other files opened on the disk meanwhile (the probe
    // by which a folder just chosen is found writable, made and removed at
    // once) are let through.
    bool StopAtAPhotosFile()
    {
        for (int waited = 0; m_fd >= 0 && waited < PHOTO_LIMIT_MS;)
        {
            pollfd item = {m_fd, POLLIN, 0};
            if (poll(&item, 1, 100) <= 0)
            {
                waited += 100;
                continue;
            }
            alignas(fanotify_event_metadata) char buffer[4096];
            ssize_t n = read(m_fd, buffer, sizeof(buffer));
            bool stopped = false;
            for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(event, n);
                 event = FAN_EVENT_NEXT(event, n))
            {
                struct stat info;
                if (!stopped && event->fd >= 0 && fstat(event->fd, &info) == 0 && S_ISREG(info.st_mode) &&
                    IsPhotosFile(event->fd) && kill(m_pid, SIGSTOP) == 0)
                {
                    stopped = true;
                    m_held = event->fd;
                    continue;
                }
                Allow(event->fd);
            }
            if (stopped)
                return true;
        }
        return false;
    }
    // The held open is allowed, and every later open without a look (the
    // group is closed).
    void Release()
    {
        Allow(m_held);
        m_held = -1;
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }

private:
    // Whether the opened file is a photo's unfinished file (".part").
    static bool IsPhotosFile(int fd)
    {
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        char target[PATH_MAX] = {};
        const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        const std::string path(target, n > 0 ? static_cast<size_t>(n) : 0);
        return path.size() > 5 && path.compare(path.size() - 5, 5, ".part") == 0;
    }
    void Allow(int fd)
    {
        if (fd < 0)
            return;
        fanotify_response response = {fd, FAN_ALLOW};
        if (write(m_fd, &response, sizeof(response)) != sizeof(response))
            ADD_FAILURE() << "fanotify response";
        close(fd);
    }
    pid_t m_pid;
    int m_fd = -1;
    int m_held = -1; // the event of the photo's open, unanswered
};

// The API's endpoints of a start of the test's (0, 1, ...).
std::string server_endpoint(int start)
{
    return "tcp://127.0.0.1:" + std::to_string(36000 + static_cast<int>(getpid() % 1000) * 4 + start * 2);
}

std::string publisher_endpoint(int start)
{
    return "tcp://127.0.0.1:" + std::to_string(36000 + static_cast<int>(getpid() % 1000) * 4 + start * 2 + 1);
}

// The program started as the user in a mount namespace of its own, with a
// tmpfs of the user's mounted on disk and its download folder there,
// shooting to "Disk" through the API of the start's endpoints.
std::unique_ptr<ChildProcess> start_on_disk(UserSandbox& s, const std::string& disk, const std::string& photos,
                                            int start)
{
    const std::string data = lumivane_app_test::DataIn(s.Path("home"));
    s.Own(data, 0755);
    s.OwnFile(data + "/lumivane3_options.json",
              "{\"photoPath\": " + lumivane_test::JsonQuoted(photos) + ", \"enableAPI\": true, \"apiServerEndpoint\": \"" +
                  server_endpoint(start) + "\", \"apiPublisherEndpoint\": \"" + publisher_endpoint(start) +
                  "\", \"enableNetwork\": false, \"networkDiscoveryMode\": \"Manual\", \"autoConnect\": true,"
                  " \"defaultStorage\": \"Disk\"}");
    lumivane_test::ChildUser user;
    user.tmpfs = {disk};
    return lumivane_app_test::StartAsUser(s, {"HOME=" + s.Path("home")}, {}, user);
}

// The program's API is open and its four cameras connected.
bool wait_for_cameras(ChildProcess& program)
{
    if (!program.WaitForOutput("Opened External API req/rep server on:", START_LIMIT_MS) ||
        !program.WaitForOutput("4 cameras detected", START_LIMIT_MS))
        return false;
    for (int waited = 0; waited < START_LIMIT_MS && lumivane_test::CountOf(program.Output(), "Connected to camera: ") < 4;
         waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return lumivane_test::CountOf(program.Output(), "Connected to camera: ") == 4u;
}
} // namespace

TEST(ProgramOnADisk, ADiskThatTookPhotosUnmountsWithTheProgramRunning)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a mount namespace, a user of the test's own and fanotify need root";
    if (lumivane_test::UNDER_TSAN)
        GTEST_SKIP() << "a photo wakes the screen saver through Qt's D-Bus thread, not built for ThreadSanitizer";
    UserSandbox s(USER);
    // The disk's mount point is root's, as /media is: once it is unmounted
    // nothing of the user's can be written there.
    const std::string disk = s.Path("disk");
    fs::create_directories(disk);
    const std::string photos = disk + "/photos";
    const std::string other = s.Path("home/other");
    s.Own(other, 0755);
    const std::string server = server_endpoint(0);
    std::unique_ptr<ChildProcess> program = start_on_disk(s, disk, photos, 0);
    ASSERT_TRUE(program && program->Started());
    ASSERT_TRUE(wait_for_cameras(*program));
    const pid_t pid = program->Pid();
    // The disk as the program sees it, in its namespace.
    const std::string on_disk = "/proc/" + std::to_string(pid) + "/root" + photos;
    ApiClient api(server);

    // After the first shot: the disk took four photos and lets go.
    ASSERT_TRUE(answered_true(api.Ask(shoot_request())));
    ASSERT_TRUE(wait_for_photos(on_disk, 4)) << program->Output();
    expect_whole_photos(on_disk);
    EXPECT_EQ(unmount_when_let_go(pid, disk), 0) << "unmounted after the first photos";

    // After another folder was chosen: the disk mounted again takes a
    // shot, another folder takes the next, and the disk lets go.
    ASSERT_EQ(lumivane_test::MountTmpfsIn(pid, disk, USER, USER), 0);
    ASSERT_TRUE(answered_true(api.Ask(shoot_request())));
    ASSERT_TRUE(wait_for_photos(on_disk, 4)) << program->Output();
    ASSERT_TRUE(answered_true(api.Ask(folder_request(other))));
    ASSERT_TRUE(answered_true(api.Ask(shoot_request())));
    ASSERT_TRUE(wait_for_photos(other, 4)) << program->Output();
    EXPECT_EQ(PhotosUnder(on_disk), 4u) << "the other folder's shot went there";
    EXPECT_EQ(unmount_when_let_go(pid, disk), 0) << "unmounted after another folder was chosen";

    // While a photo is being written: the disk is busy with that photo's
    // file, and lets go once every photo is saved whole.
    ASSERT_EQ(lumivane_test::MountTmpfsIn(pid, disk, USER, USER), 0);
    ASSERT_TRUE(answered_true(api.Ask(folder_request(photos))));
    {
        WriteHold hold(pid, disk);
        ASSERT_TRUE(hold.Marked()) << "fanotify on the program's disk";
        // Sent, and answered after the hold: the program's threads wait
        // on the test's answers to their opens meanwhile.
        api.Send(shoot_request());
        const bool stopped = hold.StopAtAPhotosFile();
        EXPECT_TRUE(stopped) << program->Output();
        if (stopped)
            EXPECT_EQ(lumivane_test::UnmountIn(pid, disk), EBUSY) << "a photo being written holds its disk";
        hold.Release();
        ASSERT_TRUE(program->Signal(SIGCONT));
        ASSERT_TRUE(answered_true(api.Reply()));
    }
    ASSERT_TRUE(wait_for_photos(on_disk, 4)) << program->Output();
    expect_whole_photos(on_disk);
    EXPECT_EQ(unmount_when_let_go(pid, disk), 0) << "unmounted once the photo being written was saved";

    // The program runs on and ends as a quit does.
    ASSERT_TRUE(program->Signal(SIGTERM));
    ASSERT_TRUE(program->Wait(END_LIMIT_MS));
    const std::string output = program->Output() + program->Errors();
    EXPECT_TRUE(program->Exited() && program->Status() == 0) << output;
    EXPECT_EQ(lumivane_app_test::SanitizerReport(output), "") << output;
    EXPECT_EQ(PhotosUnder(other), 4u);
}

// A disk that goes with the program running as an ordinary user, its bare
// mount point the user's own (writable once the disk is gone) or root's,
// unmounted as umount(8) does or lazily: the shot of the time between is
// saved whole in the fallback folder, nothing in the bare mount point
// (where it would hide under the disk), with one line when the download
// folder stops taking photos; the disk mounted again takes the next shot,
// said once.
TEST(ProgramOnADisk, AShotWhileItsDiskIsGoneGoesToTheFallbackFolderNotTheBareMountPoint)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a mount namespace and a user of the test's own need root";
    if (lumivane_test::UNDER_TSAN)
        GTEST_SKIP() << "a photo wakes the screen saver through Qt's D-Bus thread, not built for ThreadSanitizer";
    struct Case
    {
        const char* name;
        bool user_owns_mount_point;
        bool lazily;
    };
    const Case cases[] = {{"the user's mount point, unmounted", true, false},
                          {"root's mount point, lazily unmounted", false, true}};
    int start = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UserSandbox s(USER);
        const std::string disk = s.Path("disk");
        if (c.user_owns_mount_point)
            s.Own(disk, 0755);
        else
            fs::create_directories(disk);
        const std::string photos = disk + "/photos";
        const std::string backup = lumivane_app_test::DataIn(s.Path("home")) + "/Backup";
        const std::string server = server_endpoint(start);
        std::unique_ptr<ChildProcess> program = start_on_disk(s, disk, photos, start++);
        ASSERT_TRUE(program && program->Started());
        ASSERT_TRUE(wait_for_cameras(*program)) << program->Output();
        const pid_t pid = program->Pid();
        const std::string root = "/proc/" + std::to_string(pid) + "/root";
        ApiClient api(server);

        ASSERT_TRUE(answered_true(api.Ask(shoot_request())));
        ASSERT_TRUE(wait_for_photos(root + photos, 4)) << program->Output();
        if (c.lazily)
            EXPECT_EQ(lumivane_test::UnmountIn(pid, disk, true), 0);
        else
            EXPECT_EQ(unmount_when_let_go(pid, disk), 0);
        ASSERT_TRUE(answered_true(api.Ask(shoot_request())));
        ASSERT_TRUE(wait_for_photos(backup, 4)) << program->Output();
        expect_whole_photos(backup);
        EXPECT_TRUE(fs::is_empty(root + disk)) << "nothing in the bare mount point";
        ASSERT_EQ(lumivane_test::MountTmpfsIn(pid, disk, USER, USER), 0);
        ASSERT_TRUE(answered_true(api.Ask(shoot_request())));
        ASSERT_TRUE(wait_for_photos(root + photos, 4)) << program->Output();
        expect_whole_photos(root + photos);
        EXPECT_EQ(PhotosUnder(backup), 4u);

        ASSERT_TRUE(program->Signal(SIGTERM));
        ASSERT_TRUE(program->Wait(END_LIMIT_MS));
        const std::string output = program->Output() + program->Errors();
        EXPECT_TRUE(program->Exited() && program->Status() == 0) << output;
        EXPECT_EQ(lumivane_app_test::SanitizerReport(output), "") << output;
        EXPECT_EQ(lumivane_test::CountOf(output, "Download folder stopped taking photos: " + photos +
                                                     " could not be written (its disk is not mounted"),
                  1u)
            << output;
        EXPECT_EQ(lumivane_test::CountOf(output, "Download folder takes photos again: " + photos), 1u) << output;
    }
}

namespace
{
// The lines of the output that hold the text.
size_t Said(const std::string& output, const std::string& text)
{
    return lumivane_test::CountOf(output, text);
}
} // namespace

// The program as an ordinary user who owns every mount point (so that each
// bare mount point is one the user could write), its data folder on a
// spare disk (XDG_DATA_HOME, as the README advises, so that the fallback
// folder is that disk's "Backup"): the download disk goes before the run's
// first photo, a disk chosen through the API goes before its first photo,
// a download folder given as a link follows the link when it is moved, and
// the spare disk goes too. Every photo is whole in the next folder that
// takes it, none is under a bare mount point, the download folder's stops
// are said once each, and the exit's saves (options, database, presets)
// are not written under the spare disk's bare mount point.
TEST(ProgramOnADisk, DisksThatGoBeforeTheirFirstPhotoTakeNoneTheExitsSavesIncluded)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a mount namespace and a user of the test's own need root";
    if (lumivane_test::UNDER_TSAN)
        GTEST_SKIP() << "a photo wakes the screen saver through Qt's D-Bus thread, not built for ThreadSanitizer";
    UserSandbox s(USER);
    const std::string disk = s.Path("disk");
    const std::string chosen = s.Path("chosen");
    const std::string spare = s.Path("spare");
    const std::string spare_disk = s.Path("sparedisk"); // what is mounted at spare
    for (const std::string& folder : {disk, chosen, spare})
        s.Own(folder, 0755);
    const std::string photos = disk + "/photos";
    const std::string data = spare + "/data/Lumivane 3";
    const std::string backup = data + "/Backup";
    s.Own(spare_disk + "/data/Lumivane 3", 0755);
    const std::string options = "{\"photoPath\": " + lumivane_test::JsonQuoted(photos) +
                                ", \"enableAPI\": true, \"apiServerEndpoint\": \"" + server_endpoint(0) +
                                "\", \"apiPublisherEndpoint\": \"" + publisher_endpoint(0) +
                                "\", \"enableNetwork\": false, \"networkDiscoveryMode\": \"Manual\", \"autoConnect\": "
                                "true, \"defaultStorage\": \"Disk\"}";
    s.OwnFile(spare_disk + "/data/Lumivane 3/lumivane3_options.json", options);
    lumivane_test::ChildUser user;
    user.binds = {{spare_disk, spare}};
    user.tmpfs = {disk, chosen};
    std::unique_ptr<ChildProcess> program =
        lumivane_app_test::StartAsUser(s, {"HOME=" + s.Path("home"), "XDG_DATA_HOME=" + spare + "/data"}, {}, user);
    ASSERT_TRUE(program && program->Started());
    ASSERT_TRUE(wait_for_cameras(*program)) << program->Output();
    const pid_t pid = program->Pid();
    const std::string root = "/proc/" + std::to_string(pid) + "/root";
    ApiClient api(server_endpoint(0));

    // The download disk goes before the run's first photo.
    ASSERT_EQ(lumivane_test::UnmountIn(pid, disk), 0);
    ASSERT_TRUE(answered_true(api.Ask(shoot_request())));
    ASSERT_TRUE(wait_for_photos(root + backup, 4)) << program->Output();
    EXPECT_TRUE(fs::is_empty(disk)) << "nothing under the download disk's bare mount point";

    // A folder chosen through the API, whose disk goes before its first photo.
    ASSERT_TRUE(answered_true(api.Ask(folder_request(chosen + "/photos"))));
    ASSERT_EQ(lumivane_test::UnmountIn(pid, chosen), 0);
    ASSERT_TRUE(answered_true(api.Ask(shoot_request())));
    ASSERT_TRUE(wait_for_photos(root + backup, 8)) << program->Output();
    EXPECT_TRUE(fs::is_empty(chosen)) << "nothing under the chosen disk's bare mount point";

    // A "current session" link, followed where it leads when it is moved.
    const std::string link = s.Path("home/current");
    s.Own(s.Path("home/first"), 0755);
    s.Own(s.Path("home/second"), 0755);
    fs::create_directory_symlink(s.Path("home/first"), link);
    ASSERT_TRUE(answered_true(api.Ask(folder_request(link))));
    ASSERT_TRUE(answered_true(api.Ask(shoot_request())));
    ASSERT_TRUE(wait_for_photos(s.Path("home/first"), 4)) << program->Output();
    fs::remove(link);
    fs::create_directory_symlink(s.Path("home/second"), link);
    ASSERT_TRUE(answered_true(api.Ask(shoot_request())));
    ASSERT_TRUE(wait_for_photos(s.Path("home/second"), 4)) << program->Output();
    EXPECT_EQ(PhotosUnder(s.Path("home/first")), 4u);

    // The link moved to the download disk that went, and the spare disk
    // goes too (lazily: the log open on it holds it): the photos go on
    // down the fallback chain.
    fs::remove(link);
    fs::create_directory_symlink(photos, link);
    ASSERT_EQ(lumivane_test::UnmountIn(pid, spare, true), 0);
    ASSERT_TRUE(answered_true(api.Ask(shoot_request())));
    const std::string next = s.Path("home/Pictures/Lumivane 3/Backup");
    ASSERT_TRUE(wait_for_photos(next, 4)) << program->Output();
    expect_whole_photos(next);
    EXPECT_TRUE(fs::is_empty(spare)) << "nothing under the spare disk's bare mount point";

    ASSERT_TRUE(program->Signal(SIGTERM));
    ASSERT_TRUE(program->Wait(END_LIMIT_MS));
    const std::string output = program->Output() + program->Errors();
    EXPECT_TRUE(program->Exited() && program->Status() == 0) << output;
    EXPECT_EQ(lumivane_app_test::SanitizerReport(output), "") << output;
    EXPECT_TRUE(fs::is_empty(spare)) << "the exit's saves not under the spare disk's bare mount point";
    EXPECT_EQ(lumivane_test::ReadFile(spare_disk + "/data/Lumivane 3/lumivane3_options.json"), options)
        << "the options on the spare disk as they were";
    expect_whole_photos(spare_disk + "/data/Lumivane 3/Backup");
    EXPECT_EQ(PhotosUnder(spare_disk + "/data/Lumivane 3/Backup"), 8u);
    const std::string gone = " could not be written (its disk is not mounted: the file system that was mounted at ";
    EXPECT_EQ(Said(output, "Download folder stopped taking photos: " + photos + gone + disk + " is not there now)"), 1u)
        << output;
    EXPECT_EQ(Said(output, "Download folder stopped taking photos: " + chosen + "/photos" + gone + chosen +
                               " is not there now)"),
              1u)
        << output;
    EXPECT_EQ(Said(output, " not read or written, its disk is not mounted: the file system that was mounted at " +
                               spare + " is not there now: " + data + "/lumivane3_"),
              3u)
        << "the options, the database and the presets: " << output;
    EXPECT_EQ(Said(output, "Download folder stopped taking photos: " + link + gone + disk + " is not there now)"), 1u)
        << output;
    EXPECT_EQ(Said(output, "not saved, no folder took it"), 0u) << output;
}
