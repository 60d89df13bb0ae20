// The handler of SetOptionsMsg: the options a master shares with the other
// nodes, and those a program on this computer sets through the API. Every
// field the message carries is judged before any is stored. A request of
// this computer (the API) is taken whole or not at all: one refused field
// leaves every option as it was and marks the request refused, which the API
// answers false. A master's message is its whole option record, sent again
// with every change: a field this node cannot take is left as it was and the
// others are followed, so that one text it refuses does not stop the node
// following its master on everything else. Each refused field is one log
// line with its reason (another computer's sparingly).
#include "orvo/grid/grid_dispatch.h"

#include "orvo/camera/camera_naming.h"
#include "orvo/camera/camera_request.h"
#include "orvo/core/core_folders.h"
#include "orvo/core/core_log.h"
#include "orvo/grid/grid_client.h"
#include "orvo/grid/grid_judged.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_refusal.h"
#include "grid_dispatch_internal.h"

#include <cstring>

namespace orvo
{
namespace
{
// Bytes of a refused text quoted in its log line: enough to recognise it,
// never a whole megabyte of it.
const u64 QUOTED_TEXT_BYTES = 120;

struct text_option_t
{
    msgfield_t id;
    stringbuffer_t gridoptions_t::*option;
};

// The text options in the order the message lists them.
const text_option_t TEXT_OPTIONS[] = {
    {MSGFIELD_GRID_FILENAME_EXPRESSION, &gridoptions_t::filename_expression},
    {MSGFIELD_GRID_FILENAME_VALIDATION, &gridoptions_t::filename_validation},
    {MSGFIELD_GRID_UNIQUE_TAG, &gridoptions_t::unique_tag},
    {MSGFIELD_GRID_BARCODE, &gridoptions_t::barcode},
    {MSGFIELD_GRID_DEFAULT_STORAGE, &gridoptions_t::default_storage},
    {MSGFIELD_GRID_DEFAULT_FOCUS_MODE, &gridoptions_t::default_focus_mode},
};
const u32 NUM_TEXT_OPTIONS = sizeof(TEXT_OPTIONS) / sizeof(TEXT_OPTIONS[0]);

struct flag_option_t
{
    msgfield_t id;
    bool gridoptions_t::*option;
};

const flag_option_t FLAG_OPTIONS[] = {
    {MSGFIELD_GRID_GENERATE_FILENAME, &gridoptions_t::generate_filename},
    {MSGFIELD_GRID_AUTO_CONNECT, &gridoptions_t::auto_connect},
    {MSGFIELD_GRID_AUTO_SYNCHRONISE_TIME, &gridoptions_t::auto_synchronise_time},
    {MSGFIELD_GRID_SCAN_SEQUENCE_NUM, &gridoptions_t::scan_sequence_num},
    {MSGFIELD_GRID_SCAN_BATCH_NUM, &gridoptions_t::scan_batch_num},
};

// What one message asks, judged: the texts that change an option, the
// download folder as taken, and how many fields were refused.
struct options_request_t
{
    gridnode_t* sender;
    bool remote; // from another computer: refused fields are passed over
    u32 refused;
    bool has_folder;
    stringbuffer_t folder; // the download folder as taken (dir_judge_download)
    bool has_text[NUM_TEXT_OPTIONS];
    string_t text[NUM_TEXT_OPTIONS]; // views into the message
};

// One refused field: one line naming the field, the text (quoted so far)
// and why. Another computer's and a program's refusals are logged one a
// period (grid_refusal.h): a master repeats its options with every change
// and every synchronise, and a program may repeat its request unpaced.
void refuse_field(options_request_t& request, msgfield_t id, const string_t& text, const char* why)
{
    ++request.refused;
    stringbuffer_t quoted;
    stringbuffer_initialise(quoted);
    // Quoted only for a line that is written.
    if (gridrefusal_due(request.sender))
        stringbuffer_append_printable(quoted, text.str, text.length, QUOTED_TEXT_BYTES);
    if (request.remote)
        gridrefusal_log(request.sender, LOGLEVEL_WARNING, LOGMODULE_NETWORK,
                        "Option of node %s not applied, %s refused: \"%s\" - %s", request.sender->header.id.str,
                        msgfield_to_str(id).str, quoted.str, why);
    else
        gridrefusal_log(request.sender, LOGLEVEL_WARNING, LOGMODULE_NETWORK,
                        "Options not applied, %s refused: \"%s\" - %s", msgfield_to_str(id).str, quoted.str, why);
    stringbuffer_release(quoted);
}

// The download folder, from this computer only: where it keeps its photos
// is its own affair, and another computer could point it anywhere on this
// disk. It is judged as every road judges it (dir_judge_download: "~/" the
// home folder, a relative path, which would move with the working folder,
// and a blank one, which would save no photo at all, refused). The refusal
// names the folder that stays in use.
void judge_folder(options_request_t& request, const gridmsg_reader_t& reader)
{
    string_t text;
    if (request.remote || !gridmsg_get(reader, MSGFIELD_GRID_PHOTO_PATH, text))
        return;
    stringbuffer_t why;
    stringbuffer_initialise(why);
    if (dir_judge_download(request.folder, text, why))
        request.has_folder = !string_equal(grid.options.photo_path, request.folder);
    else
    {
        const stringbuffer_t& in_use = grid.options.photo_path;
        if (in_use.length)
            stringbuffer_appendf(why, "; the download folder \"%s\" stays in use", in_use.str);
        else
            stringbuffer_append(why, "; no download folder is in use");
        refuse_field(request, MSGFIELD_GRID_PHOTO_PATH, text, why.str);
    }
    stringbuffer_release(why);
}

u64 num_judged = 0; // validation texts compiled to be judged

// A validation text is judged by compiling it, which may take milliseconds:
// the sender's verdict on a text it sent before stands, so that a text sent
// again and again (a master's whole options with every change, a peer that
// repeats one without pause) costs one compile per sender.
bool judge_validation(gridnode_t* sender, const string_t& text, stringbuffer_t& why)
{
    switch (gridjudged_find(sender, MSGFIELD_GRID_FILENAME_VALIDATION, text, why))
    {
    case GRIDJUDGEMENT_TAKEN: return true;
    case GRIDJUDGEMENT_REFUSED: return false;
    default: break;
    }
    ++num_judged;
    const bool taken = photo_validation_explain(text, why);
    gridjudged_remember(sender, MSGFIELD_GRID_FILENAME_VALIDATION, text, taken, why);
    return taken;
}

// A text the cameras would refuse is not taken: it would be saved with the
// options and handed on, and a large one could keep the options file from
// loading. A validation text must compile in the bounded engine, or it would
// switch validation off on every camera. A text this node holds already is
// not judged again: a master sends it with every change of its options.
void judge_text(options_request_t& request, const gridmsg_reader_t& reader, u32 index, stringbuffer_t& why)
{
    const text_option_t& entry = TEXT_OPTIONS[index];
    string_t value;
    if (!gridmsg_get(reader, entry.id, value) || string_equal(grid.options.*entry.option, value))
        return;
    if (value.length > CAMERAREQUEST_MAX_TEXT)
        stringbuffer_format(why, "%llu bytes, longer than the %llu the cameras take",
                            static_cast<unsigned long long>(value.length),
                            static_cast<unsigned long long>(CAMERAREQUEST_MAX_TEXT));
    else if (value.length && std::memchr(value.str, 0, value.length))
        stringbuffer_set(why, "it holds a zero byte");
    else if (entry.id != MSGFIELD_GRID_FILENAME_VALIDATION || judge_validation(request.sender, value, why))
    {
        request.has_text[index] = true;
        request.text[index] = value;
        return;
    }
    refuse_field(request, entry.id, value, why.str);
}
} // namespace

bool griddispatch::is_judged_option_text(msgfield_t id)
{
    if (id == MSGFIELD_GRID_PHOTO_PATH)
        return true;
    for (u32 i = 0; i < NUM_TEXT_OPTIONS; ++i)
        if (TEXT_OPTIONS[i].id == id)
            return true;
    return false;
}

u64 gridmsg_options_num_judged()
{
    return num_judged;
}

void gridmsg_set_options_handler(gridnode_t* sender, const msg_t* msg)
{
    gridmsg_reader_t reader;
    gridmsg_reader_set(reader, msg);
    gridoptions_t& options = grid.options;
    options_request_t request = {};
    request.sender = sender;
    request.remote = sender && sender->is_remote;
    stringbuffer_initialise(request.folder);
    stringbuffer_t why;
    stringbuffer_initialise(why);
    judge_folder(request, reader);
    for (u32 i = 0; i < NUM_TEXT_OPTIONS; ++i)
        judge_text(request, reader, i, why);
    stringbuffer_release(why);

    // Nothing of a refused request of this computer is applied, so that a
    // false answer means that nothing changed.
    if (request.refused && !request.remote)
    {
        grid.request_refused = true;
        stringbuffer_release(request.folder);
        return;
    }
    bool changed = false;
    if (request.has_folder)
    {
        stringbuffer_move(request.folder, options.photo_path);
        changed = true;
    }
    stringbuffer_release(request.folder);
    for (u32 i = 0; i < NUM_TEXT_OPTIONS; ++i)
    {
        if (!request.has_text[i])
            continue;
        stringbuffer_set(options.*TEXT_OPTIONS[i].option, request.text[i]);
        changed = true;
    }
    for (const flag_option_t& entry : FLAG_OPTIONS)
    {
        bool value = false;
        if (gridmsg_get(reader, entry.id, value) && value != options.*entry.option)
        {
            options.*entry.option = value;
            changed = true;
        }
    }
    // Any number is the camera layer's: a limit of 0 or less records no
    // live-view frame.
    i32 limit = 0;
    if (gridmsg_get(reader, MSGFIELD_GRID_LIVEVIEW_DATALIMIT, limit) && limit != options.liveview_data_limit)
    {
        options.liveview_data_limit = limit;
        changed = true;
    }
    if (!changed)
        return;
    gridtask_set_options(&options);
    grid_notify_options_updated(&options);
}
} // namespace orvo
