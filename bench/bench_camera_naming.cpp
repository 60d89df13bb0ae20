// The filename validation's cost whatever the expression and whatever the
// name: a generated set of expressions (counted repetitions up to a name's
// length and past it, nested counted and optional groups, alternations,
// classes, runs before a counted tail, concatenations that fill the longest
// text, the expressions that took glibc seconds to minutes, the lengths
// users limit names to) is compiled as the camera layer compiles it, and
// every expression taken is matched against random names of 255 bytes over
// its own alphabet: the characters it names, with "é" and "_", and the same
// without its last character (the 'x' of "[ab]*a[ab]{250}x", so that the
// runs that multiply the matcher's states are long). Each figure is the
// worst expression's (the worst of its names), in processor time of this
// thread, the least of three samples of each expression and of 24 more for
// the 32 worst (the machine's other work lands in some samples, not in
// all); beside it the copy of a name of the same length with memcpy in the
// same run (`memcpy_us`) and the worst's ratio to it (`x_memcpy`). Goals:
// every compile under 10 ms, every match under 1 ms. A Release build
// measures; the quick mode takes one expression in 64, once.
// - BM_ValidationCompile: the compile of each expression, taken or refused.
// - BM_ValidationMatchFirst: the first match of a new compile, of each name.
// - BM_ValidationMatchLater: then the other names, one after another, as the
//   next photos' names come.
// The label names the worst expression (shortened), standard error the five
// worst of each row.
#include "orvo/camera/camera_naming.h"
#include "orvo/core/core_log.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

using namespace orvo;

namespace
{
// The longest name a photo is saved under, which the validation judges.
const size_t PHOTO_NAME_BYTES = MTP_PHOTO_MAX_NAME_BYTES;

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

const std::vector<std::string>& expressions()
{
    static const std::vector<std::string> all = [] {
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
        // The lengths users limit names to.
        for (const char* limit :
             {"[A-Za-z0-9_-]{1,64}", "^[A-Za-z0-9_-]{1,64}\\.(jpg|JPG)$", ".{1,255}", "^.{1,32}$", "^.{8,64}$",
              "[^/]{1,200}", "^[^ ]{1,64}$", "^[^\\\\/:*?\"<>|]{1,128}$", "^[[:alnum:]_-]{1,50}\\.(jpg|JPG|cr2|CR2)$",
              "^[a-zA-Z0-9_.-]{3,100}$", "^[A-Za-z0-9 ()_.-]{1,60}$", "^[^[:space:]]{1,100}$"})
            out.push_back(limit);
        // The quick run only proves that the benchmark still runs.
        if (quick_mode())
        {
            std::vector<std::string> few;
            for (size_t i = 0; i < out.size(); i += 64)
                few.push_back(out[i]);
            return few;
        }
        return out;
    }();
    return all;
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
            std::vector<std::string> alphabet = characters;
            for (const char* more : {E_ACUTE, "_", "0", "9"})
                alphabet.push_back(more);
            add_names(all[i], alphabet, static_cast<unsigned>(i));
            if (characters.size() > 1)
                characters.pop_back();
            if (characters.empty())
                characters = {"a", "b"};
            add_names(all[i], characters, static_cast<unsigned>(i) + 7919);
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
    double value = 0;
    size_t index = 0;
    u64 taken = 0;

    void Measure(sample_t sample, int rounds)
    {
        const std::vector<std::string>& all = expressions();
        least.assign(all.size(), -1);
        for (int round = 0; round < rounds; ++round)
            for (size_t i = 0; i < all.size(); ++i)
                Add(i, sample(i));
        std::vector<size_t> order = Order();
        const size_t again = std::min<size_t>(order.size(), quick_mode() ? 0 : 32);
        for (size_t k = 0; k < again; ++k)
            for (int round = 0; round < 24; ++round)
                Add(order[k], sample(order[k]));
        order = Order();
        taken = order.size();
        if (order.empty())
            return;
        value = least[order[0]];
        index = order[0];
    }

    void Add(size_t i, double us)
    {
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

// The time of one copy of a name, the reference of every row.
double memcpy_us()
{
    const std::string name(PHOTO_NAME_BYTES, 'a');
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

void run(benchmark::State& state, sample_t sample, const char* row, const char* counter)
{
    setup();
    Worst worst;
    for (auto _ : state)
        worst.Measure(sample, quick_mode() ? 1 : 3);
    worst.Print(row);
    const double reference = memcpy_us();
    state.counters[counter] = worst.value;
    state.counters["memcpy_us"] = reference;
    state.counters["x_memcpy"] = reference > 0 ? worst.value / reference : 0;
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

// The first match of a new compile, for each name: the worst.
double first_match_sample(size_t index)
{
    double worst = -1;
    for (const std::string& name : names_of(index))
    {
        photo_validation_t validation;
        photo_validation_initialise(validation);
        if (photo_validation_compile(validation, View(expressions()[index])))
        {
            const double start = thread_us();
            benchmark::DoNotOptimize(photo_validation_match(validation, View(name)));
            worst = std::max(worst, thread_us() - start);
        }
        photo_validation_release(validation);
    }
    return worst;
}

// After a first name, each of the others in turn: the worst.
double later_match_sample(size_t index)
{
    const std::vector<std::string>& names = names_of(index);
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
} // namespace

static void BM_ValidationCompile(benchmark::State& state)
{
    run(state, compile_sample, "compile", "worst_compile_us");
}
BENCHMARK(BM_ValidationCompile)->Unit(benchmark::kMillisecond)->Iterations(1);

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

BENCHMARK_MAIN();
