// The filename validation's cost whatever the expression: a generated set of
// expressions (counted repetitions up to the engine's limit, nested counted
// and optional groups, alternations, classes, concatenations that fill the
// longest text, the expressions of the issue that took glibc seconds to
// minutes) is compiled as the camera layer compiles it, and every expression
// taken is matched against a name of 255 bytes, ASCII and with "é". Each
// figure is the worst expression's, in processor time of this thread, the
// least of three samples of each expression and of 24 more for the 32 worst
// (the machine's other work lands in some samples, not in all); beside it
// the copy of the same name with memcpy in the same run (`memcpy_us`) and
// the worst's ratio to it (`x_memcpy`). Goals: every compile under 10 ms,
// every match under 0.1 ms. A Release build measures; the quick mode takes
// one expression in 64, once.
// - BM_ValidationCompile: the compile of each expression, taken or refused.
// - BM_ValidationMatchFirst/<name>: the first match of a new compile, which
//   builds the matcher's states for this name from nothing.
// - BM_ValidationMatchStream/<name>: then names that differ from the last in
//   one character, as one photo's name differs from the next.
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
#include <string>
#include <vector>

using namespace orvo;

namespace
{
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
        // Counted repetitions, up to the engine's limit of 1000.
        for (const char* atom : atoms)
            for (int n = 8; n <= 1000; n += 8)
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
        for (int k = 4; k <= 1000; k += 4)
        {
            out.push_back(".*a.{" + N(k) + "}x");
            out.push_back("[ab]*a[ab]{" + N(k) + "}x");
            out.push_back("(.|..)*a(.|..){" + N(k / 4 + 1) + "}x");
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

// Names of 255 bytes that the expressions above match in part, so that
// the matcher goes all the way: ASCII, and with "é" throughout.
std::string ascii_name()
{
    std::string name;
    for (size_t i = 0; name.size() < 254; ++i)
        name += "ab0_9x"[i % 6];
    return name + "x";
}

std::string accented_name()
{
    std::string name;
    while (name.size() + 3 <= 254)
        name += "a\xC3\xA9";
    while (name.size() < 254)
        name += 'b';
    return name + "x";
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

// One sample of an expression's time, in microseconds; negative when the
// expression is not taken (nothing to time).
typedef double (*sample_t)(const std::string& expression, const std::string& name);

// The least of a few samples of every expression, then of many more for the
// worst of them.
struct Worst
{
    std::vector<double> least;
    double value = 0;
    size_t index = 0;
    u64 taken = 0;

    void Measure(sample_t sample, const std::string& name, int rounds)
    {
        const std::vector<std::string>& all = expressions();
        least.assign(all.size(), -1);
        for (int round = 0; round < rounds; ++round)
            for (size_t i = 0; i < all.size(); ++i)
                Add(i, sample(all[i], name));
        std::vector<size_t> order = Order();
        const size_t again = std::min<size_t>(order.size(), quick_mode() ? 0 : 32);
        for (size_t k = 0; k < again; ++k)
            for (int round = 0; round < 24; ++round)
                Add(order[k], sample(all[order[k]], name));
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

// The time of one copy of the name, the reference of every row.
double memcpy_us(const std::string& name)
{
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

void run(benchmark::State& state, sample_t sample, const std::string& name, const char* row, const char* counter)
{
    setup();
    Worst worst;
    for (auto _ : state)
        worst.Measure(sample, name, quick_mode() ? 1 : 3);
    worst.Print(row);
    const double reference = memcpy_us(name);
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
double compile_sample(const std::string& expression, const std::string&)
{
    photo_validation_t validation;
    photo_validation_initialise(validation);
    const double start = thread_us();
    photo_validation_compile(validation, View(expression));
    const double us = thread_us() - start;
    photo_validation_release(validation);
    return us;
}

// The first match of a new compile, which builds its states for this name;
// or, after it, the mean of the matches of names that each differ from the
// last in one ASCII character, as the next photo's number does.
double match_sample(const std::string& expression, const std::string& name, bool following)
{
    photo_validation_t validation;
    photo_validation_initialise(validation);
    double us = -1;
    if (photo_validation_compile(validation, View(expression)))
    {
        std::string text = name;
        const int names = following ? 16 : 1;
        if (following)
            benchmark::DoNotOptimize(photo_validation_match(validation, View(text)));
        const double start = thread_us();
        for (int n = 0; n < names; ++n)
        {
            if (following)
                text[static_cast<size_t>(n * 13) % 200] ^= 1;
            benchmark::DoNotOptimize(photo_validation_match(validation, View(text)));
        }
        us = (thread_us() - start) / names;
    }
    photo_validation_release(validation);
    return us;
}

double first_match_sample(const std::string& expression, const std::string& name)
{
    return match_sample(expression, name, false);
}

double stream_match_sample(const std::string& expression, const std::string& name)
{
    return match_sample(expression, name, true);
}
} // namespace

static void BM_ValidationCompile(benchmark::State& state)
{
    run(state, compile_sample, ascii_name(), "compile", "worst_compile_us");
}
BENCHMARK(BM_ValidationCompile)->Unit(benchmark::kMillisecond)->Iterations(1);

static void BM_ValidationMatchFirst(benchmark::State& state, bool accented)
{
    run(state, first_match_sample, accented ? accented_name() : ascii_name(), "first match", "worst_match_us");
}
BENCHMARK_CAPTURE(BM_ValidationMatchFirst, ascii, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_ValidationMatchFirst, accented, true)->Unit(benchmark::kMillisecond)->Iterations(1);

static void BM_ValidationMatchStream(benchmark::State& state, bool accented)
{
    run(state, stream_match_sample, accented ? accented_name() : ascii_name(), "stream match", "worst_match_us");
}
BENCHMARK_CAPTURE(BM_ValidationMatchStream, ascii, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_ValidationMatchStream, accented, true)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
