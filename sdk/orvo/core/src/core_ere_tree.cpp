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
        m_longest.clear();
        // A node for each token, and as many again for what joins them.
        m_tree.nodes.reserve(2 * m_reading.tokens.size() + 8);
        m_product.reserve(m_tree.nodes.capacity());
        m_longest.reserve(m_tree.nodes.capacity());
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
    u32 Add(ere_node_t node, u64 product)
    {
        m_tree.nodes.push_back(std::move(node));
        m_product.push_back(product);
        m_longest.push_back(0);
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
    // text; one: itself. A node is the child of one parent only: a chain
    // stays whole unless it is chained again with what stands beside it,
    // since its characters repeat the node of a counted character
    // ("b{2}" is b twice).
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
            if (node.kind == kind)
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
        if (sets < 2)
            return children;
        bool placed = false;
        for (u32 child : children)
        {
            if (m_tree.nodes[child].kind != ERE_NODE_SET)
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
    // counted up to ERE_SMALL_COUNT ("[0-9]{4}", "x{2,}"), or a chain of one
    // word: characters of a chain.
    bool Chainable(u32 index) const
    {
        const ere_node_t& node = m_tree.nodes[index];
        if (node.kind == ERE_NODE_SET)
            return true;
        if (node.kind == ERE_NODE_CHAIN)
            return node.words.empty();
        if (node.kind != ERE_NODE_REPEAT || m_tree.nodes[node.children[0]].kind != ERE_NODE_SET)
            return false;
        return node.high == ERE_UNBOUNDED ? node.low <= ERE_SMALL_COUNT : node.high <= ERE_SMALL_COUNT;
    }

    // A single character, optional or repeated: one character of a chain.
    bool OneCharacter(const ere_node_t& node) const
    {
        return node.kind == ERE_NODE_SET ||
               (node.kind == ERE_NODE_REPEAT &&
                (node.low <= 1 && (node.high == ERE_UNBOUNDED || (node.low == 0 && node.high == 1))));
    }

    // A chainable piece as the chain's characters: a chain's own, or a count
    // written out, its least copies plain, the rest optional, or the last
    // repeated.
    void Characters(u32 index, u64 product, std::vector<u32>& out)
    {
        if (m_tree.nodes[index].kind == ERE_NODE_CHAIN)
        {
            const std::vector<u32>& characters = m_tree.nodes[index].children;
            out.insert(out.end(), characters.begin(), characters.end());
            return;
        }
        if (OneCharacter(m_tree.nodes[index]))
        {
            out.push_back(index);
            return;
        }
        // Add() may move the nodes: what is needed is read first.
        const u32 set = m_tree.nodes[index].children[0];
        const u32 low = m_tree.nodes[index].low, high = m_tree.nodes[index].high;
        const bool endless = high == ERE_UNBOUNDED;
        const u32 plain = endless ? low - 1 : low;
        for (u32 i = 0; i < plain; ++i)
            out.push_back(set);
        if (endless)
        {
            out.push_back(Add(ere_node_t{ERE_NODE_REPEAT, 0, 1, ERE_UNBOUNDED, {set}, 0, true, {}, {}}, product));
            return;
        }
        if (high > low)
        {
            const u32 optional = Add(ere_node_t{ERE_NODE_REPEAT, 0, 0, 1, {set}, ERE_ANYWHERE, true, {}, {}}, product);
            for (u32 i = low; i < high; ++i)
                out.push_back(optional);
        }
    }

    // What a chain costs, from its characters, its longest run of optional
    // characters in one word and its words.
    struct shape_t
    {
        u64 characters;
        u64 longest;
        u64 words;
    };

    // A few operations for each word of 64 of its bits, one more for each
    // doubling that crosses its optional characters, and for several words
    // a few more, to start each word, to keep one from running into the
    // next and to find their ends.
    static u64 Cost(const shape_t& shape)
    {
        u64 steps = 0;
        while ((u64(1) << steps) < shape.longest + 1)
            ++steps;
        const u64 extra = shape.words > 1 ? 3 : 0;
        return 9 + (4 + extra + 2 * steps) * ((shape.characters + 63) / 64);
    }

    bool Optional(u32 index) const
    {
        const ere_node_t& node = m_tree.nodes[index];
        return node.kind == ERE_NODE_REPEAT && node.low == 0;
    }

    // The longest run of optional characters in one word.
    u64 Longest(const std::vector<u32>& characters) const
    {
        u64 longest = 0, run = 0;
        for (u32 child : characters)
        {
            run = Optional(child) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return longest;
    }

    shape_t ShapeOf(u32 chain) const
    {
        const ere_node_t& node = m_tree.nodes[chain];
        return shape_t{node.children.size(), m_longest[chain], std::max<u64>(node.words.size(), 1)};
    }

    static void Grow(shape_t& shape, const shape_t& more)
    {
        shape.characters += more.characters;
        shape.longest = std::max(shape.longest, more.longest);
        shape.words += more.words;
    }

    // What a piece costs apart from a chain, near enough: a character one
    // operation and its word, an optional or repeated one three more, a
    // count a few words more; a chain what it costs.
    u64 Apart(u32 index) const
    {
        const ere_node_t& node = m_tree.nodes[index];
        if (node.kind == ERE_NODE_CHAIN)
            return Cost(ShapeOf(index));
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

    u8 NullableOf(const word_t& word) const
    {
        static const u8 ANCHORED[] = {ERE_ANYWHERE, ERE_AT_START | ERE_AT_BOTH, ERE_AT_END | ERE_AT_BOTH, ERE_AT_BOTH};
        u8 nullable = ANCHORED[word.anchors];
        for (u32 child : word.characters)
            nullable &= m_tree.nodes[child].nullable;
        return nullable;
    }

    // A chain of one word.
    u32 AddChain(word_t word, u64 product)
    {
        const u64 longest = Longest(word.characters);
        const u8 nullable = NullableOf(word);
        const u32 chain = Add(ere_node_t{ERE_NODE_CHAIN, 0, 0, 0, std::move(word.characters), nullable, true, {}, {}},
                              product);
        m_longest[chain] = longest;
        return chain;
    }

    // Each run of chainable pieces that costs less as one chain, as one; a
    // chain alone stays as it is.
    std::vector<u32> Chains(const std::vector<u32>& children, u64 product)
    {
        std::vector<u32> out;
        for (size_t i = 0; i < children.size();)
        {
            size_t end = i;
            u64 apart = 0;
            while (end < children.size() && Chainable(children[end]))
                apart += Apart(children[end++]);
            if (end == i + 1 && m_tree.nodes[children[i]].kind == ERE_NODE_CHAIN)
            {
                out.push_back(children[i]);
                i = end;
                continue;
            }
            word_t word{{}, 0};
            for (size_t k = i; k < end; ++k)
                Characters(children[k], product, word.characters);
            if (word.characters.size() < 2 || Cost(shape_t{word.characters.size(), Longest(word.characters), 1}) >= apart)
            {
                // Its pieces apart, and the piece after them.
                out.insert(out.end(), children.begin() + static_cast<long>(i),
                           children.begin() + static_cast<long>(std::max(end, i + 1)));
                i = std::max(end, i + 1);
                continue;
            }
            out.push_back(AddChain(std::move(word), product));
            i = end;
        }
        return out;
    }

    // An alternative of a list: a chain made before, all its words, or a
    // word of its own.
    struct alternative_t
    {
        u32 chain; // NO_CHAIN for a word of its own
        word_t word;
    };
    static const u32 NO_CHAIN = 0xFFFFFFFFu;

    // An alternative that is a chain, or a word of chainable pieces maybe
    // after '^' and before '$': what it adds to the list, and what it costs
    // apart.
    bool Word(u32 index, u64 product, std::vector<alternative_t>& list, shape_t& shape, u64& apart)
    {
        const ere_node_t& node = m_tree.nodes[index];
        if (node.kind == ERE_NODE_CHAIN)
        {
            // Taken whole: its words are not copied until the list is made.
            const shape_t own = ShapeOf(index);
            apart += Cost(own);
            Grow(shape, own);
            list.push_back(alternative_t{index, word_t{{}, 0}});
            return true;
        }
        // The pieces are read before Characters() adds nodes.
        const std::vector<u32> pieces = node.kind == ERE_NODE_CAT ? node.children : std::vector<u32>{index};
        word_t word{{}, 0};
        size_t first = 0, last = pieces.size();
        for (; first < last && m_tree.nodes[pieces[first]].kind == ERE_NODE_START; ++first)
            word.anchors |= ERE_WORD_AT_START;
        for (; last > first && m_tree.nodes[pieces[last - 1]].kind == ERE_NODE_END; --last)
            word.anchors |= ERE_WORD_AT_END;
        if (first == last)
            return false;
        for (size_t i = first; i < last; ++i)
            if (!Chainable(pieces[i]))
                return false;
        u64 cost = word.anchors ? 2 : 0;
        for (size_t i = first; i < last; ++i)
        {
            cost += Apart(pieces[i]);
            Characters(pieces[i], product, word.characters);
        }
        Grow(shape, shape_t{word.characters.size(), Longest(word.characters), 1});
        list.push_back(alternative_t{NO_CHAIN, std::move(word)});
        apart += cost;
        return true;
    }

    // The list as one chain of several words. The largest chain among its
    // alternatives is taken over whole, the others added after it, so that
    // a list built one name at a time ("((a|b)|c)|d") or inside many groups
    // costs each name once.
    u32 List(std::vector<alternative_t>& list, u64 product)
    {
        size_t largest = list.size();
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].chain != NO_CHAIN &&
                (largest == list.size() ||
                 m_tree.nodes[list[i].chain].children.size() > m_tree.nodes[list[largest].chain].children.size()))
                largest = i;
        ere_node_t chain{ERE_NODE_CHAIN, 0, 0, 0, {}, 0, true, {}, {}};
        u64 longest = 0;
        if (largest < list.size())
        {
            // Nothing else holds it: it was one of the alternatives.
            ere_node_t& source = m_tree.nodes[list[largest].chain];
            chain.children = std::move(source.children);
            chain.words = std::move(source.words);
            chain.anchors = std::move(source.anchors);
            chain.nullable = source.nullable;
            source.children.clear();
            source.positions = false;
            if (chain.words.empty())
            {
                chain.words = {0};
                chain.anchors = {0};
            }
            longest = m_longest[list[largest].chain];
        }
        for (size_t i = 0; i < list.size(); ++i)
        {
            if (i == largest)
                continue;
            const u32 offset = static_cast<u32>(chain.children.size());
            if (list[i].chain == NO_CHAIN)
            {
                const word_t& word = list[i].word;
                chain.words.push_back(offset);
                chain.anchors.push_back(word.anchors);
                chain.nullable |= NullableOf(word);
                chain.children.insert(chain.children.end(), word.characters.begin(), word.characters.end());
                longest = std::max(longest, Longest(word.characters));
                continue;
            }
            const ere_node_t& source = m_tree.nodes[list[i].chain];
            if (source.words.empty())
            {
                chain.words.push_back(offset);
                chain.anchors.push_back(0);
            }
            for (size_t w = 0; w < source.words.size(); ++w)
            {
                chain.words.push_back(offset + source.words[w]);
                chain.anchors.push_back(source.anchors[w]);
            }
            chain.nullable |= source.nullable;
            chain.children.insert(chain.children.end(), source.children.begin(), source.children.end());
            longest = std::max(longest, m_longest[list[i].chain]);
        }
        const u32 index = Add(std::move(chain), product);
        m_longest[index] = longest;
        return index;
    }

    // Alternatives that are words of chainable pieces ("Cam01|Cam02|...",
    // "jpg|JPG|cr2", "^A1$|^B2$"), as one chain of several words, in place
    // of the first, when that costs less: a list of names costs what its
    // text does, whatever its length.
    std::vector<u32> Words(const std::vector<u32>& children, u64 product)
    {
        if (children.size() < 2)
            return children;
        std::vector<alternative_t> list;
        std::vector<bool> taken(children.size(), false);
        // Each alternative apart costs its pieces and its share of the
        // alternatives' union.
        u64 apart = 0;
        shape_t shape{0, 0, 0};
        for (size_t i = 0; i < children.size(); ++i)
            if (Word(children[i], product, list, shape, apart))
            {
                taken[i] = true;
                apart += 2;
            }
        if (list.size() < 2 || Cost(shape) >= apart)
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
                out.push_back(List(list, product));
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
        const bool positions = m_tree.nodes[piece].positions;
        const u8 child_nullable = m_tree.nodes[piece].nullable;
        u64 product = m_product[piece];
        // A count's end, or its start when it has none.
        const u32 factor = token.high == ERE_UNBOUNDED ? token.low : token.high;
        if (token.braces && factor > 0)
            product = std::min(product * factor, ERE_MAX_PRODUCT + 1);
        // Parsed on to the end: what is no expression is refused as that.
        if (product > ERE_MAX_PRODUCT && !m_outside)
            m_outside = "repetitions whose counts multiply past 1000";
        if (token.high == 0 || (!positions && token.low == 0))
            piece = Add(ere_node_t{ERE_NODE_EMPTY, 0, 0, 0, {}, ERE_ANYWHERE, false, {}, {}}, product);
        else if (!positions || (token.low == 1 && token.high == 1))
        {
            // "^{3}" is "^", "x{1}" is x.
            m_product[piece] = product;
        }
        else
        {
            const u8 nullable = token.low == 0 ? ERE_ANYWHERE : child_nullable;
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
    // Each chain's longest run of optional characters in one word.
    std::vector<u64> m_longest;
    // Why the expression is not taken, once it is parsed.
    const char* m_outside = nullptr;
};
} // namespace

bool ere_parse(ere_reading_t& reading, ere_tree_t& tree, ere_refusal_t& refusal)
{
    return Parser(reading, tree, refusal).Run();
}
} // namespace orvo
