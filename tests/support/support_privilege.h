// Permissions stop only a process that is not root. A test that needs a
// file or folder it may not read or write runs that step in a forked child
// that gives up root (user and group "nobody"); run by another user the step
// runs in place. Call only while the test process has a single thread.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace lumivane_test
{
// The step's result (0 to 125), or -1 when the child could not be made or
// did not end normally.
int RunUnprivileged(const std::function<int()>& step);
// True when permission bits alone would not stop this process.
bool IsPrivileged();
// In a child of the test's own: becomes user and group "nobody" when root,
// so that permission bits stop it; true when it did or needed not.
bool GiveUpRoot();

// Who a child runs as, when not as the test: studios run the program as an
// ordinary user, and root writes anywhere. Set up in the child while it is
// still root: a mount namespace of its own in which each bind's source is
// mounted over its target (a user database file over /etc/passwd, the
// program's folder where that user can reach it), then no supplementary
// groups, the group and the user. Needs root.
struct ChildUser
{
    bool drop = false; // false: the child runs as the test does
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<std::pair<std::string, std::string>> binds; // source, target
    // Folders a tmpfs is mounted on in that namespace, its root the user's
    // (mode 0755): a disk of its own that the test can unmount
    // (UnmountIn) while the child runs.
    std::vector<std::string> tmpfs;
};

// The child's side, between fork and exec (system calls only): true when it
// is the user now, or was asked for none.
bool BecomeUser(const ChildUser& user);

// In the mount namespace of the process pid (made by BecomeUser), from a
// forked child: unmounts the target as umount(8) does without options
// (never lazily), or mounts a tmpfs of the user's on it. 0, or the errno
// (EBUSY while anything holds the file system). Needs root.
int UnmountIn(pid_t pid, const std::string& target, bool lazily = false);
int MountTmpfsIn(pid_t pid, const std::string& target, uid_t uid, gid_t gid);

// Runs the step in a forked child that has become the user, and returns the
// text the step gave, or "(could not become the user)" and the like when
// the child failed. Call only while the test process has a single thread.
std::string RunAsUser(const ChildUser& user, const std::function<std::string()>& step);
} // namespace lumivane_test
