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
// Counts that multiply past this through nested repetitions are refused, as
// they were when RE2 compiled these texts: a stored text keeps its meaning.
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
        return Add(ere_node_t{kind, set, 0, 0, {}, NULLABLE[kind], kind == ERE_NODE_SET}, 1);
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
            if (node.kind == kind || (kind == ERE_NODE_CAT && node.kind == ERE_NODE_CHAIN))
                children.insert(children.end(), node.children.begin(), node.children.end());
            else
                children.push_back(part);
        }
        if (kind == ERE_NODE_ALT)
            children = OneSet(children);
        else
            children = Chains(children, product);
        if (children.empty())
            return Add(ere_node_t{ERE_NODE_EMPTY, 0, 0, 0, {}, ERE_ANYWHERE, false}, product);
        if (children.size() == 1)
            return children[0];
        return Add(Parent(kind, children), product);
    }

    ere_node_t Parent(ere_node_kind_t kind, const std::vector<u32>& children)
    {
        const bool all = kind != ERE_NODE_ALT;
        ere_node_t parent{kind, 0, 0, 0, children, static_cast<u8>(all ? ERE_ANYWHERE : 0), false};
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

    bool Chainable(u32 index) const
    {
        const ere_node_t& node = m_tree.nodes[index];
        if (node.kind == ERE_NODE_SET)
            return true;
        return node.kind == ERE_NODE_REPEAT && m_tree.nodes[node.children[0]].kind == ERE_NODE_SET && node.low <= 1 &&
               (node.high == ERE_UNBOUNDED || (node.low == 0 && node.high == 1));
    }

    // Whether the run of single characters costs less as one chain: a chain
    // takes a few operations for each word of its bits, one more for each
    // doubling that crosses its optional characters; each character apart
    // takes one, and an optional or repeated one three more.
    bool Cheaper(const std::vector<u32>& run) const
    {
        u64 apart = 0, optional = 0, longest = 0;
        for (u32 child : run)
        {
            const ere_node_t& node = m_tree.nodes[child];
            apart += node.kind == ERE_NODE_SET ? 2 : 8;
            optional = node.kind == ERE_NODE_REPEAT && node.low == 0 ? optional + 1 : 0;
            longest = std::max(longest, optional);
        }
        u64 steps = 0;
        while ((u64(1) << steps) < longest + 1)
            ++steps;
        return 9 + (4 + 2 * steps) * ((run.size() + 63) / 64) < apart;
    }

    // Each run of single characters that costs less as one chain, as one.
    std::vector<u32> Chains(const std::vector<u32>& children, u64 product)
    {
        std::vector<u32> out;
        for (size_t i = 0; i < children.size();)
        {
            size_t end = i;
            while (end < children.size() && Chainable(children[end]))
                ++end;
            const std::vector<u32> run(children.begin() + static_cast<long>(i), children.begin() + static_cast<long>(end));
            if (run.size() < 2 || !Cheaper(run))
            {
                out.push_back(children[i]);
                ++i;
                continue;
            }
            out.push_back(Add(Parent(ERE_NODE_CHAIN, run), product));
            i = end;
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
        // As RE2 counts it: a count's end, or its start when it has none.
        const u32 factor = token.high == ERE_UNBOUNDED ? token.low : token.high;
        if (token.braces && factor > 0)
            product = std::min(product * factor, ERE_MAX_PRODUCT + 1);
        // Parsed on to the end: what is no expression is refused as that.
        if (product > ERE_MAX_PRODUCT && !m_outside)
            m_outside = "repetitions whose counts multiply past 1000";
        if (token.high == 0 || (!child.positions && token.low == 0))
            piece = Add(ere_node_t{ERE_NODE_EMPTY, 0, 0, 0, {}, ERE_ANYWHERE, false}, product);
        else if (!child.positions || (token.low == 1 && token.high == 1))
        {
            // "^{3}" is "^", "x{1}" is x.
            m_product[piece] = product;
        }
        else
        {
            const u8 nullable = token.low == 0 ? ERE_ANYWHERE : child.nullable;
            piece = Add(ere_node_t{ERE_NODE_REPEAT, 0, token.low, token.high, {piece}, nullable, true}, product);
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
