// Camera requests of the grid's local halves: a request builder bound to the
// grid's data surface (its queue's encoder, its name as origin and its
// active camera, photo and all-cameras defaults) and sending a built request
// through the surface to the camera processor. No answer is awaited: the
// camera layer's events come back through the local scan.
//
// What the senders (grid_sender.h: another computer, a program of the
// external API, each connection a sender of its own) ask of the camera layer
// is shared out by what it costs, and binds only when they contend:
// - A shot, a shutter-button press (shots, reshoots, the shutter button,
//   bulb exposures included) goes to the camera layer at once, whatever the
//   sender or anyone else keeps waiting: every camera a message names is
//   asked in the same tick. Only a sender with more shots unanswered than
//   its cameras could take (GRID_REQUEST_FIRES_PER_CAMERA for each camera of
//   this computer) is refused.
// - Slow work, which holds its camera until its answer (autofocus, live
//   view, depth of field, video, live-view focus, the download of a photo),
//   goes to each camera that is not holding slow work already, in the same
//   tick; for a camera that is, it waits for it, one request a sender,
//   camera, kind and photo (a later one takes its place). When a camera comes free its next slow work is the
//   waiting sender's that used the cameras for the least time lately (the
//   seconds its slow work held cameras, halved every
//   GRID_REQUEST_USED_HALF_LIFE_SECONDS), so that a sender's share counts
//   the time its work holds a camera, and whoever asks alone takes all.
// - Other work (deletes, downloads, renames, properties, queries) goes at
//   once while fewer than GRID_REQUEST_WINDOW such requests of the senders
//   are unanswered, which is all a shot can find ahead of it in the camera
//   layer's line; the rest waits in its sender's queue and goes as answers
//   come, the senders served in turn (a fair queue: each computer alike,
//   the external API's programs sharing one computer's turn).
//   When a sender shoots or asks slow work of a camera, the few settings it
//   has waiting for that camera (at most GRID_REQUEST_PROMOTED) go first, so
//   that a setting asked before a shot is the camera's before it.
// - What waits costs its bytes and its record against a room of
//   GRID_REQUEST_ROOM_BYTES. A message is taken whole while its sender's
//   waiting bytes stay within its fair share of the room (a part of it for
//   each computer with work waiting and one kept for a newcomer, the API's
//   part split between its programs; at least GRID_REQUEST_SENDER_FLOOR_BYTES),
//   or while the room is less than half full; otherwise it is refused whole
//   (the API answers false, one line a sender and status period, the API's
//   programs sharing the API node's). A message naming many cameras or
//   photos counts for all of them.
// - Options, the sequence and batch numbers, a camera's name and group and
//   a photo's name that would wait wait in a place of their own as the
//   latest of their kind and record (a later one replaces the one waiting,
//   from any sender), and go GRID_REQUEST_FLUSH_LIMIT at a time.
// The window's own requests are the user's: they go at once, count for
// nobody and are never held back; a word of the window for a record whose
// earlier word is held replaces it. Scripts reach the camera processor
// through a queue of their own, not through here.
// The module's record is process-wide, used on the interface thread only,
// and let go by gridrequest_reset (grid_release, a new surface).
#pragma once

#include "orvo/camera/camera_request.h"
#include "orvo/grid/grid_sender.h"

namespace orvo
{
struct gridnode_t;

// Other work of the senders unanswered at once: a shot asked while they are
// in the camera layer's line waits for at most this many to be served.
const i32 GRID_REQUEST_WINDOW = 64;
// The bytes what the senders keep waiting may cost together (requests and
// their records). A request costs some 200 bytes: a delete naming 6,400
// photos is some 1.3 MB.
const u64 GRID_REQUEST_ROOM_BYTES = 32u << 20;
// The least part of the room a sender may always keep waiting.
const u64 GRID_REQUEST_SENDER_FLOOR_BYTES = 64 * 1024;
// Shots unanswered of one sender for each camera of this computer, past
// which its next shot is refused: a camera takes a shot at a time, and the
// one behind it waits in the camera layer.
const i32 GRID_REQUEST_FIRES_PER_CAMERA = 2;
// The shots unanswered a sender may always have, however few the cameras.
const i32 GRID_REQUEST_FIRES_FLOOR = 16;
// A sender's settings for a camera that go before its shot, at most.
const i32 GRID_REQUEST_PROMOTED = 16;
// How fast the time a sender's slow work held cameras is forgotten.
const double GRID_REQUEST_USED_HALF_LIFE_SECONDS = 10.0;
// Held requests sent and not yet answered at once: each answer lets the next go.
const i32 GRID_REQUEST_FLUSH_LIMIT = 64;
// Photos whose renames may be held at once; past it a rename is refused.
// Cameras are bounded by the data surface's slots (CAMERA_SURFACE_MAX_CAMERAS).
const u64 GRID_REQUEST_HELD_PHOTOS = 1024;

// What the bound has done, counted since the last reset (tests, benchmarks).
struct gridrequest_stats_t
{
    u64 sent;       // requests handed to the camera layer
    u64 answered;   // of them, answered
    u64 held;       // requests put into a place of their own
    u64 coalesced;  // requests that replaced one waiting in their place
    u64 refused;    // requests refused at the bound
    u64 unanswered; // requests sent and not yet answered, now
    u64 waiting;    // requests held now
    u64 held_unanswered; // of the unanswered, those sent from their places
    u64 queued_total;    // requests put into a sender's queue
    u64 queued;          // requests in the senders' queues now
    u64 queue_bytes;     // what the senders keep waiting costs now (the room taken)
    u64 ahead;           // requests unanswered when the latest request was sent
    u64 most_ahead;      // the most of them, for any request sent
    u64 most_others_ahead; // the most of the senders' other work unanswered when a shot was sent
    u64 senders;         // computers (and nodes) with a record now
    u64 programs;        // programs of the API with a record now
    u64 fires;           // shots and presses sent for the senders
    u64 slow_waiting;    // slow work waiting for its camera now
    u64 promoted;        // settings sent ahead of their sender's shot
};

// True while a data surface on a message queue is bound: only then can a
// local half make requests.
bool gridrequest_available();
// A builder with the surface's defaults. Valid only while
// gridrequest_available() holds.
CameraMessageBuilder gridrequest_builder_defaults();
// A builder aimed at one camera (all_cameras false) or at every camera
// (all_cameras true), for the photo given.
CameraMessageBuilder gridrequest_builder(const cameraid_t& camera, bool all_cameras, photoid_t photo);
// Sends a built request to the camera processor from the surface, or holds,
// queues or refuses it (above), for the sender of the message being handled
// (grid_sender.h). False for a null message, without a surface, or when
// refused (nothing sent; the refusal marks the request refused, which the
// API answers false). A held or queued request is true.
bool gridrequest_send(Message message);
// The same for a request without arguments (detect, download all, query
// time, format) with the surface's defaults.
bool gridrequest_send_plain(i32 type);

// The requests the message being handled is about to make, told before its
// first: they are taken or refused together. Without it each is judged alone.
void gridrequest_expect(u64 requests);
// A response of the camera layer to a request of the surface (its observer,
// installed by grid_set_datasurface): the request's count ends, then the
// grid's own reading of the response (gridcamera_scan_response).
void gridrequest_response(void* surface, const Message& response);
// Sends what waits as the camera layer answers it (each grid_update).
void gridrequest_update();
// The part of the room the sender may keep waiting within its share now,
// itself counted (tests, benchmarks).
u64 gridrequest_share(const gridsender_t& sender);
// What the sender keeps waiting now, its record included (tests, benchmarks).
u64 gridrequest_waiting_bytes(const gridsender_t& sender);
// The room the senders share, GRID_REQUEST_ROOM_BYTES unless a test sets a
// smaller one (0: the default again).
void gridrequest_set_room(u64 bytes);
// Drops what waits and forgets every count (a new surface, grid_release).
// Safe twice. The room set stays.
void gridrequest_reset();
gridrequest_stats_t gridrequest_stats();
} // namespace orvo
