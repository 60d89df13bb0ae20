// The receiving side of photo transfer against a scripted owner (a linked
// remote node that serves real files in chunks, or answers as a broken or
// hostile computer would), with the external API's node linked as the relay
// node so that what its subscribers would be told can be read back. The
// grid pulls photos into a photo folder that lies deep inside the test's
// folder, so that a name that escaped it would land in a place the test can
// see.
#pragma once

#include "grid_transfer_owner.h"

#include "orvo/core/core_file.h"
#include "orvo/grid/grid_link.h"
#include "orvo/grid/grid_update.h"
#include "support/support_temp_dir.h"

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace grid_test
{
const u64 MiB = 1048576;

struct GridTransfer : GridFixture
{
    lumivane_test::TempDir dir;
    std::string photos;     // the grid's photo folder
    std::string owner_root; // where the owner keeps its files
    ScriptedOwner owner;
    Observer* observer = nullptr;
    // What the external API's node was sent: what its subscribers get.
    static std::vector<std::vector<u8>>& Published() { return ApiLink::Sent(); }

    void SetUp() override
    {
        GridFixture::SetUp();
        photos = dir.File("grid/node/photos");
        owner_root = dir.File("owner");
        std::filesystem::create_directories(photos);
        std::filesystem::create_directories(owner_root);
        stringbuffer_set(grid.options.photo_path, S(photos));
        grid.options.network_transfer_mode = GRIDTRANSFERMODE_ALL;
        grid_set_local_address(S("198.51.100.7"), S("tcp://198.51.100.7:54542"));
        ASSERT_NE(owner.Connect("198.51.100.20"), nullptr);
        // The external API's node as the API links it: no transport,
        // private, the relay node.
        Published().clear();
        gridnode_t* api = grid_find_node(S(GRIDNODE_API_KEY));
        ASSERT_NE(api, nullptr);
        gridnode_connect(api, ApiLink::Send, nullptr, nullptr, api->header.id);
        gridnode_set_private(api);
        gridnode_set_relay(api);
        observer = new Observer();
    }
    void TearDown() override
    {
        // Nothing of a transfer outlives it: no reader of an owner-side
        // file, no receive buffer or request of a transfer that is not
        // running.
        for (u64 i = 0; i < grid_num_photos(); ++i)
        {
            const gridphoto_t* photo = grid_get_photo(i);
            if (photo->transfer_state != GRIDPHOTO_TRANSFER_RECEIVING)
            {
                EXPECT_EQ(photo->transfer_data.blocks.data, nullptr) << Key(photo);
                EXPECT_EQ(photo->transfer_num_requests, 0) << Key(photo);
            }
        }
        EXPECT_EQ(grid.transfer_sources.count, 0u);
        delete observer;
        GridFixture::TearDown();
    }

    // A file of the owner's of that size, served under the key.
    std::vector<u8> OwnerFile(const std::string& key, size_t size, u32 seed)
    {
        std::vector<u8> bytes = Pattern(size, seed);
        const std::string path = owner_root + "/" + key + ".bin";
        EXPECT_TRUE(WriteFile(path, bytes));
        owner.AddFile(key, path);
        return bytes;
    }
    // The owner's file announced as on its disk, with its true hash.
    gridphoto_t* Offer(const std::string& key, const std::string& name, const std::vector<u8>& bytes)
    {
        return owner.Announce(key, name, bytes.size(), HashOf(bytes));
    }
    // Ticks and answers until nothing is waiting any more. Ticks spent
    // waiting for the saving thread are not counted; the time bound only
    // keeps a broken build from hanging.
    void Run(int ticks = 200)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int i = 0; i < ticks; ++i)
        {
            grid_update();
            if (owner.pending.empty() && grid.transfer_queue.count == 0)
                return;
            if (owner.pending.empty() && gridtransfer_num_saving() > 0 && std::chrono::steady_clock::now() < end)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                --i;
                continue;
            }
            owner.AnswerUntilQuiet();
        }
    }
    // Ticks until every save handed to the saving thread is applied.
    bool Saved()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (gridtransfer_num_saving() > 0 && std::chrono::steady_clock::now() < end)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            grid_update();
        }
        grid_update();
        return gridtransfer_num_saving() == 0;
    }
    // The room the received bytes of a transfer take.
    static u64 Room(const gridphoto_t* photo)
    {
        u64 room = 0;
        for (u64 i = 0; i < photo->transfer_data.blocks.count; ++i)
            room += photo->transfer_data.blocks.data[i].capacity;
        return room;
    }
    static std::string StateOf(const gridphoto_t* photo)
    {
        static const char* const names[] = {"none", "pending", "active", "done", "failed", "saving"};
        return photo->transfer_state >= 0 && photo->transfer_state < 6 ? names[photo->transfer_state] : "?";
    }
    // Every file under the test's folder, relative to it, the owner's left out.
    std::set<std::string> Files() const
    {
        std::set<std::string> files;
        for (const std::filesystem::directory_entry& entry : std::filesystem::recursive_directory_iterator(dir.Path()))
        {
            const std::string relative = std::filesystem::relative(entry.path(), dir.Path()).string();
            if (!entry.is_directory() && relative.compare(0, 6, "owner/") != 0)
                files.insert(relative);
        }
        return files;
    }
    std::string InPhotos(const std::string& name) const { return "grid/node/photos/" + name; }
    // The failure reports the relay node was sent, by photo key.
    std::vector<std::string> Failures() const
    {
        std::vector<std::string> keys;
        for (const std::vector<u8>& bytes : Published())
        {
            const msg_t* msg = reinterpret_cast<const msg_t*>(bytes.data());
            string_t key;
            bool result = true;
            if (msg->field == MSGFIELD_TRANSFER_PHOTO_MSG && msg->type == MSG_TYPE_EVENT &&
                gridmsg_get(msg, MSGFIELD_RESULT, result) && !result && gridmsg_get(msg, MSGFIELD_PHOTO_KEY, key))
                keys.push_back(Text(key));
        }
        return keys;
    }
};

} // namespace grid_test
