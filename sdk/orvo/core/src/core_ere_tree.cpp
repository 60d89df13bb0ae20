// The bounded ERE's tokens as a tree: alternatives of branches of pieces,
// each an atom (a set, '^', '$' or a group) under any number of
// repetitions. Groups capture nothing, so a group is only its alternatives,
// and branches of branches are made one. The stack of open groups is a
// vector, not the call stack: a text of 1024 bytes opens 512 of them.
#include "orvo/core/src/core_ere_internal.h"

#include <algorithm>

namespace orvo
{
namespace
{
// Counts that multiply past this through nested repetitions are refused,
// each count taken at its end, or at its start when it has none: an
// expression that writes a name's pieces out past a thousand copies says
// more than any name needs, and a text refused for it once is refused for
// it on every computer and at every start.
const u64 ERE_MAX_PRODUCT = 1000;
// A count of a single character up to this ("[0-9]{4}", "x{2,5}") may be
// written out as that many characters of a chain.
const u32 ERE_SMALL_COUNT = 16;

// One open group: its finished alternatives and the branch being read.
struct group_t
{
    std::vector<u32> alternatives;
    std::vector<u32> branch;
};

class Parser
{
public:
    Parser(ere_reading_t& reading, ere_tree_t& tree, ere_refusal_t& refusal)
        : m_reading(reading), m_tree(tree), m_refusal(refusal)
    {
    }

    bool Run()
    {
        m_tree.nodes.clear();
        m_product.clear();
        // A node for each token, and as many again for what joins them.
        m_tree.nodes.reserve(2 * m_reading.tokens.size() + 8);
        m_product.reserve(m_tree.nodes.capacity());
        std::vector<group_t> open(1);
        for (const ere_token_t& token : m_reading.tokens)
        {
            group_t& group = open.back();
            switch (token.kind)
            {
            case ERE_TOKEN_SET:
                group.branch.push_back(Leaf(ERE_NODE_SET, token.set));
                break;
            case ERE_TOKEN_START:
                group.branch.push_back(Leaf(ERE_NODE_START, 0));
                break;
            case ERE_TOKEN_END:
                group.branch.push_back(Leaf(ERE_NODE_END, 0));
                break;
            case ERE_TOKEN_OR:
                group.alternatives.push_back(Branch(group.branch));
                group.branch.clear();
                break;
            case ERE_TOKEN_OPEN:
                open.emplace_back();
                break;
            case ERE_TOKEN_CLOSE:
            {
                // The reader makes a ')' without its '(' a character.
                const u32 inner = Close(group);
                open.pop_back();
                open.back().branch.push_back(inner);
                break;
            }
            case ERE_TOKEN_REPEAT:
                if (group.branch.empty())
                    return ere_refuse(m_refusal, true, "a repetition of nothing");
                // As glibc has it: "^*", "a|$?" and "^{2}" are no
                // expression, "(^)*" is one.
                if (&token != &m_reading.tokens.front() &&
                    ((&token)[-1].kind == ERE_TOKEN_START || (&token)[-1].kind == ERE_TOKEN_END))
                    return ere_refuse(m_refusal, true, "a repetition of an anchor");
                if (!Repeat(group.branch.back(), token))
                    return false;
                break;
            }
        }
        if (open.size() > 1)
            return ere_refuse(m_refusal, true, "a '(' without its ')'");
        // An expression, but not one the engine takes.
        if (m_reading.outside)
            return ere_refuse(m_refusal, false, m_reading.outside);
        if (m_outside)
            return ere_refuse(m_refusal, false, m_outside);
        m_tree.root = Close(open.back());
        return true;
    }

private:
    u32 Add(const ere_node_t& node, u64 product)
    {
        m_tree.nodes.push_back(node);
        m_product.push_back(product);
        return static_cast<u32>(m_tree.nodes.size() - 1);
    }

    u32 Leaf(ere_node_kind_t kind, u32 set)
    {
        static const u8 NULLABLE[] = {0, ERE_ANYWHERE, ERE_AT_START | ERE_AT_BOTH, ERE_AT_END | ERE_AT_BOTH};
        return Add(ere_node_t{kind, set, 0, 0, {}, NULLABLE[kind], kind == ERE_NODE_SET, {}, {}}, 1);
    }

    // Children of the same kind are taken in (a branch of a group that is a
    // branch, an alternative that is alternatives); an empty text in a
    // branch is dropped; alternatives of single characters are one set, and
    // runs of single characters in a branch one chain. None left: the empty
    // text; one: itself.
    u32 Join(ere_node_kind_t kind, const std::vector<u32>& parts)
    {
        std::vector<u32> children;
        u64 product = 1;
        for (u32 part : parts)
        {
            const ere_node_t& node = m_tree.nodes[part];
            product = std::max(product, m_product[part]);
            if (kind == ERE_NODE_CAT && node.kind == ERE_NODE_EMPTY)
                continue;
            // A chain of one word in a branch is its characters, to be
            // chained again with those beside it.
            const bool one_word = node.kind == ERE_NODE_CHAIN && node.words.empty();
            if (node.kind == kind || (kind == ERE_NODE_CAT && one_word))
                children.insert(children.end(), node.children.begin(), node.children.end());
            else
                children.push_back(part);
        }
        if (kind == ERE_NODE_ALT)
            children = Words(OneSet(children), product);
        else
            children = Chains(children, product);
        if (children.empty())
            return Add(ere_node_t{ERE_NODE_EMPTY, 0, 0, 0, {}, ERE_ANYWHERE, false, {}, {}}, product);
        if (children.size() == 1)
            return children[0];
        return Add(Parent(kind, children), product);
    }

    ere_node_t Parent(ere_node_kind_t kind, const std::vector<u32>& children)
    {
        const bool all = kind != ERE_NODE_ALT;
        ere_node_t parent{kind, 0, 0, 0, children, static_cast<u8>(all ? ERE_ANYWHERE : 0), false, {}, {}};
        for (u32 child : children)
        {
            const ere_node_t& node = m_tree.nodes[child];
            parent.nullable = all ? parent.nullable & node.nullable : parent.nullable | node.nullable;
            parent.positions = parent.positions || node.positions;
        }
        return parent;
    }

    // The alternatives' single characters as one set, in place of the first.
    std::vector<u32> OneSet(const std::vector<u32>& children)
    {
        std::vector<u32> out;
        u32 sets = 0;
        ere_ranges_t joined;
        for (u32 child : children)
            if (m_tree.nodes[child].kind == ERE_NODE_SET)
            {
                const ere_ranges_t& set = m_reading.sets[m_tree.nodes[child].set];
                joined.insert(joined.end(), set.begin(), set.end());
                ++sets;
            }
        bool placed = false;
        for (u32 child : children)
        {
            if (sets < 2 || m_tree.nodes[child].kind != ERE_NODE_SET)
                out.push_back(child);
            else if (!placed)
            {
                placed = true;
                ere_normalise(joined);
                m_reading.sets.push_back(joined);
                out.push_back(Leaf(ERE_NODE_SET, static_cast<u32>(m_reading.sets.size() - 1)));
            }
        }
        return out;
    }

    // A single character, optional or repeated ("x", "x?", "x*", "x+"), or
    // counted up to ERE_SMALL_COUNT ("[0-9]{4}", "x{2,}"): characters of a
    // chain.
    bool Chainable(u32 index) const
    {
        const ere_node_t& node = m_tree.nodes[index];
        if (node.kind == ERE_NODE_SET)
            return true;
        if (node.kind != ERE_NODE_REPEAT || m_tree.nodes[node.children[0]].kind != ERE_NODE_SET)
            return false;
        return node.high == ERE_UNBOUNDED ? node.low <= ERE_SMALL_COUNT : node.high <= ERE_SMALL_COUNT;
    }

    // A single character, optional or repeated: one character of a chain.
    bool OneCharacter(const ere_node_t& node) const
    {
        return node.kind == ERE_NODE_SET ||
               (node.low <= 1 && (node.high == ERE_UNBOUNDED || (node.low == 0 && node.high == 1)));
    }

    // A chainable piece as the chain's characters: a count written out, its
    // least copies plain, the rest optional, or the last repeated.
    void Characters(u32 index, u64 product, std::vector<u32>& out)
    {
        const ere_node_t node = m_tree.nodes[index];
        if (OneCharacter(node))
        {
            out.push_back(index);
            return;
        }
        const u32 set = node.children[0];
        const bool endless = node.high == ERE_UNBOUNDED;
        const u32 plain = endless ? node.low - 1 : node.low;
        for (u32 i = 0; i < plain; ++i)
            out.push_back(set);
        if (endless)
        {
            out.push_back(Add(ere_node_t{ERE_NODE_REPEAT, 0, 1, ERE_UNBOUNDED, {set}, 0, true, {}, {}}, product));
            return;
        }
        if (node.high > node.low)
        {
            const u32 optional = Add(ere_node_t{ERE_NODE_REPEAT, 0, 0, 1, {set}, ERE_ANYWHERE, true, {}, {}}, product);
            for (u32 i = node.low; i < node.high; ++i)
                out.push_back(optional);
        }
    }

    // What a piece costs apart from a chain, near enough: a character one
    // operation and its word, an optional or repeated one three more, a
    // count a few words more.
    u64 Apart(u32 index) const
    {
        const ere_node_t& node = m_tree.nodes[index];
        if (node.kind == ERE_NODE_SET)
            return 2;
        if (OneCharacter(node))
            return 8;
        return 8 + 2 * ((static_cast<u64>(node.high == ERE_UNBOUNDED ? node.low : node.high) + 63) / 64);
    }

    // One word of a chain: its characters, and whether it holds only at
    // the start or the end of the text ("^Cam01$|^Cam02$").
    struct word_t
    {
        std::vector<u32> characters;
        u8 anchors;
    };

    // The longest run of optional characters in each word: as many
    // doublings as cross it.
    u64 Steps(const std::vector<word_t>& words) const
    {
        u64 longest = 0;
        for (const word_t& word : words)
        {
            u64 optional = 0;
            for (u32 child : word.characters)
            {
                const ere_node_t& node = m_tree.nodes[child];
                optional = node.kind == ERE_NODE_REPEAT && node.low == 0 ? optional + 1 : 0;
                longest = std::max(longest, optional);
            }
        }
        u64 steps = 0;
        while ((u64(1) << steps) < longest + 1)
            ++steps;
        return steps;
    }

    // What the words cost as one chain: a few operations for each word of
    // its bits, one more for each doubling that crosses its optional
    // characters, and for several words a few more, to start each word, to
    // keep one from running into the next and to find their ends.
    u64 AsChain(const std::vector<word_t>& words) const
    {
        u64 characters = 0;
        for (const word_t& word : words)
            characters += word.characters.size();
        const u64 extra = words.size() > 1 ? 3 : 0;
        return 9 + (4 + extra + 2 * Steps(words)) * ((characters + 63) / 64);
    }

    ere_node_t Chain(const std::vector<word_t>& words)
    {
        static const u8 ANCHORED[] = {ERE_ANYWHERE, ERE_AT_START | ERE_AT_BOTH, ERE_AT_END | ERE_AT_BOTH, ERE_AT_BOTH};
        ere_node_t chain{ERE_NODE_CHAIN, 0, 0, 0, {}, 0, true, {}, {}};
        for (const word_t& word : words)
        {
            if (words.size() > 1)
            {
                chain.words.push_back(static_cast<u32>(chain.children.size()));
                chain.anchors.push_back(word.anchors);
            }
            u8 nullable = ANCHORED[word.anchors];
            for (u32 child : word.characters)
                nullable &= m_tree.nodes[child].nullable;
            chain.nullable |= nullable;
            chain.children.insert(chain.children.end(), word.characters.begin(), word.characters.end());
        }
        return chain;
    }

    // Each run of chainable pieces that costs less as one chain, as one.
    std::vector<u32> Chains(const std::vector<u32>& children, u64 product)
    {
        std::vector<u32> out;
        for (size_t i = 0; i < children.size();)
        {
            size_t end = i;
            u64 apart = 0;
            while (end < children.size() && Chainable(children[end]))
                apart += Apart(children[end++]);
            std::vector<word_t> word = {word_t{{}, 0}};
            for (size_t k = i; k < end; ++k)
                Characters(children[k], product, word[0].characters);
            if (word[0].characters.size() < 2 || AsChain(word) >= apart)
            {
                // Its pieces apart, and the piece after them.
                out.insert(out.end(), children.begin() + static_cast<long>(i),
                           children.begin() + static_cast<long>(std::max(end, i + 1)));
                i = std::max(end, i + 1);
                continue;
            }
            out.push_back(Add(Chain(word), product));
            i = end;
        }
        return out;
    }

    // An alternative that is a word of chainable pieces, maybe after '^' and
    // before '$': its characters, and what it costs apart.
    bool Word(u32 index, u64 product, std::vector<word_t>& words, u64& apart)
    {
        const ere_node_t& node = m_tree.nodes[index];
        if (node.kind == ERE_NODE_CHAIN)
        {
            // A chain, of one word or of several, is taken apart again.
            std::vector<word_t> own;
            for (size_t w = 0; w < std::max<size_t>(node.words.size(), 1); ++w)
            {
                const size_t first = node.words.empty() ? 0 : node.words[w];
                const size_t last = w + 1 < node.words.size() ? node.words[w + 1] : node.children.size();
                own.push_back(word_t{std::vector<u32>(node.children.begin() + static_cast<long>(first),
                                                      node.children.begin() + static_cast<long>(last)),
                                     node.anchors.empty() ? u8(0) : node.anchors[w]});
            }
            apart += AsChain(own);
            words.insert(words.end(), own.begin(), own.end());
            return true;
        }
        std::vector<u32> pieces;
        if (node.kind == ERE_NODE_CAT)
            pieces = node.children;
        else
            pieces = {index};
        word_t word{{}, 0};
        size_t first = 0, last = pieces.size();
        for (; first < last && m_tree.nodes[pieces[first]].kind == ERE_NODE_START; ++first)
            word.anchors |= ERE_WORD_AT_START;
        for (; last > first && m_tree.nodes[pieces[last - 1]].kind == ERE_NODE_END; --last)
            word.anchors |= ERE_WORD_AT_END;
        if (first == last)
            return false;
        u64 cost = word.anchors ? 2 : 0;
        for (size_t i = first; i < last; ++i)
        {
            const ere_node_t& piece = m_tree.nodes[pieces[i]];
            if (piece.kind == ERE_NODE_CHAIN && piece.words.empty())
            {
                // A run of characters already chained, between anchors.
                cost += AsChain({word_t{piece.children, 0}});
                word.characters.insert(word.characters.end(), piece.children.begin(), piece.children.end());
                continue;
            }
            if (!Chainable(pieces[i]))
                return false;
            cost += Apart(pieces[i]);
            Characters(pieces[i], product, word.characters);
        }
        words.push_back(word);
        apart += cost;
        return true;
    }

    // Alternatives that are words of chainable pieces ("Cam01|Cam02|...",
    // "jpg|JPG|cr2", "^A1$|^B2$"), as one chain of several words, in place
    // of the first, when that costs less: a list of names costs what its
    // text does, whatever its length.
    std::vector<u32> Words(const std::vector<u32>& children, u64 product)
    {
        std::vector<word_t> words;
        std::vector<bool> taken(children.size(), false);
        // Each alternative apart costs its pieces and its share of the
        // alternatives' union.
        u64 apart = 0;
        size_t count = 0;
        for (size_t i = 0; i < children.size(); ++i)
            if (Word(children[i], product, words, apart))
            {
                taken[i] = true;
                apart += 2;
                ++count;
            }
        if (count < 2 || AsChain(words) >= apart)
            return children;
        std::vector<u32> out;
        bool placed = false;
        for (size_t i = 0; i < children.size(); ++i)
        {
            if (!taken[i])
                out.push_back(children[i]);
            else if (!placed)
            {
                placed = true;
                out.push_back(Add(Chain(words), product));
            }
        }
        return out;
    }

    u32 Branch(const std::vector<u32>& pieces)
    {
        return Join(ERE_NODE_CAT, pieces);
    }

    u32 Close(group_t& group)
    {
        group.alternatives.push_back(Branch(group.branch));
        return Join(ERE_NODE_ALT, group.alternatives);
    }

    // The last piece of the branch under the repetition.
    bool Repeat(u32& piece, const ere_token_t& token)
    {
        const ere_node_t child = m_tree.nodes[piece];
        u64 product = m_product[piece];
        // A count's end, or its start when it has none.
        const u32 factor = token.high == ERE_UNBOUNDED ? token.low : token.high;
        if (token.braces && factor > 0)
            product = std::min(product * factor, ERE_MAX_PRODUCT + 1);
        // Parsed on to the end: what is no expression is refused as that.
        if (product > ERE_MAX_PRODUCT && !m_outside)
            m_outside = "repetitions whose counts multiply past 1000";
        if (token.high == 0 || (!child.positions && token.low == 0))
            piece = Add(ere_node_t{ERE_NODE_EMPTY, 0, 0, 0, {}, ERE_ANYWHERE, false, {}, {}}, product);
        else if (!child.positions || (token.low == 1 && token.high == 1))
        {
            // "^{3}" is "^", "x{1}" is x.
            m_product[piece] = product;
        }
        else
        {
            const u8 nullable = token.low == 0 ? ERE_ANYWHERE : child.nullable;
            piece = Add(ere_node_t{ERE_NODE_REPEAT, 0, token.low, token.high, {piece}, nullable, true, {}, {}}, product);
        }
        return true;
    }

    ere_reading_t& m_reading;
    ere_tree_t& m_tree;
    ere_refusal_t& m_refusal;
    // The largest product of counts on a path down from each node, held
    // just past the bound.
    std::vector<u64> m_product;
    // Why the expression is not taken, once it is parsed.
    const char* m_outside = nullptr;
};
} // namespace

bool ere_parse(ere_reading_t& reading, ere_tree_t& tree, ere_refusal_t& refusal)
{
    return Parser(reading, tree, refusal).Run();
}
} // namespace orvo
