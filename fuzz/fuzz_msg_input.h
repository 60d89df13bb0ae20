// What the msg_t fuzz targets share: a log that opens once and writes
// nowhere, and the input copied to an odd address with nothing after it, so
// that readers cannot assume alignment and a read past the end is an
// AddressSanitizer report.
#pragma once

#include "orvo/core/core_log.h"
#include "orvo/core/core_msg.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace fuzz_msg
{
inline void quiet_log()
{
    static const bool opened = [] {
        orvo::log_open();
        orvo::log_set_handler([](const orvo::string_t&, void*) {}, nullptr);
        return true;
    }();
    (void)opened;
}

struct shifted_t
{
    std::vector<orvo::u8> storage;
    const orvo::u8* begin;
    const orvo::u8* end;
    const orvo::msg_t* msg() const { return reinterpret_cast<const orvo::msg_t*>(begin); }
};

// Exactly size bytes after one byte of offset.
inline void shift(const uint8_t* data, size_t size, shifted_t& out)
{
    out.storage.assign(size + 1, 0);
    if (size)
        std::memcpy(out.storage.data() + 1, data, size);
    out.begin = out.storage.data() + 1;
    out.end = out.begin + size;
}
} // namespace fuzz_msg
