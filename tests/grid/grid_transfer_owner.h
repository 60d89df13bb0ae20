// A photo's owner played by the test: a remote node linked through a fake
// transport whose send callback keeps every request the grid makes of it,
// and which answers them from real files on disk, chunk by chunk, the way
// another computer would, or with the faults a broken or hostile computer
// could send (short, long, misplaced, empty or corrupted chunks, missing
// fields). Its messages are written by the independent test encoder and
// handed to the grid as the message dispatch does: with the grid's
// from-remote flag set for the time of the call.
#pragma once

#include "grid_golden.h"
#include "grid_test_support.h"

#include "orvo/camera/mtp_photofile.h"
#include "orvo/grid/grid_messages.h"
#include "orvo/grid/grid_scan.h"
#include "orvo/grid/grid_transfer.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace grid_test
{
// What the owner does with one chunk request.
enum class Answer
{
    Serve,     // the bytes asked for (fewer at the end of the file), then an empty chunk
    Short,     // half of what Serve would give: a legal, smaller chunk
    Long,      // one byte more than asked
    Misplaced, // Serve's bytes, labelled one byte further on
    Empty,     // an empty chunk before the end
    Corrupt,   // Serve's bytes with the first one changed
    NoData,    // no TransferData field
    Silent,    // no answer at all
};

// One request as the owner received it.
struct ChunkRequest
{
    std::string key;
    u32 offset = 0;
    u32 size = 0;
    u32 ref = 0;
    bool valid = false;
};

// The file's bytes; empty when it cannot be read. Read in one call: tests
// build without optimisation, and a byte-wise read of megabytes is slow.
inline std::vector<u8> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    std::vector<u8> bytes(size > 0 ? static_cast<size_t>(size) : 0);
    in.seekg(0);
    if (!bytes.empty() && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        bytes.clear();
    return bytes;
}

inline bool WriteFile(const std::string& path, const std::vector<u8>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Bytes that differ from position to position and from seed to seed.
inline std::vector<u8> Pattern(size_t size, u32 seed)
{
    std::vector<u8> bytes(size);
    u32 x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<u8>(x);
    }
    return bytes;
}

// The hash the grid computes of the bytes, as an owner would report it.
inline std::string HashOf(const std::vector<u8>& bytes)
{
    stringbuffer_t hash;
    stringbuffer_initialise(hash);
    mtp_compute_hash(hash, string_make("owner"), memory_t{bytes.data(), bytes.size()});
    std::string text = Text(hash);
    stringbuffer_release(hash);
    return text;
}

// Runs a handler as the dispatch does for a message from a linked node.
inline void FromRemote(gridnode_t* sender, const std::function<void()>& handle)
{
    const bool saved = grid.from_remote;
    grid.from_remote = sender && sender->is_remote;
    handle();
    grid.from_remote = saved;
}

class ScriptedOwner
{
public:
    gridnode_t* node = nullptr;
    std::vector<ChunkRequest> requests; // every request received, in order
    std::vector<ChunkRequest> pending;  // those not answered yet
    int disconnects = 0;
    // Picks the answer to each request; Serve when empty.
    std::function<Answer(const ChunkRequest&)> script;

    // Links the node of that address through this owner, Ready as after
    // its first answer.
    gridnode_t* Connect(const std::string& address)
    {
        m_address = address;
        node = grid_find_node(S(address));
        if (!node)
            return nullptr;
        gridnode_connect(node, Send, Disconnect, this, S("tcp://" + address + ":54542"));
        node->status = GRIDNODE_STATUS_READY;
        return node;
    }
    // The photo file the owner serves under the key.
    void AddFile(const std::string& key, const std::string& path) { m_files[key] = path; }

    // The owner's PhotoUpdatedMsg: the photo on its disk, with the name,
    // size, format and hash given (hash "" leaves the field out), merged
    // into the grid as the dispatch would.
    gridphoto_t* Announce(const std::string& key, const std::string& name, u64 size, const std::string& hash,
                          const std::string& format = "JPEG", const std::string& location = "Local Disk")
    {
        std::vector<V> fields = {Str(MSGFIELD_NETWORK_ADDRESS, m_address),
                                 Str(MSGFIELD_PHOTO_SELECTION, "Single"),
                                 Str(MSGFIELD_PHOTO_KEY, key),
                                 Str(MSGFIELD_PHOTO_LOCATION, location),
                                 Str(MSGFIELD_PHOTO_UUID, key),
                                 Str(MSGFIELD_PHOTO_COMPUTED_NAME, name),
                                 Str(MSGFIELD_PHOTO_FORMAT, format),
                                 U64(MSGFIELD_PHOTO_FILESIZE, size)};
        if (!hash.empty())
            fields.push_back(Str(MSGFIELD_PHOTO_HASH, hash));
        const std::vector<u8> bytes = Golden::Message(MSGFIELD_PHOTO_UPDATED_MSG, MSG_TYPE_EVENT, 0, fields);
        const msg_t* msg = reinterpret_cast<const msg_t*>(bytes.data());
        EXPECT_TRUE(msg_validate(msg));
        gridphoto_t* photo = grid_find_photo(S(key));
        FromRemote(node, [&] { gridphoto_scan_msg(photo, node, msg); });
        return photo;
    }

    // Answers the waiting requests, in the order they came, and hands each
    // answer to the grid; the grid's next requests wait for the next call.
    // Only those of the key when one is given. Returns how many it answered.
    size_t AnswerAll(const std::string& key = std::string())
    {
        std::vector<ChunkRequest> waiting;
        waiting.swap(pending);
        size_t answered = 0;
        for (const ChunkRequest& request : waiting)
        {
            if (!key.empty() && request.key != key)
            {
                pending.push_back(request);
                continue;
            }
            Deliver(Respond(request));
            ++answered;
        }
        return answered;
    }
    // Answers the oldest waiting request (of the key when one is given):
    // false when none was waiting.
    bool AnswerOne(const std::string& key = std::string())
    {
        for (size_t i = 0; i < pending.size(); ++i)
        {
            if (!key.empty() && pending[i].key != key)
                continue;
            const ChunkRequest request = pending[i];
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
            Deliver(Respond(request));
            return true;
        }
        return false;
    }
    // The photos with a request waiting.
    std::set<std::string> Asked() const
    {
        std::set<std::string> keys;
        for (const ChunkRequest& request : pending)
            keys.insert(request.key);
        return keys;
    }
    // Answers until nothing is waiting (at most limit rounds).
    void AnswerUntilQuiet(int limit = 1000)
    {
        while (!pending.empty() && limit-- > 0)
            AnswerAll();
    }

    // The response to one request, as bytes; empty for a silent answer.
    std::vector<u8> Respond(const ChunkRequest& request) const
    {
        const Answer answer = script ? script(request) : Answer::Serve;
        if (answer == Answer::Silent)
            return {};
        static const std::vector<u8> none;
        const std::vector<u8>* served = &none;
        auto found = m_files.find(request.key);
        if (found != m_files.end())
        {
            // Read from disk once; the owner's files do not change.
            auto cached = m_cache.find(found->second);
            if (cached == m_cache.end())
                cached = m_cache.emplace(found->second, ReadFile(found->second)).first;
            served = &cached->second;
        }
        const std::vector<u8>& file = *served;
        u64 offset = request.offset;
        u64 length = offset < file.size() ? std::min<u64>(request.size, file.size() - offset) : 0;
        std::vector<u8> chunk(file.begin() + static_cast<std::ptrdiff_t>(std::min<u64>(offset, file.size())),
                              file.begin() + static_cast<std::ptrdiff_t>(std::min<u64>(offset + length, file.size())));
        switch (answer)
        {
        case Answer::Short: chunk.resize(chunk.size() / 2); break;
        case Answer::Long: chunk.resize(static_cast<size_t>(request.size) + 1, 0x5A); break;
        case Answer::Misplaced: ++offset; break;
        case Answer::Empty: chunk.clear(); break;
        case Answer::Corrupt:
            if (!chunk.empty())
                chunk[0] = static_cast<u8>(chunk[0] ^ 0xFF);
            break;
        default: break;
        }
        std::vector<V> fields = {Str(MSGFIELD_NETWORK_ADDRESS, m_address), Bool(MSGFIELD_RESULT, true),
                                 Str(MSGFIELD_PHOTO_SELECTION, "Single"), Str(MSGFIELD_PHOTO_KEY, request.key),
                                 U32(MSGFIELD_TRANSFER_OFFSET, static_cast<u32>(offset))};
        if (answer != Answer::NoData)
            fields.push_back(Raw(MSGFIELD_TRANSFER_DATA, chunk));
        return Golden::Message(MSGFIELD_TRANSFER_PHOTO_MSG, MSG_TYPE_RESPONSE, 0, fields, request.ref);
    }

    // Hands a response to the grid as coming from this owner (or another
    // node when one is given).
    void Deliver(const std::vector<u8>& bytes, gridnode_t* from = nullptr)
    {
        if (bytes.empty())
            return;
        const msg_t* msg = reinterpret_cast<const msg_t*>(bytes.data());
        ASSERT_TRUE(msg_validate(msg));
        gridnode_t* sender = from ? from : node;
        FromRemote(sender, [&] { gridmsg_transfer_photo_handler(sender, msg); });
    }

    // The offsets asked for one photo, in order.
    std::vector<u32> Offsets(const std::string& key) const
    {
        std::vector<u32> offsets;
        for (const ChunkRequest& request : requests)
            if (request.key == key)
                offsets.push_back(request.offset);
        return offsets;
    }

private:
    static void Send(gridnode_t* node, const msg_t* msg)
    {
        ScriptedOwner* self = static_cast<ScriptedOwner*>(node->transport);
        if (msg->field != MSGFIELD_TRANSFER_PHOTO_MSG)
            return; // pings and updates are not the owner's business here
        // A copy: the grid reuses its builder as soon as this returns.
        std::vector<u8> copy(reinterpret_cast<const u8*>(msg), reinterpret_cast<const u8*>(msg) + msg->num_bytes);
        const msg_t* request = reinterpret_cast<const msg_t*>(copy.data());
        ChunkRequest parsed;
        string_t key;
        parsed.valid = msg_validate(request) && request->type == MSG_TYPE_REQUEST &&
                       gridmsg_get(request, MSGFIELD_PHOTO_KEY, key) &&
                       gridmsg_get(request, MSGFIELD_TRANSFER_OFFSET, parsed.offset) &&
                       gridmsg_get(request, MSGFIELD_TRANSFER_SIZE, parsed.size);
        parsed.key = Text(key);
        parsed.ref = request->ref_num;
        EXPECT_TRUE(parsed.valid) << "a malformed request reached the owner";
        self->requests.push_back(parsed);
        self->pending.push_back(parsed);
    }
    static void Disconnect(gridnode_t* node) { ++static_cast<ScriptedOwner*>(node->transport)->disconnects; }

    std::string m_address;
    std::map<std::string, std::string> m_files;
    mutable std::map<std::string, std::vector<u8>> m_cache;
};
} // namespace grid_test
