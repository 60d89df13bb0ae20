// Unfinished photo files: the hidden file a photo is written into, in the
// folder it is saved in, until it is whole and gets its name (mtp_photofile.h
// writes and publishes it). This module owns their name, which carries the
// writer's computer and process; which of them are this computer's own; and
// the sweep that removes those a run of this computer left when it ended
// mid-save, once per folder and run, before the run's first unfinished file
// there. A file it cannot prove to be this computer's is never removed: a
// folder on a share holds other computers' photos in the middle of their
// save. Process-wide state: this process's identity and the folders swept.
#pragma once

#include "orvo/core/core_types.h"

#include <string>

namespace orvo
{
// ".lumivane-<identity>-<pid>-<n>.part": hidden, and named after no photo.
const char* const MTP_UNFINISHED_PREFIX = ".lumivane-";
const char* const MTP_UNFINISHED_SUFFIX = ".part";
// An identity is this many lower-case hex digits.
const u64 MTP_UNFINISHED_IDENTITY_LENGTH = 16;
// Written in the identity's place by a process that cannot read its own:
// no sweep takes such a file for its own.
const char* const MTP_UNFINISHED_UNKNOWN_IDENTITY = "unknown";
// The longest name an unfinished file has: the prefix, the identity, a
// process id of a positive int (10 digits), a u64 counter (20 digits), two
// dashes and the suffix. A photo's folder needs room for it beside the
// photo's own name.
const u64 MTP_UNFINISHED_NAME_MAX_BYTES = 10 + MTP_UNFINISHED_IDENTITY_LENGTH + 1 + 10 + 1 + 20 + 5;
// The folders remembered as swept in a run; past this the list starts
// again, and a folder swept twice loses nothing.
const u64 MTP_UNFINISHED_MAX_SWEPT_FOLDERS = 4096;

// What an identity is made of. A PID names a process only within the PID
// namespace and the boot of the computer that gave it: a file whose writer
// was in another namespace, on another computer or before this computer
// last started cannot be judged by its PID here. The boot id tells
// computers and boots apart (a cloned /etc/machine-id would not), the
// namespace containers on one kernel (which may share a host name); the
// kernel numbers a namespace again only once every process of it has ended,
// so a file of an earlier namespace of that number is abandoned for sure.
struct mtp_unfinished_sources_t
{
    std::string boot_id;       // the kernel's, new at each start of the computer
    std::string pid_namespace; // "<device>:<inode>" of the process's PID namespace
    std::string host;          // the host name, told apart beside the rest
};

// Who wrote an unfinished file: the identity of its computer, namespace and
// boot (MTP_UNFINISHED_IDENTITY_LENGTH hex digits; empty when not known) and
// the process's PID there.
struct mtp_unfinished_writer_t
{
    char identity[MTP_UNFINISHED_IDENTITY_LENGTH + 1];
    u64 pid;
};

// What a name in a photo folder is to this process.
enum mtp_unfinished_verdict_t : u32
{
    MTP_UNFINISHED_NOT_UNFINISHED, // not named ".lumivane-*.part": a photo, anything else
    MTP_UNFINISHED_UNPROVEN,       // not provably this computer's: another identity, the older
                                   // ".lumivane-<pid>-<n>.part", a malformed name, or ours unknown
    MTP_UNFINISHED_RUNNING,        // this computer's, of a process that runs (this one included)
    MTP_UNFINISHED_ABANDONED,      // this computer's, of a process that is gone: to be removed
};

// --- identity ------------------------------------------------------------------------------
// This process's sources, from /proc/sys/kernel/random/boot_id,
// /proc/self/ns/pid and the host name. False, with the first source that
// could not be read and why in `why`, when any of them cannot be read.
bool mtp_unfinished_read_sources(mtp_unfinished_sources_t& out, std::string& why);
// The identity of the sources: a hash of all three. False, with an empty
// identity, when any of them is empty.
bool mtp_unfinished_identify(const mtp_unfinished_sources_t& sources,
                             char (&identity)[MTP_UNFINISHED_IDENTITY_LENGTH + 1]);
// This process as a writer: its identity (read once per process and
// namespace; a forked child reads its own) and its PID. The identity is
// empty when a source cannot be read, which is logged once per process: no
// file is then this process's to remove.
mtp_unfinished_writer_t mtp_unfinished_self();

// --- names ---------------------------------------------------------------------------------
// The name of the writer's unfinished file with this counter; with an empty
// identity, MTP_UNFINISHED_UNKNOWN_IDENTITY stands in its place. At most
// MTP_UNFINISHED_NAME_MAX_BYTES.
std::string mtp_unfinished_name(const mtp_unfinished_writer_t& writer, u64 counter);
// The writer a name gives; false (writer zeroed) for any other name, the
// older ".lumivane-<pid>-<n>.part" and the unknown identity's among them.
bool mtp_unfinished_parse(const std::string& name, mtp_unfinished_writer_t& writer);
// What the name is to `self`: its process is asked (a signal 0) only when
// the identity is self's; a process that cannot be asked (another user's)
// counts as running.
mtp_unfinished_verdict_t mtp_unfinished_judge(const std::string& name, const mtp_unfinished_writer_t& self);

// --- the sweep -----------------------------------------------------------------------------
// Removes from the folder the unfinished files judged abandoned by `self`
// that are regular files (a link or a folder of that name stays). Nothing
// when self's identity is empty. Logs what it removed and what unfinished
// files it kept as not provably this computer's; returns how many it removed.
u32 mtp_unfinished_sweep(const std::string& folder, const mtp_unfinished_writer_t& self);

// --- writing -------------------------------------------------------------------------------
// A new, empty unfinished file of this process in the folder (which exists),
// open for writing, close-on-exec; its path in `path`. The run's first in a
// folder sweeps the folder first. The caller writes it, and publishes or
// removes it. With readable, it is open for reading too (a streamed file
// is copied from its handle when its folder went away). -1 with errno set
// (and path the last name tried) on failure, not logged.
int mtp_unfinished_create(const std::string& folder, std::string& path, bool readable = false);
} // namespace orvo
