// The bounded ERE's tree compiled into a Glushkov automaton run bit-parallel:
// a bit for each copy of each set that the counts write out, set while the
// characters read so far can end on it. A character moves the bits with a
// fixed list of word operations: every node's bits of the sets that may end
// it ("hit"), worked out from the leaves up, then every node's bits of where
// the next character may start inside it ("act"), from the root down, and
// each set keeps the bits of act whose set holds the character.
//
// A repetition keeps its child once, with a bit for each copy of it, copy
// after copy (copy k of a node of n bits at bits k*n to k*n+n-1): moving on
// to the next copy is a shift of the whole vector, so "[^a]{1,255}" takes
// four words where a program written out copy by copy takes 255 steps. The
// cost of a character is then fixed by the tree, whatever the text, and no
// state is kept from one match to the next.
//
// Empty texts stand differently where they are: '^' holds only before the
// first character, '$' only after the last. The first character, the later
// ones and the end each have a list of their own, made with what may be
// skipped there.
#include "orvo/core/src/core_ere_internal.h"

#include <algorithm>
#include <cstring>

namespace orvo
{
namespace
{
enum op_kind_t : u8
{
    OP_ZERO,
    OP_OR,         // dst |= a
    OP_OR3,        // dst = a | b
    OP_LEAF,       // dst = a when set b holds the character, else 0
    OP_REPEAT_HIT, // dst = the copies from `from` on of a, ORed
    OP_REPEAT_ACT, // dst = a shifted a copy on, b into copy 0; last: 1 loops, 2 passes
    OP_CHAIN,      // dst = the chain's next state from its state a and its act b
    OP_ENDS,       // dst = the lanes of a's characters that may end a word (a
                   // chain of several words), ORed; b: a vector to fold in
};

const u32 LOOP = 1;
const u32 PASS = 2;

// The scratch words: a run of zeros that any vector may read as "nothing",
// then a word of 1, the act of the whole expression at the first character.
const u32 ZEROS = 0;
const u32 NO_MASKS = 0xFFFFFFFFu;

u32 words_of(u64 bits)
{
    return static_cast<u32>((bits + 63) / 64);
}

u64 low_mask(u64 bits)
{
    return bits >= 64 ? ~u64(0) : (u64(1) << bits) - 1;
}

u32 log2_ceiling(u64 value)
{
    u32 steps = 0;
    while ((u64(1) << steps) < value)
        ++steps;
    return steps;
}

class Compiler
{
public:
    Compiler(const ere_tree_t& tree, u32 bytes, ere_machine_t& machine)
        : m_tree(tree), m_machine(machine), m_bytes(bytes)
    {
    }

    // False, with nothing written, when the program would pass a bound.
    bool Run()
    {
        Order();
        Lanes();
        if (!WithinBounds())
            return false;
        m_masks.assign(m_tree.nodes.size(), chain_masks_t{NO_MASKS, 0, NO_MASKS, NO_MASKS, NO_MASKS, NO_MASKS, NO_MASKS});
        // The chains' masks are written into one vector of their size, so
        // that it is neither grown nor copied to its size (a program near
        // the memory bound would hold three times itself on the way).
        u64 constants = 0;
        for (u32 node : m_post)
            if (m_tree.nodes[node].kind == ERE_NODE_CHAIN)
                constants += MaskWords(node);
        m_machine.constants.reserve(constants);
        u32 widest = 1;
        for (u32 node : m_post)
            widest = std::max(widest, words_of(Bits(node)));
        m_ones = widest;
        m_machine.state = m_ones + 1;
        m_state.assign(m_tree.nodes.size(), ZEROS);
        u32 at = m_machine.state;
        for (u32 node : m_post)
            if (m_tree.nodes[node].kind == ERE_NODE_SET || m_tree.nodes[node].kind == ERE_NODE_CHAIN)
            {
                m_state[node] = at;
                at += words_of(Bits(node));
            }
        m_machine.state_words = at - m_machine.state;
        m_machine.next_state = at;
        m_base = at + m_machine.state_words;
        m_top = m_base;

        // The first character: nothing read before it, the whole
        // expression open to it.
        std::vector<u32> hit(m_tree.nodes.size(), ZEROS);
        Acts(ERE_AT_START, m_ones, hit, m_machine.first);
        const u32 first_top = m_top;
        // Every later one: the end of what was read, nothing new opened.
        m_top = m_base;
        Hits(ERE_AT_MIDDLE, hit, m_machine.step);
        Acts(ERE_AT_MIDDLE, ZEROS, hit, m_machine.step);
        const u32 step_top = m_top;
        // The end of the text.
        m_top = m_base;
        Hits(ERE_AT_END, hit, m_machine.accept);
        m_machine.accepted = hit[m_tree.root];
        // One spare word: a bit range read at the end of a vector may look
        // at the word after it (and drop what it finds).
        m_machine.scratch_words = std::max(std::max(first_top, step_top), m_top) + 1;
        m_machine.empty_matches = (m_tree.nodes[m_tree.root].nullable & ERE_AT_BOTH) != 0;
        // A match runs `first` once, `step` for every later character and
        // `accept` once: the bound holds each of them, so that a text costs
        // at most the size for each character and once more at its end.
        // `first` may cost more than `step` (a count of what may be empty
        // before the first character, "(^|x){255}", passes act on through
        // its copies), and so may `accept` (a count of what may be empty at
        // the end ends in any copy).
        m_machine.work = std::max(std::max(ere_work(m_machine.first), ere_work(m_machine.step)),
                                  ere_work(m_machine.accept));
        return true;
    }

private:
    ere_span_t Children(u32 node) const
    {
        return ere_children(m_tree, node);
    }

    // The nodes under the root, each after its children.
    void Order()
    {
        std::vector<std::pair<u32, bool>> stack = {{m_tree.root, false}};
        while (!stack.empty())
        {
            const auto top = stack.back();
            stack.pop_back();
            if (top.second)
            {
                m_post.push_back(top.first);
                continue;
            }
            stack.push_back({top.first, true});
            // A chain's characters are bits of the chain.
            if (m_tree.nodes[top.first].kind == ERE_NODE_CHAIN)
                continue;
            const ere_span_t children = Children(top.first);
            for (u32 child = children.size; child-- > 0;)
                stack.push_back({children[child], false});
        }
    }

    // Whether the least the program can cost is within the bounds, known
    // from the bits of each node before anything is written: every later
    // character runs an operation on each set's words (OP_LEAF) and four a
    // word on each chain's (OP_CHAIN); the state is kept twice, and each
    // chain keeps a mask of each byte and of what repeats. A text whose
    // counts write out far past the bounds is refused at this cost.
    bool WithinBounds() const
    {
        u64 work = 0, words = 0;
        for (u32 node : m_post)
        {
            const ere_node_kind_t kind = m_tree.nodes[node].kind;
            const u64 bits = words_of(Bits(node));
            if (kind == ERE_NODE_SET)
            {
                work += 1 + bits;
                words += 2 * bits;
            }
            else if (kind == ERE_NODE_CHAIN)
            {
                work += 1 + 4 * bits;
                words += (3 + static_cast<u64>(m_bytes)) * bits;
            }
        }
        return work <= static_cast<u64>(ERE_MAX_PROGRAM) && words * sizeof(u64) <= static_cast<u64>(ERE_MAX_MEMORY);
    }

    static u32 Copies(const ere_node_t& node)
    {
        return node.high == ERE_UNBOUNDED ? std::max<u32>(node.low, 1) : node.high;
    }

    // The bits of each node: one for each copy of it that the repetitions
    // above it write out.
    void Lanes()
    {
        m_lanes.assign(m_tree.nodes.size(), 0);
        m_lanes[m_tree.root] = 1;
        for (auto node = m_post.rbegin(); node != m_post.rend(); ++node)
        {
            const ere_node_t& parent = m_tree.nodes[*node];
            const u32 lanes = m_lanes[*node] * (parent.kind == ERE_NODE_REPEAT ? Copies(parent) : 1);
            for (u32 child : Children(*node))
                m_lanes[child] = lanes;
        }
    }

    // The bits of a node's state: a chain's, one for each of its characters
    // in each of its lanes. One word's are character after character, the
    // lanes of each together; several words' are lane after lane, each lane
    // the characters of every word in whole words of 64 (BitOf), so that a
    // lane's words are opened and ended a word of 64 at a time.
    u64 Bits(u32 node) const
    {
        const ere_node_t& chain = m_tree.nodes[node];
        if (chain.kind != ERE_NODE_CHAIN)
            return m_lanes[node];
        if (chain.words > 1)
            return static_cast<u64>(m_lanes[node]) * words_of(chain.count) * 64;
        return static_cast<u64>(m_lanes[node]) * chain.count;
    }

    u64 BitOf(u32 node, u64 position, u64 lane) const
    {
        const ere_node_t& chain = m_tree.nodes[node];
        if (chain.words > 1)
            return lane * words_of(chain.count) * 64 + position;
        return position * m_lanes[node] + lane;
    }

    bool Optional(u32 node) const
    {
        return m_tree.nodes[node].kind == ERE_NODE_REPEAT && m_tree.nodes[node].low == 0;
    }

    // A chain's masks, in the constants (chain_masks_t): its characters
    // that repeat, then for each step over its optional ones the characters
    // that begin 1, 2, 4 ... optional ones in their word, then, for several
    // words, the first character of each and those after which the rest of
    // their word may be left out, then for each byte the characters that
    // hold it. The steps: enough doublings to cross its longest run of
    // optional characters. Each distinct set's characters are found once,
    // then given to the bytes it holds, so that a long chain of few sets
    // costs no more than its bits.
    struct chain_masks_t
    {
        u32 loops;
        u32 steps;
        u32 starts;       // NO_MASKS for one word
        u32 later_starts; // of the words without '^'
        u32 ends;
        u32 inner_ends;   // of the words without '$'
        u32 holds;
    };

    // The doublings that cross a chain's longest run of optional
    // characters in one word.
    u32 StepsOf(u32 index) const
    {
        const ere_node_t& chain = m_tree.nodes[index];
        const ere_span_t characters = Children(index);
        const u32* starts = m_tree.words.data() + chain.first_word;
        u64 run = 0, longest = 0;
        u32 next_word = 1;
        for (u32 i = 0; i < chain.count; ++i)
        {
            bool starts_word = i == 0;
            if (next_word < chain.words && starts[next_word] == i)
            {
                starts_word = true;
                ++next_word;
            }
            run = Optional(characters[i]) ? (starts_word ? 1 : run + 1) : 0;
            longest = std::max(longest, run);
        }
        return log2_ceiling(longest + 1);
    }

    // The words of a chain's masks (chain_masks_t).
    u64 MaskWords(u32 index) const
    {
        const u64 several = m_tree.nodes[index].words > 1 ? 4 : 0;
        return (1 + StepsOf(index) + several + m_bytes) * static_cast<u64>(words_of(Bits(index)));
    }

    chain_masks_t Masks(u32 index)
    {
        const ere_node_t& chain = m_tree.nodes[index];
        const ere_span_t characters = Children(index);
        const u32* starts = m_tree.words.data() + chain.first_word;
        const u8* word_anchors = m_tree.anchors.data() + chain.first_word;
        const u64 lanes = m_lanes[index];
        const u64 count = chain.count;
        const u64 words = words_of(Bits(index));
        const bool several = chain.words > 1;
        std::vector<u64>& constants = m_machine.constants;
        auto set_all = [&](u64 offset, u64 position) {
            for (u64 lane = 0; lane < lanes; ++lane)
            {
                const u64 bit = BitOf(index, position, lane);
                constants[offset + bit / 64] |= u64(1) << (bit % 64);
            }
        };
        // Where each character's word ends.
        std::vector<u64>& word_end = m_word_end;
        word_end.assign(count, count);
        for (size_t w = 0; w + 1 < chain.words; ++w)
            for (u64 i = starts[w]; i < starts[w + 1]; ++i)
                word_end[i] = starts[w + 1];
        chain_masks_t masks;
        masks.steps = StepsOf(index);
        masks.loops = static_cast<u32>(constants.size());
        masks.starts = several ? static_cast<u32>(masks.loops + (1 + masks.steps) * words) : NO_MASKS;
        masks.later_starts = several ? static_cast<u32>(masks.starts + words) : NO_MASKS;
        masks.ends = several ? static_cast<u32>(masks.starts + 2 * words) : NO_MASKS;
        masks.inner_ends = several ? static_cast<u32>(masks.starts + 3 * words) : NO_MASKS;
        masks.holds = static_cast<u32>(masks.loops + (1 + masks.steps + (several ? 4 : 0)) * words);
        constants.resize(masks.holds + m_bytes * words, 0);
        // A step never crosses into the next word: an optional character
        // begins a run of 2^step only when the character after that run is
        // in its word.
        std::vector<u8>& begins = m_begins;
        begins.assign(count, 0);
        for (u64 i = 0; i < count; ++i)
        {
            const ere_node_t& child = m_tree.nodes[characters[i]];
            if (child.kind == ERE_NODE_REPEAT && child.high == ERE_UNBOUNDED)
                set_all(masks.loops, i);
            begins[i] = Optional(characters[i]) && i + 1 < word_end[i];
        }
        for (u32 step = 0; step < masks.steps; ++step)
        {
            const u64 offset = masks.loops + (1 + step) * words;
            for (u64 i = 0; i < count; ++i)
                if (begins[i])
                    set_all(offset, i);
            const u64 span = u64(1) << step;
            for (u64 i = 0; i < count; ++i)
                begins[i] = begins[i] && i + span < count && begins[i + span];
        }
        if (several)
        {
            // Each character's word.
            std::vector<u8>& anchors = m_anchors;
            anchors.assign(count, 0);
            for (size_t w = 0; w < chain.words; ++w)
                for (u64 i = starts[w]; i < (w + 1 < chain.words ? starts[w + 1] : count); ++i)
                    anchors[i] = word_anchors[w];
            for (u64 i = 0; i < count; ++i)
                if (i == 0 || word_end[i - 1] == i)
                {
                    set_all(masks.starts, i);
                    if (!(anchors[i] & ERE_WORD_AT_START))
                        set_all(masks.later_starts, i);
                }
            // From the end of each word back: its characters until the
            // first that may not be left out, that one included.
            bool open = false;
            for (u64 i = count; i-- > 0;)
            {
                if (i + 1 == word_end[i])
                    open = true;
                if (open)
                {
                    set_all(masks.ends, i);
                    if (!(anchors[i] & ERE_WORD_AT_END))
                        set_all(masks.inner_ends, i);
                }
                if (!Optional(characters[i]))
                    open = false;
            }
        }
        // Each distinct set's characters, in one pass. The slots of the
        // sets are given back after, for the next chain.
        std::vector<u32>& slot = m_slot;
        slot.resize(m_machine.members.size() / 4, NO_MASKS);
        std::vector<u32>& order = m_order;
        std::vector<u64>& positions = m_positions;
        order.clear();
        positions.clear();
        for (u64 i = 0; i < count; ++i)
        {
            const ere_node_t& child = m_tree.nodes[characters[i]];
            const u32 set = child.kind == ERE_NODE_SET ? child.set : m_tree.nodes[Children(characters[i])[0]].set;
            if (slot[set] == NO_MASKS)
            {
                slot[set] = static_cast<u32>(order.size());
                order.push_back(set);
                positions.resize(positions.size() + words, 0);
            }
            for (u64 lane = 0; lane < lanes; ++lane)
            {
                const u64 bit = BitOf(index, i, lane);
                positions[slot[set] * words + bit / 64] |= u64(1) << (bit % 64);
            }
        }
        // A set is given to the bytes it holds, or, when it holds most of
        // them ("[^a]"), taken from the bytes it lacks: each set costs the
        // fewer of the two. The characters of sets that hold most bytes are
        // first given to every byte, then each such set's taken from the
        // bytes it lacks: a character has one set, so that no other set's
        // bits are taken with them.
        std::vector<u64>& most = m_most;
        most.assign(words, 0);
        std::vector<u8>& dense = m_dense;
        dense.assign(order.size(), 0);
        for (size_t k = 0; k < order.size(); ++k)
        {
            const u64* set_bytes = &m_machine.members[order[k] * 4];
            u32 held = 0;
            for (u32 w = 0; w < 4; ++w)
                held += static_cast<u32>(__builtin_popcountll(set_bytes[w]));
            dense[k] = 2 * held > m_bytes;
            if (dense[k])
                for (u64 w = 0; w < words; ++w)
                    most[w] |= positions[k * words + w];
        }
        for (u32 byte = 0; byte < m_bytes; ++byte)
            for (u64 w = 0; w < words; ++w)
                constants[masks.holds + byte * words + w] |= most[w];
        for (size_t k = 0; k < order.size(); ++k)
        {
            const u64* set_bytes = &m_machine.members[order[k] * 4];
            for (u32 part = 0; part < 4 && part * 64 < m_bytes; ++part)
            {
                // The alphabet's bytes in this word of the set: those it
                // holds, or those it lacks.
                const u64 valid = low_mask(std::min<u64>(64, m_bytes - part * 64));
                for (u64 bits = (dense[k] ? ~set_bytes[part] : set_bytes[part]) & valid; bits != 0; bits &= bits - 1)
                {
                    const u64 byte = part * 64 + static_cast<u64>(__builtin_ctzll(bits));
                    u64* into = &constants[masks.holds + byte * words];
                    for (u64 w = 0; w < words; ++w)
                        into[w] = dense[k] ? into[w] & ~positions[k * words + w] : into[w] | positions[k * words + w];
                }
            }
        }
        for (u32 set : order)
            slot[set] = NO_MASKS;
        return masks;
    }

    const chain_masks_t& MasksOf(u32 index)
    {
        if (m_masks[index].loops == NO_MASKS)
            m_masks[index] = Masks(index);
        return m_masks[index];
    }

    u32 Alloc(u32 bits)
    {
        const u32 at = m_top;
        m_top += words_of(bits);
        return at;
    }

    void Emit(std::vector<ere_op_t>& out, op_kind_t kind, u32 dst, u32 a, u32 b, u32 bits)
    {
        out.push_back(ere_op_t{kind, dst, a, b, words_of(bits), 0, 0, 0, 0, NO_MASKS, NO_MASKS, 0});
    }

    // Where the OR of the vectors is: nothing, one of them, or a new one.
    u32 Union(const u32* parts, size_t count, u32 bits, std::vector<ere_op_t>& out)
    {
        std::vector<u32>& some = m_some;
        some.clear();
        for (size_t i = 0; i < count; ++i)
            if (parts[i] != ZEROS)
                some.push_back(parts[i]);
        if (some.empty())
            return ZEROS;
        if (some.size() == 1)
            return some[0];
        const u32 at = Alloc(bits);
        Emit(out, OP_OR3, at, some[0], some[1], bits);
        for (size_t i = 2; i < some.size(); ++i)
            Emit(out, OP_OR, at, some[i], 0, bits);
        return at;
    }

    // The OR of the copies from `from` on of a vector of `copies` copies of
    // `bits` bits: copy by copy, or, when that takes more, by folding the
    // vector on itself in doublings (in a vector of its own).
    u32 Ends(u32 copied, u32 bits, u32 copies, u32 from, std::vector<ere_op_t>& out)
    {
        const u32 at = Alloc(bits);
        ere_op_t op{OP_REPEAT_HIT, at, copied, ZEROS, words_of(bits), bits, copies, from, 0, NO_MASKS, NO_MASKS, 0};
        const u64 total = words_of(static_cast<u64>(bits) * copies);
        if (bits > 1 && (log2_ceiling(copies - from) + 2) * total < (copies - from) * (words_of(bits) + 1))
            op.b = Alloc(static_cast<u32>(total * 64));
        out.push_back(op);
        return at;
    }

    // hit: for each node, where its bits of the sets that may end it are,
    // skipping what may be empty at `where`.
    void Hits(u8 where, std::vector<u32>& hit, std::vector<ere_op_t>& out)
    {
        std::fill(hit.begin(), hit.end(), ZEROS);
        for (u32 index : m_post)
        {
            const ere_node_t& node = m_tree.nodes[index];
            const u32 bits = m_lanes[index];
            std::vector<u32>& parts = m_parts;
            parts.clear();
            switch (node.kind)
            {
            case ERE_NODE_SET:
                hit[index] = m_state[index];
                break;
            case ERE_NODE_EMPTY:
            case ERE_NODE_START:
            case ERE_NODE_END:
                break;
            case ERE_NODE_CHAIN:
            {
                if (node.words > 1)
                {
                    // Several words end in several places: their ends are
                    // a mask, folded into the lanes.
                    const chain_masks_t& masks = MasksOf(index);
                    const u32 count = node.count;
                    const u32 at = Alloc(bits);
                    // A word before '$' ends only at the end of the text.
                    out.push_back(ere_op_t{OP_ENDS, at, m_state[index], ZEROS, words_of(Bits(index)), bits, count,
                                           where == ERE_AT_END ? masks.ends : masks.inner_ends, 0, NO_MASKS,
                                           NO_MASKS, 0});
                    hit[index] = at;
                    break;
                }
                // The characters after which all the rest may be left out.
                const ere_span_t characters = Children(index);
                u32 from = node.count;
                while (from > 0 && Optional(characters[from - 1]))
                    --from;
                hit[index] = Ends(m_state[index], bits, node.count, from > 0 ? from - 1 : 0, out);
                break;
            }
            case ERE_NODE_ALT:
                for (u32 child : Children(index))
                    parts.push_back(hit[child]);
                hit[index] = Union(parts.data(), parts.size(), bits, out);
                break;
            case ERE_NODE_CAT:
            {
                const ere_span_t children = Children(index);
                for (u32 child = children.size; child-- > 0;)
                {
                    parts.push_back(hit[children[child]]);
                    if (!(m_tree.nodes[children[child]].nullable & where))
                        break;
                }
                hit[index] = Union(parts.data(), parts.size(), bits, out);
                break;
            }
            case ERE_NODE_REPEAT:
            {
                const u32 child = Children(index)[0];
                const u32 copies = Copies(node);
                const bool passes = (m_tree.nodes[child].nullable & where) != 0;
                const u32 from = passes || node.low == 0 ? 0 : node.low - 1;
                if (hit[child] == ZEROS || (copies == 1 && from == 0))
                {
                    hit[index] = hit[child];
                    break;
                }
                hit[index] = Ends(hit[child], bits, copies, from, out);
                break;
            }
            }
        }
    }

    // act: for each node, where the next character may start inside it,
    // from the root's (`start`) down; each set then keeps its bits of act
    // that hold the character, in the next state.
    void Acts(u8 where, u32 start, const std::vector<u32>& hit, std::vector<ere_op_t>& out)
    {
        const bool first = start != ZEROS;
        std::vector<u32>& act = m_act;
        act.assign(m_tree.nodes.size(), ZEROS);
        act[m_tree.root] = start;
        for (auto index = m_post.rbegin(); index != m_post.rend(); ++index)
        {
            const ere_node_t& node = m_tree.nodes[*index];
            const u32 bits = m_lanes[*index];
            if (!node.positions)
                continue;
            switch (node.kind)
            {
            case ERE_NODE_SET:
            {
                const u32 next = m_state[*index] - m_machine.state + m_machine.next_state;
                if (act[*index] == ZEROS)
                    Emit(out, OP_ZERO, next, 0, 0, bits);
                else
                    Emit(out, OP_LEAF, next, act[*index], node.set, bits);
                break;
            }
            case ERE_NODE_EMPTY:
            case ERE_NODE_START:
            case ERE_NODE_END:
                break;
            case ERE_NODE_CHAIN:
            {
                const chain_masks_t& masks = MasksOf(*index);
                const u32 next = m_state[*index] - m_machine.state + m_machine.next_state;
                const u32 state = first ? ZEROS : m_state[*index];
                // A word after '^' opens at the first character only.
                out.push_back(ere_op_t{OP_CHAIN, next, state, act[*index], words_of(Bits(*index)), bits,
                                       node.count, masks.loops, masks.steps, masks.starts,
                                       first ? masks.starts : masks.later_starts, masks.holds});
                break;
            }
            case ERE_NODE_ALT:
                for (u32 child : Children(*index))
                    act[child] = act[*index];
                break;
            case ERE_NODE_CAT:
            {
                u32 open = act[*index];
                for (u32 child : Children(*index))
                {
                    act[child] = open;
                    if (!(m_tree.nodes[child].nullable & where))
                        open = hit[child];
                    else
                    {
                        const u32 both[] = {hit[child], open};
                        open = Union(both, 2, bits, out);
                    }
                }
                break;
            }
            case ERE_NODE_REPEAT:
            {
                const u32 child = Children(*index)[0];
                const u32 copies = Copies(node);
                const u32 flags = (node.high == ERE_UNBOUNDED ? LOOP : 0) |
                                  ((m_tree.nodes[child].nullable & where) ? PASS : 0);
                if (copies == 1)
                {
                    const u32 both[] = {act[*index], hit[child]};
                    act[child] = flags & LOOP ? Union(both, 2, bits, out) : act[*index];
                }
                else if (act[*index] == ZEROS && hit[child] == ZEROS)
                    act[child] = ZEROS;
                else
                {
                    act[child] = Alloc(static_cast<u64>(bits) * copies);
                    out.push_back(ere_op_t{OP_REPEAT_ACT, act[child], hit[child], act[*index],
                                           words_of(static_cast<u64>(bits) * copies), bits, copies, 0, flags,
                                           NO_MASKS, NO_MASKS, 0});
                }
                break;
            }
            }
        }
    }

    const ere_tree_t& m_tree;
    ere_machine_t& m_machine;
    std::vector<u32> m_post;
    std::vector<u32> m_lanes;
    std::vector<u32> m_state; // each set's words in the state
    std::vector<chain_masks_t> m_masks; // each chain's, made once
    // What the steps work in, kept from one node or chain to the next: a
    // compile allocates a few vectors, not a few for each node.
    std::vector<u32> m_act;
    std::vector<u32> m_parts;
    std::vector<u32> m_some;
    std::vector<u64> m_word_end;
    std::vector<u8> m_begins;
    std::vector<u8> m_anchors;
    std::vector<u32> m_slot;
    std::vector<u32> m_order;
    std::vector<u64> m_positions;
    std::vector<u64> m_most;
    std::vector<u8> m_dense;
    u32 m_bytes; // the alphabet's bytes, from 0
    u32 m_ones = 0;
    u32 m_base = 0;
    u32 m_top = 0;
};

// --- running ---------------------------------------------------------------------------------

// The 64 bits of v from bit `at` on, of which the first `bits` are kept.
u64 bits_at(const u64* v, u64 at, u64 bits)
{
    const u64 word = at / 64;
    const u64 shift = at % 64;
    u64 value = v[word] >> shift;
    if (shift && shift + bits > 64)
        value |= v[word + 1] << (64 - shift);
    return value & low_mask(bits);
}

// dst's bits from `at` on ORed with the first `bits` (at most 64) of value.
void or_at(u64* dst, u64 at, u64 value, u64 bits)
{
    const u64 word = at / 64;
    const u64 shift = at % 64;
    dst[word] |= value << shift;
    if (shift && shift + bits > 64)
        dst[word + 1] |= value >> (64 - shift);
}

// dst's bits from to on |= src's bits from from on, `bits` of them.
void or_range(u64* dst, u64 to, const u64* src, u64 from, u64 bits)
{
    for (u64 done = 0; done < bits; done += 64)
    {
        const u64 length = std::min<u64>(64, bits - done);
        or_at(dst, to + done, bits_at(src, from + done, length), length);
    }
}

// dst = src (ANDed with mask, when given) shifted `by` bits towards the
// top, of `bits` bits: or, when combine, dst |= that. dst may be src: the
// words are worked from the top down, each read before it is written.
void shift_up(u64* dst, const u64* src, const u64* mask, u64 by, u64 bits, bool combine)
{
    const u64 words = words_of(bits);
    const u64 whole = by / 64;
    const u64 part = by % 64;
    auto source = [&](u64 i) { return mask ? src[i] & mask[i] : src[i]; };
    for (u64 i = words; i-- > 0;)
    {
        u64 value = 0;
        if (i >= whole)
        {
            value = source(i - whole) << part;
            if (part && i >= whole + 1)
                value |= source(i - whole - 1) >> (64 - part);
        }
        dst[i] = combine ? dst[i] | value : value;
    }
    dst[words - 1] &= low_mask(bits - (words - 1) * 64);
}

// dst = the OR of the copies from op.from on of src: they are shifted down
// into scratch, which is then ORed with itself shifted down a copy, two,
// four ... until its first copy holds them all.
void fold(u64* dst, u64* scratch, const u64* src, const ere_op_t& op)
{
    const u64 bits = static_cast<u64>(op.copies - op.from) * op.outer;
    const u64 words = words_of(bits);
    const u64 start = static_cast<u64>(op.from) * op.outer;
    for (u64 i = 0; i < words; ++i)
        scratch[i] = bits_at(src, start + i * 64, std::min<u64>(64, bits - i * 64));
    for (u64 by = op.outer; by < bits; by *= 2)
        for (u64 i = 0; i < words; ++i)
        {
            // Upwards: each word reads the ones above it before they change.
            const u64 at = i * 64 + by;
            if (at < bits)
                scratch[i] |= bits_at(scratch, at, std::min<u64>(64, bits - at));
        }
    for (u32 i = 0; i < op.words; ++i)
        dst[i] = scratch[i];
    dst[op.words - 1] &= low_mask(op.outer - (op.words - 1) * 64);
}

bool any_from(const u64* v, u64 from, u64 bits)
{
    for (u64 at = from; at < bits; at += 64)
        if (bits_at(v, at, std::min<u64>(64, bits - at)))
            return true;
    return false;
}

void run(const std::vector<ere_op_t>& ops, u64* w, const u64* members, const u64* constants, u8 c)
{
    for (const ere_op_t& op : ops)
    {
        u64* dst = w + op.dst;
        const u64* a = w + op.a;
        switch (op.kind)
        {
        // Most vectors are one word: those take no loop.
        case OP_ZERO:
            for (u32 i = 0; i < op.words; ++i)
                dst[i] = 0;
            break;
        case OP_OR:
            dst[0] |= a[0];
            for (u32 i = 1; i < op.words; ++i)
                dst[i] |= a[i];
            break;
        case OP_OR3:
        {
            const u64* b = w + op.b;
            dst[0] = a[0] | b[0];
            for (u32 i = 1; i < op.words; ++i)
                dst[i] = a[i] | b[i];
            break;
        }
        case OP_LEAF:
        {
            const u64 keep = u64(0) - ((members[op.b * 4 + c / 64] >> (c % 64)) & 1);
            dst[0] = a[0] & keep;
            for (u32 i = 1; i < op.words; ++i)
                dst[i] = a[i] & keep;
            break;
        }
        case OP_REPEAT_HIT:
            if (op.outer == 1)
            {
                dst[0] = any_from(a, op.from, op.copies) ? 1 : 0;
                break;
            }
            if (op.b != ZEROS)
            {
                fold(dst, w + op.b, a, op);
                break;
            }
            std::memset(dst, 0, op.words * sizeof(u64));
            for (u32 copy = op.from; copy < op.copies; ++copy)
                or_range(dst, 0, a, static_cast<u64>(copy) * op.outer, op.outer);
            break;
        case OP_REPEAT_ACT:
        {
            const u64 bits = static_cast<u64>(op.outer) * op.copies;
            const u64 last = bits - op.outer;
            if (op.a == ZEROS)
                std::memset(dst, 0, op.words * sizeof(u64));
            else
                shift_up(dst, a, nullptr, op.outer, bits, false);
            if (op.b != ZEROS)
                or_range(dst, 0, w + op.b, 0, op.outer);
            if ((op.last & LOOP) && op.a != ZEROS)
                or_range(dst, last, a, last, op.outer);
            // A copy that may be empty opens the next one too: each copy
            // takes the act of all before it, in a few doublings.
            if (op.last & PASS)
                for (u64 by = op.outer; by < bits; by *= 2)
                    shift_up(dst, dst, nullptr, by, bits, true);
            break;
        }
        case OP_CHAIN:
        {
            // Shift-And: each character read moves on to the next, or
            // stays where it repeats; the act opens the first; an open
            // optional character opens the one after it, by doublings;
            // then only those that hold the character are kept.
            // Several words lie one after another in the vector: nothing
            // moves on from one word's last character into the next word,
            // and the act opens each word's first.
            const u64* loops = constants + op.from;
            const u64* starts = op.starts == NO_MASKS ? nullptr : constants + op.starts;
            // One word's lanes lie together, several words' lanes apart
            // (Compiler::BitOf): the next character is a lane's width on,
            // or the next bit.
            const u64 bits = starts ? static_cast<u64>(op.words) * 64 : static_cast<u64>(op.outer) * op.copies;
            const u64 next = starts ? 1 : op.outer;
            if (op.a == ZEROS)
                std::memset(dst, 0, op.words * sizeof(u64));
            else
            {
                shift_up(dst, a, nullptr, next, bits, false);
                if (starts)
                    for (u32 i = 0; i < op.words; ++i)
                        dst[i] &= ~starts[i];
                for (u32 i = 0; i < op.words; ++i)
                    dst[i] |= a[i] & loops[i];
            }
            if (op.b != ZEROS && !starts)
                or_range(dst, 0, w + op.b, 0, op.outer);
            else if (op.b != ZEROS)
            {
                // Each lane the act opens opens its words' first characters.
                const u64* act = w + op.b;
                const u64* opens = constants + op.opens;
                const u32 stride = op.words / op.outer;
                for (u32 lane = 0; lane < op.outer; ++lane)
                {
                    const u64 open = u64(0) - ((act[lane / 64] >> (lane % 64)) & 1);
                    for (u32 i = lane * stride; i < (lane + 1) * stride; ++i)
                        dst[i] |= opens[i] & open;
                }
            }
            for (u32 step = 0; step < op.last; ++step)
                shift_up(dst, dst, loops + (1 + step) * static_cast<u64>(op.words), next << step, bits, true);
            const u64* holds = constants + op.holds + static_cast<u64>(c) * op.words;
            for (u32 i = 0; i < op.words; ++i)
                dst[i] &= holds[i];
            break;
        }
        case OP_ENDS:
        {
            // Each lane's characters that may end a word, a lane's words
            // at a time.
            const u64* ends = constants + op.from;
            const u32 stride = op.words / op.outer;
            std::memset(dst, 0, words_of(op.outer) * sizeof(u64));
            for (u32 lane = 0; lane < op.outer; ++lane)
            {
                u64 any = 0;
                for (u32 i = lane * stride; i < (lane + 1) * stride; ++i)
                    any |= a[i] & ends[i];
                dst[lane / 64] |= u64(any != 0) << (lane % 64);
            }
            break;
        }
        }
    }
}
} // namespace

// The word operations of a list: a word read or written counts one, as
// does each operation.
u64 ere_work(const std::vector<ere_op_t>& ops)
{
    u64 work = 0;
    for (const ere_op_t& op : ops)
    {
        work += 1;
        const u64 block = words_of(op.outer) + 1;
        switch (op.kind)
        {
        case OP_REPEAT_HIT:
            if (op.outer == 1)
                work += words_of(op.copies);
            else if (op.b != ZEROS)
                work += (log2_ceiling(op.copies - op.from) + 2) * words_of(static_cast<u64>(op.outer) * op.copies);
            else
                work += (op.copies - op.from) * block;
            break;
        case OP_REPEAT_ACT:
            work += op.words + 2 * block;
            if (op.last & PASS)
                work += static_cast<u64>(log2_ceiling(op.copies)) * op.words;
            break;
        case OP_CHAIN:
            work += (4 + 2 * static_cast<u64>(op.last)) * op.words + block;
            // Several words: keeping one from running into the next, and
            // opening each lane's.
            if (op.starts != NO_MASKS)
                work += 2 * op.words + op.outer;
            break;
        case OP_ENDS:
            work += op.words + op.outer + words_of(op.outer);
            break;
        default:
            work += op.words;
            break;
        }
    }
    return work;
}

bool ere_machine_build(const ere_tree_t& tree, const std::vector<u64>& members, u32 bytes, ere_machine_t& machine,
                       ere_refusal_t& refusal)
{
    machine = ere_machine_t();
    machine.members = members;
    {
        // What the compiler worked in is given back before the program's
        // vectors are copied to their size.
        Compiler compiler(tree, bytes, machine);
        if (!compiler.Run())
            return ere_refuse(refusal, false, ERE_TOO_LARGE);
    }
    // What the vectors grew to while they were written is given back: a
    // program keeps only what it reads.
    machine.members.shrink_to_fit();
    machine.constants.shrink_to_fit();
    machine.first.shrink_to_fit();
    machine.step.shrink_to_fit();
    machine.accept.shrink_to_fit();
    if (machine.work > static_cast<u64>(ERE_MAX_PROGRAM) || ere_machine_memory(machine) > static_cast<u64>(ERE_MAX_MEMORY))
        return ere_refuse(refusal, false, ERE_TOO_LARGE);
    return true;
}

u64 ere_machine_memory(const ere_machine_t& machine)
{
    return (machine.members.capacity() + machine.constants.capacity()) * sizeof(u64) +
           (machine.first.capacity() + machine.step.capacity() + machine.accept.capacity()) * sizeof(ere_op_t) +
           static_cast<u64>(machine.scratch_words) * sizeof(u64);
}

bool ere_machine_match(const ere_machine_t& machine, const u8* text, u64 length)
{
    if (length == 0)
        return machine.empty_matches;
    std::vector<u64> scratch(machine.scratch_words, 0);
    u64* w = scratch.data();
    u64* state = w + machine.state;
    const u64* next = w + machine.next_state;
    const u64 state_bytes = machine.state_words * sizeof(u64);
    // The word of 1 stands just below the state.
    w[machine.state - 1] = 1;
    for (u64 i = 0; i < length; ++i)
    {
        run(i == 0 ? machine.first : machine.step, w, machine.members.data(), machine.constants.data(), text[i]);
        std::memcpy(state, next, state_bytes);
        // Nothing left that the next characters could go on from.
        bool any = false;
        for (u32 k = 0; k < machine.state_words && !any; ++k)
            any = state[k] != 0;
        if (!any)
            return false;
    }
    run(machine.accept, w, machine.members.data(), machine.constants.data(), 0);
    return (w[machine.accepted] & 1) != 0;
}
} // namespace orvo
