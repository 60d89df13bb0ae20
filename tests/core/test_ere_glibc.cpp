// Bounded ERE against glibc's regcomp and regexec (REG_EXTENDED) over the
// shapes studios write: groups around short runs of characters and classes
// that hold counts ("^(Cam[0-9]{2})$", "([0-9]{2}-[0-9]{2})"), alone,
// between characters, before a photo's tail, anchored and not; lists of such
// runs, lists inside groups and lists built one name at a time; runs and
// lists under counts, with tails. Each generated text is judged on names
// drawn from it (which glibc must take) and on near misses of them (a
// character changed, dropped, added or doubled): every verdict is glibc's.
#include "orvo/core/core_ere.h"

#include <gtest/gtest.h>
#include <regex.h>

#include <random>
#include <string>
#include <vector>

using namespace orvo;

namespace
{
string_t View(const std::string& text)
{
    return string_make(text.c_str(), text.size());
}

// glibc's whole-text match, without the positions of a match: the text in a
// group between anchors, compiled with REG_NOSUB, which lets regexec answer
// from its automaton alone.
class Glibc
{
public:
    explicit Glibc(const std::string& expression)
        : m_compiled(regcomp(&m_regex, ("^(" + expression + ")$").c_str(), REG_EXTENDED | REG_NOSUB) == 0)
    {
    }
    ~Glibc()
    {
        if (m_compiled)
            regfree(&m_regex);
    }
    Glibc(const Glibc&) = delete;
    Glibc& operator=(const Glibc&) = delete;
    bool Compiled() const { return m_compiled; }
    bool Matches(const std::string& text) const { return m_compiled && regexec(&m_regex, text.c_str(), 0, nullptr, 0) == 0; }

private:
    regex_t m_regex;
    bool m_compiled;
};

// A generated expression, printed as ERE and sampled for names it matches.
struct Piece
{
    enum Kind
    {
        LITERAL, // one character, escaped when ERE gives it a meaning
        CLASS,   // a bracket expression, with the characters it holds
        CAT,
        ALT,     // printed in a group
        GROUP,   // a group around its one part
        REPEAT,  // its one part, high -1 for no end
        START,
        END,
    } kind = LITERAL;
    std::string text;    // LITERAL, CLASS: as written
    std::string members; // LITERAL, CLASS: the characters it holds
    std::vector<Piece> parts;
    int low = 0, high = 0;
};

Piece Literal(char c)
{
    Piece p;
    p.kind = Piece::LITERAL;
    p.text = std::string(c == '.' || c == '-' ? "\\" : "") + c;
    if (c == '-')
        p.text = "-";
    p.members = std::string(1, c);
    return p;
}

Piece Of(Piece::Kind kind, std::vector<Piece> parts)
{
    Piece p;
    p.kind = kind;
    p.parts = std::move(parts);
    return p;
}

Piece Counted(Piece atom, int low, int high)
{
    Piece p = Of(Piece::REPEAT, {std::move(atom)});
    p.low = low;
    p.high = high;
    return p;
}

Piece Anchor(Piece::Kind kind)
{
    Piece p;
    p.kind = kind;
    return p;
}

Piece Word(const std::string& characters)
{
    Piece p = Of(Piece::CAT, {});
    for (char c : characters)
        p.parts.push_back(Literal(c));
    return p;
}

std::string Print(const Piece& p)
{
    std::string out;
    switch (p.kind)
    {
    case Piece::LITERAL:
    case Piece::CLASS:
        return p.text;
    case Piece::START:
        return "^";
    case Piece::END:
        return "$";
    case Piece::CAT:
        for (const Piece& part : p.parts)
            out += part.kind == Piece::ALT ? "(" + Print(part) + ")" : Print(part);
        return out;
    case Piece::ALT:
        for (size_t i = 0; i < p.parts.size(); ++i)
            out += (i ? "|" : "") + Print(p.parts[i]);
        return out;
    case Piece::GROUP:
        return "(" + Print(p.parts[0]) + ")";
    case Piece::REPEAT:
    {
        const Piece& atom = p.parts[0];
        const bool bare = atom.kind == Piece::LITERAL || atom.kind == Piece::CLASS || atom.kind == Piece::GROUP;
        out = bare ? Print(atom) : "(" + Print(atom) + ")";
        if (p.low == 0 && p.high == -1)
            return out + "*";
        if (p.low == 1 && p.high == -1)
            return out + "+";
        if (p.low == 0 && p.high == 1)
            return out + "?";
        if (p.high == -1)
            return out + "{" + std::to_string(p.low) + ",}";
        if (p.low == p.high)
            return out + "{" + std::to_string(p.low) + "}";
        return out + "{" + std::to_string(p.low) + "," + std::to_string(p.high) + "}";
    }
    }
    return out;
}

struct Studio
{
    std::mt19937 random;
    explicit Studio(unsigned seed) : random(seed) {}

    int Below(int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); }

    // A name's characters, as the shapes below use them.
    std::string Sample(const Piece& p)
    {
        std::string out;
        switch (p.kind)
        {
        case Piece::LITERAL:
        case Piece::CLASS:
            return std::string(1, p.members[static_cast<size_t>(Below(static_cast<int>(p.members.size())))]);
        case Piece::START:
        case Piece::END:
            return "";
        case Piece::CAT:
            for (const Piece& part : p.parts)
                out += Sample(part);
            return out;
        case Piece::ALT:
            return Sample(p.parts[static_cast<size_t>(Below(static_cast<int>(p.parts.size())))]);
        case Piece::GROUP:
            return Sample(p.parts[0]);
        case Piece::REPEAT:
        {
            const int most = p.high == -1 ? p.low + 3 : std::min(p.high, p.low + 4);
            const int times = p.low + Below(most - p.low + 1);
            for (int i = 0; i < times; ++i)
                out += Sample(p.parts[0]);
            return out;
        }
        }
        return out;
    }

    Piece Class()
    {
        static const std::pair<const char*, const char*> CLASSES[] = {
            {"[0-9]", "0123456789"}, {"[A-Z]", "ACMZ"}, {"[a-c]", "abc"}, {"[A-Za-z0-9]", "aZ09m"},
            {"[[:digit:]]", "0579"}, {"[^_.]", "aC1-"},  {"[_-]", "_-"},    {".", "a_9.-"},
        };
        const auto& chosen = CLASSES[Below(8)];
        Piece p;
        p.kind = Piece::CLASS;
        p.text = chosen.first;
        p.members = chosen.second;
        return p;
    }

    // A count of 1 to 16, most often a small one, as in "[0-9]{2}".
    int Count() { return Below(2) ? 1 + Below(4) : 1 + Below(16); }

    // A character or a class, as written or under a count, '?', '*' or
    // '+'; in a short run, as written or counted only.
    Piece Atom(bool plain)
    {
        static const char LETTERS[] = "CamSKU0123_-x";
        Piece atom = Below(2) ? Literal(LETTERS[Below(13)]) : Class();
        switch (Below(plain ? 4 : 8))
        {
        case 0:
        case 1:
            return atom;
        case 2:
        case 3:
        {
            const int n = Count();
            return Counted(atom, n, n);
        }
        case 4:
        {
            const int low = Below(4);
            return Counted(atom, low, low + 1 + Below(std::min(12, 16 - low)));
        }
        case 5:
            return Counted(atom, 0, 1);
        case 6:
            return Counted(atom, 1, -1);
        default:
            return Counted(atom, 0, -1);
        }
    }

    // A run of 1 to 8 pieces (at most `longest`), a counted class among
    // them most of the time: half of them short runs of characters and
    // counts ("Cam[0-9]{2}", "[0-9]{2}-[0-9]{2}"), which a group around
    // them leaves as few characters as the pieces beside it.
    Piece Run(int longest = 8)
    {
        const bool plain = Below(2);
        Piece run = Of(Piece::CAT, {});
        const int length = 1 + Below(plain ? std::min(longest, 4) : longest);
        for (int i = 0; i < length; ++i)
            run.parts.push_back(Atom(plain));
        if (Below(4))
        {
            const int n = Count();
            run.parts[static_cast<size_t>(Below(length))] = Counted(Class(), n, n);
        }
        return run;
    }

    // Alternatives of 2 to 6 names and runs of up to 4 pieces.
    Piece List(int count = 0)
    {
        Piece list = Of(Piece::ALT, {});
        const int names = count ? count : 2 + Below(5);
        for (int i = 0; i < names; ++i)
            list.parts.push_back(Below(2) ? Run(4) : Word("Cam" + std::to_string(10 + Below(90))));
        return list;
    }

    // A photo's tail after the name.
    Piece Tail()
    {
        switch (Below(4))
        {
        case 0:
            return Of(Piece::CAT, {Counted(Of(Piece::GROUP, {Of(Piece::CAT, {Literal('_'), Counted(Class(), 1, -1)})}),
                                           0, 1),
                                   Literal('.'), Of(Piece::ALT, {Word("JPG"), Word("CR3")})});
        case 1:
            return Word(".JPG");
        case 2:
        {
            Piece tail = Word("_");
            tail.parts.push_back(Counted(Class(), 2, 2));
            tail.parts.push_back(Literal('.'));
            tail.parts.push_back(Of(Piece::ALT, {Word("jpg"), Word("JPG")}));
            return tail;
        }
        default:
            return Of(Piece::CAT, {Literal('-'), Counted(Class(), 1, 4)});
        }
    }

    // A list built one name at a time, "((a|b)|c)|d", or a run inside
    // groups nested 1 to 6 deep.
    Piece Nested()
    {
        if (Below(2))
        {
            Piece list = Of(Piece::ALT, {Run(4), Run(4)});
            const int more = 1 + Below(6);
            for (int i = 0; i < more; ++i)
                list = Of(Piece::ALT, {Of(Piece::GROUP, {list}), Below(2) ? Run(4) : Word("Cam" + std::to_string(i))});
            return list;
        }
        Piece inner = Below(2) ? Run() : List();
        const int depth = 1 + Below(6);
        for (int i = 0; i < depth; ++i)
            inner = Of(Piece::GROUP, {inner});
        return inner;
    }

    // The expression of shape `shape`, anchored or not.
    Piece Expression(int shape)
    {
        Piece body = Of(Piece::CAT, {});
        auto group = [](Piece inner) { return Of(Piece::GROUP, {std::move(inner)}); };
        switch (shape)
        {
        case 0: // a group around a run, alone
            body.parts.push_back(group(Run()));
            break;
        case 1: // between characters
            body.parts = {Word("IMG").parts[Below(3)], group(Run()), Literal(Below(2) ? '_' : 'x')};
            break;
        case 2: // before a tail
            body.parts = {group(Run()), Tail()};
            break;
        case 3: // runs in a list, maybe before a tail
            body.parts.push_back(group(List()));
            if (Below(2))
                body.parts.push_back(Tail());
            break;
        case 4: // lists in groups, built one name at a time
            body.parts.push_back(group(Nested()));
            if (Below(2))
                body.parts.push_back(Tail());
            break;
        case 5: // a run or a list under a count, before a tail
        {
            static const int COUNTS[][2] = {{1, 4}, {0, 3}, {2, 2}, {0, 1}, {1, -1}, {0, -1}, {1, 16}};
            const bool list = Below(2);
            // A list under 16 copies writes out past what the engine takes.
            const auto& count = COUNTS[Below(list ? 6 : 7)];
            Piece inner = list ? Of(Piece::CAT, {group(List()), Literal('_')}) : Run();
            body.parts = {Counted(group(inner), count[0], count[1]), Tail()};
            break;
        }
        default: // runs each anchored, "^a$|^b$"
        {
            Piece list = Of(Piece::ALT, {});
            const int names = 2 + Below(5);
            for (int i = 0; i < names; ++i)
                list.parts.push_back(Of(Piece::CAT, {Anchor(Piece::START), group(Run(4)), Anchor(Piece::END)}));
            return list;
        }
        }
        if (Below(2))
        {
            body.parts.insert(body.parts.begin(), Anchor(Piece::START));
            body.parts.push_back(Anchor(Piece::END));
        }
        return body;
    }

    // A name one step from a name: a character changed, dropped, added, or
    // doubled (which changes a count).
    std::string NearMiss(const std::string& name)
    {
        static const char OTHERS[] = "CamSKU0129_-.xZ";
        std::string out = name;
        const size_t at = out.empty() ? 0 : static_cast<size_t>(Below(static_cast<int>(out.size())));
        switch (out.empty() ? 2 : Below(4))
        {
        case 0:
            out[at] = OTHERS[Below(15)];
            break;
        case 1:
            out.erase(at, 1);
            break;
        case 2:
            out.insert(at, 1, OTHERS[Below(15)]);
            break;
        default:
            out.insert(at, 1, out[at]);
            break;
        }
        return out;
    }
};

// 700 generated texts of the seven shapes, each judged on 6 names drawn
// from it and 12 near misses: the engine takes every one (they are short
// and small) and gives glibc's verdict on every name.
TEST(EreGlibc, GroupsAroundCountedRunsListsAndTailsMatchAsGlibcMatchesThem)
{
    Studio studio(1500);
    size_t compared = 0, matched = 0;
    for (int round = 0; round < 700; ++round)
    {
        const int shape = round % 7;
        const Piece expression = studio.Expression(shape);
        const std::string text = Print(expression);
        SCOPED_TRACE("shape " + std::to_string(shape) + ": " + text);
        ASSERT_LE(text.size(), ERE_MAX_TEXT_BYTES);
        const Glibc glibc(text);
        ASSERT_TRUE(glibc.Compiled());
        ere_t ere = {};
        ere_refusal_t refusal = {false, ""};
        ASSERT_TRUE(ere_compile(ere, View(text), &refusal)) << refusal.why;
        std::vector<std::string> names;
        for (int i = 0; i < 6; ++i)
            names.push_back(studio.Sample(expression));
        for (const std::string& name : names)
            ASSERT_TRUE(glibc.Matches(name)) << "the generator draws names the text matches: " << name;
        for (int i = 0; i < 12; ++i)
            names.push_back(studio.NearMiss(names[static_cast<size_t>(i % 6)]));
        for (const std::string& name : names)
        {
            const bool expected = glibc.Matches(name);
            ASSERT_EQ(ere_match(ere, View(name)), expected) << "name \"" << name << "\"";
            matched += expected ? 1 : 0;
            ++compared;
        }
        ere_release(ere);
    }
    EXPECT_EQ(compared, 700u * 18);
    EXPECT_GT(matched, compared / 3) << "the names drawn";
    EXPECT_LT(matched, compared * 3 / 4) << "and near misses that fail";
}
} // namespace
