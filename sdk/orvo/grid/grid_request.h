// Camera requests of the grid's local halves: a request builder bound to the
// grid's data surface (its queue's encoder, its name as origin and its
// active camera, photo and all-cameras defaults) and sending a built request
// through the surface to the camera processor. No answer is awaited: the
// camera layer's events come back through the local scan.
#pragma once

#include "orvo/camera/camera_request.h"

namespace orvo
{
// True while a data surface on a message queue is bound: only then can a
// local half make requests.
bool gridrequest_available();
// A builder with the surface's defaults. Valid only while
// gridrequest_available() holds.
CameraMessageBuilder gridrequest_builder_defaults();
// A builder aimed at one camera (all_cameras false) or at every camera
// (all_cameras true), for the photo given.
CameraMessageBuilder gridrequest_builder(const cameraid_t& camera, bool all_cameras, photoid_t photo);
// A sender of the requests without arguments (detect, download all, query
// time, format) with the surface's defaults; each call encodes and sends at
// once. Valid only while gridrequest_available() holds.
CameraMessageSender gridrequest_sender();
// Sends a built request to the camera processor from the surface. False for
// a null message or without a surface (nothing sent).
bool gridrequest_send(Message message);
} // namespace orvo
