// The reassembly of event containers from interrupt packets. Input: one byte
// whose low six bits give the packet size (1 to 64), then the bytes of the
// interrupt stream, cut into packets of that size. With the byte's top bit
// set, the stream is a list of the device's transfers instead, each a length
// byte and its bytes (0: a zero-length packet), so that short packets fall
// anywhere. Every byte must end up in an event, in a dropped run that was
// told, or held for the container in progress.
#include "orvo/camera/src/mic/camera_mic_container.h"

#include <cstddef>
#include <cstdint>

using namespace orvo;

namespace
{
struct Seen
{
    u64 fed = 0;
    u64 event_bytes = 0;
    u64 told = 0;
};

void on_event(const mic_event_t& event, void* user)
{
    if (event.num_parameters > MIC_MAX_EVENT_PARAMETERS || (event.code & 0x7000) != 0x4000)
        __builtin_trap();
    static_cast<Seen*>(user)->event_bytes += MIC_CONTAINER_HEADER_SIZE + 4 * event.num_parameters;
}

void on_dropped(u64 count, const u8* prefix, u32 prefix_length, void* user)
{
    if (count == 0 || !prefix || prefix_length > MIC_EVENT_DROP_PREFIX || prefix_length > count)
        __builtin_trap();
    static_cast<Seen*>(user)->told += count;
}

void feed(mic_eventparser_t& parser, const mic_eventparser_hooks_t& hooks, Seen& seen, const u8* bytes, size_t n)
{
    mic_eventparser_feed(parser, bytes, n, hooks);
    seen.fed += n;
    if (parser.have > MIC_MAX_EVENT_SIZE || seen.event_bytes + parser.dropped + parser.have != seen.fed ||
        seen.told > parser.dropped)
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t packet = (data[0] % 64) + 1;
    const bool transfers = (data[0] & 0x80) != 0;
    mic_eventparser_t parser;
    mic_eventparser_initialise(parser, static_cast<u32>(packet));
    Seen seen;
    const mic_eventparser_hooks_t hooks = {on_event, on_dropped, &seen};
    size_t offset = 1;
    while (offset < size)
    {
        size_t length = size - offset;
        if (transfers)
        {
            length = data[offset++];
            if (length > size - offset)
                length = size - offset;
            if (length == 0)
                feed(parser, hooks, seen, data + offset, 0);
        }
        for (size_t end = offset + length; offset < end;)
        {
            const size_t n = end - offset < packet ? end - offset : packet;
            feed(parser, hooks, seen, data + offset, n);
            offset += n;
        }
    }
    mic_eventparser_finish(parser, hooks);
    if (parser.have != 0 || parser.run != 0 || seen.told != parser.dropped || seen.event_bytes + parser.dropped != seen.fed)
        __builtin_trap();
    return 0;
}
