// Photo naming: one table of expressions read at a fixed time (5 March 2024,
// 07:08:09.123, TZ=UTC) with token texts from outside, including the width
// clamps both ways, widths in other bases, partial width reads and names that
// try to leave their folder; then the whole-name validation.
#include "orvo/camera/camera_naming.h"
#include "orvo/camera/src/mtp_photofile_internal.h"
#include "orvo/core/core_time.h"
#include "support/support_log_capture.h"
#include "support/support_validation_cases.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

using namespace orvo;

namespace
{
const i64 FIXED_TIME_US = 1709622489ll * 1000000 + 123456; // 2024-03-05 07:08:09.123456 UTC

i64 FixedWallclock(void*)
{
    return FIXED_TIME_US;
}

struct Inputs
{
    std::string text_a = "Group1";
    std::string text_u = "Custom1";
    std::string text_z = "";
    std::string camera_name = "Cam 1:A";
    std::string serial = "0042";
    std::string group = "Rig";
    std::string camera_file_name = "DCIM/100CANON/DSC_0001.JPG";
    std::string extension = ".JPG";
    i32 camera_number = 0;
    i32 sequence = 1;
    i32 batch = 3;
};

std::string Compute(const std::string& expression, const Inputs& in)
{
    stringbuffer_t out;
    stringbuffer_initialise(out);
    stringbuffer_set(out, "left over from before");
    auto view = [](const std::string& s) { return string_make(s.c_str(), s.size()); };
    photo_compute_filename(out, view(expression), view(in.text_a), view(in.text_u), view(in.text_z),
                           view(in.camera_name), view(in.serial), view(in.group), view(in.camera_file_name),
                           view(in.extension), in.camera_number, in.sequence, in.batch);
    std::string result(out.str, out.length);
    stringbuffer_release(out);
    return result;
}

std::string Repeat(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Every multi-byte sequence of the text is complete.
bool WholeUtf8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size())
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > text.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

struct PhotoNaming : ::testing::Test
{
    lumivane_test::LogCapture log;
    clock_hooks_t clock{nullptr, FixedWallclock, nullptr};
    void SetUp() override { time_set_clock(&clock); }
    void TearDown() override { time_set_clock(nullptr); }
};
} // namespace

TEST_F(PhotoNaming, ExpressionTable)
{
    struct Case
    {
        const char* why;
        std::string expression;
        std::string expected;
        void (*adjust)(Inputs&);
    };
    const std::string d32(31, '0');
    const Case cases[] = {
        {"default expression", "LVP_[S]", "LVP_1.JPG", nullptr},
        {"width 4", "LVP_[S4]", "LVP_0012.JPG", [](Inputs& in) { in.sequence = 12; }},
        {"texts and numbers", "[A]_Camera[N]_Photo[S]", "Group1_Camera0_Photo1.jpg",
         [](Inputs& in) { in.extension = ".jpg"; }},
        {"lower-case letters", "[a]_[s]", "Group1_1.JPG", nullptr},
        {"date and time with separators", "[D-]_[T-]", "2024-03-05_07-08-09.JPG", nullptr},
        {"plain date", "[D]", "20240305.JPG", nullptr},
        {"plain time", "[T]", "070809.JPG", nullptr},
        {"milliseconds", "[M]", "123.JPG", nullptr},
        {"strftime time", "[T%H.%M]", "07.08.JPG", nullptr},
        {"argument means nothing to the date", "[D%Y]", "20240305.JPG", nullptr},
        {"colon separator becomes underscore", "[T:]", "07_08_09.JPG", nullptr},
        {"extension letters", "[E]", "JPG.JPG", nullptr},
        {"extension letters lower", "x[e]", "xjpg.JPG", nullptr},
        {"extension letters without extension", "[E][e]x", "x", [](Inputs& in) { in.extension = ""; }},
        {"not a token", "[Q]", "[Q].JPG", nullptr},
        {"bracket at the end", "a[", "a[.JPG", nullptr},
        {"empty expression", "", ".JPG", nullptr},
        {"camera name spaces and colons", "[C]", "Cam_1_A.JPG", nullptr},
        {"group and serial", "[G]-[X]", "Rig-0042.JPG", nullptr},
        {"stem of the camera's file", "[O]", "DSC_0001.JPG", nullptr},
        {"texts U and Z", "[U][Z]", "Custom1.JPG", nullptr},
        {"batch padded", "[B3]", "003.JPG", nullptr},
        {"camera number padded", "[N2]", "07.JPG", [](Inputs& in) { in.camera_number = 7; }},
        {"text padded on the right", "[X6]", "0042__.JPG", nullptr},
        {"negative width pads numbers on the right", "[S-5]", "1____.JPG", nullptr},
        {"negative width on text", "[C-10]", "Cam_______.JPG", [](Inputs& in) { in.camera_name = "Cam"; }},
        {"width 40 gives 32", "[S40]", d32 + "1.JPG", nullptr},
        {"width -40 gives -32", "[S-40]", "1" + std::string(31, '_') + ".JPG", nullptr},
        {"huge width does not overflow", "[S99999999999999999999]", d32 + "1.JPG", nullptr},
        {"huge negative width", "[S-99999999999999999999]", "1" + std::string(31, '_') + ".JPG", nullptr},
        {"hexadecimal width", "[S0x10]", std::string(15, '0') + "1.JPG", nullptr},
        {"octal width", "[S010]", "00000001.JPG", nullptr},
        {"space before the width", "[S 4]", "0001.JPG", nullptr},
        {"a failed width read stays as the width", "[X6x]", "0042__.JPG", nullptr},
        {"argument of 41 characters is no token", "[T" + std::string(41, 'a') + "]",
         "[T" + std::string(41, 'a') + "].JPG", nullptr},
        // Names from outside cannot leave the folder.
        {"camera name climbing out", "[C]", "___etc.JPG", [](Inputs& in) { in.camera_name = "../etc"; }},
        {"serial with a slash", "[X]", "a_b.JPG", [](Inputs& in) { in.serial = "a/b"; }},
        {"barcode text with a backslash", "[Z]", "a_b.JPG", [](Inputs& in) { in.text_z = "a\\b"; }},
        {"expression climbing out: the parent is removed", "../[S]", "1.JPG", nullptr},
        {"strftime making a folder", "[T%Y/%m]", "2024/03.JPG", nullptr},
        {"a name that is the parent", "[Z]", "__", [](Inputs& in) {
             in.text_z = "..";
             in.extension = "";
         }},
        {"a name that is the folder itself", ".", "_", [](Inputs& in) { in.extension = ""; }},
        {"an absolute expression: the leading '/' is removed", "/tmp/[S]", "tmp/1.JPG", nullptr},
        // The expression's own '/' makes sub folders; texts from outside stay one piece.
        {"sub folders", "sub/dir/x_[S]", "sub/dir/x_1.JPG", nullptr},
        {"an empty component", "sub//x_[S]", "sub/x_1.JPG", nullptr},
        {"a '.' component", "./sub/./x_[S]", "sub/x_1.JPG", nullptr},
        {"a '..' inside", "a/../b/[S]", "a/b/1.JPG", nullptr},
        {"only separators", "///[S]", "1.JPG", nullptr},
        {"a date separator", "[D/]/[S]", "2024/03/05/1.JPG", nullptr},
        {"a component with a leading '..'", "..x/[S]", "__x/1.JPG", nullptr},
        {"a camera name's '/' in a sub folder", "[C]/[S]", "a_b/1.JPG", [](Inputs& in) { in.camera_name = "a/b"; }},
        {"a barcode's climbing text", "[Z]/[S]", "___x/1.JPG", [](Inputs& in) { in.text_z = "../x"; }},
        {"the [A] text's leading '/'", "[A]_[S]", "_root_1.JPG", [](Inputs& in) { in.text_a = "/root"; }},
        // A text from outside that is '.' is one piece too, as '..' is:
        // it names a sub folder of its own, not the folder itself.
        {"a group that is '.'", "[G]/[S]", "_/1.JPG", [](Inputs& in) { in.group = "."; }},
        {"a camera name that is '.'", "[C]/[S]", "_/1.JPG", [](Inputs& in) { in.camera_name = "."; }},
        {"a serial that is '.'", "[X]/[S]", "_/1.JPG", [](Inputs& in) { in.serial = "."; }},
        {"a barcode that is '.'", "[Z]/[S]", "_/1.JPG", [](Inputs& in) { in.text_z = "."; }},
        {"a node name that is '.'", "[A]/[S]", "_/1.JPG", [](Inputs& in) { in.text_a = "."; }},
        {"a unique tag that is '.'", "[U]/[S]", "_/1.JPG", [](Inputs& in) { in.text_u = "."; }},
        {"a camera's file name that is '.'", "[O]/[S]", "_/1.JPG", [](Inputs& in) { in.camera_file_name = "."; }},
        // A leading '.' of a text from outside would hide the sub folder
        // of photos it names: it becomes '_', as the file name drops it.
        {"a camera name that starts with '.'", "[C]/[S]", "_hidden/1.JPG",
         [](Inputs& in) { in.camera_name = ".hidden"; }},
        {"a barcode that starts with '.'", "[Z]/[S]", "_scan/1.JPG", [](Inputs& in) { in.text_z = ".scan"; }},
        {"a group of three dots", "[G]/[S]", "__./1.JPG", [](Inputs& in) { in.group = "..."; }},
        {"a camera name with a '.' inside is kept", "[C]/[S]", "cam.a/1.JPG",
         [](Inputs& in) { in.camera_name = "cam.a"; }},
        {"the expression's own leading '.' too", ".cache/[S]", "_cache/1.JPG", nullptr},
        {"a camera name '.' with the group '..'", "[C]/[G]/[S]", "_/__/1.JPG", [](Inputs& in) {
             in.camera_name = ".";
             in.group = "..";
         }},
        {"the camera's extension with a '/' makes no sub folder", "[S]", "1_.._x", [](Inputs& in) {
             in.extension = "/../x";
         }},
        {"the camera's extension with a '/' after sub folders", "a/[S]", "a/1_b", [](Inputs& in) {
             in.extension = "/b";
         }},
        {"an expression ending in '/' still names a file", "sub/", "sub/_", [](Inputs& in) { in.extension = ""; }},
        {"a byte of no character before a '.' leaves no '.' component", "\x90.//..../up", "_./__../up",
         [](Inputs& in) { in.extension = ""; }},
        // Control characters have no place in a file name, whoever put them there.
        {"strftime newline and tab", "[T%H%n%M%t%S]", "07_08_09.JPG", nullptr},
        {"control bytes written in the expression", "a\tb\x7F\x01" "c", "a_b__c.JPG", nullptr},
        {"camera name with a line break", "[C]", "Cam__2.JPG", [](Inputs& in) { in.camera_name = "Cam\r\n2"; }},
        // The direction controls, the C1 controls and the separators too:
        // the same characters as no new name may hold.
        {"a group with a direction override and a C1 control", "[G]", "evil_txt_x.JPG",
         [](Inputs& in) { in.group = "evil\u202Etxt\u0085x"; }},
        {"a camera name with isolates, marks and a separator", "[C]", "_a__b__.JPG",
         [](Inputs& in) { in.camera_name = "\u2066a\u2069\u200Fb\u061C\u2028"; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        Inputs in;
        if (c.adjust)
            c.adjust(in);
        EXPECT_EQ(Compute(c.expression, in), c.expected);
    }
}

TEST_F(PhotoNaming, ValidationMatchesTheWholeName)
{
    struct Case
    {
        const char* expression;
        const char* name;
        bool valid;
    };
    const Case cases[] = {
        {"LVP_[0-9]+\\.JPG", "LVP_12.JPG", true},
        {"LVP_[0-9]+\\.JPG", "xLVP_12.JPG", false},
        {"LVP_[0-9]+\\.JPG", "LVP_12.JPGx", false},
        {"LVP_[0-9]+\\.JPG", "LVP_.JPG", false},
        {"a|ab", "ab", true},
        {"(a|ab)(c|bcd)", "abcd", true},
        {"", "anything", true},
        // A backslash next to a digit where it is no back-reference (those
        // are refused): literal characters, as POSIX has them.
        {"IMG\\\\1", "IMG\\1", true},
        {"IMG\\\\1", "IMG1", false},
        {"IMG_[\\1]", "IMG_\\", true},
        {"IMG_[\\1]", "IMG_1", true},
        {"IMG_[\\1]", "IMG_2", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.expression) + " on " + c.name);
        photo_validation_t validation;
        photo_validation_initialise(validation);
        ASSERT_TRUE(photo_validation_compile(validation, string_make(c.expression)));
        EXPECT_EQ(photo_validation_match(validation, string_make(c.name)), c.valid);
        photo_validation_release(validation);
        photo_validation_release(validation);
    }
}

TEST_F(PhotoNaming, ComputedNamesAgainstTheValidation)
{
    photo_validation_t validation;
    photo_validation_initialise(validation);
    ASSERT_TRUE(photo_validation_compile(validation, string_make("LVP_[0-9]{4}\\.JPG")));
    Inputs in;
    in.sequence = 7;
    EXPECT_TRUE(photo_validation_match(validation, string_make(Compute("LVP_[S4]", in).c_str())));
    EXPECT_FALSE(photo_validation_match(validation, string_make(Compute("LVP_[S]", in).c_str())));
    in.sequence = 12345;
    EXPECT_FALSE(photo_validation_match(validation, string_make(Compute("LVP_[S4]", in).c_str())));

    // An expression that does not compile is reported and changes nothing.
    EXPECT_FALSE(photo_validation_compile(validation, string_make("[")));
    EXPECT_TRUE(log.Contains("Failed to compile filename validation (a '[' without its ']'): ["));
    EXPECT_TRUE(photo_validation_is_set(validation));
    EXPECT_FALSE(photo_validation_match(validation, string_make("LVP_1.JPG")));
    // An empty text switches validation off.
    EXPECT_TRUE(photo_validation_compile(validation, empty_str));
    EXPECT_TRUE(photo_validation_match(validation, string_make("LVP_1.JPG")));
    photo_validation_release(validation);
}

// The engine bounds the cost of every expression, not a list of shapes: the
// texts that took glibc seconds to minutes are refused with their reason (not
// ERE, or too large for the bounded program) or taken and then judge names
// rightly, and so are the shapes the old guard refused. Compile, check and
// the dialog's explanation agree; a refusal is one line with its reason, and
// an expression that is no ERE at all keeps the plain line.
TEST_F(PhotoNaming, ValidationTakesWhatTheBoundedEngineTakes)
{
    struct Case
    {
        const char* why;
        std::string expression;
        const char* refusal; // null: taken
        std::vector<std::pair<std::string, bool>> names;
    };
    std::vector<Case> cases;
    for (const lumivane_test::SlowValidation& slow : lumivane_test::SlowValidations())
        cases.push_back({slow.why, slow.expression, slow.refusal, slow.names});
    const std::vector<Case> more = {
        // Stacked quantifiers: the fuzzer's shapes that took glibc minutes.
        {"the fuzzer's first", "^a+*+++++", nullptr, {{"aaaa", true}, {"ab", false}}},
        {"the fuzzer's second", "^9+*+++++++=||S]", nullptr, {{"99=", true}, {"S]", true}, {"9S]", false}}},
        {"a repeated fixed count", "(x{100})+", nullptr, {{std::string(200, 'x'), true}, {std::string(201, 'x'), false}}},
        {"a repeated empty group", "()+", nullptr, {{"", true}, {"x", false}}},
        {"a repeated anchor", "(^)+IMG", nullptr, {{"IMG", true}, {"xIMG", false}}},
        {"what users write", "^IMG_[0-9]{4}\\.JPG$", nullptr, {{"IMG_0042.JPG", true}, {"IMG_42.JPG", false}}},
        {"an optional group of a repeated piece", "((IMG|DSC)_[0-9]+(_[a-z]+)?)?\\.JPG", nullptr,
         {{"DSC_1_ab.JPG", true}, {".JPG", true}, {"DSC_.JPG", false}}},
        {"a back-reference", "IMG_([0-9]+)_\\1\\.JPG", "back-references are not supported", {}},
        {"a letter of another syntax", "IMG_\\d{4}", "an escaped letter that ERE does not define (only \\w \\W \\s \\S)", {}},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    stringbuffer_t why;
    stringbuffer_initialise(why);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.why) + ": " + c.expression);
        const string_t text = string_make(c.expression.c_str(), c.expression.size());
        const bool taken = c.refusal == nullptr;
        const std::string line =
            taken ? std::string() : "Failed to compile filename validation (" + std::string(c.refusal) + "): " + c.expression;
        log.Clear();
        photo_validation_t validation;
        photo_validation_initialise(validation);
        EXPECT_EQ(photo_validation_compile(validation, text), taken);
        EXPECT_EQ(photo_validation_is_set(validation), taken);
        EXPECT_EQ(log.Contains(line), !taken);
        EXPECT_EQ(log.Count("filename validation"), taken ? 0u : 1u);
        for (const auto& name : c.names)
        {
            SCOPED_TRACE(name.first.substr(0, 40));
            EXPECT_EQ(photo_validation_match(validation, string_make(name.first.c_str(), name.first.size())),
                      name.second);
        }
        photo_validation_release(validation);
        // The check every entry point runs before storing a text agrees,
        // and says why with the same line.
        log.Clear();
        EXPECT_EQ(photo_validation_check(text), taken);
        EXPECT_EQ(log.Contains(line), !taken);
        // The dialog's status gives the same reason without a log line.
        log.Clear();
        EXPECT_EQ(photo_validation_explain(text, why), taken);
        EXPECT_EQ(std::string(why.str, why.length), taken ? "" : c.refusal);
        EXPECT_FALSE(log.Contains("filename validation"));
    }
    // No expression at all: the reason the dialog shows too, then the text,
    // as for one the engine does not take.
    log.Clear();
    EXPECT_FALSE(photo_validation_check(string_make("(unclosed")));
    EXPECT_TRUE(log.Contains("Failed to compile filename validation (a '(' without its ')'): (unclosed"));
    EXPECT_FALSE(photo_validation_explain(string_make("(unclosed"), why));
    EXPECT_EQ(std::string(why.str, why.length), "a '(' without its ')'");
    EXPECT_TRUE(photo_validation_explain(empty_str, why));
    EXPECT_EQ(why.length, 0u);
    stringbuffer_release(why);
}

// Every entry point takes the same check: the empty text (validation off)
// passes, and so does the longest text taken; one byte more is refused with
// its own line, which gives the length and not the text.
TEST_F(PhotoNaming, TheValidationCheckTakesEmptyTextsAndRefusesOverlongOnes)
{
    EXPECT_TRUE(photo_validation_check(empty_str));
    const std::string longest = "[" + std::string(PHOTO_VALIDATION_MAX_BYTES - 2, 'a') + "]";
    EXPECT_TRUE(photo_validation_check(string_make(longest.c_str())));
    const std::string over = longest + "a";
    EXPECT_FALSE(photo_validation_check(string_make(over.c_str())));
    EXPECT_TRUE(log.Contains("Filename validation refused, longer than 1024 bytes: 1025"));
    EXPECT_FALSE(log.Contains("[aaa"));
}

TEST_F(PhotoNaming, AnOptionalPrefixValidatesWholeNames)
{
    photo_validation_t validation;
    photo_validation_initialise(validation);
    ASSERT_TRUE(photo_validation_compile(validation, string_make("(IMG_[0-9]+)?\\.JPG")));
    EXPECT_TRUE(photo_validation_match(validation, string_make("IMG_0042.JPG")));
    EXPECT_TRUE(photo_validation_match(validation, string_make(".JPG")));
    EXPECT_FALSE(photo_validation_match(validation, string_make("IMG_.JPG")));
    EXPECT_FALSE(photo_validation_match(validation, string_make("DSC_0042.JPG")));
    photo_validation_release(validation);
}

// However long the expression and the texts it expands, a computed name fits
// the file system with room for a counter, ends at a whole character and
// keeps its extension.
TEST_F(PhotoNaming, NamesAreBoundedWhenComputed)
{
    struct Case
    {
        const char* why;
        std::string expression;
        void (*adjust)(Inputs&);
    };
    std::string tokens;
    while (tokens.size() < 4000)
        tokens += "[A]_[C]_";
    const Case cases[] = {
        {"a 4,000-byte literal expression", std::string(4000, 'x'), nullptr},
        {"4,000 bytes of tokens with long texts", tokens, [](Inputs& in) {
             in.text_a = std::string(4000, 'a');
             in.camera_name = std::string(4000, 'c');
         }},
        {"padded tokens", std::string(), nullptr},
        {"a cut through a two-byte character", "y" + Repeat("\xC3\xA9", 300), nullptr},
        {"a long extension", std::string(4000, 'x'), [](Inputs& in) { in.extension = "." + std::string(100, 'e'); }},
    };
    std::string padded;
    for (int i = 0; i < 200; ++i)
        padded += "[S32]";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        Inputs in;
        if (c.adjust)
            c.adjust(in);
        const std::string name = Compute(c.expression.empty() ? padded : c.expression, in);
        EXPECT_LE(name.size(), PHOTO_NAME_MAX_FILE_BYTES);
        EXPECT_GT(name.size(), PHOTO_NAME_MAX_FILE_BYTES - 40);
        const std::string extension = in.extension.substr(0, MTP_PHOTO_MAX_EXTENSION_BYTES);
        EXPECT_EQ(name.substr(name.size() - extension.size()), extension);
        EXPECT_TRUE(WholeUtf8(name.substr(0, name.size() - extension.size()))) << "a character cut in two";
    }
}

// The expression's components are cut one by one, after the split into sub
// folders: a sub folder to 255 bytes, the file to 248 keeping its extension
// (room for the "_1" ... a taken name gets), each at a character boundary.
// The whole name was cut to 248 bytes before the split: <100 z>/<100 z>/<100
// z>/[N]_[S] lost its camera number and sequence, and <300 x>/[N]_[S] lost
// its sub folder. Sub folders that no folder could hold with the file are
// left out. Either is logged once per expression.
TEST_F(PhotoNaming, ComponentsAreCutOneByOneAfterTheSplit)
{
    const std::string e_acute = "\xC3\xA9";   // two bytes
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    const std::string smile = "\xF0\x9F\x98\x80"; // four bytes
    const std::string z100(100, 'z');
    // Sub folders of 4,016 bytes ("d...d/" sixteen times): with the shortest
    // folder ("/") and the file's longest name, the path is 4,017 bytes and
    // the file's name with its longest counter.
    std::string deep;
    for (int i = 0; i < 16; ++i)
        deep += std::string(250, 'd') + "/";
    // The longest file whose path still fits under "/": 1 + 4,016 + file + 7
    // = 4,095 bytes with the terminating zero at 4,096.
    const u64 fits = PATH_MAX - 1 - 1 - deep.size() - 7;
    ASSERT_GT(fits, mtp_photofile_temporary_name_bytes()) << "the file's name is the longest in its folder";
    const std::string fitting_stem(fits - 4, 'f');
    enum class Cut
    {
        kNone,
        kFolder, // a sub folder, to 255 bytes
        kFile,   // the file name with its extension, to 248 bytes
        kBoth,
    };
    struct Case
    {
        std::string why;
        std::string expression;
        std::string expected;
        Cut cut;          // which components were cut
        bool left_out;    // the sub folders were left out
        void (*adjust)(Inputs&);
    };
    const Case cases[] = {
        {"three sub folders of 100 bytes", z100 + "/" + z100 + "/" + z100 + "/[N]_[S]",
         z100 + "/" + z100 + "/" + z100 + "/7_12.JPG", Cut::kNone, false, nullptr},
        {"a sub folder of 255 bytes", std::string(255, 'a') + "/[N]_[S]", std::string(255, 'a') + "/7_12.JPG", Cut::kNone,
         false, nullptr},
        {"a sub folder of 256 bytes", std::string(256, 'a') + "/[N]_[S]", std::string(255, 'a') + "/7_12.JPG", Cut::kFolder,
         false, nullptr},
        {"a sub folder of 300 bytes", std::string(300, 'x') + "/[N]_[S]", std::string(255, 'x') + "/7_12.JPG", Cut::kFolder,
         false, nullptr},
        {"a sub folder of a camera name of 300 bytes", "[C]/[N]_[S]", std::string(255, 'c') + "/7_12.JPG", Cut::kFolder, false,
         [](Inputs& in) { in.camera_name = std::string(300, 'c'); }},
        {"a sub folder of two-byte characters cut between two", Repeat(e_acute, 128) + "/[S]",
         Repeat(e_acute, 127) + "/12.JPG", Cut::kFolder, false, nullptr},
        {"a sub folder of four-byte characters", Repeat(smile, 70) + "/[S]", Repeat(smile, 63) + "/12.JPG", Cut::kFolder,
         false, nullptr},
        {"a file of 100 bytes", std::string(96, 'f'), std::string(96, 'f') + ".JPG", Cut::kNone, false, nullptr},
        {"a file of 248 bytes with its extension", std::string(244, 'f'), std::string(244, 'f') + ".JPG", Cut::kNone,
         false, nullptr},
        {"a file of 255 bytes with its extension", std::string(251, 'f'), std::string(244, 'f') + ".JPG", Cut::kFile, false,
         nullptr},
        {"a file of 256 bytes with its extension", std::string(252, 'f'), std::string(244, 'f') + ".JPG", Cut::kFile, false,
         nullptr},
        {"a file of 300 bytes after sub folders", "a/b/" + std::string(296, 'f'), "a/b/" + std::string(244, 'f') + ".JPG",
         Cut::kFile, false, nullptr},
        {"a file of three-byte characters", Repeat(euro, 100), Repeat(euro, 81) + ".JPG", Cut::kFile, false, nullptr},
        {"a file of two-byte characters with a sequence", Repeat(e_acute, 130) + "[S]", Repeat(e_acute, 122) + ".JPG",
         Cut::kFile, false, nullptr},
        {"a long extension is kept whole to 32 bytes", std::string(300, 'f'),
         std::string(255 - 7 - 32, 'f') + "." + std::string(31, 'e'), Cut::kFile, false,
         [](Inputs& in) { in.extension = "." + std::string(40, 'e'); }},
        {"a sub folder and the file name both too long", std::string(300, 'x') + "/" + std::string(300, 'f'),
         std::string(255, 'x') + "/" + std::string(244, 'f') + ".JPG", Cut::kBoth, false, nullptr},
        {"sub folders whose path just fits", deep + fitting_stem, deep + fitting_stem + ".JPG", Cut::kNone, false, nullptr},
        {"sub folders one byte too long", deep + fitting_stem + "f", fitting_stem + "f.JPG", Cut::kNone, true, nullptr},
        {"sub folders no path can hold, then the sequence", Repeat(std::string(300, 'x') + "/", 20) + "[N]_[S]",
         "7_12.JPG", Cut::kFolder, true, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        Inputs in;
        in.camera_number = 7;
        in.sequence = 12;
        if (c.adjust)
            c.adjust(in);
        log.Clear();
        photo_name_log_t record;
        photo_name_log_initialise(record);
        auto view = [](const std::string& s) { return string_make(s.c_str(), s.size()); };
        // Three photos of the expression: said once.
        std::string name;
        for (int photo = 0; photo < 3; ++photo)
        {
            stringbuffer_t out;
            stringbuffer_initialise(out);
            photo_compute_filename(out, view(c.expression), view(in.text_a), view(in.text_u), view(in.text_z),
                                   view(in.camera_name), view(in.serial), view(in.group), view(in.camera_file_name),
                                   view(in.extension), in.camera_number, in.sequence, in.batch, &record);
            name.assign(out.str, out.length);
            stringbuffer_release(out);
        }
        photo_name_log_release(record);
        EXPECT_EQ(name, c.expected);
        EXPECT_TRUE(WholeUtf8(name));
        EXPECT_EQ(name, Compute(c.expression, in)) << "the same name without a log record";
        // The line says the length each kind of component was cut to.
        const std::string said = "Filename expression gives names longer than the file system takes, ";
        EXPECT_EQ(log.Count(said), c.cut == Cut::kNone ? 0u : 1u);
        EXPECT_EQ(log.Count(said + "each sub folder cut to 255 bytes: "), c.cut == Cut::kFolder ? 1u : 0u);
        EXPECT_EQ(log.Count(said + "the file name cut to 248 bytes with its extension: "), c.cut == Cut::kFile ? 1u : 0u);
        EXPECT_EQ(log.Count(said + "each sub folder cut to 255 bytes and the file name to 248 bytes with its extension: "),
                  c.cut == Cut::kBoth ? 1u : 0u);
        EXPECT_EQ(log.Count("Photo sub folders too long for the file system, photos of the filename expression are "
                            "saved without them: "),
                  c.left_out ? 1u : 0u);
    }
    // Without a record nothing is said: the options dialog's preview.
    log.Clear();
    Compute(std::string(300, 'x') + "/[S]", Inputs());
    EXPECT_EQ(log.Count("Filename expression gives names longer"), 0u);
}
