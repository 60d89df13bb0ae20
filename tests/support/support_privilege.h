// Permissions stop only a process that is not root. A test that needs a
// file or folder it may not read or write runs that step in a forked child
// that gives up root (user and group "nobody"); run by another user the step
// runs in place. Call only while the test process has a single thread.
#pragma once

#include <functional>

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
} // namespace lumivane_test
