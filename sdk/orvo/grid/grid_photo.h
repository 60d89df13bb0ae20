// gridphoto_t: the replicated record of one photo anywhere in the grid, keyed
// by its UUID. It holds counted references on the camera that took it and the
// node that owns it (grid_records.h links them), its file name on this
// computer and the state of a network transfer of its file. Only the
// interface thread touches it.
#pragma once

#include "orvo/camera/camera_types.h"
#include "orvo/core/core_file.h"
#include "orvo/core/core_filename.h"
#include "orvo/core/core_imageformat.h"
#include "orvo/core/core_object.h"
#include "orvo/grid/grid_enums.h"

namespace orvo
{
struct gridnode_t;
struct gridcamera_t;

// transfer_state values.
enum gridphoto_transfer_t : i32
{
    GRIDPHOTO_TRANSFER_NONE = 0,
    GRIDPHOTO_TRANSFER_QUEUED = 1,
    GRIDPHOTO_TRANSFER_RECEIVING = 2,
    GRIDPHOTO_TRANSFER_COMPLETE = 3,
};

struct gridphoto_t
{
    object_t header; // id: the UUID
    gridphoto_location_t location;
    stringbuffer_t uuid;
    stringbuffer_t original_name; // file name on the camera
    stringbuffer_t computed_name; // name from the filename expression
    stringbuffer_t date_captured;
    stringbuffer_t date_added; // "%04d%02d%02d %02d:%02d:%02d.%03d", local time of creation
    stringbuffer_t hash;        // as this computer knows it
    stringbuffer_t remote_hash; // as the owner node reported it
    stringbuffer_t barcode;
    filename_t local_file; // the photo's file on this computer
    // The camera layer's path text local_file was last set from, and the
    // normal form it gave: the local scan does not ask the file system
    // again for a text it has normalised into the path the record still holds.
    stringid_t scanned_path;
    stringbuffer_t scanned_file;
    imageformat_t format;
    i32 width;
    i32 height;
    u64 filesize;
    bool is_image; // a picture rather than a video
    bool is_local; // the file is on this computer's disk
    bool is_scanned; // a barcode scan has run
    i32 update_count; // raised each time the photo's update is told
    i32 batch_num;
    i32 sequence_num;
    gridcamera_t* camera; // counted; null until linked
    gridnode_t* node;     // counted; null until linked
    photoid_t local_index; // in this computer's camera layer; -1 when not local
    i32 transfer_state;    // gridphoto_transfer_t
    u64 transfer_offset;   // bytes received so far
    memorybuffer_t transfer_data;
    filecontents_t transfer_source; // the file as loaded to serve other nodes
    u64 transfer_start; // ticks
    u64 transfer_time;  // ticks over all chunks
    u32 transfer_asked; // bytes the outstanding chunk request asked for: no answer may be longer
};

// A new photo with the key (one reference taken), location Camera, format
// Unknown, an image, local index -1 and date_added the local time now;
// reference count 1, in no table, told to nobody. Null when it cannot be
// allocated (logged).
gridphoto_t* gridphoto_create(const stringid_t& key);
// The release callback: drops the references on its camera and node, frees
// its texts, file name and transfer buffers and the key.
void gridphoto_release(object_t& object);

// out = the UUID; false, out untouched, for an empty UUID.
bool gridphoto_compute_key(stringbuffer_t& out, const string_t& uuid);

// Sets local_file to the photo's computed name in the grid's photo folder.
// With unique set and a file of that name present, the stem gets "_1",
// "_2", ... until the name is free, and computed_name takes the final name.
// False (logged by the file-name function), with local_file emptied, when no
// name can be had (no photo folder, no free name).
bool gridphoto_compute_filename(gridphoto_t* photo, bool unique);
} // namespace orvo
