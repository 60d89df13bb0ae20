// Filename validation texts that took glibc's regcomp and regexec seconds to
// minutes (to compile, or to match one name) and the worst of the
// generated expressions of bench_camera_naming, with what the bounded
// engine makes of each: refused with the reason logged, or taken, with names
// it passes and names it fails. Every road a validation text comes in by
// (the options file, the options dialog, the camera layer's SetOptions,
// SetOptionsMsg from another computer or from a program) is tested with them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lumivane_test
{
struct SlowValidation
{
    const char* why;
    std::string expression;
    // The reason logged as "Failed to compile filename validation (<reason>):
    // <text>"; null when the expression is taken.
    const char* refusal;
    // For a taken expression: names and whether they pass it.
    std::vector<std::pair<std::string, bool>> names;
};

const std::vector<SlowValidation>& SlowValidations();
} // namespace lumivane_test
