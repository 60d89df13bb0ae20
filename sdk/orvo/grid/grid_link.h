// The link side of a grid node: its status (Disconnected, Pending, Ready,
// Removed), the send and disconnect callbacks and transport the network
// attaches, the reconnect and silence countdowns that the network polls every
// tick, reading a message from a node, sending and relaying, the
// synchronisation check and the flag setters. A node's reference numbers
// count from 1 per node; responses keep the number of the request they
// answer. The sockets themselves belong to the transport. Timers read the
// core's clock (time_set_clock in tests). Interface thread only.
#pragma once

#include "orvo/grid/grid_node.h"

namespace orvo
{
// The program version every node reports.
extern const char* const GRID_VERSION_TEXT; // "v3.38"
// A link that is down is opened again this long after it went down.
const u64 GRIDNODE_RECONNECT_DELAY_TICKS = 5000000; // 5 s
// A linked node that sends no response for this long is declared lost (six
// status periods, grid_status_period, when the grid's option shortens them).
const u64 GRIDNODE_SILENCE_LIMIT_TICKS = 30000000; // 30 s
// Pending links in a row that may fail before the node's link attempts and
// drops stop being logged (until a link to it becomes Ready again).
const i32 GRIDNODE_LOGGED_FAILURES = 3;

// --- flags -----------------------------------------------------------------------------------------
// Marks the node as this computer's own: local, not remote, named by the
// grid's node-name option, with this program's version. Nothing for null.
void gridnode_set_local(gridnode_t* node);
// Never announced to other nodes. Nothing for null.
void gridnode_set_private(gridnode_t* node);
// Receives every event of every other node: the node becomes the grid's
// relay node. Nothing for null.
void gridnode_set_relay(gridnode_t* node);
// Added by address by the user (kept in the database before it ever
// links). Nothing for null.
void gridnode_set_manual(gridnode_t* node);

// --- the link ----------------------------------------------------------------------------------------
// Attaches a link: Ready for a node without a transport (the local node, the
// API node), Pending with the reconnect and silence countdowns started and a
// new link number (larger than every earlier one of this process) for one
// with a transport, neither side's link answered yet; counters and rates
// cleared, not syncing, the link count raised, the endpoint stored, the
// observers told. Then, unless a
// message from another computer is being handled or there is no other node,
// one ping request goes to every other node with a send callback, the new
// one included. Nothing for null.
void gridnode_connect(gridnode_t* node, gridnode_send_t send, gridnode_disconnect_t disconnect, void* transport,
                      const string_t& endpoint);
// Detaches the link: the disconnect callback closes the transport; a node
// that was Pending counts a failure (from the third in a row its link is no
// longer logged) and, unless Removed, the node becomes Disconnected; rates
// and counters cleared, callbacks and transport forgotten, no longer the
// relay node, the reconnect countdown started for a remote node, its active
// transfers put back to pending, the observers told. Nothing for null or
// the local node.
void gridnode_disconnect(gridnode_t* node);
// A remote node is taken down to Disconnected (a Removed one too) so that
// the network links it again after the reconnect delay. Nothing for null or
// a node that is not remote.
void gridnode_reconnect(gridnode_t* node);
// A remote node becomes Removed and is disconnected; it is never linked
// again by the reconnect rule until gridnode_reconnect. Nothing for null or
// a node that is not remote.
void gridnode_remove(gridnode_t* node);
// A link the network could not open (an endpoint it refused, a socket it
// could not have): counted like a Pending link that never answered, so the
// node is tried again after the reconnect delay rather than on every tick,
// and from the third failure in a row its attempts are no longer logged.
// Nothing for null, a node that is not remote or one that is Removed.
void gridnode_link_failed(gridnode_t* node);
// A remote, Disconnected node whose reconnect countdown has run out and
// toward which this computer no longer keeps quiet.
bool gridnode_needs_reconnect(const gridnode_t* node);
// A remote node, neither Disconnected nor Removed, that has sent no
// response for longer than the silence limit.
bool gridnode_is_unresponsive(const gridnode_t* node);
// A remote, Ready node that this computer has not answered for longer than
// the silence limit less one status period. The node's own silence
// countdown for this computer restarted when this computer's last answer
// reached it, so by now it may be about to give this computer up: nothing
// of it is taken or answered any more (what waited for a computer that was
// held, or behind a pulled cable, would be carried out after the node had
// declared this computer lost). Holds while every node pings at the same
// status period.
bool gridnode_is_unanswered(const gridnode_t* node);
// A link to give up: silent past the limit (gridnode_is_unresponsive), or
// not answered (gridnode_is_unanswered) and silent for longer than the limit
// less one period. Then the node has not answered this computer since the
// same moment, so it cannot take anything more this computer sent: this
// computer never gives up a link whose other side could still carry out
// what it was sent over it.
bool gridnode_is_lost(const gridnode_t* node);
// Gives up the link to a node that may still hold its own (gridnode_is_lost):
// disconnected as by gridnode_disconnect. Neither side may go on taking for
// sent what the other drops, so the node must learn that the link is lost.
// A node that numbers its links (pair.numbered) learns it from the number
// of the link this computer makes again at once: the network links it again
// on its next look (gridnode_needs_reconnect holds at once). Toward any other
// (a program of an earlier version) this computer keeps quiet
// (gridnode_is_quiet) until one status period past the silence limit after
// its last answer, by when the node has surely declared it lost by its own
// silence rule. Nothing for null or a node that is not remote.
void gridnode_give_up(gridnode_t* node);
// Whether this computer keeps quiet toward a node it gave up: nothing of
// the node is read and nothing is said to it, its pings included, and it is
// not linked again until then. False for null.
bool gridnode_is_quiet(const gridnode_t* node);

// --- link numbers ---------------------------------------------------------------------------------
// The link number a ping carries (NodeLinkId); false for any other message
// or a ping of an earlier version, which has none.
bool gridmsg_get_link_id(const msg_t* msg, u64& id);
// Writes the link number into a ping that has the field, as gridnode_send
// does for each node of a ping sent to several; nothing for other messages.
void gridmsg_set_link_id(msg_t* msg, u64 id);
// Hears a ping (or a ping's answer) of the node before anything else is
// done with it: notes whether the node numbers its links, and says whether
// it comes from a link the node made after the one this computer holds
// Ready (it has given that one up, so this computer must declare it lost
// and link again: what it sent since the node gave it up was dropped), or
// from a link given up (a late frame: dropped, whether the link here is
// Pending or Ready; gridlinkpair_hear). A node kept quiet that has made a
// new link has given up its own too: the quiet ends. Anything else, and a
// message that is no ping, goes on. GOES_ON for null.
gridnode_link_news_t gridnode_hear_link(gridnode_t* node, const msg_t* msg);

// Whether the node can be reached and answers now: this computer's own node,
// or a node whose link is Ready with a send callback. Only such a computer is
// asked to change its records: one in any other state (Disconnected,
// Pending, Removed) would take the request late, or never, and its word
// would undo what was done here meanwhile. False for null.
bool gridnode_is_linked(const gridnode_t* node);
// Status periods a Ready link may go without an answer and still be taken
// for answering: the node answers a ping once a period.
const u64 GRIDNODE_OVERDUE_PERIODS = 2;
// A remote, Ready node that has answered nothing for longer than two status
// periods, or whose last answer was to a ping sent longer ago than that:
// something holds its answers (a cable out, a process held, a node that
// gave the link up and drops this link's pings). What is asked
// of it now waits in the link's queue for as long as that lasts, and the
// system sends it again only when its retransmission timer runs, which
// after a long cut may be past the moment the node gives the link up and
// drops it. False for null.
bool gridnode_is_overdue(const gridnode_t* node);
// Whether a request for the node's cameras, photos or record may be sent
// to it and answered true: linked (gridnode_is_linked) and not overdue.
// Anything asked earlier has reached it, or reaches it while it still
// holds the link. False for null.
bool gridnode_answers(const gridnode_t* node);
// Why a node other than this computer's does not answer now, for the line
// that refuses a request: "has answered nothing for 12 s" for one overdue,
// else "is not linked".
void gridnode_describe_silence(stringbuffer_t& why, const gridnode_t* node);
// What a link carries before it is proven: pings and answers. False for null.
bool gridmsg_is_link_traffic(const msg_t* msg);
// A question every link answers, whatever its state: a ping or synchronise
// request. False for null.
bool gridmsg_is_question(const msg_t* msg);
// Whether the message answers what the node's current link asked: a
// Response whose reference number this link gave (or the probe's ping the
// link grew out of, gridnode_accept_answer). An answer to an earlier link's
// request is not one. False for null.
bool gridnode_is_link_answer(const gridnode_t* node, const msg_t* msg);
// The link grew out of a probe whose ping had this reference number: its
// answer proves the link. Nothing for null.
void gridnode_accept_answer(gridnode_t* node, u32 reference);
// Whether gridnode_read hands the message on to the dispatch: anything of a
// node without a network link; of a remote node, an answer to what its link
// asked, a question, or anything once its link is Ready. False for null.
bool gridnode_takes(const gridnode_t* node, const msg_t* msg);

// --- messages ------------------------------------------------------------------------------------------
// One message received from the node; the caller guarantees its 32 header
// bytes and num_bytes bytes in all are readable. An answer from a remote
// node to what its current link asked keeps the link alive (the silence
// countdown restarted): only such answers do, even a corrupt one, since the
// grid pings every node and every ping is answered. A Pending link becomes
// Ready (logging on, failures forgotten): for a node of an earlier version,
// on its first such answer, even a corrupt one; for a node that numbers its
// links (as the pings before this one told), once the link runs both ways
// (gridlinkpair_both_ways: the node's link L answered a ping of this link,
// and this computer answered a ping of the same L, gridnode_answered_link),
// whichever comes last, paired with L and synchronised. A node answering
// through a probe, holding no link to this computer yet, keeps it Pending. An answer
// to an earlier link's request is dropped (logged at Verbose, sparingly).
// Then the message is validated whole: false for an invalid one (logged),
// which is not counted or handled. A ping tells whether the node numbers
// its links; the answer that proves an earlier version's link pairs it with
// the node's link number it carries (none: unpaired, and a Ready link takes
// the first number the node then tells).
// Otherwise its bytes are counted in bytes_in; a request or event of a
// remote node whose link is not Ready is dropped unless it is a question
// (gridmsg_is_question); anything else goes to the grid's dispatch with the
// node as sender, the observers are told and the result is true. False for
// null.
bool gridnode_read(gridnode_t* node, const msg_t* msg);
// This computer has just answered, over its current link, a ping the node
// sent under its link number id: the node holds a link to this computer and
// reads that answer ahead of anything sent after it. A Pending link that
// link of the node's has answered becomes Ready (gridnode_read), the
// observers told; one it has not is pinged at once, the first time a link of
// the node's is answered, so that the node answers it without waiting for
// the next ping. Nothing for null, a node that is not remote or has no send
// callback, id 0 (a probe's ping: the node holds no link yet), a number
// below one answered already on this link, or one of a link given up (late
// frames: gridlinkpair_answered).
void gridnode_answered_link(gridnode_t* node, u64 id);
// Hands a message to the grid's dispatch as if the node had sent it, with no
// link bookkeeping (the external API's requests). Nothing for null.
void gridnode_inject(gridnode_t* node, const msg_t* msg);
// Hands a message to the node's send callback; a request or event first
// takes the node's next reference number, and a ping the link's number.
// Nothing for null, a null message or a node without a send callback
// (Disconnected, Removed, local), and nothing but link traffic (pings and
// answers) for a remote node that is not Ready: nothing waits in a link's
// queue for a computer that has not answered.
void gridnode_send(gridnode_t* node, msg_t* msg);
// gridnode_send to every node of the node table, in table order, except the
// local node; each stamps its own number on the same message.
void grid_send_to_others(msg_t* msg);
// The same, leaving out the nodes that are overdue (gridnode_is_overdue):
// an operation on cameras or photos of every computer, which counts theirs
// as out of reach, reaches them neither late nor after they gave the link
// up.
void grid_send_to_answering(msg_t* msg);
// Passes a message on unchanged, reference number and all. Nothing for null,
// a null message or a node without a send callback.
void gridnode_relay(gridnode_t* node, const msg_t* msg);
// Given the link number a node reports for this node, asks for one
// synchronise with it when none is outstanding and the number differs from
// the one last recorded. Nothing for null.
void gridnode_check_sync(gridnode_t* node, i32 link_number);
} // namespace orvo
