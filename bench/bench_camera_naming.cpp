// The filename validation's cost whatever the expression and whatever the
// name: a generated set of expressions (counted repetitions up to a name's
// length and past it, nested counted and optional groups, alternations,
// classes, runs before a counted tail, concatenations that fill the longest
// text, the expressions that took glibc seconds to minutes, the lengths
// users limit names to with their extensions and repeated groups, and
// shapes built to be costly: nested optional groups under counts,
// alternations of counted classes with and without a star around them, the
// barcode filter that cost a camera name of 4,096 bytes 75-107 ms among
// them, runs before counted tails in several alternatives, and for each of
// a few small groups the longest text of them that the engine's program
// bound takes, with one group more, which it refuses, "(.*){2}" among them;
// lists of 20 to 250 names as studios write them, bare, anchored and each
// anchored, with the photo's tail and without, up to the longest text,
// lists nested up to 256 deep, built one name at a time and under counts;
// groups around runs that hold a count; groups nested as deep as the text
// allows, each closed around a run grown by a count ("(((a)x{16})x{16})"),
// by characters or by pieces before and after, beside anchors, or adding
// an alternative; and texts of 50 to 300 distinct
// bracket sets, taken and refused, such as 203 negated characters past
// ASCII, and of the most kinds of characters before a list under a large
// count, which keep the most memory) is compiled as the
// camera layer compiles it, and every expression taken is matched against
// names of 255 bytes over its own alphabet: random ones over the characters
// it names, with "é" and "_", and over the same without its last character
// (the 'x' of "[ab]*a[ab]{250}x", so that the runs that multiply the
// matcher's states are long), and near-misses, long runs of one character
// whose last is another; then against names of 4,096 bytes, as long as a
// camera's, of the same kinds. Each figure is the worst expression's (the
// worst of its names), in processor time of this thread, the least of three
// samples of each expression and of 24 more for the 32 worst (the machine's
// other work lands in some samples, not in all); beside it the copy of a
// name of the same length with memcpy in the same run (`memcpy_us`) and the
// worst's ratio to it (`x_memcpy`), the median of the worst expression's
// samples (`worst_median_us`: what a busy machine makes of it), and for the
// compile rows glibc's
// regcomp of the worst text in the same run (`glibc_regcomp_us`,
// `x_glibc`), on fresh pages where the row's are. A compile row finds the
// heap warm, as the run left it, or cold, given back to the system before
// each compile (malloc_trim(0): every page it touches is fresh, as in a new
// process), or after 500 compiles of other expressions of the catalogue, as
// a long-running process leaves it. Goals: every compile under 10 ms; every
// match of a 255-byte name under 1 ms, and of a 4,096-byte one well within
// the interface's 30 ms tick. A Release build measures; the quick mode takes
// one expression in 64, once, and searches one expression's names a few
// steps.
// - BM_ValidationCompile: the compile of each expression, taken or refused.
// - BM_ValidationCompileCold: the same, cold.
// - BM_ValidationCompileRefused: the same, warm, of the refused ones only.
// - BM_ValidationCompileNestedLists: the same, of lists nested 1 to 256
//   deep, built one name at a time and under counts, up to the longest text.
// - BM_ValidationCompileDeepGroups: the same, of the groups nested deep.
// - BM_ValidationCompileNestedCold, BM_ValidationCompileNestedAfterOthers:
//   the nested lists and deep groups, cold and after other compiles.
// The compile rows also give the most a taken program of theirs keeps, as
// allocated (`most_kept_bytes`), beside its bound (`kept_bound_bytes`), and
// the most a compile of theirs held at once on the way, what it keeps
// included (`most_held_bytes`), with what that compile keeps
// (`its_kept_bytes`), counted through operator new, which this program
// replaces.
// - BM_ValidationMatchFirst: the first match of a new compile, of each name.
// - BM_ValidationMatchLater: then the other names, one after another, as the
//   next photos' names come.
// - BM_ValidationMatchLimits: the first match, of the lengths users limit
//   names to only.
// - BM_ValidationNameSearch: for the 16 expressions of the slowest first
//   matches, their slowest name changed a step at a time (characters of the
//   expression's alphabet, the name grown to 255 or 256 bytes), each change
//   kept that makes the first match slower, 200 steps each.
// - BM_ValidationMatchFirstLong, BM_ValidationMatchLaterLong: the first and
//   the later matches of names of 4,096 bytes.
// The label names the worst expression (shortened), standard error the five
// worst of each row and each searched expression's slowest name.
#include "orvo/camera/camera_naming.h"
#include "orvo/core/core_ere.h"
#include "orvo/core/core_log.h"
#include "support/support_ere_reference.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <regex.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <random>
#include <string>
#include <vector>

using namespace orvo;

// --- the heap a compile holds --------------------------------------------------------------------
// Every block this thread takes through operator new while it counts (the
// engine allocates through nothing else): the live bytes and their peak.
namespace
{
thread_local bool t_counting = false;
thread_local i64 t_live = 0;
thread_local i64 t_peak = 0;

void* counted(void* pointer)
{
    if (pointer && t_counting)
    {
        t_live += static_cast<i64>(malloc_usable_size(pointer));
        t_peak = std::max(t_peak, t_live);
    }
    return pointer;
}

void uncounted(void* pointer)
{
    if (pointer && t_counting)
        t_live -= static_cast<i64>(malloc_usable_size(pointer));
    std::free(pointer);
}
} // namespace

void* operator new(size_t size)
{
    if (void* pointer = counted(std::malloc(size ? size : 1)))
        return pointer;
    throw std::bad_alloc();
}

void* operator new[](size_t size)
{
    return operator new(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return counted(std::malloc(size ? size : 1));
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return counted(std::malloc(size ? size : 1));
}

void operator delete(void* pointer) noexcept
{
    uncounted(pointer);
}

void operator delete[](void* pointer) noexcept
{
    uncounted(pointer);
}

void operator delete(void* pointer, size_t) noexcept
{
    uncounted(pointer);
}

void operator delete[](void* pointer, size_t) noexcept
{
    uncounted(pointer);
}

void operator delete(void* pointer, const std::nothrow_t&) noexcept
{
    uncounted(pointer);
}

void operator delete[](void* pointer, const std::nothrow_t&) noexcept
{
    uncounted(pointer);
}

namespace
{
// The longest name a photo is saved under, which the validation judges.
const size_t PHOTO_NAME_BYTES = MTP_PHOTO_MAX_NAME_BYTES;
// The longest camera name, which the barcode filter judges.
const size_t CAMERA_NAME_BYTES = 4096;

bool quick_mode()
{
    return std::getenv("LUMIVANE_BENCH_QUICK") != nullptr;
}

void discard(const string_t&, void*) {}

double thread_us()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

std::string N(int n)
{
    return std::to_string(n);
}

std::string Repeat(const std::string& piece, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// As many copies of the piece as the longest text holds.
std::string Fill(const std::string& piece)
{
    return Repeat(piece, PHOTO_VALIDATION_MAX_BYTES / piece.size());
}

// Every expression timed, and which of them are the lengths users limit
// names to (a row of their own: their goal is a tenth of the others').
struct Catalogue
{
    std::vector<std::string> texts;
    std::vector<bool> limit;
    // And which are lists nested as studios build them (a row of their own).
    std::vector<bool> nested;
    // And which are groups nested as deep as the text allows.
    std::vector<bool> deep;
};

// The lengths users limit names to: a name's characters counted, then its
// extension, more counted parts, or a group repeated a few times.
std::vector<std::string> limit_expressions()
{
    std::vector<std::string> out = {
        "[A-Za-z0-9_-]{1,64}", "^[A-Za-z0-9_-]{1,64}\\.(jpg|JPG)$", ".{1,255}", "^.{1,32}$", "^.{8,64}$",
        "[^/]{1,200}", "^[^ ]{1,64}$", "^[^\\\\/:*?\"<>|]{1,128}$", "^[[:alnum:]_-]{1,50}\\.(jpg|JPG|cr2|CR2)$",
        "^[a-zA-Z0-9_.-]{3,100}$", "^[A-Za-z0-9 ()_.-]{1,60}$", "^[^[:space:]]{1,100}$",
        "^[A-Za-z0-9]{1,32}(_[A-Za-z0-9]{1,32}){0,7}$", "^[[:alnum:]]{1,250}(_[[:alnum:]]{1,8}){0,3}$",
        "^[a-z]{1,30}(_[a-z]{1,30}){0,8}(\\.jpg|\\.JPG|\\.cr2|\\.CR2)$", "^(IMG|DSC)_[0-9]{1,250}\\.(JPG|CR2)$",
        "^[[:alnum:]]{1,200}([-_][[:alnum:]]{1,200}){0,3}\\.(jpg|JPG)$"};
    // Counts of 150 to 255 before suffixes of one to four alternatives.
    for (int n = 150; n <= 255; n += 5)
        for (const char* form : {"^[A-Za-z0-9_-]{1,%d}\\.JPG$", "^[^/]{1,%d}\\.(JPG|CR2)$",
                                 "^[[:alnum:]_-]{1,%d}\\.(jpg|JPG|cr2|CR2)$",
                                 "^[A-Za-z0-9_-]{1,%d}(\\.jpg|_raw\\.cr2|-x\\.tif|~\\.png)$", "^[^/]{%d,255}\\.(JPG|CR2)$"})
        {
            char text[128];
            std::snprintf(text, sizeof(text), form, n == 255 ? 251 : n);
            out.push_back(text);
        }
    // Groups repeated up to eight times.
    for (int g = 1; g <= 8; ++g)
        for (int w : {8, 16, 32, 64})
        {
            out.push_back("^[A-Za-z0-9]{1,32}(_[A-Za-z0-9]{1," + N(w) + "}){0," + N(g) + "}$");
            out.push_back("^[[:alnum:]]{1,250}(_[[:alnum:]]{1," + N(w) + "}){0," + N(g) + "}$");
        }
    return out;
}

// For each of a few small groups, the most of them one after another that
// the engine takes (within the longest text), and one more; and groups
// nested as deep as it takes, under stars.
std::vector<std::string> nearest_the_bound()
{
    const std::vector<std::pair<std::string, std::string>> pieces = {
        {"(.|..)?", ""}, {"(ab|cd)*", ""}, {"(a{1,3}b?)*", ""}, {"((a|b)?(c|d)?)*", ""}, {"(a|bc|d)+", ""},
        {"([^a]?[^b]?)*x", ""}, {"(x", ")*"}, {"(x", ")?"}, {"(a|(b", ")*)*"}, {"(.*){2}", ""},
        {"(.*){3}", ""}, {"(.?){2}", ""}, {"(x*){2}", ""}, {"((.*){2}){2}", ""}, {"(ab|cd|ef){2}", ""},
        {"(Cam1|Cam2|Cam3)?", ""}};
    std::vector<std::string> out;
    for (const auto& piece : pieces)
    {
        auto text = [&](size_t count) { return Repeat(piece.first, count) + Repeat(piece.second, count); };
        size_t count = 1;
        while (text(count + 1).size() <= PHOTO_VALIDATION_MAX_BYTES &&
               ere_check(string_make(text(count + 1).c_str(), text(count + 1).size()), nullptr))
            ++count;
        out.push_back(text(count));
        if (text(count + 1).size() <= PHOTO_VALIDATION_MAX_BYTES)
            out.push_back(text(count + 1));
    }
    return out;
}

// Lists of names, as studios write them to allow only their own cameras or
// products: 20 to 160 names and as many as the longest text holds, of
// numbered names (Cam001), random letters and digits, and serials, bare,
// anchored as a group and each anchored, with the photo's tail
// "_[0-9]{2}\.JPG" and without; and in larger shapes, a list repeated, a
// list in a list, and a list under a star.
std::vector<std::string> list_expressions()
{
    std::vector<std::string> out;
    std::mt19937 random(93);
    const char* const letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    auto names = [&](size_t count, int kind, size_t longest) {
        std::vector<std::string> list;
        while (list.size() < count)
        {
            const size_t length = 4 + random() % (longest - 3);
            std::string name;
            if (kind == 0)
            {
                const std::string number = std::to_string(list.size() + 1);
                name = "Cam" + std::string(length > number.size() + 3 ? length - number.size() - 3 : 0, '0') + number;
            }
            else
                while (name.size() < length)
                    name += kind == 1 ? letters[random() % 62] : "0123456789"[random() % 10];
            list.push_back(name);
        }
        return list;
    };
    auto written = [](const std::vector<std::string>& list, int form, bool tail) {
        const std::string end = tail ? "_[0-9]{2}\\.JPG" : "";
        std::string out;
        for (size_t i = 0; i < list.size(); ++i)
            out += (i ? "|" : "") + (form == 2 ? "^" + list[i] + end + "$" : list[i]);
        if (form == 2)
            return out;
        out = "(" + out + ")" + end;
        return form == 1 ? "^" + out + "$" : out;
    };
    for (size_t count : {20, 40, 80, 120, 160, 250})
        for (int kind = 0; kind < 3; ++kind)
            for (int form = 0; form < 3; ++form)
                for (bool tail : {false, true})
                {
                    // Names as long as the text lets so many be, 4 to 12
                    // characters; then as many as fit.
                    const size_t overhead = written(std::vector<std::string>(count, ""), form, tail).size();
                    if (overhead + 4 * count > PHOTO_VALIDATION_MAX_BYTES)
                    {
                        std::vector<std::string> list = names(count, kind, 8);
                        while (!list.empty() && written(list, form, tail).size() > PHOTO_VALIDATION_MAX_BYTES)
                            list.pop_back();
                        if (list.size() > 1)
                            out.push_back(written(list, form, tail));
                        continue;
                    }
                    const size_t longest = std::min<size_t>(12, (PHOTO_VALIDATION_MAX_BYTES - overhead) / count);
                    out.push_back(written(names(count, kind, longest), form, tail));
                }
    const std::string forty = written(names(40, 0, 5), 0, false);
    out.push_back("^" + forty + "(_" + forty + "){0,3}$");
    out.push_back("^(" + forty + "|" + written(names(40, 1, 6), 0, false) + "|x+)$");
    out.push_back(written(names(60, 1, 8), 0, false) + "*");
    out.push_back("(" + written(names(30, 1, 6), 0, false) + "_){1,4}x");
    out.push_back("^.+\\.(" + written(names(100, 1, 4), 0, false).substr(1));
    return out;
}

// Lists nested as studios build them, up to the longest text: a list inside
// groups 1 to 256 deep, names added one at a time ("((Cam001|Cam002)|Cam003)"
// and "Cam001|(Cam002|(...))"), lists under "{1,4}" and "{0,3}" with the
// photo's tail ("^((Cam01|...)_){1,4}[0-9]{3}\.JPG$") of 20 to 200 names,
// and groups around runs that hold a count ("^(Cam[0-9]{2})$").
std::vector<std::string> nested_list_expressions()
{
    std::vector<std::string> out;
    auto numbered = [](size_t i, size_t digits) {
        const std::string number = std::to_string(i);
        return "Cam" + std::string(digits > number.size() ? digits - number.size() : 0, '0') + number;
    };
    for (size_t depth : {1, 2, 4, 8, 16, 32, 64, 128, 200, 256})
    {
        std::string list;
        for (size_t i = 1; list.size() + 2 * depth + 7 <= PHOTO_VALIDATION_MAX_BYTES; ++i)
            list += (i > 1 ? "|" : "") + numbered(i, 3);
        out.push_back(Repeat("(", depth) + list + Repeat(")", depth));
    }
    for (size_t digits : {2, 3, 5})
    {
        std::string left = "(" + numbered(1, digits), right = numbered(1, digits);
        for (size_t i = 2;; ++i)
        {
            const std::string next = "(" + left + "|" + numbered(i, digits) + ")";
            if (next.size() > PHOTO_VALIDATION_MAX_BYTES)
                break;
            left = next;
        }
        out.push_back(left.substr(1));
        for (size_t i = 2;; ++i)
        {
            const std::string next = numbered(i, digits) + "|(" + right + ")";
            if (next.size() > PHOTO_VALIDATION_MAX_BYTES)
                break;
            right = next;
        }
        out.push_back(right);
    }
    for (const char* count : {"{1,4}", "{0,3}"})
        for (size_t names : {20, 40, 69, 100, 140, 200})
            for (bool anchored : {false, true})
            {
                const std::string after = std::string(")_)") + count + "[0-9]{3}\\.JPG" + (anchored ? "$" : "");
                size_t digits = 2;
                auto written = [&](size_t n) {
                    std::string list;
                    for (size_t i = 1; i <= n; ++i)
                        list += (i > 1 ? "|" : "") + numbered(i, digits).substr(names > 150 ? 3 : 0);
                    return (anchored ? "^((" : "((") + list + after;
                };
                digits = names > 150 ? 4 : names >= 100 ? 3 : 2;
                size_t n = names;
                while (n > 1 && written(n).size() > PHOTO_VALIDATION_MAX_BYTES)
                    --n;
                out.push_back(written(n));
            }
    for (const char* run : {"^(Cam[0-9]{2})$", "^(Cam[0-9]{2})(_[0-9]+)?\\.(JPG|CR3)$", "^([0-9]{2}-[0-9]{2})$",
                            "(ab{2}c)", "^(SKU[0-9]{4}_[A-Z]{2})\\.JPG$", "x([0-9]{16}[A-Z]{16})y"})
        out.push_back(run);
    return out;
}

// Texts of many distinct bracket sets, taken and refused: 50 to 250 sets,
// each one character negated (past ASCII, as "[^Ā]", and in it), ranges
// that cut each other, every third optional or none; and past 255 kinds of
// characters, which is refused.
std::vector<std::string> set_expressions()
{
    std::vector<std::string> out;
    std::mt19937 random(203);
    auto utf8 = [](unsigned c) {
        if (c < 0x80)
            return std::string(1, static_cast<char>(c));
        return std::string{static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    };
    for (size_t count : {50, 100, 150, 200, 203, 250, 300})
        for (int shape = 0; shape < 4; ++shape)
            for (bool optional : {false, true})
            {
                std::string text;
                for (size_t i = 0; i < count; ++i)
                {
                    std::string set;
                    if (shape == 0)
                        set = "[^" + utf8(0x100 + static_cast<unsigned>(i)) + "]";
                    else if (shape == 1)
                        set = "[^" + std::string(1, "abcdefghijklmnopqrstuvwxyz0123456789"[i % 36]) + "]";
                    else if (shape == 2)
                    {
                        unsigned a = '0' + random() % 43, b = '0' + random() % 43;
                        set = "[" + utf8(std::min(a, b)) + "-" + utf8(std::max(a, b)) + "]";
                    }
                    else
                        set = utf8(0x400 + static_cast<unsigned>(i)) + "?";
                    set += optional && shape != 3 && i % 3 == 2 ? "?" : "";
                    if (text.size() + set.size() > PHOTO_VALIDATION_MAX_BYTES)
                        break;
                    text += set;
                }
                out.push_back(text);
            }
    return out;
}

const Catalogue& catalogue()
{
    static const Catalogue all = [] {
        std::vector<std::string> out;
        const char* const atoms[] = {".", "[^x]", "x", "[[:alnum:]]", "\\w", "(.|\xC3\xA9)", "[a-z\xC3\xA9_-]",
                                     "[^[:space:]]", "(a|b|c|d)"};
        // Counted repetitions, up to a name's length and past it.
        for (const char* atom : atoms)
            for (int n = 8; n <= 264; n += 4)
            {
                out.push_back(std::string(atom) + "{" + N(n) + "}");
                out.push_back(std::string(atom) + "{0," + N(n) + "}x");
                out.push_back(std::string(atom) + "{" + N(n / 2) + ",}" + atom + "{" + N(n / 2) + "}");
            }
        // Counted optional groups in two and three layers.
        for (const char* atom : {".", "[^x]", "x", "\\w"})
            for (int k = 1; k <= 30; ++k)
                for (int j = 2; j * k <= 1000; j = j * 5 / 4 + 1)
                {
                    out.push_back("(" + std::string(atom) + "{0," + N(k) + "}){0," + N(j) + "}");
                    out.push_back("(" + std::string(atom) + "{" + N(k) + "}){0," + N(j) + "}x");
                    out.push_back("(" + std::string(atom) + "{1," + N(k) + "}){1," + N(j) + "}");
                }
        for (int a = 1; a <= 10; ++a)
            for (int b = 2; b <= 10; ++b)
                for (int c = 2; a * b * c <= 1000; c += 2)
                    out.push_back("(((.{0," + N(a) + "}){0," + N(b) + "}){0," + N(c) + "})");
        // Runs, and a counted tail after them (a state for every way to
        // have reached it).
        for (int k = 4; k <= 264; k += 4)
        {
            out.push_back(".*a.{" + N(k) + "}x");
            out.push_back("[ab]*a[ab]{" + N(k) + "}x");
            out.push_back("(.|..)*a(.|..){" + N(k / 4 + 1) + "}x");
            out.push_back("([ab]*a[ab]{" + N(k / 2) + "}x|[ab]*b[ab]{" + N(k / 2) + "}y)");
            out.push_back(".*a[^\\\\/:*?\"<>|]{" + N(k) + "}x");
        }
        // Alternations.
        for (int k = 1; k <= 100; ++k)
        {
            out.push_back("((.|..){0," + N(k) + "}){0,10}");
            out.push_back("(a|aa|aaa|aaaa){0," + N(k * 10) + "}");
            out.push_back("(" + Repeat("a|", static_cast<size_t>(k) * 5) + "b){0," + N(k * 10) + "}");
            out.push_back("(IMG|DSC|LVP|" + Repeat("x", static_cast<size_t>(k)) + "){1," + N(k * 10) + "}");
        }
        // Nested groups as deep as the text allows.
        for (int depth = 8; depth <= 340; depth += 8)
        {
            out.push_back(Repeat("(", static_cast<size_t>(depth)) + "x*" + Repeat(")*", static_cast<size_t>(depth)));
            out.push_back(Repeat("(x", static_cast<size_t>(depth)) + Repeat(")?", static_cast<size_t>(depth)));
            out.push_back(Repeat("(.", static_cast<size_t>(depth / 2)) + Repeat("){0,2}", static_cast<size_t>(depth / 2)));
        }
        // The longest texts of small pieces.
        for (const char* piece : {".?", ".*", "(x*)", ".{0,99}", "[^x]{0,999}", "(.|..)?", "\\w?", "x{0,1}",
                                  "[[:alpha:][:digit:]_]{0,9}", "(a|b)+"})
            out.push_back(Fill(piece));
        // The issue's, each of which took glibc seconds to minutes to
        // compile or to match one name.
        for (const char* issue :
             {"(a*b*)+", "(\\ba*b*)+", "((\\bx*\\by*\\bz*)+\\bw*\\bv*)+", "((\\bx*\\by*){5}\\b){5}",
              "((\\bx*\\by*){8}\\b){8}", "(\\bx*){99}", "(\\b){1,40}", ".{0,511}x", "[^x]{0,511}x", "\\w{0,511}x",
              "[[:alnum:]]{0,511}x", ".{,256}", "\\w{2,127}0", ".*a.{1000}x", "[ab]*a[ab]{250}x", "((x*y*){5}){5}",
              "((x*y*){8}){8}", "(x*){99}", "((x*y*z*)+w*v*)+"})
            out.push_back(issue);
        // Built to be costly: nested optional groups under counts (a path
        // for every way to share the characters among them), alternations
        // of counted classes (a copy of the count for each), and runs before
        // a counted tail in each of several alternatives (a new state for
        // every character of the name).
        for (int k = 1; k <= 13; k += 3)
            for (int n = 20; n <= 255; n += 47)
            {
                out.push_back("(b?)((a?){" + N(k) + "," + N(n) + "}b)*[^a]+[^a]+");
                out.push_back("((a?){" + N(k) + "," + N(n) + "}b?)*c");
            }
        for (int n = 10; n <= 130; n += 20)
        {
            out.push_back("((a?|b?|c?){" + N(n) + "})*d");
            out.push_back("((a?b?){" + N(n) + "})*c");
            out.push_back("(a|b|ab|ba)*(a?b?){" + N(n) + "}(a|b){" + N(n) + "}x");
        }
        const std::string letters = "abcdefgh";
        for (size_t j = 2; j <= letters.size(); ++j)
            for (int n : {100, 150, 200, 250, 254, 255})
            {
                std::string classes, tails;
                for (size_t a = 0; a < j; ++a)
                {
                    const std::string separator = a ? "|" : "";
                    classes += separator + "[^" + letters[a] + "]{1," + N(n) + "}";
                    tails += separator + "[ab]*" + letters[a % 2] + "[ab]{" + N(std::min(n, 250) - static_cast<int>(a)) +
                             "}" + "stuvwxyz"[a];
                }
                out.push_back("(" + classes + ")");
                out.push_back("(" + tails + ")");
            }
        // Alternations of counted negated classes under a star, the barcode
        // filter's shape ("([^a]{1,255}|...|[^g]{1,255})*x" among them).
        for (size_t j = 2; j <= letters.size(); ++j)
            for (int n : {100, 200, 250, 255})
            {
                std::string classes;
                for (size_t a = 0; a < j; ++a)
                    classes += std::string(a ? "|" : "") + "[^" + letters[a] + "]{1," + N(n) + "}";
                out.push_back("(" + classes + ")*x");
                out.push_back("(" + classes + ")+");
            }
        // Small groups one after another as far as the program's bound takes
        // them, and one more, which it refuses.
        for (const auto& group : nearest_the_bound())
            out.push_back(group);
        for (const auto& list : list_expressions())
            out.push_back(list);
        for (const auto& sets : set_expressions())
            out.push_back(sets);
        // The most memory a program keeps: the alphabet's bytes, each with
        // a mask of a list's copies under a large count.
        std::string kinds;
        for (unsigned c = 0x100; c < 0x100 + 246; ++c)
            kinds += std::string{static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        for (int count : {64, 105, 128})
            out.push_back(kinds + "(ab|cd|ef|gh){" + N(count) + "}");
        const std::vector<std::string> limits = limit_expressions();
        Catalogue catalogue;
        catalogue.texts = limits;
        catalogue.texts.insert(catalogue.texts.end(), out.begin(), out.end());
        catalogue.limit.assign(catalogue.texts.size(), false);
        std::fill(catalogue.limit.begin(), catalogue.limit.begin() + static_cast<long>(limits.size()), true);
        catalogue.nested.assign(catalogue.texts.size(), false);
        for (const std::string& nested : nested_list_expressions())
        {
            catalogue.texts.push_back(nested);
            catalogue.limit.push_back(false);
            catalogue.nested.push_back(true);
        }
        catalogue.deep.assign(catalogue.texts.size(), false);
        for (const std::string& deep : lumivane_test::ere_test_deep_texts())
        {
            catalogue.texts.push_back(deep);
            catalogue.limit.push_back(false);
            catalogue.nested.push_back(false);
            catalogue.deep.push_back(true);
        }
        // The quick run only proves that the benchmark still runs.
        if (quick_mode())
        {
            Catalogue few;
            for (size_t i = 0; i < catalogue.texts.size(); i += 64)
            {
                few.texts.push_back(catalogue.texts[i]);
                few.limit.push_back(catalogue.limit[i]);
                few.nested.push_back(catalogue.nested[i]);
                few.deep.push_back(catalogue.deep[i]);
            }
            return few;
        }
        return catalogue;
    }();
    return all;
}

const std::vector<std::string>& expressions()
{
    return catalogue().texts;
}

const char* const E_ACUTE = "\xC3\xA9";

// The characters an expression names: its literals and the members of its
// brackets (not its class names nor its syntax), each once, in order.
std::vector<std::string> characters_of(const std::string& expression)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < expression.size();)
    {
        if (expression.compare(i, 2, "[:") == 0)
        {
            const size_t end = expression.find(":]", i + 2);
            i = end == std::string::npos ? expression.size() : end + 2;
            continue;
        }
        size_t length = 1;
        const unsigned char c = static_cast<unsigned char>(expression[i]);
        if (c >= 0xC0)
            length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        const std::string character = expression.substr(i, length);
        i += length;
        if (length == 1 && std::strchr("()[]{}*+?|^$\\.,0123456789", c) && c != 0)
            continue;
        if (std::find(out.begin(), out.end(), character) == out.end())
            out.push_back(character);
    }
    return out;
}

// Random names of 255 bytes over the alphabet, the same in every run.
void add_names(std::vector<std::string>& names, const std::vector<std::string>& alphabet, unsigned seed)
{
    std::mt19937 random(seed);
    for (int n = 0; n < 3; ++n)
    {
        std::string name;
        for (;;)
        {
            const std::string& next = alphabet[random() % alphabet.size()];
            if (name.size() + next.size() > PHOTO_NAME_BYTES)
                break;
            name += next;
        }
        while (name.size() < PHOTO_NAME_BYTES)
            name += 'a';
        names.push_back(name);
    }
}

// The characters of an expression's names: those it names, with "é", "_"
// and digits.
std::vector<std::string> alphabet_of(const std::string& expression)
{
    std::vector<std::string> alphabet = characters_of(expression);
    for (const char* more : {E_ACUTE, "_", "0", "9"})
        alphabet.push_back(more);
    return alphabet;
}

// The names each expression is matched against: over its characters with
// "é" and "_" (and digits when it names none), and over its characters
// without the last one.
const std::vector<std::string>& names_of(size_t index)
{
    static std::vector<std::vector<std::string>> all;
    if (all.empty())
    {
        all.resize(expressions().size());
        for (size_t i = 0; i < all.size(); ++i)
        {
            std::vector<std::string> characters = characters_of(expressions()[i]);
            const std::vector<std::string> alphabet = alphabet_of(expressions()[i]);
            add_names(all[i], alphabet, static_cast<unsigned>(i));
            if (characters.size() > 1)
                characters.pop_back();
            if (characters.empty())
                characters = {"a", "b"};
            add_names(all[i], characters, static_cast<unsigned>(i) + 7919);
            // Near-misses: a long run of one character whose last is
            // another, so that the match fails only at the end.
            const std::string first = alphabet.front(), last = characters.back();
            for (const auto& pair : {std::make_pair(first, last), std::make_pair(last, first)})
            {
                std::string name;
                while (name.size() + pair.first.size() + pair.second.size() <= PHOTO_NAME_BYTES)
                    name += pair.first;
                all[i].push_back(name + pair.second);
            }
        }
    }
    return all[index];
}

// The names of a camera's length each expression is matched against: of
// the same kinds, 4,096 bytes long.
const std::vector<std::string>& long_names_of(size_t index)
{
    static std::vector<std::vector<std::string>> all;
    if (all.empty())
    {
        all.resize(expressions().size());
        for (size_t i = 0; i < all.size(); ++i)
            for (const std::string& name : names_of(i))
            {
                // Each name of 255 bytes grown to 4,096 with its own
                // characters, its last character kept last.
                size_t cut = name.size() - 1;
                while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
                    --cut;
                const std::string body = name.substr(0, cut), last = name.substr(cut);
                std::string grown;
                while (grown.size() + body.size() + last.size() <= CAMERA_NAME_BYTES)
                    grown += body;
                while (grown.size() + last.size() <= CAMERA_NAME_BYTES)
                    grown += last;
                all[i].push_back(grown);
            }
    }
    return all[index];
}

struct Setup
{
    Setup()
    {
        log_open();
        log_set_handler(discard, nullptr);
    }
};

void setup()
{
    static Setup once;
    (void)once;
}

// One sample of an expression's time (the worst of its names), in
// microseconds; negative when the expression is not taken (nothing to time).
typedef double (*sample_t)(size_t index);

// The least of a few samples of every expression, then of many more for the
// worst of them.
struct Worst
{
    std::vector<double> least;
    std::vector<std::vector<double>> samples;
    double value = 0;
    double median = 0; // of the worst expression's samples
    size_t index = 0;
    u64 taken = 0;

    // Of every expression, or of those `only` marks.
    void Measure(sample_t sample, int rounds, const std::vector<bool>* only, int again_rounds = 24)
    {
        const std::vector<std::string>& all = expressions();
        least.assign(all.size(), -1);
        samples.assign(all.size(), {});
        for (int round = 0; round < rounds; ++round)
            for (size_t i = 0; i < all.size(); ++i)
                if (!only || (*only)[i])
                    Add(i, sample(i));
        std::vector<size_t> order = Order();
        const size_t again = std::min<size_t>(order.size(), quick_mode() ? 0 : 32);
        for (size_t k = 0; k < again; ++k)
            for (int round = 0; round < again_rounds; ++round)
                Add(order[k], sample(order[k]));
        order = Order();
        taken = order.size();
        if (order.empty())
            return;
        value = least[order[0]];
        index = order[0];
        std::vector<double> sorted = samples[index];
        std::sort(sorted.begin(), sorted.end());
        median = sorted[sorted.size() / 2];
    }

    void Add(size_t i, double us)
    {
        if (us >= 0)
            samples[i].push_back(us);
        if (us >= 0 && (least[i] < 0 || us < least[i]))
            least[i] = us;
    }

    // The expressions timed, worst first.
    std::vector<size_t> Order() const
    {
        std::vector<size_t> order;
        for (size_t i = 0; i < least.size(); ++i)
            if (least[i] >= 0)
                order.push_back(i);
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return least[a] > least[b]; });
        return order;
    }

    // The five worst on standard error.
    void Print(const char* row) const
    {
        const std::vector<size_t> order = Order();
        for (size_t i = 0; i < order.size() && i < 5; ++i)
            std::fprintf(stderr, "%s: %9.1f us  %.70s\n", row, least[order[i]], expressions()[order[i]].c_str());
    }
};

// The time of one copy of a name of the length, the reference of every row.
double memcpy_us(size_t bytes)
{
    const std::string name(bytes, 'a');
    std::vector<char> target(name.size());
    const int copies = 100000;
    const double start = thread_us();
    for (int i = 0; i < copies; ++i)
    {
        std::memcpy(target.data(), name.data(), name.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    return (thread_us() - start) / copies;
}

// How a compile row's samples find the heap: as the run left it (warm),
// given back to the system before each compile (cold: malloc_trim(0), so
// that every page a compile touches is a fresh one, as in a new process),
// or after compiles of OTHER_COMPILES other expressions of the catalogue,
// as a long-running process leaves it.
enum heap_t
{
    HEAP_WARM,
    HEAP_COLD,
    HEAP_AFTER_OTHERS,
};

size_t other_compiles()
{
    return quick_mode() ? 20 : 500;
}

// glibc's regcomp (REG_EXTENDED) of the expression, the least of 24: the
// compile rows' reference, whatever glibc makes of the text (it reads bytes
// in the C locale, and takes or refuses what it does); cold, the heap given
// back before each, as ours is for the cold rows.
double glibc_compile_us(const std::string& expression, bool cold)
{
    double least = -1;
    for (int round = 0; round < (quick_mode() ? 1 : 24); ++round)
    {
        if (cold)
            malloc_trim(0);
        regex_t regex;
        const double start = thread_us();
        const int error = regcomp(&regex, expression.c_str(), REG_EXTENDED | REG_NOSUB);
        const double us = thread_us() - start;
        if (error == 0)
            regfree(&regex);
        if (least < 0 || us < least)
            least = us;
    }
    return least;
}

// What a compile of the text keeps, as allocated, and the most it held at
// once on the way (what it keeps included), in bytes.
struct compile_memory_t
{
    u64 kept;
    u64 peak;
};

compile_memory_t compile_memory(const std::string& text)
{
    ere_t ere = {};
    t_live = t_peak = 0;
    t_counting = true;
    ere_compile(ere, string_make(text.c_str(), text.size()), nullptr);
    t_counting = false;
    const compile_memory_t memory = {ere_memory(ere), static_cast<u64>(std::max<i64>(t_peak, 0))};
    ere_release(ere);
    return memory;
}

void run(benchmark::State& state, sample_t sample, const char* row, const char* counter,
         const std::vector<bool>* only = nullptr, size_t name_bytes = PHOTO_NAME_BYTES, bool compile = false,
         heap_t heap = HEAP_WARM)
{
    setup();
    Worst worst;
    for (auto _ : state)
        worst.Measure(sample, quick_mode() ? 1 : 3, only, heap == HEAP_AFTER_OTHERS ? 2 : 24);
    worst.Print(row);
    const double reference = memcpy_us(name_bytes);
    state.counters[counter] = worst.value;
    // What a busy machine makes of the worst: the median of its samples.
    state.counters["worst_median_us"] = worst.median;
    state.counters["memcpy_us"] = reference;
    state.counters["x_memcpy"] = reference > 0 ? worst.value / reference : 0;
    if (compile)
    {
        // The worst compile beside glibc's of the same text, on fresh
        // pages for the rows whose heap is not warm.
        const double glibc = glibc_compile_us(expressions()[worst.index], heap != HEAP_WARM);
        state.counters["glibc_regcomp_us"] = glibc;
        state.counters["x_glibc"] = glibc > 0 ? worst.value / glibc : 0;
        // The most a taken program of the row keeps, as allocated, beside
        // its bound; and the most any compile of the row held at once,
        // what it keeps included, with what that compile keeps.
        u64 kept = 0;
        compile_memory_t most = {0, 0};
        size_t most_index = 0;
        for (size_t i = 0; i < expressions().size(); ++i)
            if (!only || (*only)[i])
            {
                const compile_memory_t memory = compile_memory(expressions()[i]);
                kept = std::max(kept, memory.kept);
                if (memory.peak > most.peak)
                    most = memory, most_index = i;
            }
        std::fprintf(stderr, "%s: most held at once %llu bytes, %llu of them kept: %.60s\n", row,
                     static_cast<unsigned long long>(most.peak), static_cast<unsigned long long>(most.kept),
                     expressions()[most_index].c_str());
        state.counters["most_kept_bytes"] = static_cast<double>(kept);
        state.counters["kept_bound_bytes"] = static_cast<double>(ERE_MAX_MEMORY);
        state.counters["most_held_bytes"] = static_cast<double>(most.peak);
        state.counters["its_kept_bytes"] = static_cast<double>(most.kept);
    }
    state.counters["expressions"] = static_cast<double>(expressions().size());
    state.counters["timed"] = static_cast<double>(worst.taken);
    state.SetLabel(expressions()[worst.index].substr(0, 60));
}

string_t View(const std::string& text)
{
    return string_make(text.c_str(), text.size());
}

// The camera layer's compile of a SetOptions request, taken or refused.
double compile_sample(size_t index)
{
    photo_validation_t validation;
    photo_validation_initialise(validation);
    const double start = thread_us();
    photo_validation_compile(validation, View(expressions()[index]));
    const double us = thread_us() - start;
    photo_validation_release(validation);
    return us;
}

// The same with the heap given back to the system first: every page the
// compile touches is a fresh one.
double compile_cold_sample(size_t index)
{
    malloc_trim(0);
    return compile_sample(index);
}

// The same after compiles of other_compiles() other expressions of the
// catalogue, drawn at random (deep groups, lists and the costliest shapes
// among them): the heap as a long-running process leaves it.
double compile_after_others_sample(size_t index)
{
    static std::mt19937 random(500);
    for (size_t i = 0; i < other_compiles(); ++i)
    {
        const std::string& other = expressions()[random() % expressions().size()];
        benchmark::DoNotOptimize(ere_check(string_make(other.c_str(), other.size()), nullptr));
    }
    return compile_sample(index);
}

// The compile of a text the camera layer refuses; negative for one it takes.
double compile_refused_sample(size_t index)
{
    photo_validation_t validation;
    photo_validation_initialise(validation);
    const double start = thread_us();
    const bool taken = photo_validation_compile(validation, View(expressions()[index]));
    const double us = thread_us() - start;
    photo_validation_release(validation);
    return taken ? -1 : us;
}

// The first match of a new compile of the expression with the name; negative
// when the expression is not taken.
double first_match_us(size_t index, const std::string& name)
{
    double us = -1;
    photo_validation_t validation;
    photo_validation_initialise(validation);
    if (photo_validation_compile(validation, View(expressions()[index])))
    {
        const double start = thread_us();
        benchmark::DoNotOptimize(photo_validation_match(validation, View(name)));
        us = thread_us() - start;
    }
    photo_validation_release(validation);
    return us;
}

// The first match of a new compile, for each name: the worst.
double first_match_of(size_t index, const std::vector<std::string>& names)
{
    double worst = -1;
    for (const std::string& name : names)
        worst = std::max(worst, first_match_us(index, name));
    return worst;
}

double first_match_sample(size_t index)
{
    return first_match_of(index, names_of(index));
}

double first_match_long_sample(size_t index)
{
    return first_match_of(index, long_names_of(index));
}

// After a first name, each of the others in turn: the worst.
double later_match_of(size_t index, const std::vector<std::string>& names)
{
    photo_validation_t validation;
    photo_validation_initialise(validation);
    double worst = -1;
    if (photo_validation_compile(validation, View(expressions()[index])))
    {
        benchmark::DoNotOptimize(photo_validation_match(validation, View(names.back())));
        for (const std::string& name : names)
        {
            const double start = thread_us();
            benchmark::DoNotOptimize(photo_validation_match(validation, View(name)));
            worst = std::max(worst, thread_us() - start);
        }
    }
    photo_validation_release(validation);
    return worst;
}

double later_match_sample(size_t index)
{
    return later_match_of(index, names_of(index));
}

double later_match_long_sample(size_t index)
{
    return later_match_of(index, long_names_of(index));
}

// The least of a few first matches of the name.
double least_first_match_us(size_t index, const std::string& name, int rounds = 3)
{
    double least = -1;
    for (int round = 0; round < rounds; ++round)
    {
        const double us = first_match_us(index, name);
        if (least < 0 || us < least)
            least = us;
    }
    return least;
}

// One step away from the name: one to three of its characters changed to
// others of the alphabet, or the name grown to a name's length or by one
// character up to one past it.
std::string mutate(const std::string& name, const std::vector<std::string>& alphabet, std::mt19937& random)
{
    std::string out = name;
    const std::string& letter = alphabet[random() % alphabet.size()];
    switch (random() % 5)
    {
    case 0:
        while (out.size() + letter.size() <= PHOTO_NAME_BYTES)
            out += letter;
        return out;
    case 1:
        // At most one character past a name.
        return out.size() + letter.size() <= PHOTO_NAME_BYTES + 1 ? out + letter : out;
    default:
        break;
    }
    const unsigned changes = 1 + random() % 3;
    for (unsigned c = 0; c < changes && !out.empty(); ++c)
    {
        // Whole bytes only where a character of one byte is replaced by one.
        const size_t at = random() % out.size();
        if (static_cast<unsigned char>(out[at]) < 0x80 && letter.size() == 1)
            out[at] = letter[0];
        else
            out = out.substr(0, at) + letter;
    }
    return out;
}

// The search for costly names: for each of the expressions whose first
// matches were the slowest, their slowest name is changed a step at a time
// and each change kept that makes its first match (the least of three)
// slower; the name found is then timed as the least of 24. The worst
// expression and name found, in microseconds.
struct NameSearch
{
    double value = 0;
    size_t index = 0;
    std::string name;

    void Run()
    {
        Worst start;
        start.Measure(first_match_sample, 1, nullptr);
        const std::vector<size_t> order = start.Order();
        const size_t searched = std::min<size_t>(order.size(), quick_mode() ? 1 : 16);
        const int steps = quick_mode() ? 4 : 200;
        std::mt19937 random(85);
        for (size_t k = 0; k < searched; ++k)
        {
            const size_t i = order[k];
            const std::vector<std::string> alphabet = alphabet_of(expressions()[i]);
            std::string best;
            double best_us = -1;
            for (const std::string& name : names_of(i))
            {
                const double us = least_first_match_us(i, name);
                if (us > best_us)
                    best_us = us, best = name;
            }
            for (int step = 0; step < steps; ++step)
            {
                const std::string next = mutate(best, alphabet, random);
                const double us = least_first_match_us(i, next);
                if (us > best_us)
                    best_us = us, best = next;
            }
            // A search that keeps the slowest of noisy samples favours the
            // names whose samples were unlucky: the one found is measured
            // again, as the least of many.
            best_us = least_first_match_us(i, best, 24);
            std::fprintf(stderr, "name search: %9.1f us  %.60s  name %zu bytes: %.40s...\n", best_us,
                         expressions()[i].c_str(), best.size(), best.c_str());
            if (best_us > value)
                value = best_us, index = i, name = best;
        }
    }
};
} // namespace

static void BM_ValidationCompile(benchmark::State& state)
{
    run(state, compile_sample, "compile", "worst_compile_us", nullptr, PHOTO_NAME_BYTES, true);
}
BENCHMARK(BM_ValidationCompile)->Unit(benchmark::kMillisecond)->Iterations(1);

static void BM_ValidationCompileCold(benchmark::State& state)
{
    run(state, compile_cold_sample, "cold compile", "worst_compile_us", nullptr, PHOTO_NAME_BYTES, true, HEAP_COLD);
}
BENCHMARK(BM_ValidationCompileCold)->Unit(benchmark::kMillisecond)->Iterations(1);

static void BM_ValidationCompileRefused(benchmark::State& state)
{
    run(state, compile_refused_sample, "refused compile", "worst_compile_us", nullptr, PHOTO_NAME_BYTES, true);
}
BENCHMARK(BM_ValidationCompileRefused)->Unit(benchmark::kMillisecond)->Iterations(1);

static void BM_ValidationCompileNestedLists(benchmark::State& state)
{
    run(state, compile_sample, "nested lists compile", "worst_compile_us", &catalogue().nested, PHOTO_NAME_BYTES, true);
}
BENCHMARK(BM_ValidationCompileNestedLists)->Unit(benchmark::kMillisecond)->Iterations(1);

static void BM_ValidationCompileDeepGroups(benchmark::State& state)
{
    run(state, compile_sample, "deep groups compile", "worst_compile_us", &catalogue().deep, PHOTO_NAME_BYTES, true);
}
BENCHMARK(BM_ValidationCompileDeepGroups)->Unit(benchmark::kMillisecond)->Iterations(1);

// Lists nested and groups nested deep, cold and after other compiles: what
// such a text costs in a new process and in one that has run a while.
const std::vector<bool>& nested_or_deep()
{
    static const std::vector<bool> marked = [] {
        std::vector<bool> out(expressions().size());
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = catalogue().nested[i] || catalogue().deep[i];
        return out;
    }();
    return marked;
}

static void BM_ValidationCompileNestedCold(benchmark::State& state)
{
    run(state, compile_cold_sample, "nested and deep, cold", "worst_compile_us", &nested_or_deep(), PHOTO_NAME_BYTES,
        true, HEAP_COLD);
}
BENCHMARK(BM_ValidationCompileNestedCold)->Unit(benchmark::kMillisecond)->Iterations(1);

static void BM_ValidationCompileNestedAfterOthers(benchmark::State& state)
{
    run(state, compile_after_others_sample, "nested and deep, after others", "worst_compile_us", &nested_or_deep(),
        PHOTO_NAME_BYTES, true, HEAP_AFTER_OTHERS);
    state.counters["other_compiles"] = static_cast<double>(other_compiles());
}
BENCHMARK(BM_ValidationCompileNestedAfterOthers)->Unit(benchmark::kMillisecond)->Iterations(1);

static void BM_ValidationMatchFirst(benchmark::State& state)
{
    run(state, first_match_sample, "first match", "worst_match_us");
}
BENCHMARK(BM_ValidationMatchFirst)->Unit(benchmark::kMillisecond)->Iterations(1);

static void BM_ValidationMatchLater(benchmark::State& state)
{
    run(state, later_match_sample, "later match", "worst_match_us");
}
BENCHMARK(BM_ValidationMatchLater)->Unit(benchmark::kMillisecond)->Iterations(1);

static void BM_ValidationMatchLimits(benchmark::State& state)
{
    run(state, first_match_sample, "limits, first match", "worst_match_us", &catalogue().limit);
}
BENCHMARK(BM_ValidationMatchLimits)->Unit(benchmark::kMillisecond)->Iterations(1);

static void BM_ValidationNameSearch(benchmark::State& state)
{
    setup();
    NameSearch search;
    for (auto _ : state)
        search.Run();
    const double reference = memcpy_us(PHOTO_NAME_BYTES);
    state.counters["worst_match_us"] = search.value;
    state.counters["memcpy_us"] = reference;
    state.counters["x_memcpy"] = reference > 0 ? search.value / reference : 0;
    state.counters["name_bytes"] = static_cast<double>(search.name.size());
    state.SetLabel(expressions()[search.index].substr(0, 60));
}
BENCHMARK(BM_ValidationNameSearch)->Unit(benchmark::kMillisecond)->Iterations(1);

static void BM_ValidationMatchFirstLong(benchmark::State& state)
{
    run(state, first_match_long_sample, "first match, 4096 bytes", "worst_match_us", nullptr, CAMERA_NAME_BYTES);
}
BENCHMARK(BM_ValidationMatchFirstLong)->Unit(benchmark::kMillisecond)->Iterations(1);

static void BM_ValidationMatchLaterLong(benchmark::State& state)
{
    run(state, later_match_long_sample, "later match, 4096 bytes", "worst_match_us", nullptr, CAMERA_NAME_BYTES);
}
BENCHMARK(BM_ValidationMatchLaterLong)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
