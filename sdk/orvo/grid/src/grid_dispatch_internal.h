// What the message handlers share: how far a message from another computer
// is trusted with this computer's own records, and the node a NodeKey names.
#pragma once

#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_state.h"

namespace orvo
{
namespace griddispatch
{
// A node of this computer: the local node or the external API's node (the
// nodes without a network link).
bool is_home(const gridnode_t* node);
// Whether what the sender says may change a record owned by owner: anything
// of this computer itself (the local node, the API node or either of their
// records) is changed only by this computer and its API, never by another
// computer's word. Logs the refusal, unless quiet (a synchronise answer
// names this node among the nodes it knows, which is no attempt at all), and
// marks the message refused, so that it is not relayed. Refusals are logged
// sparingly for each sender (grid_link.h).
bool may_change(gridnode_t* sender, const gridnode_t* owner, const msg_t* msg, bool quiet = false);
// may_change, and the sender speaks for the owner: another computer for its
// own records alone, this computer and its API for this computer's records
// and those no computer owns. A word about another computer's record is
// refused (logged at Verbose, sparingly for the sender) and marks the
// message refused: it would hold a copy the owner may have said otherwise
// since, and so end a node on a word that is not the owner's. A program's
// such word is answered false.
bool is_owners_word(gridnode_t* sender, const gridnode_t* owner, const msg_t* msg);

enum named_t
{
    NAMED_NONE,    // no NodeKey
    NAMED_REFUSED, // a key the sender may not use, or no record for it
    NAMED_UNKNOWN, // another computer's key of a computer that is no node here
    NAMED_NODE,
};
// The node the message's first NodeKey names (the key itself in key, when
// given). The key must be a node key (grid_address.h); a computer never
// sends "local" or "api", which only this computer's own nodes carry, and
// its word makes no record: from another computer those keys are refused
// (logged sparingly for the sender) and a key of no node is NAMED_UNKNOWN;
// either marks the message refused, as may_change marks it. From this
// computer and its API the node is found or created.
named_t named_node(gridnode_t* sender, const msg_t* msg, gridnode_t*& node, string_t* key = nullptr);
// The same over a reader set on the message.
named_t named_node(gridnode_t* sender, const gridmsg_reader_t& reader, gridnode_t*& node);
// The node a request names (a rename, a removal): one known here, whoever
// asks, for a request makes no record. A key of no node is NAMED_UNKNOWN and
// refused (refuse_unknown); a key the sender may not use marks the request
// refused too.
named_t requested_node(gridnode_t* sender, const msg_t* msg, gridnode_t*& node);
// A request that names count cameras, photos or nodes (kind) no node knows,
// the first of them first, is refused for what it names: one line of the
// log, quoting the key cut and escaped (another computer's and a program's
// refusals one a period, grid_refusal.h), and the request marked refused, which the API answers false.
// Whatever else it names is still acted on. Nothing for a count of 0.
void refuse_unknown(gridnode_t* sender, const msg_t* msg, const char* kind, u64 count, const string_t& first);
// A request refused for a reason of its own (a value it lacks or that is
// out of range, a selection the kind does not take): one line of the log,
// "<message> refused: <why>" (another computer's and a program's refusals
// one a period), and
// the request marked refused, which the API answers false.
void refuse(gridnode_t* sender, const msg_t* msg, const char* why);
// Whether a SetOptionsMsg's field is a text the options judge themselves
// (its length among them), with a line that names the option.
bool is_judged_option_text(msgfield_t id);
} // namespace griddispatch
} // namespace orvo
