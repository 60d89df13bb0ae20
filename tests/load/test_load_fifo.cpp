// Files changed underneath the "LOAD" thread: a picture's path and a font's
// path keep being exchanged between a regular file and a FIFO while the
// client loads them again and again. A load that meets the FIFO must be
// refused at once (a plain open of a FIFO waits for a writer for ever, and
// every later request of every client with it); a load that meets the file
// decodes it; and the service answers every request throughout.
#include "load_fixture.h"

#include "orvo/core/core_folders.h"
#include "support/image/image_writers.h"
#include "support/support_fifo.h"

#include <functional>
#include <string>
#include <unistd.h>

using namespace orvo;

namespace
{
// Loads until this many met the FIFO in their open and this many decoded
// the file, or this many in all.
const int OUTCOMES_WANTED = 5;
const int MAX_LOADS = 1500;

class SwappedPaths : public load_test::LoadThread
{
protected:
    void SetUp() override
    {
        LoadThread::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(image_client_initialise(images, &image_answers, &ImageAnswers::Load, &ImageAnswers::Unload));
        ASSERT_TRUE(font_client_initialise(fonts, &font_answers, &FontAnswers::Load, &FontAnswers::Unload));
        clients_ready = true;
        ASSERT_GE(image_client_register(images, jpeg_codec_create), 0);
        ASSERT_TRUE(PumpUntil([&] { return !msgclient_pending(images.client); }));
        // Only the lines about loads are kept: a thousand loads log plenty.
        log_enable(LOGLEVEL_VERBOSE, LOGMODULE_IMAGE, false);
        log_enable(LOGLEVEL_VERBOSE, LOGMODULE_FONT, false);
    }

    void TearDown() override
    {
        if (clients_ready)
        {
            image_client_release(images);
            font_client_release(fonts);
        }
        LoadThread::TearDown();
    }

    // One load and, when it gave a resource, its unload: the next load must
    // read the file again, not find it in the cache. 1 loaded, 0 refused,
    // -1 when the service stopped answering.
    template <typename Resource, typename Load, typename Unload>
    int LoadOnce(load_test::Answers<Resource>& answers, Load load, Unload unload)
    {
        const size_t before = answers.loads.size();
        const int request = load();
        EXPECT_GE(request, 0);
        if (request < 0 || !PumpUntil([&] { return answers.loads.size() > before; }))
            return -1;
        Resource* resource = answers.loads.back().second;
        if (!resource)
            return 0;
        const size_t unloads = answers.unloads.size();
        unload(resource);
        return PumpUntil([&] { return answers.unloads.size() > unloads; }) ? 1 : -1;
    }

    int LoadPicture(const std::string& path)
    {
        return LoadOnce(
            image_answers, [&] { return image_client_load(images, string_make(path.c_str())); },
            [&](const image_t* image) { image_client_unload(images, image); });
    }

    int LoadFont(const std::string& name)
    {
        return LoadOnce(
            font_answers, [&] { return font_client_load(fonts, string_make(name.c_str()), 10); },
            [&](const font_t* font) { font_client_unload(fonts, font); });
    }

    using ImageAnswers = load_test::Answers<image_t>;
    using FontAnswers = load_test::Answers<font_t>;
    ImageAnswers image_answers;
    FontAnswers font_answers;
    image_client_t images{};
    font_client_t fonts{};
    bool clients_ready = false;
};

std::string ResourcesFolder()
{
    dirname_t folder;
    dirname_initialise(folder);
    std::string path = dir_get_resource(folder) ? folder.path.str : "";
    dirname_release(folder);
    return path;
}
} // namespace

TEST_F(SwappedPaths, ALoadThatMeetsAFifoIsRefusedAtOnceAndTheServiceKeepsAnswering)
{
    // A small picture padded to 2 MiB: reading it takes a while, decoding it
    // does not, so the exchange often falls between a look at the path and
    // its open.
    lumivane_test::Bytes photo = lumivane_test::WriteJpeg(64, 48, 3, 90);
    photo.resize(2 << 20, 0x5A);
    const std::string picture_source = dir.File("source.jpg");
    ASSERT_TRUE(lumivane_test::SaveBytes(picture_source, photo));
    // The font's path must lie in the resources folder, under a name of this
    // process's own (tests run side by side).
    const std::string resources = ResourcesFolder();
    ASSERT_FALSE(resources.empty());
    const std::string font_name = "fifo-swap-" + std::to_string(getpid()) + ".ttf";

    struct Case
    {
        const char* name;
        std::string path;   // exchanged with a FIFO
        std::string source; // the regular file
        std::function<int()> load;
        const char* reason;
    };
    const std::string picture_path = dir.File("photo.jpg");
    const std::string font_path = resources + "/" + font_name;
    const Case cases[] = {
        {"picture", picture_path, picture_source, [&] { return LoadPicture(picture_path); },
         "a photo folder changed underneath the display"},
        {"font", font_path, resources + "/DejaVuSans.ttf", [&] { return LoadFont(font_name); },
         "fonts are read through the same file layer"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.reason);
        log.Clear();
        int loaded = 0;
        int refused = 0;
        {
            lumivane_test::PathSwapper swapper(c.path, c.source);
            ASSERT_TRUE(swapper.Ready());
            for (int k = 0; k < MAX_LOADS; ++k)
            {
                const int result = c.load();
                ASSERT_GE(result, 0) << "the LOAD thread stopped answering at load " << k << " after "
                                     << swapper.Swaps() << " exchanges";
                (result ? loaded : refused)++;
                if (loaded >= OUTCOMES_WANTED &&
                    static_cast<int>(log.Count("File is not a regular file")) >= OUTCOMES_WANTED)
                    break;
            }
            EXPECT_GT(swapper.Swaps(), 0);
            // The regular file back in place: loaded as ever.
            swapper.Stop();
            EXPECT_EQ(c.load(), 1);
        }
        EXPECT_GT(loaded, 0);
        EXPECT_GT(refused, 0);
        // A FIFO met in the open itself: refused by the file layer, as the
        // thread's own log tells.
        EXPECT_GT(log.Count("File is not a regular file"), 0u);
        std::printf("%s: %d loaded, %d refused, %zu of them in the open\n", c.name, loaded, refused,
                    log.Count("File is not a regular file"));
    }
}
