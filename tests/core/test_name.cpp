// The naming rule for names given from outside: each fault by the first
// character or length that makes it, the names people give passing whole.
#include "orvo/core/core_name.h"

#include <gtest/gtest.h>

#include <string>

using namespace orvo;

// Each case is checked three ways against one expected fault: name_check itself,
// name_check_or_empty, which must agree except that it lets an empty name pass, and
// namefault_to_str, which must give text for every fault and empty text only for NAMEFAULT_NONE.
TEST(NameRule, EachFaultAndTheNamesPeopleGive)
{
    struct Case
    {
        const char* name;
        std::string text;
        namefault_t fault;
    } cases[] = {
        {"a photo's name", "LVP_0001.JPG", NAMEFAULT_NONE},
        {"letters of any script, spaces and marks", "Caf\u00e9 \u05e9\u05dc\u05d5\u05dd \u0627\u0644\u0641 \U0001F4F7 [1]",
         NAMEFAULT_NONE},
        {"joiners and a zero-width space are no controls", "a\u200Db\u200Bc", NAMEFAULT_NONE},
        {"the longest", std::string(NAME_MAX_BYTES, 'x'), NAMEFAULT_NONE},
        {"empty", "", NAMEFAULT_EMPTY},
        {"one byte past the longest", std::string(NAME_MAX_BYTES + 1, 'x'), NAMEFAULT_TOO_LONG},
        {"a line feed", "x\n[03:30:00.000   Camera    Error] forged.JPG", NAMEFAULT_CONTROL},
        {"a tab", "tab\there.JPG", NAMEFAULT_CONTROL},
        {"a zero byte", std::string("a\0b", 3), NAMEFAULT_CONTROL},
        {"escape", "\x1b[31m", NAMEFAULT_CONTROL},
        {"DEL", "a\x7f", NAMEFAULT_CONTROL},
        {"a C1 control", "a\u0085b", NAMEFAULT_CONTROL},
        {"the line separator", "a\u2028b", NAMEFAULT_CONTROL},
        {"the paragraph separator", "a\u2029b", NAMEFAULT_CONTROL},
        {"a right-to-left override", "evil\u202Etxt.exe unclosed override.JPG", NAMEFAULT_CONTROL},
        {"a left-to-right embedding", "\u202Aa", NAMEFAULT_CONTROL},
        {"an isolate", "a\u2067b\u2069", NAMEFAULT_CONTROL},
        {"the left-to-right mark", "a\u200E", NAMEFAULT_CONTROL},
        {"the right-to-left mark", "a\u200F", NAMEFAULT_CONTROL},
        {"the Arabic letter mark", "a\u061C", NAMEFAULT_CONTROL},
        {"a cut sequence", "a\xE2\x80", NAMEFAULT_NOT_UTF8},
        {"an overlong slash", "a\xC0\xAF", NAMEFAULT_NOT_UTF8},
        {"a surrogate", "a\xED\xA0\x80", NAMEFAULT_NOT_UTF8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The string is built from data and size, not from a C string, so the embedded zero in "a
        // zero byte" stays part of the text; read up to the first zero, that case would shrink to
        // "a" and pass.
        const string_t text = string_make(c.text.data(), c.text.size());
        EXPECT_EQ(name_check(text), c.fault);
        // Empty is the one case where the two checks differ: name_check_or_empty reports it as no
        // fault, and every other expected fault is the same for both.
        EXPECT_EQ(name_check_or_empty(text), c.fault == NAMEFAULT_EMPTY ? NAMEFAULT_NONE : c.fault);
        EXPECT_EQ(std::string(namefault_to_str(c.fault)).empty(), c.fault == NAMEFAULT_NONE);
    }
}
