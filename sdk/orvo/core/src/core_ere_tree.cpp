// The bounded ERE's tokens as a tree: alternatives of branches of pieces,
// each an atom (a set, '^', '$' or a group) under any number of
// repetitions. Groups capture nothing, so a group is only its alternatives,
// and branches of branches are made one. The stack of open groups is a
// vector, not the call stack: a text of 1024 bytes opens 512 of them.
//
// A group closed inside a group hands its lists on to the one outside:
// every list (a branch's pieces, a group's alternatives, a chain's
// characters and words) is linked cells in one pool, so that a list is
// joined to another by linking its ends, never copied. What was judged
// inside a group (which runs of characters are chains, which alternatives
// are a list of words) is judged again outside it only where something new
// stands beside it, so that a text costs what it holds, however deeply its
// groups nest: each level's work is what that level adds. The tree the
// compiler reads is written once at the end, in a few vectors.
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

const u32 NIL = 0xFFFFFFFFu;

// Characters one after another: how many, and the optional ones among
// them ("x?", "x*") at the start, at the end and in the longest run of them.
struct run_t
{
    u32 characters;
    u32 lead;
    u32 trail;
    u32 longest;
};

run_t joined(const run_t& a, const run_t& b)
{
    run_t out;
    out.characters = a.characters + b.characters;
    out.lead = a.lead == a.characters ? a.characters + b.lead : a.lead;
    out.trail = b.trail == b.characters ? b.characters + a.trail : b.trail;
    out.longest = std::max(std::max(a.longest, b.longest), a.trail + b.lead);
    return out;
}

// One cell of a list: a node (or, in the list of a group's alternatives
// that are words, a cell of its children), its neighbours, and the branch
// that last judged it (Branch).
struct cell_t
{
    u32 node;
    u32 prev;
    u32 next;
    u32 judged;
};

// One word of a chain of several words: its characters and its
// ERE_WORD_AT_ bits, and its neighbours.
struct word_cell_t
{
    u32 characters;
    u8 anchors;
    u32 prev;
    u32 next;
};

// Cells of one vector linked both ways (cell_t, word_cell_t).
struct list_t
{
    u32 head;
    u32 tail;
    u32 length;
};

const list_t EMPTY_LIST = {NIL, NIL, 0};

template <typename Cell>
void list_append(std::vector<Cell>& cells, list_t& list, u32 cell)
{
    cells[cell].prev = list.tail;
    cells[cell].next = NIL;
    if (list.tail == NIL)
        list.head = cell;
    else
        cells[list.tail].next = cell;
    list.tail = cell;
    ++list.length;
}

// more's cells at the end of list; more is left empty.
template <typename Cell>
void list_splice(std::vector<Cell>& cells, list_t& list, list_t& more)
{
    if (more.length == 0)
        return;
    cells[more.head].prev = list.tail;
    if (list.tail == NIL)
        list.head = more.head;
    else
        cells[list.tail].next = more.head;
    list.tail = more.tail;
    list.length += more.length;
    more = EMPTY_LIST;
}

// A node as the parser holds it. A node is the child of one parent only (a
// chain's characters aside: "b{2}" is the node b twice), and its lists are
// handed on when its parent takes them in.
struct work_t
{
    u8 kind;
    u8 nullable;    // ere_node_t::nullable
    bool positions; // ere_node_t::positions
    u32 product;    // the largest product of counts on a path down from it, held just past the bound
    u32 set;        // ERE_NODE_SET
    u32 low;        // ERE_NODE_REPEAT
    u32 high;
    u32 child;      // ERE_NODE_REPEAT: what it repeats
    list_t items;   // CAT, ALT: children; CHAIN: characters
    u32 more;       // CHAIN: its chain_t; ALT: its alternatives_t
};

// A chain's characters' runs of optional characters (of several words, the
// longest in one word only) and its words, none for a chain of one word.
struct chain_t
{
    run_t run;
    list_t words;
};

// Of a group's alternatives: the one that is a single character (they are
// joined into one set), and those that are words, in order, as cells whose
// node is a cell of the children.
struct alternatives_t
{
    u32 set_cell;
    list_t words;
};

// One open group: its finished alternatives and the branch being read.
struct group_t
{
    list_t alternatives;
    list_t branch;
};

// What an alternative that is a word, or a chain, costs apart and adds to a
// list: its characters, its longest run of optional ones in one word, its
// words, and its ERE_WORD_AT_ bits.
struct word_t
{
    bool is_word;
    u32 characters;
    u32 longest;
    u32 words;
    u64 cost;
    u8 anchors;
    u32 first; // its pieces: the cells first to last (NIL for a chain)
    u32 last;
};

// A word being made: its characters, their runs, and the nullable bits
// they share.
struct making_t
{
    list_t characters;
    run_t run;
    u8 nullable;
};

class Parser
{
public:
    Parser(const ere_reading_t& reading, ere_tree_t& tree, ere_refusal_t& refusal)
        : m_reading(reading), m_tree(tree), m_refusal(refusal)
    {
    }

    bool Run()
    {
        m_tree = ere_tree_t();
        m_work.reserve(m_reading.tokens.size() + 16);
        m_cells.reserve(m_reading.tokens.size() + 16);
        m_open.assign(1, group_t{EMPTY_LIST, EMPTY_LIST});
        for (const ere_token_t& token : m_reading.tokens)
        {
            group_t& group = m_open.back();
            switch (token.kind)
            {
            case ERE_TOKEN_SET:
                Append(group.branch, NewCell(Leaf(ERE_NODE_SET, token.set)));
                break;
            case ERE_TOKEN_START:
                Append(group.branch, NewCell(Leaf(ERE_NODE_START, 0)));
                break;
            case ERE_TOKEN_END:
                Append(group.branch, NewCell(Leaf(ERE_NODE_END, 0)));
                break;
            case ERE_TOKEN_OR:
                Append(group.alternatives, NewCell(Branch(group.branch)));
                break;
            case ERE_TOKEN_OPEN:
                m_open.push_back(group_t{EMPTY_LIST, EMPTY_LIST});
                break;
            case ERE_TOKEN_CLOSE:
            {
                // The reader makes a ')' without its '(' a character.
                const u32 inner = Close(m_open.back());
                m_open.pop_back();
                Append(m_open.back().branch, NewCell(inner));
                break;
            }
            case ERE_TOKEN_REPEAT:
                if (group.branch.length == 0)
                    return ere_refuse(m_refusal, true, "a repetition of nothing");
                // As glibc has it: "^*", "a|$?" and "^{2}" are no
                // expression, "(^)*" is one.
                if (&token != &m_reading.tokens.front() &&
                    ((&token)[-1].kind == ERE_TOKEN_START || (&token)[-1].kind == ERE_TOKEN_END))
                    return ere_refuse(m_refusal, true, "a repetition of an anchor");
                Repeat(m_cells[group.branch.tail].node, token);
                break;
            }
        }
        if (m_open.size() > 1)
            return ere_refuse(m_refusal, true, "a '(' without its ')'");
        // An expression, but not one the engine takes.
        if (m_reading.outside)
            return ere_refuse(m_refusal, false, m_reading.outside);
        if (m_outside)
            return ere_refuse(m_refusal, false, m_outside);
        Write(Close(m_open.back()));
        return true;
    }

private:
    // --- lists ---------------------------------------------------------------------------------

    u32 NewCell(u32 node)
    {
        m_cells.push_back(cell_t{node, NIL, NIL, NIL});
        return static_cast<u32>(m_cells.size() - 1);
    }

    void Append(list_t& list, u32 cell)
    {
        list_append(m_cells, list, cell);
    }

    void Splice(list_t& list, list_t& more)
    {
        list_splice(m_cells, list, more);
    }

    void Remove(list_t& list, u32 cell)
    {
        const u32 prev = m_cells[cell].prev, next = m_cells[cell].next;
        (prev == NIL ? list.head : m_cells[prev].next) = next;
        (next == NIL ? list.tail : m_cells[next].prev) = prev;
        --list.length;
    }

    u32 NodeAt(u32 cell) const
    {
        return m_cells[cell].node;
    }

    void AppendWord(list_t& words, u32 characters, u8 anchors)
    {
        m_word_cells.push_back(word_cell_t{characters, anchors, NIL, NIL});
        list_append(m_word_cells, words, static_cast<u32>(m_word_cells.size() - 1));
    }

    // --- nodes ---------------------------------------------------------------------------------

    u32 Add(const work_t& node)
    {
        m_work.push_back(node);
        return static_cast<u32>(m_work.size() - 1);
    }

    static work_t Node(ere_node_kind_t kind, u8 nullable, bool positions, u64 product)
    {
        return work_t{static_cast<u8>(kind), nullable, positions, static_cast<u32>(product), 0, 0, 0, NIL, EMPTY_LIST,
                      NIL};
    }

    u32 Leaf(ere_node_kind_t kind, u32 set)
    {
        static const u8 NULLABLE[] = {0, ERE_ANYWHERE, ERE_AT_START | ERE_AT_BOTH, ERE_AT_END | ERE_AT_BOTH};
        work_t leaf = Node(kind, NULLABLE[kind], kind == ERE_NODE_SET, 1);
        leaf.set = set;
        return Add(leaf);
    }

    u32 Empty(u64 product)
    {
        return Add(Node(ERE_NODE_EMPTY, ERE_ANYWHERE, false, product));
    }

    u32 AddRepeat(u32 child, u32 low, u32 high, u8 nullable, u64 product)
    {
        work_t repeat = Node(ERE_NODE_REPEAT, nullable, true, product);
        repeat.low = low;
        repeat.high = high;
        repeat.child = child;
        return Add(repeat);
    }

    u32 AddChain(const list_t& characters, const run_t& run, const list_t& words, u8 nullable, u64 product)
    {
        work_t chain = Node(ERE_NODE_CHAIN, nullable, true, product);
        chain.items = characters;
        chain.more = static_cast<u32>(m_chains.size());
        m_chains.push_back(chain_t{run, words});
        return Add(chain);
    }

    ere_node_kind_t KindOf(u32 node) const
    {
        return static_cast<ere_node_kind_t>(m_work[node].kind);
    }

    const chain_t& ChainOf(u32 node) const
    {
        return m_chains[m_work[node].more];
    }

    // --- what a piece costs --------------------------------------------------------------------

    // A single character, optional or repeated ("x", "x?", "x*", "x+"), or
    // counted up to ERE_SMALL_COUNT ("[0-9]{4}", "x{2,}"), or a chain of one
    // word: characters of a chain.
    bool Chainable(u32 index) const
    {
        const work_t& node = m_work[index];
        if (node.kind == ERE_NODE_SET)
            return true;
        if (node.kind == ERE_NODE_CHAIN)
            return ChainOf(index).words.length == 0;
        if (node.kind != ERE_NODE_REPEAT || KindOf(node.child) != ERE_NODE_SET)
            return false;
        return node.high == ERE_UNBOUNDED ? node.low <= ERE_SMALL_COUNT : node.high <= ERE_SMALL_COUNT;
    }

    // A single character, optional or repeated: one character of a chain.
    static bool OneCharacter(const work_t& node)
    {
        return node.kind == ERE_NODE_SET ||
               (node.kind == ERE_NODE_REPEAT &&
                (node.low <= 1 && (node.high == ERE_UNBOUNDED || (node.low == 0 && node.high == 1))));
    }

    // The characters a chainable piece writes out, and their runs of
    // optional characters, without writing them.
    run_t RunOf(u32 index) const
    {
        const work_t& node = m_work[index];
        if (node.kind == ERE_NODE_CHAIN)
            return ChainOf(index).run;
        if (OneCharacter(node))
        {
            const u32 optional = node.kind == ERE_NODE_REPEAT && node.low == 0 ? 1 : 0;
            return run_t{1, optional, optional, optional};
        }
        // Its least copies plain, the rest optional, or the last repeated.
        if (node.high == ERE_UNBOUNDED)
            return run_t{node.low, 0, 0, 0};
        const u32 optional = node.high - node.low;
        return run_t{node.high, node.low == 0 ? node.high : 0, optional, optional};
    }

    // A few operations for each word of 64 of its bits, one more for each
    // doubling that crosses its optional characters, and for several words
    // a few more, to start each word, to keep one from running into the
    // next and to find their ends.
    static u64 Cost(u64 characters, u64 longest, u64 words)
    {
        u64 steps = 0;
        while ((u64(1) << steps) < longest + 1)
            ++steps;
        const u64 extra = words > 1 ? 3 : 0;
        return 9 + (4 + extra + 2 * steps) * ((characters + 63) / 64);
    }

    u64 CostOfChain(u32 chain) const
    {
        const chain_t& own = ChainOf(chain);
        return Cost(own.run.characters, own.run.longest, std::max<u32>(own.words.length, 1));
    }

    // What a piece costs apart from a chain, near enough: a character one
    // operation and its word, an optional or repeated one three more, a
    // count a few words more; a chain what it costs.
    u64 Apart(u32 index) const
    {
        const work_t& node = m_work[index];
        if (node.kind == ERE_NODE_CHAIN)
            return CostOfChain(index);
        if (node.kind == ERE_NODE_SET)
            return 2;
        if (OneCharacter(node))
            return 8;
        return 8 + 2 * ((static_cast<u64>(node.high == ERE_UNBOUNDED ? node.low : node.high) + 63) / 64);
    }

    // --- chains --------------------------------------------------------------------------------

    void AddCharacter(making_t& word, u32 node)
    {
        Append(word.characters, NewCell(node));
        const u32 optional = KindOf(node) == ERE_NODE_REPEAT && m_work[node].low == 0 ? 1 : 0;
        word.run = joined(word.run, run_t{1, optional, optional, optional});
        word.nullable &= m_work[node].nullable;
    }

    // A chainable piece as the chain's characters: a chain's own, taken
    // over, or a count written out, its least copies plain, the rest
    // optional, or the last repeated.
    void Characters(u32 index, u64 product, making_t& word)
    {
        if (KindOf(index) == ERE_NODE_CHAIN)
        {
            word.run = joined(word.run, ChainOf(index).run);
            word.nullable &= m_work[index].nullable;
            Splice(word.characters, m_work[index].items);
            return;
        }
        if (OneCharacter(m_work[index]))
        {
            AddCharacter(word, index);
            return;
        }
        const u32 set = m_work[index].child;
        const u32 low = m_work[index].low, high = m_work[index].high;
        const bool endless = high == ERE_UNBOUNDED;
        const u32 plain = endless ? low - 1 : low;
        for (u32 i = 0; i < plain; ++i)
            AddCharacter(word, set);
        if (endless)
        {
            AddCharacter(word, AddRepeat(set, 1, ERE_UNBOUNDED, 0, product));
            return;
        }
        if (high > low)
        {
            const u32 optional = AddRepeat(set, 0, 1, ERE_ANYWHERE, product);
            for (u32 i = low; i < high; ++i)
                AddCharacter(word, optional);
        }
    }

    static making_t NewWord()
    {
        return making_t{EMPTY_LIST, run_t{0, 0, 0, 0}, ERE_ANYWHERE};
    }

    // The run of chainable pieces around `cell` in `children`, judged as
    // one chain or as pieces apart, whichever costs less; a chain alone
    // stays as it is. A run judged before, with nothing new beside it, is
    // judged the same: only the runs that hold a new piece, or meet across
    // a group that was closed, are judged here.
    void Judge(list_t& children, u32 cell, u32 stamp, u64 product)
    {
        if (m_cells[cell].judged == stamp || !Chainable(NodeAt(cell)))
            return;
        u32 first = cell, last = cell;
        while (m_cells[first].prev != NIL && Chainable(NodeAt(m_cells[first].prev)))
            first = m_cells[first].prev;
        while (m_cells[last].next != NIL && Chainable(NodeAt(m_cells[last].next)))
            last = m_cells[last].next;
        u64 apart = 0;
        run_t run = {0, 0, 0, 0};
        const u32 end = m_cells[last].next;
        for (u32 at = first; at != end; at = m_cells[at].next)
        {
            m_cells[at].judged = stamp;
            apart += Apart(NodeAt(at));
            run = joined(run, RunOf(NodeAt(at)));
        }
        if (first == last && KindOf(NodeAt(first)) == ERE_NODE_CHAIN)
            return;
        if (run.characters < 2 || Cost(run.characters, run.longest, 1) >= apart)
            return;
        making_t word = NewWord();
        for (u32 at = first; at != end; at = m_cells[at].next)
            Characters(NodeAt(at), product, word);
        m_cells[first].node = AddChain(word.characters, word.run, EMPTY_LIST, word.nullable, product);
        while (m_cells[first].next != end)
            Remove(children, m_cells[first].next);
    }

    // --- joining -------------------------------------------------------------------------------

    // The pieces of a branch one after another: a branch of a group that is
    // a branch taken in, an empty text dropped, and each run of chainable
    // pieces that costs less as one chain made one. None left: the empty
    // text; one: itself.
    u32 Branch(list_t& parts)
    {
        const u32 stamp = ++m_stamp;
        u64 product = 1;
        u8 nullable = ERE_ANYWHERE;
        bool positions = false;
        list_t children = EMPTY_LIST;
        m_pending.clear();
        for (u32 cell = parts.head; cell != NIL;)
        {
            const u32 next = m_cells[cell].next;
            const u32 part = NodeAt(cell);
            product = std::max<u64>(product, m_work[part].product);
            if (KindOf(part) == ERE_NODE_EMPTY)
            {
                cell = next;
                continue;
            }
            nullable &= m_work[part].nullable;
            positions = positions || m_work[part].positions;
            if (KindOf(part) == ERE_NODE_CAT)
            {
                // Its runs were judged inside it: those that meet what
                // stands before it are judged again.
                if (children.tail != NIL)
                    m_pending.push_back(children.tail);
                m_pending.push_back(m_work[part].items.head);
                Splice(children, m_work[part].items);
            }
            else
            {
                Append(children, cell);
                m_pending.push_back(cell);
            }
            cell = next;
        }
        parts = EMPTY_LIST;
        for (u32 cell : m_pending)
            Judge(children, cell, stamp, product);
        if (children.length == 0)
            return Empty(product);
        if (children.length == 1)
            return NodeAt(children.head);
        work_t cat = Node(ERE_NODE_CAT, nullable, positions, product);
        cat.items = children;
        return Add(cat);
    }

    // What an alternative adds to a list of words: a chain, taken whole, or
    // chainable pieces maybe after '^' and before '$'.
    word_t WordOf(u32 index) const
    {
        const word_t none = {false, 0, 0, 0, 0, 0, NIL, NIL};
        const ere_node_kind_t kind = KindOf(index);
        if (kind == ERE_NODE_CHAIN)
        {
            const chain_t& own = ChainOf(index);
            return word_t{true, own.run.characters, own.run.longest, std::max<u32>(own.words.length, 1),
                          CostOfChain(index), 0, NIL, NIL};
        }
        if (kind != ERE_NODE_CAT)
        {
            if (!Chainable(index))
                return none;
            const run_t run = RunOf(index);
            return word_t{true, run.characters, run.longest, 1, Apart(index), 0, NIL, NIL};
        }
        // A branch: its pieces first to last, after the '^' before them and
        // before the '$' after them.
        u8 anchors = 0;
        u32 first = m_work[index].items.head, last = m_work[index].items.tail;
        for (; KindOf(NodeAt(first)) == ERE_NODE_START; first = m_cells[first].next)
        {
            anchors |= ERE_WORD_AT_START;
            if (first == last)
                return none;
        }
        for (; last != first && KindOf(NodeAt(last)) == ERE_NODE_END; last = m_cells[last].prev)
            anchors |= ERE_WORD_AT_END;
        run_t run = {0, 0, 0, 0};
        u64 cost = anchors ? 2 : 0;
        for (u32 cell = first;; cell = m_cells[cell].next)
        {
            if (!Chainable(NodeAt(cell)))
                return none;
            cost += Apart(NodeAt(cell));
            run = joined(run, RunOf(NodeAt(cell)));
            if (cell == last)
                break;
        }
        return word_t{true, run.characters, run.longest, 1, cost, anchors, first, last};
    }

    // The alternatives' single characters as one set, in place of the
    // first: a union of their sets, its number after the reader's sets and
    // the unions before it.
    void OneSet(list_t& children, alternatives_t& own)
    {
        if (m_set_cells.size() < 2)
        {
            own.set_cell = m_set_cells.empty() ? NIL : m_set_cells[0];
            return;
        }
        const u32 index = ere_set_count(m_reading.sets) + static_cast<u32>(m_tree.union_starts.size());
        m_tree.union_starts.push_back(static_cast<u32>(m_tree.joined.size()));
        for (u32 cell : m_set_cells)
            m_tree.joined.push_back(m_work[NodeAt(cell)].set);
        m_cells[m_set_cells[0]].node = Leaf(ERE_NODE_SET, index);
        for (size_t i = 1; i < m_set_cells.size(); ++i)
        {
            Remove(children, m_set_cells[i]);
            m_cells[m_set_cells[i]].node = NIL;
        }
        own.set_cell = m_set_cells[0];
    }

    // Alternatives that are words of chainable pieces ("Cam01|Cam02|...",
    // "jpg|JPG|cr2", "^A1$|^B2$"), as one chain of several words, in place
    // of the first, when that costs less: a list of names costs what its
    // text does, whatever its length. The largest chain among them is taken
    // over whole, the others added after it, so that a list built one name
    // at a time ("((a|b)|c)|d") or inside many groups costs each name once.
    void Words(list_t& children, alternatives_t& own, u64 product)
    {
        if (children.length < 2)
            return;
        // Each alternative apart costs its pieces and its share of the
        // alternatives' union.
        u64 apart = 0, characters = 0, longest = 0, words = 0;
        u32 taken = 0, largest = NIL;
        for (u32 entry = own.words.head; entry != NIL;)
        {
            const u32 next = m_cells[entry].next;
            const u32 cell = NodeAt(entry);
            if (NodeAt(cell) == NIL)
            {
                // A single character joined into the union.
                Remove(own.words, entry);
                entry = next;
                continue;
            }
            const word_t word = WordOf(NodeAt(cell));
            apart += word.cost + 2;
            characters += word.characters;
            longest = std::max<u64>(longest, word.longest);
            words += word.words;
            ++taken;
            if (KindOf(NodeAt(cell)) == ERE_NODE_CHAIN &&
                (largest == NIL || word.characters > ChainOf(NodeAt(largest)).run.characters))
                largest = cell;
            entry = next;
        }
        if (taken < 2 || Cost(characters, longest, words) >= apart)
            return;
        list_t all = EMPTY_LIST;
        list_t list_words = EMPTY_LIST;
        u8 nullable = 0;
        u32 most = 0;
        if (largest != NIL)
        {
            const u32 chain = NodeAt(largest);
            Splice(all, m_work[chain].items);
            chain_t& source = m_chains[m_work[chain].more];
            if (source.words.length == 0)
                AppendWord(list_words, source.run.characters, 0);
            else
                list_splice(m_word_cells, list_words, source.words);
            nullable = m_work[chain].nullable;
            most = source.run.longest;
        }
        const u32 first = m_cells[own.words.head].node;
        for (u32 entry = own.words.head; entry != NIL; entry = m_cells[entry].next)
        {
            const u32 cell = NodeAt(entry);
            const u32 alternative = NodeAt(cell);
            if (cell != first)
                Remove(children, cell);
            if (cell == largest)
                continue;
            if (KindOf(alternative) == ERE_NODE_CHAIN)
            {
                chain_t& source = m_chains[m_work[alternative].more];
                if (source.words.length == 0)
                    AppendWord(list_words, source.run.characters, 0);
                else
                    list_splice(m_word_cells, list_words, source.words);
                nullable |= m_work[alternative].nullable;
                most = std::max(most, source.run.longest);
                Splice(all, m_work[alternative].items);
                continue;
            }
            const word_t word = WordOf(alternative);
            making_t made = NewWord();
            if (word.first == NIL)
                Characters(alternative, product, made);
            else
                for (u32 piece = word.first;; piece = m_cells[piece].next)
                {
                    Characters(NodeAt(piece), product, made);
                    if (piece == word.last)
                        break;
                }
            static const u8 ANCHORED[] = {ERE_ANYWHERE, ERE_AT_START | ERE_AT_BOTH, ERE_AT_END | ERE_AT_BOTH,
                                          ERE_AT_BOTH};
            AppendWord(list_words, made.run.characters, word.anchors);
            nullable |= ANCHORED[word.anchors] & made.nullable;
            most = std::max(most, made.run.longest);
            Splice(all, made.characters);
        }
        run_t run = {all.length, 0, 0, most};
        m_cells[first].node = AddChain(all, run, list_words, nullable, product);
        // The list is the one alternative left that is a word.
        const u32 entry = own.words.head;
        own.words = EMPTY_LIST;
        Append(own.words, entry);
        own.set_cell = NIL;
    }

    // The alternatives of a group: alternatives of a group that is
    // alternatives taken in, single characters made one set and words one
    // list where that costs less. One left: itself.
    u32 Alternatives(list_t& parts)
    {
        u64 product = 1;
        u8 nullable = 0;
        bool positions = false;
        list_t children = EMPTY_LIST;
        alternatives_t own = {NIL, EMPTY_LIST};
        m_set_cells.clear();
        for (u32 cell = parts.head; cell != NIL;)
        {
            const u32 next = m_cells[cell].next;
            const u32 part = NodeAt(cell);
            product = std::max<u64>(product, m_work[part].product);
            nullable |= m_work[part].nullable;
            positions = positions || m_work[part].positions;
            if (KindOf(part) == ERE_NODE_ALT)
            {
                alternatives_t& inner = m_alternatives[m_work[part].more];
                if (inner.set_cell != NIL)
                    m_set_cells.push_back(inner.set_cell);
                Splice(own.words, inner.words);
                Splice(children, m_work[part].items);
            }
            else
            {
                Append(children, cell);
                if (KindOf(part) == ERE_NODE_SET)
                    m_set_cells.push_back(cell);
                if (WordOf(part).is_word)
                    Append(own.words, NewCell(cell));
            }
            cell = next;
        }
        parts = EMPTY_LIST;
        OneSet(children, own);
        Words(children, own, product);
        if (children.length == 1)
            return NodeAt(children.head);
        work_t alternatives = Node(ERE_NODE_ALT, nullable, positions, product);
        alternatives.items = children;
        alternatives.more = static_cast<u32>(m_alternatives.size());
        m_alternatives.push_back(own);
        return Add(alternatives);
    }

    u32 Close(group_t& group)
    {
        const u32 branch = Branch(group.branch);
        Append(group.alternatives, NewCell(branch));
        return Alternatives(group.alternatives);
    }

    // The last piece of the branch under the repetition.
    void Repeat(u32& piece, const ere_token_t& token)
    {
        const bool positions = m_work[piece].positions;
        const u8 child_nullable = m_work[piece].nullable;
        u64 product = m_work[piece].product;
        // A count's end, or its start when it has none.
        const u32 factor = token.high == ERE_UNBOUNDED ? token.low : token.high;
        if (token.braces && factor > 0)
            product = std::min(product * factor, ERE_MAX_PRODUCT + 1);
        // Parsed on to the end: what is no expression is refused as that.
        if (product > ERE_MAX_PRODUCT && !m_outside)
            m_outside = "repetitions whose counts multiply past 1000";
        if (token.high == 0 || (!positions && token.low == 0))
            piece = Empty(product);
        else if (!positions || (token.low == 1 && token.high == 1))
        {
            // "^{3}" is "^", "x{1}" is x.
            m_work[piece].product = static_cast<u32>(product);
        }
        else
            piece = AddRepeat(piece, token.low, token.high, token.low == 0 ? ERE_ANYWHERE : child_nullable, product);
    }

    // --- the tree ------------------------------------------------------------------------------

    // The nodes under the root written into m_tree, each once, its children
    // (a chain's characters) one after another, its words as where each
    // starts.
    void Write(u32 root)
    {
        std::vector<u32> index(m_work.size(), NIL);
        std::vector<u32> stack;
        auto place = [&](u32 node) {
            if (index[node] == NIL)
            {
                index[node] = static_cast<u32>(m_tree.nodes.size());
                m_tree.nodes.push_back(ere_node_t{});
                stack.push_back(node);
            }
            return index[node];
        };
        m_tree.root = place(root);
        while (!stack.empty())
        {
            const u32 node = stack.back();
            stack.pop_back();
            const work_t& work = m_work[node];
            ere_node_t out = {static_cast<ere_node_kind_t>(work.kind), work.set, work.low, work.high,
                              static_cast<u32>(m_tree.children.size()), 0, 0, 0, work.nullable, work.positions};
            if (work.kind == ERE_NODE_REPEAT)
            {
                m_tree.children.push_back(place(work.child));
                out.count = 1;
            }
            else
                for (u32 cell = work.items.head; cell != NIL; cell = m_cells[cell].next)
                {
                    m_tree.children.push_back(place(NodeAt(cell)));
                    ++out.count;
                }
            if (work.kind == ERE_NODE_CHAIN && ChainOf(node).words.length > 0)
            {
                out.first_word = static_cast<u32>(m_tree.words.size());
                out.words = ChainOf(node).words.length;
                u32 start = 0;
                for (u32 word = ChainOf(node).words.head; word != NIL; word = m_word_cells[word].next)
                {
                    m_tree.words.push_back(start);
                    m_tree.anchors.push_back(m_word_cells[word].anchors);
                    start += m_word_cells[word].characters;
                }
            }
            m_tree.nodes[index[node]] = out;
        }
    }

    const ere_reading_t& m_reading;
    ere_tree_t& m_tree;
    ere_refusal_t& m_refusal;
    std::vector<work_t> m_work;
    std::vector<cell_t> m_cells;
    std::vector<word_cell_t> m_word_cells;
    std::vector<chain_t> m_chains;
    std::vector<alternatives_t> m_alternatives;
    std::vector<group_t> m_open;
    // A branch's cells whose runs are judged; an alternatives' single
    // characters.
    std::vector<u32> m_pending;
    std::vector<u32> m_set_cells;
    u32 m_stamp = 0;
    // Why the expression is not taken, once it is parsed.
    const char* m_outside = nullptr;
};
} // namespace

bool ere_parse(const ere_reading_t& reading, ere_tree_t& tree, ere_refusal_t& refusal)
{
    return Parser(reading, tree, refusal).Run();
}
} // namespace orvo
