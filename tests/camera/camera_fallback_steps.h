// The camera tests' photos never reach the home or the temporary folder of
// the user who runs them: the fallback chain's steps after a test's own
// fallback folder are none, unless a test gives its own for a while.
#pragma once

#include "orvo/camera/src/mtp_photofile_internal.h"

#include <string>
#include <vector>

namespace camera_test
{
// Steps of the test's own for the fallback chain, while it lives.
class FallbackSteps
{
public:
    explicit FallbackSteps(const std::vector<std::string>& steps) { orvo::mtp_photofile_set_fallback_steps(&steps); }
    ~FallbackSteps()
    {
        const std::vector<std::string> none;
        orvo::mtp_photofile_set_fallback_steps(&none);
    }
    FallbackSteps(const FallbackSteps&) = delete;
    FallbackSteps& operator=(const FallbackSteps&) = delete;
};
} // namespace camera_test
