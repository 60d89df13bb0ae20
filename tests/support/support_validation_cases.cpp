// The slow validation texts and what the bounded engine makes of them.
#include "support/support_validation_cases.h"

#include <random>

namespace lumivane_test
{
namespace
{
// Concatenates piece times times; a count of zero or below gives an empty string.
std::string Repeat(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Expected refusal message for every case below that uses \b.
const char* const ANCHORS = "the anchors \\b \\B \\< \\> \\` \\' are not supported";
// Expected for the two shapes the table marks as past the bounded program, such as 146 copies of
// "(.|..)?".
const char* const TOO_LARGE = "too large to match at a bounded cost";
// Expected for counts above 255, such as .{0,511}x and .{,256}; .*a.{1000}x carries it too.
const char* const COUNT = "a repetition count over 255, longer than a name";
// A two-byte character; names built from it test limits that count characters, not bytes: 20 of
// them (40 bytes) fit (.{0,5}){0,4}, and 21 do not.
const std::string E_ACUTE = "\xC3\xA9";
} // namespace

// Builds the table on the first call and returns the same static vector after that. Each entry
// gives a description and the extended expression. It then gives either the message the bounded
// engine should refuse it with, or nullptr when the engine takes it. Next come names paired with
// whether the whole name should match, and for some entries an alphabet from which NearMisses
// builds more names.
const std::vector<SlowValidation>& SlowValidations()
{
    // The expected answers follow from the counts. For \w{2,127}0, 127 a's then 0 match and 128 do
    // not. (\w{0,3}){0,14} covers at most 14 times 3, so 42 a's match and 43 do not, and with
    // {0,85} the cap reaches 255. a.{0,254} takes 255 characters only when they start with a. In
    // the five counted tails, 255 z's between a and b pass the 254 limit, so that name fails.
    static const std::vector<SlowValidation> cases = {
        // glibc reads \b as a zero-width test that its guard took for a
        // plain character: each of these got through it, then took
        // regcomp seconds (4.4 s to 33 s and gigabytes), or grew until
        // the kernel ended the process, or took 1.3 s for every name.
        {"a repeated run of optional pieces behind \\b", "(\\ba*b*)+", ANCHORS, {}},
        {"nested runs behind \\b", "((\\bx*\\by*\\bz*)+\\bw*\\bv*)+", ANCHORS, {}},
        {"counted runs behind \\b", "((\\bx*\\by*){5}\\b){5}", ANCHORS, {}},
        {"the same counted past 23 GB", "((\\bx*\\by*){8}\\b){8}", ANCHORS, {}},
        {"ten characters, 33 s and 4 GB", "(\\bx*){99}", ANCHORS, {}},
        {"the text that froze a node for 37 s", "(\\b){1,40}", ANCHORS, {}},
        // Counted repetitions glibc took half a second to two minutes to
        // match one name with: longer than any name.
        {"any 511 characters, then x", ".{0,511}x", COUNT, {}},
        {"511 characters but x, then x", "[^x]{0,511}x", COUNT, {}},
        {"511 word characters, then x", "\\w{0,511}x", COUNT, {}},
        {"511 letters or digits, then x", "[[:alnum:]]{0,511}x", COUNT, {}},
        {"up to 256 characters", ".{,256}", COUNT, {}},
        {"an a a thousand characters from the end", ".*a.{1000}x", COUNT, {}},
        // Taken: the engine's cost is bounded whatever their shape.
        {"2 to 127 word characters, then 0", "\\w{2,127}0", nullptr,
         {{"ab0", true}, {"a0", false}, {Repeat("a", 127) + "0", true}, {Repeat("a", 128) + "0", false}}},
        {"the shape the guard refused", "(a*b*)+", nullptr, {{"abbaab", true}, {"abc", false}}},
        {"nested runs without \\b", "((x*y*z*)+w*v*)+", nullptr, {{"xyzwvzyx", true}, {"xyzwvu", false}}},
        {"counted runs without \\b", "((x*y*){5}){5}", nullptr, {{"xyyxxyyyxyxxyxyy", true}, {"xyz", false}}},
        {"a count of runs without \\b", "(x*){99}", nullptr,
         {{Repeat("x", 255), true}, {Repeat("x", 253) + E_ACUTE, false}}},
        {"an a 250 characters from the end", "[ab]*a[ab]{250}x", nullptr,
         {{Repeat("b", 3) + "a" + Repeat("ab", 125) + "x", true}, {"a" + Repeat("ab", 124) + "bx", false}}},
        // The lengths users limit names to, which glibc takes: each judges
        // names as glibc's regexec does.
        {"a name of 1 to 64 safe characters", "[A-Za-z0-9_-]{1,64}", nullptr,
         {{"IMG_0001", true}, {Repeat("a", 64), true}, {Repeat("a", 65), false}, {"", false}, {"a.b", false}},
         "aZ9_-."},
        {"one of them, then its extension", "^[A-Za-z0-9_-]{1,64}\\.(jpg|JPG)$", nullptr,
         {{"IMG_0001.JPG", true}, {"IMG_0001.jpeg", false}, {Repeat("a", 65) + ".jpg", false}}, "aZ_.jpgJPG"},
        {"any name of a file", ".{1,255}", nullptr,
         {{Repeat("x", 255), true}, {Repeat(E_ACUTE, 127), true}, {"", false}}, "ab. "},
        {"up to 32 characters", "^.{1,32}$", nullptr, {{Repeat("a", 32), true}, {Repeat("a", 33), false}}, "ab."},
        {"8 to 64 characters", "^.{8,64}$", nullptr,
         {{Repeat("a", 7), false}, {Repeat("a", 8), true}, {Repeat("a", 64), true}, {Repeat("a", 65), false}}, "ab"},
        {"no slash", "[^/]{1,200}", nullptr, {{Repeat("a", 200), true}, {Repeat("a", 201), false}, {"a/b", false}},
         "ab/"},
        {"no blank", "^[^ ]{1,64}$", nullptr, {{"IMG_1.JPG", true}, {"IMG 1.JPG", false}}, "a b"},
        {"none of the characters other systems refuse", "^[^\\\\/:*?\"<>|]{1,128}$", nullptr,
         {{"IMG_1.JPG", true}, {"a:b", false}, {"a\\b", false}, {Repeat("a", 129), false}}, "a\\/:*?\"<>|"},
        {"a class and extensions", "^[[:alnum:]_-]{1,50}\\.(jpg|JPG|cr2|CR2)$", nullptr,
         {{"IMG_1.CR2", true}, {"IMG_1.png", false}, {Repeat("a", 51) + ".jpg", false}}, "a1_-.jpgJPGcr2CR"},
        {"at least 3", "^[a-zA-Z0-9_.-]{3,100}$", nullptr, {{"a.b", true}, {"ab", false}}, "aZ9_.-/"},
        {"blanks and brackets", "^[A-Za-z0-9 ()_.-]{1,60}$", nullptr, {{"IMG (1).JPG", true}, {"IMG[1]", false}},
         "a ()_.-[]"},
        {"no white space", "^[^[:space:]]{1,100}$", nullptr, {{"IMG_1.JPG", true}, {"IMG\t1", false}}, "a \t\n"},
        // bench_camera_naming's worst shapes: counted optional pieces, a
        // hundred nested groups, a counted tail after a run; then the same
        // shapes past what is written out, or past the bounded program.
        {"counted optional word runs", "(\\w{0,3}){0,14}", nullptr,
         {{Repeat("a", 42), true}, {Repeat("a", 43), false}, {"caf" + E_ACUTE, false}}},
        {"counted optional characters", "(.{0,5}){0,4}", nullptr,
         {{Repeat(E_ACUTE, 20), true}, {Repeat(E_ACUTE, 21), false}}},
        {"optional groups nested a hundred deep", Repeat("(x", 100) + Repeat(")?", 100), nullptr,
         {{Repeat("x", 100), true}, {Repeat("x", 101), false}}},
        {"a counted tail after a run", ".*a.{20}x", nullptr,
         {{"bba" + Repeat("c", 20) + "x", true}, {"bba" + Repeat("c", 21) + "x", false}}},
        {"more counted optional word runs", "(\\w{0,3}){0,85}", nullptr,
         {{Repeat("a", 255), true}, {Repeat("a", 254) + "-", false}}},
        {"optional characters after one", "a.{0,254}", nullptr,
         {{"a" + Repeat("b", 254), true}, {"b" + Repeat("a", 254), false}}, "ab"},
        {"wider counted optional word runs", "(\\w{0,7}){0,250}", TOO_LARGE, {}},
        {"a thousand bytes of small groups, past the program", Repeat("(.|..)?", 146), TOO_LARGE, {}},
        {"five counted tails", "a.{0,254}b.{0,254}c.{0,254}d.{0,254}e.{0,254}", nullptr,
         {{"abcde", true}, {"a" + Repeat("z", 254) + "b" + Repeat("z", 254) + "cde", true},
          {"a" + Repeat("z", 255) + "bcde", false}, {"abcd", false}}},
        // A name limited in length, then its extension: every counted copy
        // of the name's characters carries a copy of what may follow.
        {"up to 200 safe characters, then .JPG", "^[A-Za-z0-9_-]{1,200}\\.JPG$", nullptr,
         {{"IMG_0001.JPG", true}, {Repeat("a", 200) + ".JPG", true}, {Repeat("a", 201) + ".JPG", false},
          {"IMG_0001.jpg", false}, {"IMG.0001.JPG", false}},
         "aZ9_-.JPG"},
        {"up to 200 but a slash, then two extensions", "^[^/]{1,200}\\.(JPG|CR2)$", nullptr,
         {{"IMG 1.CR2", true}, {Repeat("x", 200) + ".CR2", true}, {Repeat("x", 201) + ".JPG", false},
          {"a/b.CR2", false}, {"IMG.CR", false}, {"caf" + E_ACUTE + ".JPG", true}},
         "a/.JPGCR2"},
        {"up to 200 of a class, then four extensions", "^[[:alnum:]_-]{1,200}\\.(jpg|JPG|cr2|CR2)$", nullptr,
         {{"IMG_1.cr2", true}, {Repeat("a", 200) + ".jpg", true}, {Repeat("a", 201) + ".CR2", false},
          {"IMG_1.Jpg", false}, {"IMG 1.jpg", false}},
         "a1_-.jpgJPGcr2CR"},
        {"up to 251 safe characters, then .JPG: 255 in all", "^[A-Za-z0-9_-]{1,251}\\.JPG$", nullptr,
         {{Repeat("a", 251) + ".JPG", true}, {Repeat("a", 252) + ".JPG", false}, {Repeat("a", 250) + ".JPX", false},
          {"IMG_1.JPG", true}},
         "aZ9_-.JPG"},
        {"a word, then up to seven more after '_'", "^[A-Za-z0-9]{1,32}(_[A-Za-z0-9]{1,32}){0,7}$", nullptr,
         {{"IMG_0001", true}, {Repeat("a", 32), true}, {Repeat("a", 33), false}, {"a" + Repeat("_a", 7), true},
          {"a" + Repeat("_a", 8), false}, {"a__b", false}, {"a_", false},
          {Repeat("a", 32) + Repeat("_" + Repeat("b", 32), 7), true}},
         "aZ9_"},
        {"a long word, then up to three short ones", "^[[:alnum:]]{1,250}(_[[:alnum:]]{1,8}){0,3}$", nullptr,
         {{Repeat("a", 250), true}, {Repeat("a", 251), false}, {Repeat("a", 240) + Repeat("_ab", 3), true},
          {Repeat("a", 240) + Repeat("_ab", 4), false}, {"a_123456789", false}, {Repeat("a", 250) + "_12345678", true}},
         "a1_"},
        // Their neighbours: counts of 150 to 255 before suffixes of one to
        // four alternatives, groups repeated up to eight times.
        {"up to 150 but a slash, then .JPG", "^[^/]{1,150}\\.JPG$", nullptr,
         {{Repeat("x", 150) + ".JPG", true}, {Repeat("x", 151) + ".JPG", false}, {"x.JPG", true}}, "x/.JPG"},
        {"150 to 255 but a slash, then two extensions", "^[^/]{150,255}\\.(JPG|CR2)$", nullptr,
         {{Repeat("x", 150) + ".JPG", true}, {Repeat("x", 149) + ".JPG", false}, {Repeat("x", 251) + ".CR2", true},
          {Repeat("x", 252) + ".CR2", true}, {Repeat("x", 255) + ".CR2", true}, {Repeat("x", 256) + ".CR2", false}},
         "x/.JPGCR2"},
        {"up to 254, then four dotted extensions", "^[A-Za-z0-9_-]{1,254}(\\.jpg|\\.JPG|\\.cr2|\\.CR2)$", nullptr,
         {{Repeat("a", 251) + ".jpg", true}, {Repeat("a", 250) + ".CR2", true}, {Repeat("a", 251) + ".png", false},
          {Repeat("a", 254) + ".JPG", true}, {Repeat("a", 255) + ".JPG", false}},
         "a9_-.jpgJPGcr2CR"},
        {"up to 250, then four different endings", "^[A-Za-z0-9_-]{1,250}(\\.jpg|_raw\\.cr2|-x\\.tif|~\\.png)?$", nullptr,
         {{Repeat("a", 250), true}, {Repeat("a", 251), false}, {"IMG_raw.cr2", true}, {"IMG~.png", true},
          {"IMG~.jpg", false}},
         "a_-~.jpgrwcxtifpn"},
        {"a word, then up to eight more after '_'", "^[A-Za-z0-9]{1,32}(_[A-Za-z0-9]{1,32}){0,8}$", nullptr,
         {{"a" + Repeat("_a", 8), true}, {"a" + Repeat("_a", 9), false}, {Repeat("a", 32) + "_" + Repeat("b", 33), false}},
         "aZ9_"},
        {"a long word, then up to eight more", "^[A-Za-z0-9]{1,250}(_[A-Za-z0-9]{1,32}){0,8}$", nullptr,
         {{Repeat("a", 250), true}, {Repeat("a", 200) + Repeat("_" + Repeat("b", 5), 8), true},
          {Repeat("a", 200) + Repeat("_b", 9), false}, {Repeat("a", 10) + "_" + Repeat("b", 33), false}},
         "aZ9_"},
        {"three long words after the first, then an extension",
         "^[[:alnum:]]{1,200}([-_][[:alnum:]]{1,200}){0,3}\\.(jpg|JPG)$", nullptr,
         {{"IMG-2024_0001.jpg", true}, {Repeat("a", 200) + "_" + Repeat("b", 50) + ".JPG", true},
          {Repeat("a", 201) + ".jpg", false}, {"a_b_c_d_e.jpg", false}, {"a__b.jpg", false}},
         "a1-_.jpgJPG"},
        {"short words, then four dotted extensions", "^[a-z]{1,30}(_[a-z]{1,30}){0,8}(\\.jpg|\\.JPG|\\.cr2|\\.CR2)$",
         nullptr, {{"img_a_b.cr2", true}, {"img" + Repeat("_a", 9) + ".jpg", false}, {Repeat("a", 31) + ".jpg", false}},
         "ab_.jpgJPGcr2CR"},
        {"a prefix, up to 250 digits, two extensions", "^(IMG|DSC)_[0-9]{1,250}\\.(JPG|CR2)$", nullptr,
         {{"IMG_" + Repeat("1", 250) + ".JPG", true}, {"DSC_" + Repeat("1", 251) + ".CR2", false},
          {"DSC_1.CR2", true}, {"LVP_1.JPG", false}},
         "IMGDSC_19.JPGCR2"},
        // Built to be costly: nested optional groups under counts, and
        // alternations of counted classes; each taken, at a bounded cost.
        // glibc takes too long over the last two to judge random names.
        {"nested optional groups under counts", "(b?)((a?){9,100}b)*[^a]+[^a]+", nullptr,
         {{Repeat("b", 255), true}, {Repeat("ab", 127) + "a", false}, {"bb", true}}, "abc"},
        {"a count of alternatives of optional characters", "((a?|b?|c?){80})*d", nullptr,
         {{Repeat("b", 254) + "d", true}, {Repeat("b", 255), false}, {Repeat("abc", 84) + "e", false}}},
        {"seven alternatives of counted classes", "([^t]{1,255}|[^u]{1,255}|[^v]{1,255}|[^w]{1,255}|[^x]{1,255}|"
                                                  "[^y]{1,255}|[^z]{1,255})",
         nullptr, {{"tuvwxy", true}, {"tuvwxyz", false}, {Repeat("t", 255), true}, {Repeat("t", 256), false},
                   {Repeat("tuvwxyz", 37), false}}},
        // The barcode filter that cost a camera name of 4,096 bytes 75 to
        // 107 ms: any run of up to 255 characters without one of a to g,
        // again and again, then x. Camera names take 4,096 bytes.
        {"seven alternatives of counted classes under a star", "([^a]{1,255}|[^b]{1,255}|[^c]{1,255}|[^d]{1,255}|"
                                                               "[^e]{1,255}|[^f]{1,255}|[^g]{1,255})*x",
         nullptr, {{"x", true}, {Repeat("a", 4095) + "x", true}, {Repeat("abcdefg", 585) + "x", true},
                   {Repeat("abcdefgh", 512), false}, {Repeat("x", 4095) + "y", false},
                   {Repeat("h", 4095) + "x", true}}},
    };
    // The static lives for the whole program, so callers may keep the reference.
    return cases;
}

// Wraps regcomp and regexec as a reference matcher, the glibc behaviour the table's comments
// measure names against.
GlibcRegex::GlibcRegex(const std::string& expression)
{
    // A failed compile leaves m_compiled false, so Matches answers false for every text.
    m_compiled = regcomp(&m_regex, expression.c_str(), REG_EXTENDED) == 0;
}

GlibcRegex::~GlibcRegex()
{
    // Only a successful compile built anything for regfree to release.
    if (m_compiled)
        regfree(&m_regex);
}

bool GlibcRegex::Matches(const std::string& text) const
{
    // The leftmost longest match starts at 0 and takes the whole text
    // whenever a match of the whole text exists.
    regmatch_t match;
    // For the expression "a" and the text "ab", the match spans 0 to 1 and falls short of length
    // 2, so the text is judged not to match; one slot asks for the whole match only.
    return m_compiled && regexec(&m_regex, text.c_str(), 1, &match, 0) == 0 && match.rm_so == 0 &&
           static_cast<size_t>(match.rm_eo) == text.size();
}

// Builds names one edit from each case's names, plus long runs around the lengths the table
// probes, from 150 to 256 characters. A null alphabet is read as empty and leaves only the padded
// copies.
std::vector<std::string> NearMisses(const SlowValidation& validation)
{
    std::vector<std::string> out;
    const std::string letters(validation.alphabet ? validation.alphabet : "");
    // Only the name's text is used here; its expected answer is ignored.
    for (const auto& named : validation.names)
    {
        const std::string& name = named.first;
        // An empty name has no first or last character to replace or repeat.
        if (name.empty())
            continue;
        // Each alphabet character replaces the last, then the first, character: "IMG_0001" with
        // 'a' gives "IMG_000a" and "aMG_0001".
        for (char c : letters)
        {
            out.push_back(name.substr(0, name.size() - 1) + c);
            out.push_back(c + name.substr(1));
        }
        // A name shorter than 254, 255 or 256 is padded on the left with its first character to
        // that length, so an 8-character name gets 246, 247 and 248 copies.
        for (size_t length : {254, 255, 256})
            if (name.size() < length)
                out.push_back(std::string(length - name.size(), name[0]) + name);
    }
    // For each pair of alphabet characters and each listed length, a run of length minus one of
    // the first, then the second: alphabet "ab" gives 2 times 8 times 2, 32 names, such as 149 a's
    // then b.
    for (char c : letters)
        for (size_t length : {150, 200, 201, 250, 251, 254, 255, 256})
            for (char last : letters)
                out.push_back(std::string(length - 1, c) + last);
    // Duplicates are kept as they come.
    return out;
}

// Makes count names over the alphabet, the same on every run, because the generator always starts
// from seed 255.
std::vector<std::string> RandomNames(const char* alphabet, size_t count)
{
    std::mt19937 random(255);
    // The alphabet is read as a C string, up to its terminator.
    const std::string letters(alphabet);
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i)
    {
        // A first draw picks the range: about one in four gives a length from 0 to 255, the rest 0
        // to 79, so most names are short and some reach 255. A zero length adds an empty name.
        const size_t length = random() % 4 == 0 ? random() % 256 : random() % 80;
        std::string name;
        // Each character is the generator's next draw modulo the alphabet size, so the alphabet
        // must hold at least one character whenever a length is nonzero.
        for (size_t k = 0; k < length; ++k)
            name += letters[random() % letters.size()];
        names.push_back(name);
    }
    return names;
}
} // namespace lumivane_test
