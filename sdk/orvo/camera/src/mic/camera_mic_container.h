// PTP-over-USB containers: the 12-byte header (length, type, code,
// transaction id, little-endian) of command, data, response and event
// containers, the writers of command and data headers, the response reader,
// and the reassembler of event containers that arrive spread over several
// interrupt packets. Pure functions over bytes; the transport does the I/O.
#pragma once

#include "orvo/core/core_types.h"

namespace orvo
{
enum mic_container_type_t : u16
{
    MIC_CONTAINER_COMMAND = 1,
    MIC_CONTAINER_DATA = 2,
    MIC_CONTAINER_RESPONSE = 3,
    MIC_CONTAINER_EVENT = 4,
};

const u32 MIC_CONTAINER_HEADER_SIZE = 12;
// Most parameters a command or response container carries here.
const u32 MIC_MAX_PARAMETERS = 16;
const u32 MIC_MAX_COMMAND_SIZE = MIC_CONTAINER_HEADER_SIZE + 4 * MIC_MAX_PARAMETERS;
// A data container's length field when the data does not fit 32 bits; the
// data then ends at the transfer's end.
const u32 MIC_CONTAINER_LENGTH_UNKNOWN = 0xFFFFFFFF;
// Longest event container accepted (header and up to 13 parameters).
const u32 MIC_MAX_EVENT_SIZE = 64;
const u32 MIC_MAX_EVENT_PARAMETERS = (MIC_MAX_EVENT_SIZE - MIC_CONTAINER_HEADER_SIZE) / 4;

struct mic_container_header_t
{
    u32 length;
    u16 type;
    u16 code;
    u32 transaction;
};

// Reads the header from at least 12 bytes; false when fewer are given.
bool mic_container_read_header(const u8* bytes, u64 length, mic_container_header_t& header);
void mic_container_write_header(u8* out, const mic_container_header_t& header);
// Writes a command container of 12 + 4 * count bytes into out (room for
// MIC_MAX_COMMAND_SIZE); returns its size, 0 when count is above the limit.
u32 mic_container_write_command(u8* out, u16 code, u32 transaction, const u32* parameters, u32 count);
// The header of a data container carrying payload bytes.
void mic_container_write_data_header(u8* out, u16 code, u32 transaction, u64 payload);

struct mic_response_t
{
    u16 code;
    u32 transaction;
    u32 num_parameters;
    u32 parameters[MIC_MAX_PARAMETERS];
};

// A whole response container: length 12 to 12 + 4 * MIC_MAX_PARAMETERS equal
// to the bytes given, type 3, whole parameters. False for anything else.
bool mic_container_read_response(const u8* bytes, u64 length, mic_response_t& response);

struct mic_event_t
{
    u16 code;
    u32 transaction;
    u32 num_parameters;
    u32 parameters[MIC_MAX_EVENT_PARAMETERS];
};

// Bytes of a dropped run shown in its report.
const u32 MIC_EVENT_DROP_PREFIX = 16;

// Where the parser hands what it finds; a null hook drops it silently.
struct mic_eventparser_hooks_t
{
    // A whole event container.
    void (*event)(const mic_event_t& event, void* user);
    // A run of bytes that made no whole event and was dropped: its length and
    // its first bytes (at most MIC_EVENT_DROP_PREFIX). Told once per run, when
    // a plausible header follows it or the device's transfer ends.
    void (*dropped)(u64 count, const u8* prefix, u32 prefix_length, void* user);
    void* user;
};

// Gathers event containers from interrupt packets: a container may span
// packets, and one packet may end one container and start the next. Bytes
// that cannot begin an event container (a length of 12 to MIC_MAX_EVENT_SIZE
// in whole parameters, type event, a code in 0x4000-0x4FFF or 0xC000-0xCFFF)
// are dropped one at a time until some can, so that a stream that lost its
// place finds the next event. A packet shorter than the endpoint's packet size
// ends the device's transfer: a container still open there was cut short and
// is dropped. A failed transfer feeds nothing and changes nothing: the device
// sends the packet it could not deliver again.
struct mic_eventparser_t
{
    u8 bytes[MIC_MAX_EVENT_SIZE];
    u32 have;        // bytes of the container in progress
    u32 packet_size; // of the interrupt endpoint; 0: no packet is known to end a transfer
    u64 dropped;     // bytes dropped so far
    u64 run;         // bytes of the run being dropped, not yet told
    u8 run_prefix[MIC_EVENT_DROP_PREFIX];
    u32 run_prefix_length;
};

void mic_eventparser_initialise(mic_eventparser_t& parser, u32 packet_size);
// Feeds one packet (length 0: a zero-length packet); every completed event,
// and every run of dropped bytes that ended, goes to the hooks.
void mic_eventparser_feed(mic_eventparser_t& parser, const u8* packet, u64 length,
                          const mic_eventparser_hooks_t& hooks);
// The stream ends (events stop): a container in progress is dropped and a run
// not yet told is told. The parser then starts afresh.
void mic_eventparser_finish(mic_eventparser_t& parser, const mic_eventparser_hooks_t& hooks);
} // namespace orvo
