// One object download, mtp_downloadtask_t, and the device's side of it: the
// task is created per new object by the device, queued on the PTP context
// (mtp_context.h), fetched and saved on a "USBXFER" thread, acknowledged and
// handed back to the camera layer on the "CAMERA" thread, then destroyed there.
// The task owns its texts, its copy of the ObjectInfo and any partly streamed
// file; the transfer buffer it points at belongs to the thread that runs it.
#pragma once

#include "orvo/camera/mtp_device.h"
#include "orvo/core/core_filename.h"

namespace orvo
{
// The steps of a task; each is left by exactly one thread (table in
// mtp_context.h). The state is read and written under the context lock.
enum mtp_downloadstate_t : i32
{
    MTP_DOWNLOAD_QUEUED = 0,       // waits for a download thread
    MTP_DOWNLOAD_DOWNLOADING = 1,  // a thread fetches the object (device lock)
    MTP_DOWNLOAD_DOWNLOADED = 2,   // the camera thread acknowledges it to the camera
    MTP_DOWNLOAD_ACKNOWLEDGED = 3, // the thread saves the photo
    MTP_DOWNLOAD_SAVED = 4,        // the camera thread deletes the camera's copy and reports it
    MTP_DOWNLOAD_FINISHED = 5,     // the thread lets go of it
    MTP_DOWNLOAD_RELEASED = 6,     // the camera thread destroys it
    // The save failed while the camera still holds its only copy in its memory
    // (memory-only tasks): the bytes wait in the task, owned by no thread,
    // until a thread claims it again at its retry time and saves it (-> 3).
    MTP_DOWNLOAD_HELD = 7,
    // The transfer of a photo held in the camera's memory failed: the camera
    // still has it, and the camera thread queues it again (-> 0) when its
    // retry time comes, for as long as the camera stays connected.
    MTP_DOWNLOAD_RETRY = 8,
};

// Objects above this size (200 MiB) stream into their file when the vendor can.
const u64 MTP_DOWNLOAD_FILE_THRESHOLD = 209715200;
// ObjectInfo's size field for an object of 4 GiB or more: the size is unknown.
const u32 MTP_OBJECT_SIZE_UNKNOWN = 0xFFFFFFFF;
// How long a photo whose save failed waits in memory before the next try; the
// wait doubles with each failed try up to the longest.
// A photo held in the camera's memory whose transfer failed is fetched again
// after the same doubling wait.
const u64 MTP_DOWNLOAD_SAVE_RETRY_MS = 5000;
const u64 MTP_DOWNLOAD_SAVE_RETRY_LONGEST_MS = 60000;

struct mtp_downloadtask_t
{
    i32 state;                  // mtp_downloadstate_t
    void* photo;                // the camera layer's photo from add_object; may be null
    // Never stream into a file: the object is held in the camera's memory
    // (Canon transfers), which keeps it until told the photo is saved. A save
    // that fails keeps the bytes in the task and tries again (state 7).
    bool memory_only;
    bool written_to_file;       // the download wrote the file itself (streamed)
    bool success;               // the download, and later the save, succeeded
    bool delete_after_download; // the device's storage flag when the task was made
    float rate;                 // MB/s of the download
    mtp_device_t* device;
    mtp_objectinfo_t object;       // the task's own copy, with the device's protocol
    mtp_buffer_t* transfer_buffer; // the running thread's buffer; null before and after
    filename_t target;             // the file written
    stringbuffer_t hash;           // content hash of the saved bytes (32 hex digits)
    // Filled by the prepare_download callback before the task is queued.
    stringbuffer_t file_type;       // extension to give the file ("CR2"); empty keeps the name's
    stringbuffer_t photo_name;      // in: the name wanted; out: the file name really used
    // photo_name may ask for sub folders of the folder with '/' (a name of
    // the filename expression, mtp_find_filename); false keeps it one file name.
    bool name_subfolders;
    stringbuffer_t download_folder;
    stringbuffer_t fallback_folder; // "Backup", used when the download folder cannot be written
    // A streamed download writes into this temporary file beside its target;
    // the save step publishes it under the unique name. Empty when none.
    stringbuffer_t partial;
    // The same file followed by its handle, not its path: its folder may be
    // renamed, removed or replaced while the object streams, and the file is
    // still finished and saved whole from here. partial_fd is the file (read
    // and write), partial_folder_fd the folder it was made in (a path handle);
    // -1 when none. Held from the stream's opening until the file is
    // published or removed (mtp_photofile_remove_partial), never longer.
    int partial_fd;
    int partial_folder_fd;
    bool file_write_failed; // writing the streamed file failed (a full disk)
    bool file_fallback;     // the streamed file goes to the fallback folder
    // The object came, or was coming, but no folder could take its streamed
    // file: it is fetched again while the camera stays connected.
    bool file_failed;
    // Why the download folder could not be written ("No space left on
    // device"), set whenever it refused the photo (saved in the fallback
    // folder instead, or nowhere); empty when it was saved there.
    stringbuffer_t fallback_cause;
    // The folder that could not be written when the download folder refused
    // the photo: the download folder, or the sub folder of the photo's name
    // that could not be made (a file in its place). Empty otherwise.
    stringbuffer_t refused_folder;
    // The sub folders photo_name asked for would have taken the path past
    // the system's limit: the photo was saved in the folder itself.
    bool folders_left_out;
    // The object's size: ObjectInfo's when it states one, else the ObjectSize
    // object property (64 bits) where the camera lists it; 0 when unknown.
    u64 size;
    // Every byte of the object is known to have arrived (its size is known and
    // met). Only then may the camera's copy go (delete after download, the
    // vendor's release): without a size a cut transfer cannot be told apart.
    bool whole;
    // The download took the object whole and the transport saw its data end
    // where the camera's framing said (mtp_device_t::data_end_seen): every
    // byte came even though the size was never announced.
    bool end_seen;
    mtp_buffer_t held;  // a held task's bytes between save attempts; owned
    u64 retry_at;       // ticks of a held task's next save attempt
    u32 save_attempts;  // saves tried and failed
    bool last_attempt;  // the device or the context is going: no more holding
    // The camera took the vendor's release of its memory copy (Canon:
    // TransferComplete answered OK): it no longer holds the photo.
    bool released;
    // Filled by prepare_download for a photo saved before that its camera
    // sends again (a body asking, when it reconnects, for a photo it still
    // holds): that file. The save then keeps it when the bytes are the same
    // instead of saving the photo twice. Empty otherwise.
    stringbuffer_t saved_copy;
    u32 download_failures;        // transfers tried and failed (memory-only tasks fetched again)
    // The save said, in its one line, that no folder took the photo and
    // that it stays on its camera: the download's end says no more of it.
    bool not_saved_said;
    // A Download request asked for this try: it ends the task, saved or not,
    // so that the request hears how it went.
    bool final_try;
    mtp_response_t last_response; // the camera's answer to the download's last transaction
};

// --- tasks ------------------------------------------------------------------------
// A queued task for the object: state 0, the photo, a copy of the object with
// the device's protocol, delete after download from the device. Null (logged)
// when it cannot be allocated or the object cannot be copied.
mtp_downloadtask_t* mtp_downloadtask_create(mtp_device_t& device, const mtp_objectinfo_t& object, bool memory_only,
                                            void* photo);
// Frees the task and removes a streamed file it never published. Null is fine.
void mtp_downloadtask_destroy(mtp_downloadtask_t* task);
// "queued", "downloading", ... "held", "retrying" for logs; "unknown" outside 0 to 8.
const char* mtp_downloadstate_to_cstr(i32 state);

// A photo that a Canon body keeps only in its memory ("Disk") until the
// computer has it, announced by a transfer request: the extension makes its
// object without a store (storage id 0), which no card object has. Every
// download of such an object is memory only (never streamed) and ends with
// the vendor's release once the photo is saved whole, whoever asked for it.
bool mtp_object_in_camera_memory(const mtp_objectinfo_t& object);

// --- creating a download ------------------------------------------------------------
// For a registered device only: creates the task (memory only when asked, or
// when the object is held in the camera's memory), lets the camera layer name it
// (prepare_download), counts it as pending (change flag 0x2000) and queues it on
// the context. True when a task was queued (or, without a download controller,
// already run). mtp_device_download takes the device lock; the _locked form is
// for a caller that holds it (the vendors' new-object handlers).
// With one_try, a failed transfer of a photo held in the camera's memory is
// reported at once instead of being fetched again (a Download request waits
// for the answer).
bool mtp_device_download(mtp_device_t& device, const mtp_objectinfo_t& object, bool memory_only, void* photo);
bool mtp_device_download_locked(mtp_device_t& device, const mtp_objectinfo_t& object, bool memory_only, void* photo,
                                bool one_try = false);
// The same for the "CAMERA" thread, which never waits for a transfer: only
// tries the device lock. False with busy set when another thread holds it
// (nothing was done: try again later); false with busy clear when the
// download could not be queued. A device that is disconnecting starts none.
bool mtp_device_try_download(mtp_device_t& device, const mtp_objectinfo_t& object, bool memory_only, void* photo,
                             bool& busy, bool one_try = false);

// --- an object announced in an earlier session ---------------------------------------
// What the camera holds under an object's handle now, against the object as
// it was announced.
enum mtp_objectcheck_t
{
    MTP_OBJECT_SAME,    // the same file name, size and capture date
    MTP_OBJECT_CHANGED, // another object, or none the camera can describe (logged)
    MTP_OBJECT_BUSY,    // another thread holds the device lock: nothing was asked
};
// Reads the object's ObjectInfo again, for a photo announced before its
// camera was away (a card changed meanwhile, or a body that numbers its
// objects anew, may hold another picture under the handle), before anything
// is fetched by that handle or deleted. For the "CAMERA" thread: only tries
// the device lock.
mtp_objectcheck_t mtp_device_try_check_object(mtp_device_t& device, const mtp_objectinfo_t& object);

// The wait before the next try after `attempts` failed ones: 5 s, doubling up
// to 60 s (milliseconds).
u64 mtp_download_retry_wait_ms(u32 attempts);

// --- the steps (each takes the device lock, waiting for it, unless noted) -------------
// Fetches the object through the vendor. Its size is ObjectInfo's, else the
// ObjectSize object property where the camera lists it (read here). An object
// of known size streams through download_file when it is a movie or over
// 200 MiB, the vendor streams and the task may (past 4 GiB only where the
// camera has the 64-bit partial read); anything else, and every object of
// unknown size, is taken whole by download: GetObject to the end of its data
// phase. Then checks what arrived: against the known size (an empty, short or
// over-long object fails and counts as a size-mismatch read, so it is never
// saved, acknowledged as good or deleted from the camera); without one, an
// empty object or a JPEG cut before its end fails, and what is saved is
// whole only when the transport saw the data's own end (end_seen); else the
// camera's copy stays in place.
bool mtp_device_execute_download(mtp_device_t& device, mtp_downloadtask_t& task);
// The camera thread's acknowledgement: the vendor's acknowledge_download hook,
// the device's download rate, one pending download less (0x2000). A failed
// download is logged here (a photo fetched again only on its first failure).
// Nothing is deleted yet: the photo is not saved.
void mtp_device_acknowledge_download(mtp_device_t& device, mtp_downloadtask_t& task);
// Saves a successful download (mtp_save_photo) and records the answer as the
// task's success. Touches only the task and the file system, so it does not
// take the device lock: the camera is free for its next transfer meanwhile.
bool mtp_device_save_download(mtp_device_t& device, mtp_downloadtask_t& task);
// Once the photo is saved: when the task is whole, deletes the camera's copy
// if the task asks for it and lets the vendor release it (release_download);
// then hands the task to the camera layer (download_finished).
void mtp_device_finish_download(mtp_device_t& device, mtp_downloadtask_t& task);
// The vendor's poll hook, run once after each acknowledged download so that
// events deferred during the transfer are picked up at once; skipped when
// another transfer of the camera holds its lock (the camera's next
// acknowledgement or update polls it).
void mtp_device_poll_download(mtp_device_t& device);

// The same steps for a caller that already holds the device lock.
bool mtp_device_execute_download_locked(mtp_device_t& device, mtp_downloadtask_t& task);
void mtp_device_acknowledge_download_locked(mtp_device_t& device, mtp_downloadtask_t& task);
void mtp_device_finish_download_locked(mtp_device_t& device, mtp_downloadtask_t& task);
// A task that never reached the camera (dropped while queued, or not queueable),
// or one waiting to be fetched again: download_finished with success off, and
// one pending download less (a task waiting to be fetched again is not
// counted as pending).
void mtp_device_drop_download_locked(mtp_device_t& device, mtp_downloadtask_t& task);
} // namespace orvo
