// Camera requests of the grid's local halves: a request builder bound to the
// grid's data surface (its queue's encoder, its name as origin and its
// active camera, photo and all-cameras defaults) and sending a built request
// through the surface to the camera processor. No answer is awaited: the
// camera layer's events come back through the local scan.
//
// What waits for the camera layer is bounded, and its room is shared fairly.
// Each request is counted from its sending to its answer, for the computer
// or program whose message made it (the node being dispatched, or the
// program of the external API it hands on). The room, GRID_REQUEST_ROOM
// requests, is shared between the senders that may ask: every linked
// computer and the external API's node (and any sender with requests still
// unanswered), and each program of the external API (each connection of its
// request socket) with requests unanswered or queued, has an equal share of
// it, at most GRID_REQUEST_SENDER_LIMIT and at least GRID_REQUEST_SENDER_FLOOR.
// A sender whose unanswered and queued requests are fewer than its share has
// its next message taken whole, whatever the others keep in flight; one at
// its share has its next message's requests held or refused: options, the
// sequence and batch numbers, a camera's name and group and a photo's name
// wait as the latest of their kind and record (a later one replaces the one
// waiting, from any sender), and go as the camera layer answers them,
// GRID_REQUEST_FLUSH_LIMIT at a time, whatever the senders keep in flight;
// any other request is refused (the API answers false, one line of the log
// a sender a status period, the API's programs sharing the API node's).
// Each camera or photo a message names is one request: a message naming many
// counts for all of them, and is taken only when the sender's share holds
// them all or the sender waits for nothing. Of a message's requests the
// first GRID_REQUEST_MESSAGE_BURST go at once; the rest wait in the sender's
// own queue (a word with a place in its place), charged to its share, and go
// one for each of its requests the camera layer answers, so that no message
// puts more than that many ahead of another sender's shot. The window's own
// requests are the user's, count for nobody and are never held back: a word
// of the window for a record whose earlier word is held replaces it and goes
// at once.
// The module's record is process-wide, used on the interface thread only,
// and let go by gridrequest_reset (grid_release, a new surface).
#pragma once

#include "orvo/camera/camera_request.h"

namespace orvo
{
struct gridnode_t;

// The most requests of one sender the camera layer has not answered yet,
// beyond which its next message's requests are held or refused. The camera
// layer takes some 4,000 a second: a shot asked behind a full count fires
// some 60 ms later.
const i32 GRID_REQUEST_SENDER_LIMIT = 256;
// The room the senders share: each has an equal part of it, within the limit
// above and the floor below. The shares of all the senders that may ask make
// at most this much, or the floor's worth for each when there are more of
// them than the room holds at the floor.
const i32 GRID_REQUEST_ROOM = 1024;
const i32 GRID_REQUEST_SENDER_FLOOR = 8;
// Held requests sent and not yet answered at once: each answer lets the next go.
const i32 GRID_REQUEST_FLUSH_LIMIT = 64;
// The requests of one message sent at once, and the most of a sender's
// unanswered requests behind which its queued ones wait.
const i32 GRID_REQUEST_MESSAGE_BURST = 16;
// Programs of the external API with requests unanswered or queued at once:
// past it a program waiting for nothing is refused, so that however many
// connections programs open, they put at most this many floor shares
// (512 requests) in the camera layer's line and keep as many records here.
const i32 GRID_REQUEST_PROGRAMS = 64;
// The longest routing id a program has (ZeroMQ's limit).
const u64 GRID_REQUEST_PROGRAM_ID_BYTES = 255;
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
    u64 queue_bytes;     // the memory of the senders' queues now
    u64 ahead;           // requests unanswered when the latest request was sent
    u64 most_ahead;      // the most of them, for any request sent
    u64 senders;         // computers (and nodes) with a record now
    u64 programs;        // programs of the API with a record now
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
// Sends a built request to the camera processor from the surface, or holds
// or refuses it at the bound (above). False for a null message, without a
// surface, or when refused (nothing sent; the refusal marks the request
// refused, which the API answers false). A held request is true.
bool gridrequest_send(Message message);
// The same for a request without arguments (detect, download all, query
// time, format) with the surface's defaults.
bool gridrequest_send_plain(i32 type);

// The requests the message being handled is about to make, told before its
// first: its sender's share must hold them all, unless the sender waits for
// nothing (a message larger than the share then goes alone). Without it a
// message is taken while its sender is below its share.
void gridrequest_expect(u64 requests);
// The program of the external API (its routing id, of length bytes, at most
// GRID_REQUEST_PROGRAM_ID_BYTES) whose request the node hands on: the
// requests of the node's messages count for that program, a sender of its
// own, until the program is set again (a null node: for the node itself).
void gridrequest_set_program(gridnode_t* node, const void* id, u64 length);
// The node whose message is being handled, whose requests count for it
// (null: the window's own, not bounded). Returns the one before, which the
// caller puts back when the message is done.
gridnode_t* gridrequest_set_requester(gridnode_t* sender);
// The node whose message is being handled; null for the window's own.
gridnode_t* gridrequest_requester();
// A response of the camera layer to a request of the surface (its observer,
// installed by grid_set_datasurface): the request's count ends, then the
// grid's own reading of the response (gridcamera_scan_response).
void gridrequest_response(void* surface, const Message& response);
// Sends what is held as the camera layer answers it, and takes the count of
// the senders that may ask again (each grid_update).
void gridrequest_update();
// The share of the room of a sender now (tests, benchmarks).
i32 gridrequest_share();
// Drops what is held and forgets every count (a new surface, grid_release).
// Safe twice.
void gridrequest_reset();
gridrequest_stats_t gridrequest_stats();
} // namespace orvo
