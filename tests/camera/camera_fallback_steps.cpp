// Every camera test starts with no fallback steps after its own fallback
// folder (camera_fallback_steps.h).
#include "camera_fallback_steps.h"

#include <gtest/gtest.h>

namespace
{
class NoFallbackSteps : public ::testing::Environment
{
public:
    void SetUp() override
    {
        const std::vector<std::string> none;
        orvo::mtp_photofile_set_fallback_steps(&none);
    }
};

[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new NoFallbackSteps);
} // namespace
