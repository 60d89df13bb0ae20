// The plain reference of the bounded ERE engine and its parse of the
// reader's tokens.
#include "support/support_ere_reference.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <iterator>

using namespace orvo;

namespace lumivane_test
{
namespace
{
// Positions between characters, from 0 to the text's length. Keeping them sorted and unique lets
// set_union merge them and lets the anchors test only the first or the last.
typedef std::vector<u32> Positions; // sorted, each once

// From maps a set of start positions to every position where the expression can end; a whole-text
// match is the text's length among the ends reached from {0}.
struct Reference
{
    Reference(const std::vector<u32>& characters, u64 most) : text(characters), budget(most) {}

    const std::vector<u32>& text;
    const u64 budget;
    u64 steps = 0;
    std::deque<std::vector<char>> marks; // a deque: a deeper one added keeps the others
    // Number of REPEAT nodes open on the current recursion path; it picks the marks vector each
    // uses, so nested repetitions never share marks.
    size_t depth = 0;

    static bool Holds(const EreExpression& e, u32 c)
    {
        if (e.any)
            return true;
        // The last range that starts at or before c.
        auto after = std::upper_bound(e.ranges.begin(), e.ranges.end(), std::make_pair(c, ~u32(0)));
        // upper_bound with (c, max) finds the first range starting after c. For ranges
        // {(97,99),(120,122)} and c = 98 it lands on (120,122); the one before covers 98, and
        // negated flips the answer.
        const bool named = after != e.ranges.begin() && std::prev(after)->second >= c;
        return named != e.negated;
    }

    Positions From(const EreExpression& e, const Positions& starts)
    {
        const u32 n = static_cast<u32>(text.size());
        Positions out;
        // Each call costs one step plus its number of starts. Once past the budget every call
        // returns nothing, so the result is incomplete and only the step count, checked by the
        // caller, shows it.
        steps += starts.size() + 1;
        if (steps > budget)
            return out;
        switch (e.kind)
        {
        case EreExpression::SET:
            out.reserve(starts.size());
            // Starts are sorted, so adding one keeps the output sorted and unique; a start at the
            // text's end has no character to match.
            for (u32 p : starts)
                if (p < n && Holds(e, text[p]))
                    out.push_back(p + 1);
            return out;
        case EreExpression::START:
            // Only position 0 survives, and in a sorted list it can only be first.
            if (!starts.empty() && starts[0] == 0)
                out.push_back(0);
            return out;
        case EreExpression::END:
            if (!starts.empty() && starts.back() == n)
                out.push_back(n);
            return out;
        case EreExpression::CAT:
            // An empty part list, as an empty pattern or "a|" gives, passes every start through
            // and so matches the empty string.
            out = starts;
            for (const EreExpression& part : e.parts)
                out = From(part, out);
            return out;
        case EreExpression::ALT:
            for (const EreExpression& part : e.parts)
            {
                const Positions more = From(part, starts);
                Positions joined;
                joined.reserve(out.size() + more.size());
                // Merging keeps each branch's union sorted and without duplicates.
                std::set_union(out.begin(), out.end(), more.begin(), more.end(), std::back_inserter(joined));
                out.swap(joined);
            }
            return out;
        case EreExpression::REPEAT:
        {
            // Past the least count a position reached again goes nowhere
            // new. Marks of each depth of repetitions, cleared after use.
            if (depth == marks.size())
                marks.emplace_back(2 * (n + 1), 0);
            std::vector<char>& mark = marks[depth++]; // reached at 2p, expanded at 2p + 1
            Positions current = starts;
            for (int copies = 0;; ++copies)
            {
                // Copies below the least count only advance. From there each position joins the
                // result once and is expanded once, because its first arrival has the most copies
                // left under the high bound. For a{2,3} on "aaa" from {0}: {1}, then {2} joins,
                // then {3} joins at 3 copies, giving {2,3}.
                if (copies >= e.low)
                {
                    Positions fresh;
                    fresh.reserve(current.size());
                    for (u32 p : current)
                    {
                        if (!mark[2 * p])
                            out.push_back(p);
                        mark[2 * p] = 1;
                        if (!mark[2 * p + 1])
                            fresh.push_back(p);
                        mark[2 * p + 1] = 1;
                    }
                    current.swap(fresh);
                }
                // high is -1 when unbounded, which copies never equals. The loop then ends when no
                // unexpanded position is left, and the marks let each position expand only once.
                if (current.empty() || copies == e.high)
                    break;
                current = From(e.parts[0], current);
            }
            --depth;
            // Every marked position was pushed to out when first marked, so clearing out's
            // positions resets the whole vector for the next use at this depth.
            for (u32 p : out)
                mark[2 * p] = mark[2 * p + 1] = 0;
            // Positions were pushed in the order found across copies; sorting restores the
            // Positions rule.
            std::sort(out.begin(), out.end());
            return out;
        }
        }
        return out;
    }
};

// Recursive descent over the tokens; the reader makes a ')' without its '('
// a character, so a CLOSE token always ends a group here.
class Parser
{
public:
    explicit Parser(const ere_reading_t& reading) : m_reading(reading) {}

    bool Run(EreExpression& expression)
    {
        // Alternatives stops at a CLOSE. One left at the top level leaves tokens unread and fails
        // the parse.
        return Alternatives(expression) && m_at == m_reading.tokens.size();
    }

private:
    bool More() const
    {
        return m_at < m_reading.tokens.size();
    }

    ere_token_kind_t Kind() const
    {
        return m_reading.tokens[m_at].kind;
    }

    bool Alternatives(EreExpression& alternatives)
    {
        // There is always at least one branch, so no tokens, or "a|", yields an empty CAT that
        // matches the empty text.
        alternatives.kind = EreExpression::ALT;
        for (;;)
        {
            alternatives.parts.emplace_back();
            EreExpression& branch = alternatives.parts.back();
            branch.kind = EreExpression::CAT;
            while (More() && Kind() != ERE_TOKEN_OR && Kind() != ERE_TOKEN_CLOSE)
            {
                branch.parts.emplace_back();
                if (!Piece(branch.parts.back()))
                    return false;
            }
            // At a CLOSE the group's caller consumes it.
            if (!More() || Kind() != ERE_TOKEN_OR)
                return true;
            ++m_at;
        }
    }

    bool Piece(EreExpression& piece)
    {
        const ere_token_t& token = m_reading.tokens[m_at++];
        switch (token.kind)
        {
        case ERE_TOKEN_SET:
            piece.kind = EreExpression::SET;
            piece.ranges.assign(ere_set_begin(m_reading.sets, token.set), ere_set_end(m_reading.sets, token.set));
            break;
        case ERE_TOKEN_START:
        case ERE_TOKEN_END:
            // An anchor is repeated only inside a group: "(^)*", not "^*".
            piece.kind = token.kind == ERE_TOKEN_START ? EreExpression::START : EreExpression::END;
            // Returning before the repetition loop would leave a following REPEAT for the next
            // Piece; rejecting it here makes "^*" fail outright.
            return !More() || Kind() != ERE_TOKEN_REPEAT;
        case ERE_TOKEN_OPEN:
            // The group's ALT is built in piece itself, then its CLOSE is required and consumed.
            if (!Alternatives(piece) || !More() || Kind() != ERE_TOKEN_CLOSE)
                return false;
            ++m_at;
            break;
        default: // a repetition of nothing; OR and CLOSE end a branch before
            return false;
        }
        // Stacked repetitions wrap outward: "a*{2}" becomes REPEAT{2,2} around REPEAT{0,-1} around
        // the set.
        while (More() && Kind() == ERE_TOKEN_REPEAT)
        {
            const ere_token_t& repeat = m_reading.tokens[m_at++];
            EreExpression repeated;
            repeated.kind = EreExpression::REPEAT;
            repeated.low = static_cast<int>(repeat.low);
            repeated.high = repeat.high == ERE_UNBOUNDED ? -1 : static_cast<int>(repeat.high);
            repeated.parts.push_back(std::move(piece));
            piece = std::move(repeated);
        }
        return true;
    }

    const ere_reading_t& m_reading;
    size_t m_at = 0;
};
} // namespace

bool ere_reference_matches(const EreExpression& expression, const std::vector<u32>& text, u64 budget, bool& known)
{
    Reference reference(text, budget);
    const Positions ends = reference.From(expression, {0});
    // Past the budget the ends are partial; known says whether the answer stands.
    known = reference.steps <= budget;
    // Ends are sorted, so the last is the largest; a match needs it to be the full length.
    return !ends.empty() && ends.back() == text.size();
}

bool ere_reference_parse(const ere_reading_t& reading, EreExpression& expression)
{
    // Cleared first because Alternatives appends branches to parts.
    expression = EreExpression();
    return Parser(reading).Run(expression);
}

std::string ere_test_utf8(orvo::u32 codepoint)
{
    if (codepoint < 0x80)
        return std::string(1, static_cast<char>(codepoint));
    // Two-byte UTF-8: 0x100 gives 0xC4 0x80. Code points above 0x7FF do not fit this form.
    return {static_cast<char>(0xC0 | (codepoint >> 6)), static_cast<char>(0x80 | (codepoint & 0x3F))};
}

std::string ere_test_repeat(const std::string& piece, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

std::vector<std::string> ere_test_deep_texts()
{
    // A shape: the text inside the groups, and what each group opens with
    // and is closed by, the innermost group's numbered 0.
    struct shape_t
    {
        std::string core;
        std::function<std::string(size_t)> before;
        std::function<std::string(size_t)> after;
    };
    const auto none = [](size_t) { return std::string(); };
    // Group i opens with before(i) and closes with after(i), outermost first. For before "x",
    // after "y" and depth 2 the text is "(x(xa)y)y".
    auto text = [](const shape_t& shape, size_t depth) {
        std::string out;
        for (size_t i = depth; i-- > 0;)
            out += "(" + shape.before(i);
        out += shape.core;
        for (size_t i = 0; i < depth; ++i)
            out += ")" + shape.after(i);
        return out;
    };
    std::vector<shape_t> shapes;
    for (int count : {2, 8, 16})
        shapes.push_back({"a", none, [count](size_t) { return "x{" + std::to_string(count) + "}"; }});
    shapes.push_back({"a", none, [](size_t) { return std::string("xyzw"); }});
    shapes.push_back({"a", none, [](size_t) { return std::string("xy?z*"); }});
    shapes.push_back({"a", [](size_t) { return std::string("x"); }, [](size_t) { return std::string("y"); }});
    shapes.push_back({"a", [](size_t) { return std::string("x{4}"); }, [](size_t) { return std::string("y?"); }});
    shapes.push_back({"^a", none, [](size_t) { return std::string("^a"); }});
    shapes.push_back({"^", none, [](size_t i) { return std::string(i % 2 ? "|^" : "|$"); }});
    shapes.push_back({ere_test_utf8(0x100), none,
                      [](size_t i) { return "|" + ere_test_utf8(0x102 + 2 * static_cast<orvo::u32>(i)); }});
    shapes.push_back({"x{17}", none, [](size_t i) { return "|" + std::string(1, "yzuvw"[i % 5]) + "{17}"; }});
    shapes.push_back({"Cam01|Cam02", none, [](size_t i) {
                          return i % 2 ? "|Cam" + std::to_string(i + 3) : std::string("|x{17}");
                      }});
    std::vector<std::string> out;
    for (const shape_t& shape : shapes)
    {
        size_t depth = 1;
        // depth becomes the largest nesting whose text fits ERE_MAX_TEXT_BYTES, but never below 1.
        while (text(shape, depth + 1).size() <= orvo::ERE_MAX_TEXT_BYTES)
            ++depth;
        // A depth of 100 gives 25, 50 and 100. A depth below 4 gives a quarter of 0, raised to 1.
        for (size_t part : {depth / 4, depth / 2, depth})
            out.push_back(text(shape, std::max<size_t>(part, 1)));
    }
    return out;
}
} // namespace lumivane_test
