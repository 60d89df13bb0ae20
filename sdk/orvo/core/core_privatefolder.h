// The private folder: this user's last resort under the temporary folder,
// which every chain of default folders ends in (core_userfolders.h), and the
// rule a path in it keeps at every use, judged before links are resolved.
// The refusals said are remembered, within a bound, so that each is one
// line while it lasts; nothing else is kept.
#pragma once

#include "orvo/core/core_filename.h"

#include <string>

namespace orvo
{
// The last resort of every chain: "<temp>/lumivane-<uid>", a folder of this
// user only. Made with mode 0700 when missing (again, when it has gone
// during a run). One that is there already is judged as the system's
// runtime folders are, through a handle that follows no link: it is
// refused when it is a link, not a folder, or belongs to another user
// (another user made it first, to read the photos or plant options). One
// of this user's whose mode is not 0700 is not made good in place: while
// others could reach it they could have put anything in it (a link where
// photos or data go), so nothing in it is used. It is renamed aside whole,
// as "<folder>.open-<12 random hexadecimal digits>", made 0700 through the
// handle judged (the photos of earlier runs in it are this user's alone
// from then on), and a new private folder is made at its name; said in one
// line. False, with why, when refused or it cannot be made. set_aside
// (when given) gets the line said when an open one was set aside, for a
// caller that looked before the log was open.
bool dir_get_private(dirname_t& dirname, stringbuffer_t& why, stringbuffer_t* set_aside = nullptr);

// Where this run's private folder is, or would be made, whatever stands
// there and whether it may be made: for a line that names it when it is
// refused.
std::string dir_private_place();

// Whether the path is a private folder or lies in one, by its text alone
// ("." and ".." taken as written, no link followed, so that a link planted
// as the private folder does not carry the path elsewhere before it is
// judged): this run's, or "/tmp/lumivane-<uid>" that a run with another
// temporary folder used. form (when given) gets the path so written. The
// normal form of such a path (core_filename.h) is this form: a link in
// the private folder is never resolved into the text kept.
bool dir_in_private(const string_t& path, std::string* form = nullptr);

// Whether the path lies in the private folder by its text, or leads there
// today through a link in its spelling ("~/photos" a link to the private
// folder's "Lumivane 3"): such a folder is no choice to keep either. form
// (when given) gets the path from where it enters the private folder, the
// rest as written (dir_in_private's form), to be judged by its rule.
bool dir_leads_into_private(const string_t& path, std::string* form = nullptr);

// The private folder's rule for a folder that lies in it, at every use (a
// save, a start, a load): this run's private folder as dir_get_private
// makes and judges it (an open one set aside), and each entry on the way
// from it to `folder` that is there already a folder of this user's, not a
// link, each looked at without following it; what is missing is made by
// the caller inside a folder that passed. As nobody but this user (and
// root) can add, rename or remove an entry below a folder of this user's
// with mode 0700, in a temporary folder that is sticky, what passes stays
// as judged for the write that follows. True for a folder outside the
// private folder, which is not judged here. False with why; a refusal is
// logged once, until the folder passes again.
bool dir_judge_private_path(const string_t& folder, stringbuffer_t& why);

// The rule's verdict on a path in the form dir_in_private gives, without
// a line: the fault in words, or "" when it holds. For a caller that says
// what it makes of a refusal itself (a default chain passing over a step).
std::string dir_private_fault(const std::string& form);

// The same rule for a file in the private folder that is read or written
// (the options, the database, the presets, the log): its folder judged as
// above, and the file refused when it belongs to another user. A link at
// the file's own name is left to the caller, which never follows it.
bool dir_judge_private_file(const string_t& file, stringbuffer_t& why);
} // namespace orvo
