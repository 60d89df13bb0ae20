// The bounded ERE's inner records, shared by its sources only: the reader
// (core_ere_read.cpp) turns the text into tokens, every character, class and
// bracket expression a set of code points; the parser (core_ere_tree.cpp)
// makes a tree of them; the compiler (core_ere_program.cpp) makes the tree a
// program of word operations on bit vectors that reads one character a run;
// core_ere.cpp writes the sets in the expression's own alphabet and matches.
#pragma once

#include "orvo/core/core_ere.h"

#include <string>
#include <utility>
#include <vector>

namespace orvo
{
// Code points run from 1 (a text with a zero byte matches nothing) to this.
const u32 ERE_LAST_CODEPOINT = 0x10FFFF;
// A repetition's count without an end ("*", "+", "{2,}").
const u32 ERE_UNBOUNDED = 0xFFFFFFFFu;
// What the compiler writes out before it compiles: every character, group
// and operator read, a count as that many copies of what it repeats, a
// list of words (a group of alternatives of characters, compiled as one
// chain read a word of 64 at a time) one for each 64 of its own. A cheap
// bound, checked while reading, on the size of everything after it.
const u64 ERE_MAX_PIECES = 2048;
// A count of a single character up to this ("[0-9]{4}", "x{2,5}") may be
// written out as that many characters of a chain.
const u32 ERE_SMALL_COUNT = 16;

extern const char* const ERE_TOO_LARGE;

// The reason in refusal; false, for the caller to return.
bool ere_refuse(ere_refusal_t& refusal, bool syntax, const char* why);

// Sorted, disjoint, not adjacent, inclusive ranges of code points.
typedef std::pair<u32, u32> ere_range_t;
typedef std::vector<ere_range_t> ere_ranges_t;

// Sorted and merged, adjacent ranges joined, in place.
void ere_normalise(ere_ranges_t& set);

// Sets of code points one after another in one vector (a vector apiece
// would be an allocation for every distinct set of a text): set i is
// ranges[starts[i]] to the next set's start, or to the end.
struct ere_sets_t
{
    ere_ranges_t ranges;
    std::vector<u32> starts;
};

inline u32 ere_set_count(const ere_sets_t& sets)
{
    return static_cast<u32>(sets.starts.size());
}

inline const ere_range_t* ere_set_begin(const ere_sets_t& sets, u32 set)
{
    return sets.ranges.data() + sets.starts[set];
}

inline const ere_range_t* ere_set_end(const ere_sets_t& sets, u32 set)
{
    return sets.ranges.data() + (set + 1 < sets.starts.size() ? sets.starts[set + 1] : sets.ranges.size());
}

// --- reading ---------------------------------------------------------------------------------

enum ere_token_kind_t
{
    ERE_TOKEN_SET,    // a character, '.', a class or a bracket expression
    ERE_TOKEN_OPEN,   // '('
    ERE_TOKEN_CLOSE,  // ')' after a '('
    ERE_TOKEN_OR,     // '|'
    ERE_TOKEN_REPEAT, // '*', '+', '?' or a count
    ERE_TOKEN_START,  // '^'
    ERE_TOKEN_END,    // '$'
};

struct ere_token_t
{
    ere_token_kind_t kind;
    u32 set;     // ERE_TOKEN_SET: its index in ere_reading_t::sets
    u32 low;     // ERE_TOKEN_REPEAT: the least count
    u32 high;    // and the most, or ERE_UNBOUNDED
    bool braces; // a count written "{...}", which counts multiply with
};

struct ere_reading_t
{
    std::vector<ere_token_t> tokens;
    // Each distinct set once.
    ere_sets_t sets;
    // The first thing read that the engine does not take (a back-reference,
    // a count over ERE_MAX_COUNT, more than ERE_MAX_PIECES written out), or
    // null. The text is read on to its end, each such piece as a character
    // or a count of ERE_MAX_COUNT + 1, so that what is no expression is
    // refused as that, whatever else it holds.
    const char* outside;
};

// The code point of the UTF-8 character at text and its length in bytes; 0
// when it is not well-formed (core_string.h: utf8_sequence, then
// utf8_decode_bounded).
u64 ere_decode(const char* text, u64 available, u32& codepoint);

// Reads the ERE text (not empty, valid UTF-8, no zero byte): false with the
// reason when it is no ERE; what the engine does not take is in outside.
bool ere_read(const char* text, u64 length, ere_reading_t& reading, ere_refusal_t& refusal);

// --- the tree --------------------------------------------------------------------------------

enum ere_node_kind_t
{
    ERE_NODE_SET,    // one character of a set
    ERE_NODE_EMPTY,  // "()", an empty alternative, "x{0}"
    ERE_NODE_START,  // '^'
    ERE_NODE_END,    // '$'
    ERE_NODE_CAT,    // the children one after another
    ERE_NODE_ALT,    // any one of the children
    ERE_NODE_REPEAT, // the child low to high times
    ERE_NODE_CHAIN,  // single characters one after another, each maybe
                     // optional or repeated: children are sets, and
                     // repetitions of a set "?", "*" or "+"; or several
                     // such words, any one of them (a list of names)
};

// Where an empty text may stand, as bits of ere_node_t::nullable: between
// two characters, before the first of several, after the last of several,
// and as the whole of an empty text. '^' takes the second and the last,
// '$' the third and the last.
const u8 ERE_AT_MIDDLE = 1;
const u8 ERE_AT_START = 2;
const u8 ERE_AT_END = 4;
const u8 ERE_AT_BOTH = 8;
const u8 ERE_ANYWHERE = 15;

struct ere_node_t
{
    ere_node_kind_t kind;
    u32 set;  // ERE_NODE_SET
    u32 low;  // ERE_NODE_REPEAT
    u32 high; // ERE_NODE_REPEAT: at least low, or ERE_UNBOUNDED
    // The children, ere_tree_t::children[first] on: a chain's characters,
    // the one node a repetition repeats.
    u32 first;
    u32 count;
    // ERE_NODE_CHAIN of several words: ere_tree_t::words and anchors from
    // first_word on, one for each word; 0 words for a chain of one word.
    u32 first_word;
    u32 words;
    u8 nullable;    // the ERE_AT_ bits where the node matches an empty text
    bool positions; // whether it holds a set: else it never reads a character
};

// A word of a chain after '^' ("^Cam01$|^Cam02$"), before '$'.
const u8 ERE_WORD_AT_START = 1;
const u8 ERE_WORD_AT_END = 2;

// The tree as the compiler reads it, every node's lists in a few vectors:
// only the nodes under the root, each node's children written once.
struct ere_tree_t
{
    std::vector<ere_node_t> nodes;
    std::vector<u32> children;
    // For each word of a chain of several words: where it starts in the
    // chain's characters, the first at 0, and its ERE_WORD_AT_ bits.
    std::vector<u32> words;
    std::vector<u8> anchors;
    // The sets made of alternatives of single characters ("a|b|[0-9]"),
    // numbered on from the reader's: union i holds what the sets
    // joined[union_starts[i]] to the next union's start (or the end) hold,
    // each a set of the reader's or a union before it.
    std::vector<u32> union_starts;
    std::vector<u32> joined;
    u32 root;
};

// The children of a node.
struct ere_span_t
{
    const u32* data;
    u32 size;

    const u32* begin() const { return data; }
    const u32* end() const { return data + size; }
    u32 operator[](u32 i) const { return data[i]; }
};

inline ere_span_t ere_children(const ere_tree_t& tree, u32 node)
{
    const ere_node_t& parent = tree.nodes[node];
    return ere_span_t{tree.children.data() + parent.first, parent.count};
}

// Every set the tree's nodes name: the reader's, then the unions.
inline u32 ere_tree_sets(const ere_reading_t& reading, const ere_tree_t& tree)
{
    return ere_set_count(reading.sets) + static_cast<u32>(tree.union_starts.size());
}

// The tokens as a tree; false with the reason for a repetition of nothing
// or of an anchor, and a '(' without its ')', else for what the reader found outside the
// engine's bounds, and counts that multiply past 1000. Alternatives of
// single characters are made one set, a union in the tree.
bool ere_parse(const ere_reading_t& reading, ere_tree_t& tree, ere_refusal_t& refusal);

// --- the program -----------------------------------------------------------------------------

// The expression run as a Glushkov automaton, a bit for each copy of each
// set that its counts write out, all of them updated for every character
// by a fixed list of word operations (core_ere_program.cpp).
struct ere_op_t
{
    u8 kind;
    u32 dst; // word offsets in the scratch vector
    u32 a;
    u32 b;
    u32 words;  // the length of dst
    u32 outer;  // repetitions and chains: the bits of one copy or character
    u32 copies; // and how many
    u32 from;   // repetitions: the first copy that may end them; chains:
                // where their masks start in ere_machine_t::constants
    u32 last;   // flags of a repetition; a chain's steps over optional runs
    // Chains of several words: their masks of each word's first character
    // (NO_MASKS for one word) and of those the act opens here (not those
    // after '^' past the first character). Every chain: where its masks of
    // each byte start.
    u32 starts;
    u32 opens;
    u32 holds;
};

struct ere_machine_t
{
    // For each set, which of the alphabet's 256 bytes it holds.
    std::vector<u64> members;
    // The chains' masks.
    std::vector<u64> constants;
    // The first character's operations, every later one's, and the test at
    // the end of the text.
    std::vector<ere_op_t> first;
    std::vector<ere_op_t> step;
    std::vector<ere_op_t> accept;
    u32 scratch_words;
    u32 state;       // the words of the characters just read, one run to the next
    u32 next_state;  // the same, written by a run
    u32 state_words;
    u32 accepted;    // after `accept`: bit 0 set when the whole text matched
    bool empty_matches;
    // Word operations of the costliest of the three lists: ere_program_size.
    u64 work;
};

// The word operations of one run of a list: a word read or written counts
// one, as does each operation.
u64 ere_work(const std::vector<ere_op_t>& ops);

// The bytes the machine holds, as allocated (its vectors' capacity), and
// the vector a match works in.
u64 ere_machine_memory(const ere_machine_t& machine);

// The tree compiled; false with ERE_TOO_LARGE when its program would pass
// ERE_MAX_PROGRAM or its memory (ere_machine_memory) ERE_MAX_MEMORY. members: each set's bytes, 4 words a
// set; bytes: how many the alphabet has, from 0.
bool ere_machine_build(const ere_tree_t& tree, const std::vector<u64>& members, u32 bytes, ere_machine_t& machine,
                       ere_refusal_t& refusal);

// Whether the machine matches the whole text, given in the alphabet's bytes
// (1 to 255, one for each character).
bool ere_machine_match(const ere_machine_t& machine, const u8* text, u64 length);
} // namespace orvo
