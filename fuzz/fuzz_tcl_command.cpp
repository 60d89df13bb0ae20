// The script command's argument vectors. Input: one byte of switches (bit 0:
// the camera processor refuses every request but the first Synchronise;
// bit 1: multi mode), then calls, one per line, words parted by blanks, each
// call run as "Lumivane <words>". The command runs against a stub camera
// processor on the same thread that answers at once, and a surface filled by
// hand with four cameras (settings with value lists, one of them pointing
// past its list) and photos in every state. Waits are cut to a microsecond;
// Wait and WaitUntil calls that would wait for more than a millisecond are
// only parsed.
#include "orvo/camera/camera_processor.h"
#include "orvo/core/core_distributor.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_message_queue.h"
#include "orvo/core/core_time.h"
#include "orvo/grid/grid_script_command.h"

#include <cstddef>
#include <cstdint>
#include <strings.h>
#include <string>
#include <vector>

using namespace orvo;

namespace
{
const size_t MAX_CALLS = 16;
const size_t MAX_WORDS = 8;
const i64 LONGEST_WAIT_US = 1000;

void discard(const string_t&, void*)
{
}

// The camera processor as far as the command sees it: every request is
// answered at once, with success unless told otherwise.
class StubProcessor : public MessageProcessor
{
public:
    StubProcessor() : MessageProcessor(CAMERA_PROCESSOR_LOCATION, true) {}

    void ReceiveRequest(const Message& request) override
    {
        i32 type = -1;
        camerarequest_get_int(request, CAMERAFIELD_REQUEST, type);
        MessageEncoder* encoder = m_queue->GetEncoder();
        encoder->Begin();
        encoder->AddField(CAMERAFIELD_REQUEST, type);
        encoder->AddField(CAMERAFIELD_RESULT, succeed || type == CameraRequest::Synchronise);
        Message response = encoder->End();
        SendResponse(response, *request.GetHeader());
    }

    bool succeed = true;
};

const char* const ISOS[] = {"100", "unknown", "400", "Unknown"};

void fill_surface(CameraDataSurface& surface)
{
    for (i64 i = 0; i < 4; ++i)
    {
        camera_t* camera = surface.AddCamera(i);
        if (!camera)
            continue;
        camera->id = cameraid_t{static_cast<i32>(i), i};
        camera->connected = i != 3;
        camera->liveview_enabled = i == 1;
        const std::string name = "CAM \"" + std::to_string(i) + "\" [x]";
        camera_text_set(camera->name, string_make(name.c_str()));
        CameraSettings* settings = surface.GetSettings().data[i];
        for (i32 v = 0; v < 4; ++v)
            settings->AddValue(CameraProperty::Iso, v, string_make(ISOS[v]));
        settings->GetProperty(CameraProperty::Iso).value = static_cast<u64>(i) * 2; // 6 lies past the list
    }
    for (i64 i = 0; i < 6; ++i)
    {
        photo_t* photo = surface.AddPhoto(i);
        if (!photo)
            continue;
        photo->index = static_cast<i32>(i);
        photo->owner = cameraid_t{static_cast<i32>(i % 4), i % 4};
        photo->downloaded = i % 2 == 0;
        photo->deleted = i == 3;
        photo->orphaned = i == 5;
        camera_text_set(photo->path, string_make("/photos/$name{1}.jpg"));
    }
}

struct Rig
{
    MessageQueue queue;
    StubProcessor* stub = nullptr;
    CameraCommand* command = nullptr;
    tcl_interpreter_t interpreter{};
    tcl_command_t record{};

    bool Start()
    {
        log_open();
        log_set_handler(discard, nullptr);
        if (!Distributor::Initialise() || !Distributor::Start() || !queue.Initialise())
            return false;
        stub = new StubProcessor();
        camera_command_timing_t timing{1, 1, 1, 1, 1};
        command = new CameraCommand(timing);
        fill_surface(command->GetSurface());
        tcl_command_initialise(record, string_make("Lumivane"), nullptr, nullptr, nullptr, nullptr, nullptr);
        record.interpreter = &interpreter;
        return queue.Register(stub);
    }
};

// Time waits that would really wait are only parsed.
bool long_wait(const std::vector<const char*>& argv)
{
    if (argv.size() < 3 || (strcasecmp(argv[1], "Wait") != 0 && strcasecmp(argv[1], "WaitUntil") != 0))
        return false;
    const bool absolute = strcasecmp(argv[1], "WaitUntil") == 0;
    const i64 now = absolute ? time_get_wallclock() : static_cast<i64>(time_get_ticks());
    i64 target = 0;
    if (!script_wait_target(argv[2], argv.size() > 3 ? argv[3] : nullptr, absolute, now, target))
        return false;
    return target - now > LONGEST_WAIT_US;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Rig rig;
    static const bool ready = rig.Start();
    if (!ready || size < 1)
        return 0;
    rig.stub->succeed = (data[0] & 1) == 0;
    rig.command->GetSurface().m_allCameras = (data[0] & 2) != 0;

    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t calls = 0;
    size_t line_start = 0;
    while (line_start <= text.size() && calls < MAX_CALLS)
    {
        size_t line_end = text.find('\n', line_start);
        if (line_end == std::string::npos)
            line_end = text.size();
        // Words hold any byte but the separators, a zero byte included,
        // which ends a word as a C string would.
        std::vector<std::string> words;
        size_t word_start = line_start;
        for (size_t i = line_start; i <= line_end && words.size() < MAX_WORDS; ++i)
            if (i == line_end || text[i] == ' ')
            {
                if (i > word_start)
                    words.push_back(text.substr(word_start, i - word_start));
                word_start = i + 1;
            }
        std::vector<const char*> argv{"Lumivane"};
        for (const std::string& word : words)
            argv.push_back(word.c_str());
        if (!long_wait(argv))
        {
            stringbuffer_t result;
            stringbuffer_initialise(result);
            const bool ok = rig.command->Execute(&rig.record, result, static_cast<int>(argv.size()), argv.data());
            // A result is always a text of its own length.
            if (ok && std::char_traits<char>::length(result.str) > result.length)
                __builtin_trap();
            stringbuffer_release(result);
        }
        ++calls;
        line_start = line_end + 1;
    }
    return 0;
}
