// Filename validation texts that took glibc's regcomp and regexec seconds to
// minutes (to compile, or to match one name) and the worst of the
// generated expressions of bench_camera_naming, with what the bounded
// engine makes of each: refused with the reason logged, or taken, with names
// it passes and names it fails. Every road a validation text comes in by
// (the options file, the options dialog, the camera layer's SetOptions,
// SetOptionsMsg from another computer or from a program) is tested with them.
#pragma once

#include <regex.h>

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
    // The characters of random names that glibc's regexec must judge as the
    // engine does (ASCII: glibc reads bytes in the C locale); null for none.
    const char* alphabet = nullptr;
};

const std::vector<SlowValidation>& SlowValidations();

// glibc's regcomp (REG_EXTENDED) of an expression and its whole-text match.
class GlibcRegex
{
public:
    explicit GlibcRegex(const std::string& expression);
    ~GlibcRegex();
    GlibcRegex(const GlibcRegex&) = delete;
    GlibcRegex& operator=(const GlibcRegex&) = delete;
    bool Compiled() const { return m_compiled; }
    // Whether the whole text matches (false when not compiled).
    bool Matches(const std::string& text) const;

private:
    regex_t m_regex;
    bool m_compiled;
};

// Names a character away from the table's names of the validation: each with
// its last and its first character changed to each of the alphabet's, and
// grown at its start by its first character to 254, 255 and 256 bytes; and
// runs of each of the alphabet's characters as long as the counts users
// write (150 to 256), ending in each of them. For comparison with glibc:
// the names whose judgement turns on their last character or their length.
std::vector<std::string> NearMisses(const SlowValidation& validation);

// Random names of 0 to 255 characters of the alphabet, the same in every
// run: most of them short, as counts of a few dozen are.
std::vector<std::string> RandomNames(const char* alphabet, size_t count);
} // namespace lumivane_test
