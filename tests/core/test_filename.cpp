// The normal form of paths (links, "..", backslashes, trailing separators),
// the five parts of a filename_t and their replacement, names from outside
// that must stay in their folder, and the record operations.
#include "orvo/core/core_filename.h"
#include "orvo/core/core_filename_qt.h"
#include "support/support_temp_dir.h"
#include "support/support_text.h"

#include <gtest/gtest.h>

#include <QString>
#include <boost/filesystem.hpp>

#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>

using namespace orvo;
using lumivane_test::S;
using lumivane_test::Str;
namespace fs = boost::filesystem;

namespace
{
struct Parts
{
    std::string path, dir, name, stem, extension;
};

void ExpectParts(const filename_t& f, const Parts& expected)
{
    EXPECT_EQ(Str(f.path), expected.path);
    EXPECT_EQ(Str(f.dir.path), expected.dir);
    EXPECT_EQ(Str(f.name), expected.name);
    EXPECT_EQ(Str(f.stem), expected.stem);
    EXPECT_EQ(Str(f.extension), expected.extension);
}

// root/real/sub (folders), root/link -> root/real, root/afile (a file), and
// the working folder set to root; root itself is link-free.
struct Paths : ::testing::Test
{
    lumivane_test::TempDir temp;
    std::string root;
    std::string old_cwd;
    filename_t file;
    dirname_t dir;

    void SetUp() override
    {
        root = fs::canonical(temp.Path()).string();
        fs::create_directories(root + "/real/sub");
        fs::create_directory_symlink(root + "/real", root + "/link");
        std::FILE* f = std::fopen((root + "/afile").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        old_cwd = fs::current_path().string();
        fs::current_path(root);
        filename_initialise(file);
        dirname_initialise(dir);
    }
    void TearDown() override
    {
        filename_release(file);
        dirname_release(dir);
        fs::current_path(old_cwd);
    }
};
} // namespace

TEST_F(Paths, DirnameNormalForm)
{
    struct Case
    {
        const char* why;
        std::string input;
        std::string expected; // empty: the setter fails and leaves it empty
    };
    const Case cases[] = {
        {"link and .. resolved, trailing separator dropped", root + "/link/../real/sub/", root + "/real/sub"},
        {"doubled separators", root + "//real//sub//", root + "/real/sub"},
        {"missing tail keeps its own .. normalised", root + "/nope/a/../b/", root + "/nope/b"},
        {"trailing /. of a missing folder", root + "/nope/.", root + "/nope"},
        {"backslashes are separators", root + "\\link\\sub", root + "/real/sub"},
        {"backslash .. cannot survive as text", root + "/real/sub\\..\\..\\x", root + "/x"},
        {"existing relative folder becomes absolute", "real/sub/", root + "/real/sub"},
        {"missing relative folder stays relative", "rel/dir/", "rel/dir"},
        {"relative . is the working folder", ".", root},
        {"below a regular file", root + "/afile/x", root + "/afile/x"},
        {"root stays root", "/", "/"},
        {"empty", "", ""},
        // A ".." after a folder that does not exist leads back where folders
        // exist, and is judged there as the next normalisation would.
        {"missing/.. is the working folder", "missing/..", root},
        {"missing/../link: the link resolved", "missing/../link", root + "/real"},
        {"a full path through missing/../link", root + "/nope/../link/sub", root + "/real/sub"},
        {"missing/../../: the working folder's parent", "missing/../..", fs::path(root).parent_path().string()},
        {"missing/../ then a name too long for a folder", "missing/../" + std::string(300, 'n'), ""},
        {"missing/../ then a name too long, in full", root + "/nope/../" + std::string(300, 'n'), ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(dirname_set(dir, S(c.input)), !c.expected.empty());
        EXPECT_EQ(Str(dir.path), c.expected);
        // Stored and read again, it is the same folder.
        if (!c.expected.empty())
        {
            dirname_t again;
            dirname_initialise(again);
            EXPECT_TRUE(dirname_set(again, S(c.expected)));
            EXPECT_EQ(Str(again.path), c.expected) << "the normal form is its own normal form";
            dirname_release(again);
        }
    }
}

TEST_F(Paths, FilenameNormalFormAndParts)
{
    struct Case
    {
        const char* why;
        std::string input;
        Parts expected; // all empty: the setter fails
    };
    const Case cases[] = {
        {"link, .. and a backslash in a new name: one more folder level",
         root + "/link/../link/sub/x\\y.jpg",
         {root + "/real/sub/x/y.jpg", root + "/real/sub/x", "y.jpg", "y", ".jpg"}},
        {"existing file through the link", root + "/link/../afile", {root + "/afile", root, "afile", "afile", ""}},
        {"two dots: the last is the extension",
         root + "/archive.tar.gz",
         {root + "/archive.tar.gz", root, "archive.tar.gz", "archive.tar", ".gz"}},
        {"missing relative path stays relative",
         "a/b/LVP_0001.JPG",
         {"a/b/LVP_0001.JPG", "a/b", "LVP_0001.JPG", "LVP_0001", ".JPG"}},
        {"a bare extension is no file name", ".jpg", {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(filename_set(file, S(c.input)), !c.expected.path.empty());
        ExpectParts(file, c.expected);
    }
}

TEST_F(Paths, SetFromFolderAndName)
{
    // Unlike the one-path setter, the folder-and-name form keeps a bare extension.
    EXPECT_TRUE(filename_set(file, S(root + "/link/"), S(".jpg")));
    ExpectParts(file, {root + "/real/.jpg", root + "/real", ".jpg", "", ".jpg"});
    EXPECT_TRUE(filename_set(file, S(root), S("LVP_0002.CR2")));
    ExpectParts(file, {root + "/LVP_0002.CR2", root, "LVP_0002.CR2", "LVP_0002", ".CR2"});
    // The Boost-path form is the one-path setter.
    EXPECT_TRUE(filename_set(file, fs::path(root) / "real" / ".." / "z.png"));
    ExpectParts(file, {root + "/z.png", root, "z.png", "z", ".png"});
}

TEST_F(Paths, NamesFromOutsideStayInTheirFolder)
{
    // Names as a camera, a barcode or another computer may send them.
    struct Case
    {
        const char* name;
        const char* stored;
    };
    const Case cases[] = {
        {"../../etc/passwd", "___.._etc_passwd"},
        {"..\\..\\evil.jpg", "___.._evil.jpg"},
        {"/abs.jpg", "_abs.jpg"},
        {"sub/img.jpg", "sub_img.jpg"},
        {"..", "__"},
        {"..hidden.jpg", "__hidden.jpg"},
        {"ok..name.jpg", "ok..name.jpg"},
        {"IMG_0001.JPG", "IMG_0001.JPG"},
    };
    const std::string folder = root + "/real/sub";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(filename_set(file, S(folder), string_make(c.name)));
        EXPECT_EQ(Str(file.dir.path), folder);
        EXPECT_EQ(Str(file.name), c.stored);

        ASSERT_TRUE(filename_set(file, S(folder), string_make("start.jpg")));
        ASSERT_TRUE(filename_replace_name(file, string_make(c.name)));
        EXPECT_EQ(Str(file.dir.path), folder);
        EXPECT_EQ(Str(file.name), c.stored);

        ASSERT_TRUE(filename_replace_stem(file, string_make(c.name)));
        EXPECT_EQ(Str(file.dir.path), folder);

        dirname_set(dir, S(folder));
        ASSERT_TRUE(dirname_append(dir, string_make(c.name)));
        EXPECT_EQ(Str(dir.path), folder + "/" + c.stored);
    }
    // A camera's file type becomes the extension: it carries no separator in.
    ASSERT_TRUE(filename_set(file, S(folder), string_make("a.jpg")));
    ASSERT_TRUE(filename_replace_extension(file, string_make("jpg/../../../x")));
    EXPECT_EQ(Str(file.dir.path), folder);
    EXPECT_EQ(Str(file.name), "a.jpg_.._.._.._x");
}

TEST(FilenameSanitise, ReplacesSeparatorsALeadingDotDotAndALoneDot)
{
    struct Case
    {
        const char* in;
        const char* out;
        bool changed;
    };
    const Case cases[] = {
        {"", "", false},      {"plain.jpg", "plain.jpg", false}, {"a/b\\c", "a_b_c", true}, {"..", "__", true},
        {"...", "__.", true}, {".hidden", ".hidden", false},     {"a..b", "a..b", false},   {"../", "___", true},
        // "." alone names the folder itself: as a component it would vanish.
        {".", "_", true},     {"._", "._", false},               {"_.", "_.", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.in);
        stringbuffer_t name;
        stringbuffer_initialise(name);
        stringbuffer_set(name, c.in);
        EXPECT_EQ(filename_sanitise_name(name), c.changed);
        EXPECT_EQ(Str(name), c.out);
        stringbuffer_release(name);
    }
}

TEST_F(Paths, Replacements)
{
    const std::string folder = root + "/real";
    ASSERT_TRUE(filename_set(file, S(folder + "/LVP_0007.JPG")));

    // The extension's letter case is kept when the stem changes.
    ASSERT_TRUE(filename_replace_stem(file, string_make("LVP_0007_1")));
    ExpectParts(file, {folder + "/LVP_0007_1.JPG", folder, "LVP_0007_1.JPG", "LVP_0007_1", ".JPG"});

    // With or without the dot, the same result.
    for (const char* extension : {"CR2", ".CR2"})
    {
        SCOPED_TRACE(extension);
        ASSERT_TRUE(filename_set(file, S(folder + "/LVP_0007.JPG")));
        ASSERT_TRUE(filename_replace_extension(file, string_make(extension)));
        ExpectParts(file, {folder + "/LVP_0007.CR2", folder, "LVP_0007.CR2", "LVP_0007", ".CR2"});
    }
    ASSERT_TRUE(filename_replace_extension(file, empty_str));
    ExpectParts(file, {folder + "/LVP_0007", folder, "LVP_0007", "LVP_0007", ""});

    ASSERT_TRUE(filename_replace_name(file, string_make("other.tif")));
    ExpectParts(file, {folder + "/other.tif", folder, "other.tif", "other", ".tif"});

    // A new folder through a link is stored link-free; the name stays.
    ASSERT_TRUE(filename_replace_dir(file, S(root + "/link/sub")));
    ExpectParts(file, {folder + "/sub/other.tif", folder + "/sub", "other.tif", "other", ".tif"});
}

TEST_F(Paths, CopyMoveAndClear)
{
    ASSERT_TRUE(filename_set(file, S(root + "/real/a.jpg")));
    filename_t copy;
    filename_initialise(copy);
    ASSERT_TRUE(filename_copy(copy, file));
    EXPECT_EQ(Str(copy.path), Str(file.path));
    EXPECT_NE(copy.path.str, file.path.str) << "a deep copy";

    // Copying an empty part frees the target's buffer for it.
    ASSERT_TRUE(filename_set(file, S(root + "/real/noext")));
    ASSERT_TRUE(filename_copy(copy, file));
    EXPECT_EQ(copy.extension.storage.buf, nullptr);
    EXPECT_EQ(Str(copy.name), "noext");

    filename_t moved;
    filename_initialise(moved);
    const char* storage = copy.path.str;
    filename_move(copy, moved);
    EXPECT_EQ(moved.path.str, storage) << "the buffers are handed over";
    EXPECT_EQ(copy.path.length, 0u);
    EXPECT_EQ(copy.path.storage.buf, nullptr);
    ExpectParts(copy, {});

    filename_clear(moved);
    ExpectParts(moved, {});
    EXPECT_NE(moved.path.storage.buf, nullptr) << "clear keeps the storage";

    filename_release(moved);
    filename_release(moved); // twice is safe
    filename_release(copy);

    dirname_t a, b;
    dirname_initialise(a);
    dirname_initialise(b);
    ASSERT_TRUE(dirname_set(a, S(root)));
    ASSERT_TRUE(dirname_copy(b, a));
    dirname_move(a, b);
    EXPECT_EQ(Str(b.path), root);
    EXPECT_EQ(a.path.length, 0u);
    dirname_release(a);
    dirname_release(b);
}

TEST_F(Paths, QStringFormsTakeUtf8)
{
    QString path = QString::fromStdString(root) + QString::fromUtf8("/real/\xc3\xa9t\xc3\xa9.jpg");
    ASSERT_TRUE(filename_set(file, path));
    ExpectParts(file, {root + "/real/\xc3\xa9t\xc3\xa9.jpg", root + "/real", "\xc3\xa9t\xc3\xa9.jpg",
                       "\xc3\xa9t\xc3\xa9", ".jpg"});
    ASSERT_TRUE(dirname_set(dir, QString::fromStdString(root + "/link/")));
    EXPECT_EQ(Str(dir.path), root + "/real");
    EXPECT_FALSE(dirname_set(dir, QString()));
    EXPECT_EQ(dir.path.length, 0u);
}

TEST_F(Paths, SortedVectorKeepsByteOrderOfFullPaths)
{
    vector_t<filename_t> files;
    vector_initialise(files, 2, true);
    for (const char* name : {"b.jpg", "B.jpg", "a.jpg", "a.jpg"})
    {
        filename_t f;
        filename_initialise(f);
        ASSERT_TRUE(filename_set(f, S(root), string_make(name)));
        ASSERT_TRUE(vector_insert(files, f));
    }
    ASSERT_EQ(files.count, 4u);
    const char* expected[] = {"B.jpg", "a.jpg", "a.jpg", "b.jpg"};
    for (u64 i = 0; i < files.count; ++i)
    {
        EXPECT_EQ(Str(files.data[i].name), expected[i]);
        filename_release(files.data[i]);
    }
    vector_release(files);
}

TEST_F(Paths, NamesOfTheFolderItselfAreRefused)
{
    // "" and "." joined to a folder name the folder: a record of it would make
    // the next name replacement land in the parent.
    const std::string folder = root + "/real/sub";
    for (const char* name : {"", "."})
    {
        SCOPED_TRACE(std::string("\"") + name + "\"");
        EXPECT_FALSE(filename_set(file, S(folder), string_make(name)));
        EXPECT_EQ(file.path.length, 0u);

        ASSERT_TRUE(filename_set(file, S(folder), string_make("start.jpg")));
        EXPECT_FALSE(filename_replace_name(file, string_make(name)));
        EXPECT_EQ(Str(file.path), folder + "/start.jpg") << "unchanged after a refusal";
        ASSERT_TRUE(filename_replace_name(file, string_make("next.jpg")));
        EXPECT_EQ(Str(file.dir.path), folder);

        ASSERT_TRUE(filename_set(file, S(folder), string_make("noext")));
        EXPECT_FALSE(filename_replace_stem(file, string_make(name)));
        EXPECT_EQ(Str(file.path), folder + "/noext");
    }
}

// The folder cache gives what the whole normalisation gives, step after step
// with one cache, while the steps rename, replace, remove and re-point the
// folders it holds. Each step's expectation is the whole normalisation of
// the same text on the file system as the step leaves it.
TEST_F(Paths, TheFolderCacheGivesTheNormalFormOfTheWholeWay)
{
    foldercache_t cache;
    foldercache_initialise(cache);
    filename_t whole;
    filename_initialise(whole);
    fs::create_directories(root + "/other/sub");
    auto touch = [](const std::string& path) {
        std::FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    };
    touch(root + "/real/sub/saved.jpg");
    struct Step
    {
        const char* why;
        std::function<void()> change; // done before the path is normalised
        std::string path;
        std::string expected; // the normal form; checked too where known
    };
    const std::string sub = root + "/real/sub";
    const Step steps[] = {
        {"a missing file in a plain folder", nullptr, sub + "/LVP_0001.JPG", sub + "/LVP_0001.JPG"},
        {"the same folder again, from the cache", nullptr, sub + "/LVP_0002.JPG", sub + "/LVP_0002.JPG"},
        {"a file that is there", nullptr, sub + "/saved.jpg", sub + "/saved.jpg"},
        {"a folder reached through a link", nullptr, root + "/link/sub/LVP_0003.JPG", sub + "/LVP_0003.JPG"},
        {"the file is a link: resolved",
         [&] { fs::create_symlink("../../afile", sub + "/pic.jpg"); },
         sub + "/pic.jpg",
         root + "/afile"},
        {"the file is a dangling link: kept", [&] { fs::create_symlink("nowhere", sub + "/dangling.jpg"); },
         sub + "/dangling.jpg", sub + "/dangling.jpg"},
        {"a trailing separator", nullptr, sub + "/", ""},
        {"'..' in the folder", nullptr, root + "/real/../real/sub/x.jpg", sub + "/x.jpg"},
        {"'.' and an empty part in the folder", nullptr, root + "/real/.//sub/x.jpg", sub + "/x.jpg"},
        {"backslashes", nullptr, root + "\\real\\sub\\x.jpg", sub + "/x.jpg"},
        {"'..' as the name", nullptr, sub + "/..", root + "/real"},
        {"relative, from the working folder", nullptr, "real/sub/x.jpg", sub + "/x.jpg"},
        {"a bare name", nullptr, "x.jpg", "x.jpg"},
        {"a file in the root folder", nullptr, "/lumivane-no-such-file.jpg", "/lumivane-no-such-file.jpg"},
        {"the cached folder renamed: its old text names nothing",
         [&] { fs::rename(sub, root + "/real/moved"); },
         sub + "/LVP_0004.JPG",
         ""},
        {"the renamed folder under its new text", nullptr, root + "/real/moved/LVP_0004.JPG",
         root + "/real/moved/LVP_0004.JPG"},
        {"the old text now a link to the renamed folder: the same folder, another normal form",
         [&] { fs::create_directory_symlink("moved", sub); },
         sub + "/LVP_0005.JPG",
         root + "/real/moved/LVP_0005.JPG"},
        {"the cached link re-pointed to another folder", [&] {
             fs::remove(root + "/link");
             fs::create_directory_symlink(root + "/other", root + "/link");
         },
         root + "/link/sub/LVP_0006.JPG", root + "/other/sub/LVP_0006.JPG"},
        {"the folder removed and made anew under the same text", [&] {
             fs::remove(root + "/other/sub");
             fs::create_directories(root + "/other/sub");
         },
         root + "/other/sub/LVP_0007.JPG", root + "/other/sub/LVP_0007.JPG"},
        {"the folder removed", [&] { fs::remove(root + "/other/sub"); }, root + "/other/sub/LVP_0008.JPG",
         root + "/other/sub/LVP_0008.JPG"},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.why);
        if (step.change)
            step.change();
        const bool set = filename_set(file, S(step.path), cache);
        EXPECT_EQ(set, filename_set(whole, S(step.path)));
        ExpectParts(file, {Str(whole.path), Str(whole.dir.path), Str(whole.name), Str(whole.stem),
                           Str(whole.extension)});
        EXPECT_EQ(path_normalise(S(step.path), cache), path_normalise(path_from_string(S(step.path))));
        if (!step.expected.empty())
        {
            EXPECT_EQ(Str(file.path), step.expected);
        }
    }

    // More folders than the cache holds, twice over: entries are taken over
    // and each folder still gives its own normal form.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < FOLDERCACHE_SIZE + 2; ++i)
        {
            const std::string folder = root + "/many/" + std::to_string(i);
            fs::create_directories(folder);
            SCOPED_TRACE(folder);
            ASSERT_TRUE(filename_set(file, S(folder + "/f.jpg"), cache));
            EXPECT_EQ(Str(file.path), folder + "/f.jpg");
        }
    foldercache_release(cache);
    foldercache_release(cache); // safe twice
    filename_release(whole);
}

namespace
{
// The descriptors of this process that lie on the folder or below it.
int handles_under(const std::string& folder)
{
    int n = 0;
    for (fs::directory_iterator it("/proc/self/fd"), end; it != end; ++it)
    {
        boost::system::error_code error;
        const std::string target = fs::read_symlink(it->path(), error).string();
        n += !error && (target == folder || target.rfind(folder + "/", 0) == 0) ? 1 : 0;
    }
    return n;
}
} // namespace

// A disk whose folders the cache knows can be unmounted while the program
// runs: after each kind of look (a new folder, one it holds, a folder that
// changed under it, a file that is there), the process holds nothing on
// the folders, while the cache still gives the normal form the short way.
TEST_F(Paths, TheFolderCacheHoldsNoHandleOnItsFoldersBetweenLooks)
{
    foldercache_t cache;
    foldercache_initialise(cache);
    const std::string sub = root + "/real/sub";
    fs::create_directories(root + "/disk/photos");
    const std::string disk = root + "/disk";
    struct Look
    {
        const char* why;
        std::function<void()> change;
        std::string path;
        std::string expected;
    };
    const Look looks[] = {
        {"a folder the cache has not seen", nullptr, disk + "/photos/LVP_0001.JPG", disk + "/photos/LVP_0001.JPG"},
        {"the same folder again", nullptr, disk + "/photos/LVP_0002.JPG", disk + "/photos/LVP_0002.JPG"},
        {"a file that is there", [&] { std::fclose(std::fopen((disk + "/photos/LVP_0003.JPG").c_str(), "w")); },
         disk + "/photos/LVP_0003.JPG", disk + "/photos/LVP_0003.JPG"},
        {"the folder replaced under the same text", [&] {
             fs::remove_all(disk + "/photos");
             fs::create_directories(disk + "/photos");
         },
         disk + "/photos/LVP_0004.JPG", disk + "/photos/LVP_0004.JPG"},
        {"another folder chosen", nullptr, sub + "/LVP_0005.JPG", sub + "/LVP_0005.JPG"},
        {"a folder reached through a link", nullptr, root + "/link/sub/LVP_0006.JPG", sub + "/LVP_0006.JPG"},
        {"the folder removed", [&] { fs::remove_all(disk + "/photos"); }, disk + "/photos/LVP_0007.JPG",
         disk + "/photos/LVP_0007.JPG"},
    };
    for (const Look& look : looks)
    {
        SCOPED_TRACE(look.why);
        if (look.change)
            look.change();
        ASSERT_TRUE(filename_set(file, S(look.path), cache));
        EXPECT_EQ(Str(file.path), look.expected);
        EXPECT_EQ(handles_under(root), 0) << "nothing is held on the folders after the look";
    }
    // The folders the cache names are still its entries: it keeps their
    // texts and identities, not the folders.
    u32 named = 0;
    for (const foldercache_entry_t& entry : cache.entries)
        named += entry.valid ? 1 : 0;
    EXPECT_GT(named, 0u);
    foldercache_release(cache);
    EXPECT_EQ(handles_under(root), 0);
}

// Where a path leads now, as the disks' judge and the private folder's
// finder follow it: every link on the way (a relative one from its folder,
// an absolute one from the root, one whose target is not there yet to
// where it points), ".." from where the path has led, and the rest that is
// not there as written; a loop of links, and a path that is not a full
// one, lead nowhere. Text in, text out: nothing is made.
TEST_F(Paths, ResolvingFollowsEveryLinkEvenToWhatIsNotThereYet)
{
    fs::create_directory_symlink("real/sub", root + "/relative");
    fs::create_directory_symlink(root + "/real/not-yet", root + "/dangling");
    fs::create_directory_symlink(root + "/dangling/deeper", root + "/through-dangling");
    fs::create_directory_symlink(root + "/loop-b", root + "/loop-a");
    fs::create_directory_symlink(root + "/loop-a", root + "/loop-b");
    fs::create_directory_symlink("..", root + "/real/sub/up");
    struct Case
    {
        const char* why;
        std::string path;
        std::string leads; // "" leads nowhere
    };
    const Case cases[] = {
        {"a folder that is there", root + "/real/sub", root + "/real/sub"},
        {"an absolute link", root + "/link/sub", root + "/real/sub"},
        {"a relative link, from its folder", root + "/relative", root + "/real/sub"},
        {"a link whose target is not there yet", root + "/dangling/photos", root + "/real/not-yet/photos"},
        {"a link through a link not there yet", root + "/through-dangling", root + "/real/not-yet/deeper"},
        {"\"..\" from where a link led", root + "/link/sub/../sub", root + "/real/sub"},
        {"a link to \"..\"", root + "/real/sub/up/sub", root + "/real/sub"},
        {"\"..\" past a part that is not there", root + "/real/missing/../sub", root + "/real/sub"},
        {"\".\" and repeated separators", root + "//real/./sub/", root + "/real/sub"},
        {"parts not there kept as written", root + "/real/a/b/../c", root + "/real/a/c"},
        {"a file is a place too", root + "/afile", root + "/afile"},
        {"the root", "/", "/"},
        {"a loop of links", root + "/loop-a/x", ""},
        {"not a full path", "real/sub", ""},
        {"nothing", "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(path_resolve(S(c.path)), c.leads);
    }
    EXPECT_FALSE(fs::exists(root + "/real/not-yet")) << "nothing made";
    EXPECT_EQ(path_lexical(root + "/link/../x/./y//"), root + "/x/y") << "a link kept as written";
    EXPECT_EQ(path_lexical("relative/.."), "/");
}
