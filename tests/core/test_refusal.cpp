// One line a source, level and period (core_refusal.h): scripted steps on
// one record against a set clock, each step a refusal (or a repeated
// failure) of a level, and the line it must write or none. Each level has
// its own line a period; a level that is not written starts no period, so
// a Verbose refusal (off by default) never silences a Warning of the same
// source; each line counts what its level left unwritten since its last.
#include "orvo/core/core_refusal.h"
#include "orvo/core/core_time.h"
#include "support/support_log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvo;

namespace
{
const u64 PERIOD = 5000000;

struct SetClock
{
    u64 ticks = 1000000000000ull;
    clock_hooks_t hooks = {Ticks, nullptr, this};
    SetClock() { time_set_clock(&hooks); }
    ~SetClock() { time_set_clock(nullptr); }
    static u64 Ticks(void* user) { return static_cast<SetClock*>(user)->ticks; }
};

struct Refusals : ::testing::Test
{
    lumivane_test::LogCapture log;
    SetClock clock;
    refusalline_t line;

    void TearDown() override { log_enable(LOGLEVEL_VERBOSE, LOGMODULE_NETWORK, false); }
};

enum action_t
{
    REFUSE,         // refusalline_write
    REPEAT,         // refusalline_repeat
    WAIT,           // the clock moves on by `wait`
    ENABLE_VERBOSE, // Verbose lines of the module are written from now on
};

struct step_t
{
    action_t action;
    u32 level;
    const char* text;    // the line's own text
    const char* written; // the whole text the step writes; null: nothing
    u64 wait = 0;
};

std::vector<std::string> Texts(lumivane_test::LogCapture& log)
{
    std::vector<std::string> texts;
    for (const std::string& line : log.Lines())
        texts.push_back(line.substr(line.find("] ") + 2));
    return texts;
}
} // namespace

TEST_F(Refusals, EachLevelHasItsOwnLineAPeriodAndAnUnwrittenLevelSilencesNone)
{
    struct case_t
    {
        const char* name;
        std::vector<step_t> steps;
    };
    const case_t cases[] = {
        {"a Verbose refusal, off, then a Warning in the same period: the Warning is written",
         {{REFUSE, LOGLEVEL_VERBOSE, "v1", nullptr},
          {REFUSE, LOGLEVEL_WARNING, "w1", "w1 (0 more refused since the last line)"},
          {REFUSE, LOGLEVEL_WARNING, "w2", nullptr}}},
        {"a Verbose refusal, off, starts no period of its own: once on, the next is written with its count",
         {{REFUSE, LOGLEVEL_VERBOSE, "v1", nullptr},
          {REFUSE, LOGLEVEL_VERBOSE, "v2", nullptr},
          {ENABLE_VERBOSE, 0, "", nullptr},
          {REFUSE, LOGLEVEL_VERBOSE, "v3", "v3 (2 more refused since the last line)"},
          {REFUSE, LOGLEVEL_VERBOSE, "v4", nullptr}}},
        {"Verbose on: a Verbose and a Warning line in the same period, each counted on its own",
         {{ENABLE_VERBOSE, 0, "", nullptr},
          {REFUSE, LOGLEVEL_VERBOSE, "v1", "v1 (0 more refused since the last line)"},
          {REFUSE, LOGLEVEL_WARNING, "w1", "w1 (0 more refused since the last line)"},
          {REFUSE, LOGLEVEL_VERBOSE, "v2", nullptr},
          {REFUSE, LOGLEVEL_WARNING, "w2", nullptr},
          {REFUSE, LOGLEVEL_WARNING, "w3", nullptr},
          {WAIT, 0, "", nullptr, PERIOD},
          {REFUSE, LOGLEVEL_WARNING, "w4", "w4 (2 more refused since the last line)"},
          {REFUSE, LOGLEVEL_VERBOSE, "v3", "v3 (1 more refused since the last line)"}}},
        {"Info, Warning and Error of one source: a line each, then one a period each",
         {{REFUSE, LOGLEVEL_INFO, "i1", "i1 (0 more refused since the last line)"},
          {REFUSE, LOGLEVEL_ERROR, "e1", "e1 (0 more refused since the last line)"},
          {REFUSE, LOGLEVEL_WARNING, "w1", "w1 (0 more refused since the last line)"},
          {REFUSE, LOGLEVEL_INFO, "i2", nullptr},
          {REFUSE, LOGLEVEL_ERROR, "e2", nullptr},
          {WAIT, 0, "", nullptr, PERIOD - 1},
          {REFUSE, LOGLEVEL_INFO, "i3", nullptr},
          {WAIT, 0, "", nullptr, 1},
          {REFUSE, LOGLEVEL_INFO, "i4", "i4 (2 more refused since the last line)"},
          {REFUSE, LOGLEVEL_ERROR, "e3", "e3 (1 more refused since the last line)"},
          {REFUSE, LOGLEVEL_WARNING, "w2", "w2 (0 more refused since the last line)"}}},
        {"a failure that repeats: counted, not refused",
         {{REPEAT, LOGLEVEL_ERROR, "f1", "f1 (0 more since the last line)"},
          {REPEAT, LOGLEVEL_ERROR, "f2", nullptr},
          {REPEAT, LOGLEVEL_ERROR, "f3", nullptr},
          {WAIT, 0, "", nullptr, PERIOD},
          {REPEAT, LOGLEVEL_ERROR, "f4", "f4 (2 more since the last line)"}}},
        {"a level of no single bit is never written and holds back none",
         {{REFUSE, LOGLEVEL_NONE, "n1", nullptr},
          {REFUSE, LOGLEVEL_INFO | LOGLEVEL_WARNING, "n2", nullptr},
          {REFUSE, LOGLEVEL_INFO, "i1", "i1 (0 more refused since the last line)"}}},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.name);
        line = {};
        log_enable(LOGLEVEL_VERBOSE, LOGMODULE_NETWORK, false);
        u64 counted = 0;
        for (size_t s = 0; s < c.steps.size(); ++s)
        {
            const step_t& step = c.steps[s];
            SCOPED_TRACE("step " + std::to_string(s) + " " + step.text);
            log.Clear();
            bool written = false;
            switch (step.action)
            {
            case REFUSE:
                written = refusalline_write(line, PERIOD, step.level, LOGMODULE_NETWORK, "%s", step.text);
                ++counted;
                break;
            case REPEAT:
                written = refusalline_repeat(line, PERIOD, step.level, LOGMODULE_NETWORK, "%s", step.text);
                ++counted;
                break;
            case WAIT: clock.ticks += step.wait; break;
            case ENABLE_VERBOSE: log_enable(LOGLEVEL_VERBOSE, LOGMODULE_NETWORK, true); break;
            }
            EXPECT_EQ(written, step.written != nullptr);
            EXPECT_EQ(Texts(log), step.written ? std::vector<std::string>{step.written} : std::vector<std::string>{});
            EXPECT_EQ(line.total, counted) << "every one is counted, written or not";
        }
    }
}

// Asking whether a line is due counts nothing and writes nothing: false for
// a level that is not written, or within its period; true for another
// level, and once the period is over.
TEST_F(Refusals, DueAsksWithoutCounting)
{
    EXPECT_TRUE(refusalline_due(line, LOGLEVEL_WARNING, LOGMODULE_NETWORK));
    EXPECT_FALSE(refusalline_due(line, LOGLEVEL_VERBOSE, LOGMODULE_NETWORK)) << "Verbose is off";
    EXPECT_TRUE(refusalline_write(line, PERIOD, LOGLEVEL_WARNING, LOGMODULE_NETWORK, "w"));
    EXPECT_FALSE(refusalline_due(line, LOGLEVEL_WARNING, LOGMODULE_NETWORK));
    EXPECT_TRUE(refusalline_due(line, LOGLEVEL_INFO, LOGMODULE_NETWORK));
    clock.ticks += PERIOD;
    EXPECT_TRUE(refusalline_due(line, LOGLEVEL_WARNING, LOGMODULE_NETWORK));
    EXPECT_EQ(line.total, 1u);
    EXPECT_EQ(refusalline_quiet(line, LOGLEVEL_WARNING), 0u);
    EXPECT_EQ(log.Lines().size(), 1u);
}

// Lines of several kinds from one source: each kind (its format) has its
// own record, so that one kind's line never silences another's, up to the
// table's slots; every further kind shares the last slot, so the lines a
// period stay bounded whatever the number of kinds.
TEST_F(Refusals, EachKindHasItsOwnLineUpToTheSlotsAndTheRestShareTheLast)
{
    static const char* const formats[REFUSALKINDS_SLOTS + 4] = {
        "k0 %d",  "k1 %d",  "k2 %d",  "k3 %d",  "k4 %d",  "k5 %d",  "k6 %d",  "k7 %d",  "k8 %d",  "k9 %d",
        "k10 %d", "k11 %d", "k12 %d", "k13 %d", "k14 %d", "k15 %d", "k16 %d", "k17 %d", "k18 %d", "k19 %d",
    };
    refusalkinds_t kinds;
    for (int round = 0; round < 3; ++round)
        for (const char* format : formats)
            refusalline_repeat(refusalkinds_line(kinds, format), PERIOD, LOGLEVEL_ERROR, LOGMODULE_CAMERA, format,
                               round);
    const std::vector<std::string> written = Texts(log);
    ASSERT_EQ(written.size(), REFUSALKINDS_SLOTS) << "a line a slot in the period";
    for (u32 k = 0; k + 1 < REFUSALKINDS_SLOTS; ++k)
        EXPECT_EQ(written[k], "k" + std::to_string(k) + " 0 (0 more since the last line)");
    EXPECT_EQ(written.back(), "k15 0 (0 more since the last line)") << "the first kind of the shared slot";
    EXPECT_EQ(&refusalkinds_line(kinds, formats[2]), &kinds.lines[2]) << "a kind keeps its record";
    EXPECT_EQ(&refusalkinds_line(kinds, formats[19]), &kinds.lines[REFUSALKINDS_SLOTS - 1]);

    clock.ticks += PERIOD;
    log.Clear();
    refusalline_repeat(refusalkinds_line(kinds, formats[3]), PERIOD, LOGLEVEL_ERROR, LOGMODULE_CAMERA, formats[3], 9);
    refusalline_repeat(refusalkinds_line(kinds, formats[17]), PERIOD, LOGLEVEL_ERROR, LOGMODULE_CAMERA, formats[17],
                       9);
    EXPECT_EQ(Texts(log), (std::vector<std::string>{"k3 9 (2 more since the last line)",
                                                     "k17 9 (14 more since the last line)"}));
}
