// scripts/install-deps.sh against a stand-in apt: dpkg-query, apt-get,
// sleep and sudo are small scripts of the test's own, first on PATH, so
// nothing is installed and no time passes. The stand-in apt-get refuses a
// given number of runs for a lock held by another apt run, as apt-get does
// when unattended upgrades run on a fresh machine.
#include "support/support_process.h"
#include "support/support_temp_dir.h"
#include "support/support_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using lumivane_test::ChildProcess;
using lumivane_test::ReadFile;
using lumivane_test::WriteFile;

namespace
{
const int LIMIT_MS = 60000;

// Each stand-in records its call in the state folder. apt-get fails its
// command (update or install) with apt's own lock message as many times as
// FAKE_<COMMAND>_LOCKED says, then with another error when FAKE_<COMMAND>_FAILS
// is set, and succeeds otherwise.
const char* const APT_GET = R"SH(#!/bin/bash
echo "$*" >> "$FAKE_STATE/apt-get"
for word in "$@"; do
  case "$word" in update|install) command=$word ;; esac
done
upper=${command^^}
locked_var=FAKE_${upper}_LOCKED
fails_var=FAKE_${upper}_FAILS
count_file="$FAKE_STATE/$command.count"
count=$(( $(cat "$count_file" 2>/dev/null || echo 0) + 1 ))
echo "$count" > "$count_file"
if [ "$count" -le "${!locked_var:-0}" ]; then
  if [ "$command" = update ]; then
    echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
  else
    echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)" >&2
  fi
  exit 100
fi
if [ -n "${!fails_var:-}" ]; then
  echo "E: Some index files failed to download. They have been ignored, or old ones used instead." >&2
  exit 100
fi
echo "done: $command"
)SH";

// Asked once for each of the script's packages: the lighter shell.
const char* const DPKG_QUERY = R"SH(#!/bin/sh
for word in "$@"; do package=$word; done
if [ "$package" = "${FAKE_MISSING:-}" ]; then printf 'unknown ok not-installed'; else printf 'install ok installed'; fi
)SH";

const char* const SLEEP = "#!/bin/sh\necho \"$1\" >> \"$FAKE_STATE/sleep\"\n";
const char* const SUDO = "#!/bin/sh\nexec \"$@\"\n";

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

struct InstallDeps : ::testing::Test
{
    lumivane_test::TempDir dir;

    void SetUp() override
    {
        const std::pair<const char*, const char*> tools[] = {
            {"apt-get", APT_GET}, {"dpkg-query", DPKG_QUERY}, {"sleep", SLEEP}, {"sudo", SUDO}};
        ::mkdir(dir.File("bin").c_str(), 0755);
        ::mkdir(dir.File("state").c_str(), 0755);
        for (const auto& tool : tools)
        {
            WriteFile(dir.File(std::string("bin/") + tool.first), tool.second);
            ASSERT_EQ(::chmod(dir.File(std::string("bin/") + tool.first).c_str(), 0755), 0);
        }
    }

    // Starts the script with the stand-ins first on PATH and the settings given.
    std::unique_ptr<ChildProcess> Run(const std::vector<std::string>& settings)
    {
        std::vector<std::string> env = {"PATH=" + dir.File("bin") + ":" + std::getenv("PATH"),
                                        "FAKE_STATE=" + dir.File("state"), "LUMIVANE_APT_LOCK_WAIT="};
        env.insert(env.end(), settings.begin(), settings.end());
        return std::make_unique<ChildProcess>(
            "/bin/bash", std::vector<std::string>{std::string(LUMIVANE_SOURCE_DIR) + "/scripts/install-deps.sh"}, env,
            dir.File("output.txt"));
    }
};
} // namespace

TEST_F(InstallDeps, AnotherAptRunHoldingTheLockIsWaitedForWithABound)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> settings;
        int status;
        int updates, installs; // apt-get runs of each command
        int sleeps;            // waits of 10 s
        const char* said;      // in the output
    };
    const Case cases[] = {
        {"the lists' lock held for two tries, then free", {"FAKE_MISSING=lld", "FAKE_UPDATE_LOCKED=2"}, 0, 3, 1, 2,
         "another apt run holds apt's lock; trying again in 10 s"},
        {"the dpkg lock still held after apt-get's own wait", {"FAKE_MISSING=lld", "FAKE_INSTALL_LOCKED=1"}, 0, 1, 2, 1,
         "done: install"},
        {"a lock that never frees ends the wait with a clear error",
         {"FAKE_MISSING=lld", "FAKE_UPDATE_LOCKED=99", "LUMIVANE_APT_LOCK_WAIT=30"}, 100, 4, 0, 3,
         "another apt run still holds apt's lock after 30 s"},
        {"another failure is not waited for", {"FAKE_MISSING=lld", "FAKE_UPDATE_FAILS=1"}, 100, 1, 0, 0,
         "Some index files failed to download"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const char* name : {"apt-get", "sleep", "update.count", "install.count"})
            std::remove(dir.File(std::string("state/") + name).c_str());
        std::unique_ptr<ChildProcess> script = Run(c.settings);
        ASSERT_TRUE(script->Wait(LIMIT_MS));
        EXPECT_TRUE(script->Exited());
        EXPECT_EQ(script->Status(), c.status) << script->Output();
        EXPECT_NE(script->Output().find(c.said), std::string::npos) << script->Output();

        int updates = 0, installs = 0;
        for (const std::string& call : lines(ReadFile(dir.File("state/apt-get"))))
        {
            // Every run gives apt-get a bound on its own wait for the dpkg lock.
            EXPECT_NE(call.find("-o DPkg::Lock::Timeout="), std::string::npos) << call;
            updates += call.find(" update") != std::string::npos;
            installs += call.find(" install -y --no-install-recommends lld") != std::string::npos;
        }
        EXPECT_EQ(updates, c.updates);
        EXPECT_EQ(installs, c.installs);
        const std::vector<std::string> sleeps = lines(ReadFile(dir.File("state/sleep")));
        EXPECT_EQ(static_cast<int>(sleeps.size()), c.sleeps);
        for (const std::string& seconds : sleeps)
            EXPECT_EQ(seconds, "10");
    }
}
