// The camera and node database: one JSON file that remembers, from one run
// to the next, every camera the grid has known (serial number, name, group,
// make, model, display orientation) and the remote nodes worth linking to
// again (address, endpoint, added by hand). Loading fills the grid with
// Absent cameras and Disconnected nodes, which the network then links;
// saving writes through the file layer's safe save. Interface thread only;
// the file is read once at start and written once at stop.
#pragma once

#include "orvo/core/core_filename.h"

namespace orvo
{
// Reads the file into the grid: cameras are found or created by key and
// take the stored texts (serial numbers trimmed as the camera layer trims
// them, "Canon" read as "Canon Inc."), nodes are found or created by
// address and take their endpoint and manual flag; a member of another JSON
// type is logged by its place in the file and leaves its field as it was.
// Nothing is told to other nodes; the observers hear camera_groups_updated
// once. A missing file (a first start) says so at Info and changes nothing.
// An unreadable or unparsable file logs "Unable to load camera database" and
// changes nothing; a file that is not JSON, and anything at the path that is
// not a regular file of at most a few MiB (a link is never followed), is
// renamed to the path plus ".bad" (core_datafile.h), so that the save at
// exit destroys nothing.
void grid_load(const filename_t& filename);
// Writes every camera and every remote node that is not Removed and was
// either added by hand or linked at least once. With no camera in the grid,
// or without a file name, the file on disk is left as it is. The new file
// replaces whatever is at the path (a link there is set aside, never
// followed). A failed save logs "Failed to save camera database" and leaves
// the old file whole.
void grid_save(const filename_t& filename);
} // namespace orvo
