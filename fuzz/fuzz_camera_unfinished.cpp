// A name found in a photo folder, which another computer sharing the folder
// may have written, through the reader of unfinished file names: only a name
// of this computer's identity is ever judged its own, and a name it reads is
// the one it would write for that writer.
#include "orvo/camera/mtp_unfinished.h"

#include <cstring>
#include <string>

#include <unistd.h>

using namespace orvo;

namespace
{
mtp_unfinished_writer_t self_with(const char* identity)
{
    mtp_unfinished_writer_t self{};
    std::strncpy(self.identity, identity, MTP_UNFINISHED_IDENTITY_LENGTH);
    self.pid = static_cast<u64>(getpid());
    return self;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A name in a folder is at most 255 bytes; past them the reader is still
    // asked, as a longer text costs it nothing new.
    const std::string name(reinterpret_cast<const char*>(data), size < 1024 ? size : 1024);
    mtp_unfinished_writer_t writer;
    const bool parsed = mtp_unfinished_parse(name, writer);
    if (parsed)
    {
        if (std::strlen(writer.identity) != MTP_UNFINISHED_IDENTITY_LENGTH || writer.pid == 0 ||
            writer.pid > 0x7FFFFFFFu || name.size() > MTP_UNFINISHED_NAME_MAX_BYTES)
            __builtin_trap();
        // The name this writer would give reads back as the same writer.
        mtp_unfinished_writer_t back;
        if (!mtp_unfinished_parse(mtp_unfinished_name(writer, 7), back) ||
            std::strcmp(back.identity, writer.identity) != 0 || back.pid != writer.pid)
            __builtin_trap();
    }
    else if (writer.identity[0] || writer.pid)
        __builtin_trap();

    // Without an identity of its own, nothing is this process's; with one
    // the name does not carry, nothing is either.
    const mtp_unfinished_verdict_t unknown = mtp_unfinished_judge(name, self_with(""));
    const mtp_unfinished_verdict_t other = mtp_unfinished_judge(name, self_with("ffffffffffffffff"));
    const bool other_is_named = parsed && std::strcmp(writer.identity, "ffffffffffffffff") == 0;
    if (unknown == MTP_UNFINISHED_RUNNING || unknown == MTP_UNFINISHED_ABANDONED)
        __builtin_trap();
    if (!other_is_named && (other == MTP_UNFINISHED_RUNNING || other == MTP_UNFINISHED_ABANDONED))
        __builtin_trap();
    return 0;
}
