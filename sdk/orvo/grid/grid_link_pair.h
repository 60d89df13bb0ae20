// gridlinkpair_t: which of a node's links this computer's link to it runs
// with, and so when the link is Ready both ways. Each side numbers the links
// it makes (larger for every later one of its process) and tells the number
// in every ping and ping answer. A link is Ready both ways once the node
// has answered a ping of this link from its link L and this computer has
// answered a ping of that same L: then each side's words reach the other
// behind its own answer, over connections both hold Ready. Frames of a link
// of the node's that was paired with a link given up here, or of any older
// one, are late: they never count toward a new link, whether it is Pending
// or Ready. Plain record inside gridnode_t; interface thread only.
#pragma once

#include "orvo/core/core_msg.h"
#include "orvo/core/core_time.h"

namespace orvo
{
// What a frame of a node says of the link this computer holds to it.
enum gridnode_link_news_t
{
    GRIDNODE_LINK_GOES_ON,  // nothing new: no number, the paired one, or a new link's candidate
    GRIDNODE_LINK_GIVEN_UP, // a link the node made since the one held Ready here: it gave that one up
    GRIDNODE_LINK_STALE,    // a link the node gave up before: a late frame, dropped
};

struct gridlinkpair_t
{
    // This computer's number for its current link to the node, told in
    // every ping on it; 0 for a node reached without a transport.
    u64 own;
    // The node's link the current link runs with, once Ready; 0 none (a
    // link not Ready, or a Ready link of an earlier version's program that
    // has told no number yet).
    u64 paired;
    // The largest number of a node's link that was paired with a link
    // given up here, and until when that holds: the node gives such a link
    // up too (it hears this computer's new number, or its own silence rule
    // ends it), so none of its frames counts any more. After twice the
    // silence limit the node has surely closed it, and the floor goes (a
    // program started again under a clock set back links again then).
    u64 given_up;
    countdown_t given_up_holds;
    // The node's link that answered a ping of this link; 0 none yet, or an
    // answer with no number (through the node's probe, before it holds a
    // link to this computer).
    u64 heard;
    bool heard_any; // any answer to a ping of this link (an earlier version's proof)
    // The node's link whose ping this computer last answered over its
    // current link; 0 none since the link was made.
    u64 answered;
    // The node's pings carry link numbers (a program of this version).
    bool numbered;
};

// A new link: a new number (larger than every earlier one of this process)
// when it has a transport, else 0. The link it replaces, if it was paired,
// raises the floor of late numbers, held for the silence limit given
// (twice it). Answers of both ways forgotten.
void gridlinkpair_begin(gridlinkpair_t& pair, bool transport, u64 silence_limit_ticks);
// Whether the number is of a link given up: at or below the floor while it
// holds. False for 0 (no number).
bool gridlinkpair_is_given_up(const gridlinkpair_t& pair, u64 id);
// Hears a ping (request or answer) carrying the number id (0: none) on a
// link whose status is ready or not: notes whether the node numbers its
// links, and says what it means for the link. A number given up is STALE
// whatever the link's status. On a Ready link, a larger number than the
// paired one is GIVEN_UP, a smaller one STALE. On a link not Ready, one
// smaller than a number already answered on it is STALE (the node made a
// later link since); anything else is a new link's candidate.
gridnode_link_news_t gridlinkpair_hear(gridlinkpair_t& pair, bool ready, bool numbered, u64 id);
// The node answered a ping of this link; its answer carried the number id
// (0 none).
void gridlinkpair_heard(gridlinkpair_t& pair, u64 id);
// This computer answered, over its current link, a ping of the node's link
// id. False, nothing changed, for 0, a number given up, or one below the
// one answered already; true when the number differs from the last one
// answered.
bool gridlinkpair_answered(gridlinkpair_t& pair, u64 id);
// A numbered node's link Ready both ways: answered by the node's link L,
// and this computer has answered a ping of the same L.
bool gridlinkpair_both_ways(const gridlinkpair_t& pair);
// The link becomes Ready both ways: paired with the link answered.
void gridlinkpair_pair(gridlinkpair_t& pair);
// An earlier version's link, Ready on its first answer, paired with the
// number that answer carried (0: unpaired, to take the first number told).
void gridlinkpair_pair_with(gridlinkpair_t& pair, u64 id);
} // namespace orvo
