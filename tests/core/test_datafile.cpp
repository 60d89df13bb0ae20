// The program's own data files: what a load makes of each kind of entry at
// the path (which are set aside, which are left), the size limit at its
// edge, a save that never follows a link and moves what is in its way, the
// escaped prefix of a refused file, and members read by kind with the log
// line naming their place.
#include "orvo/core/core_datafile.h"
#include "orvo/core/core_filename.h"
#include "orvo/core/core_privatefolder.h"
#include "support/support_folder_cases.h"
#include "support/support_log_capture.h"
#include "support/support_temp_dir.h"
#include "support/support_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace orvo;
using lumivane_test::LogCapture;
using lumivane_test::ReadFile;
using lumivane_test::S;
using lumivane_test::Str;
using lumivane_test::WriteFile;
namespace fs = std::filesystem;

namespace
{
// Label handed to every datafile call; each expected log line begins with it, as in "Test file is
// empty: ".
const char* const LABEL = "Test file";

// symlink_status reports a link itself rather than its target, and the error_code overload gives
// not_found instead of throwing when nothing is at the path.
fs::file_type type_of(const std::string& path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type();
}

// Gives each test a fresh temporary folder and a log capture; SetUp initialises a filename and
// filecontents pair pointed at data.json, and TearDown releases both.
struct DataFile : ::testing::Test
{
    lumivane_test::TempDir temp;
    LogCapture log;
    std::string root;
    std::string path;
    filename_t file{};
    filecontents_t contents{};
    // -1 means no socket was made, so TearDown closes only a real descriptor.
    int socket_fd = -1;

    void SetUp() override
    {
        // The canonical form holds no link or relative step; every expected path in these tests is
        // built from it.
        root = fs::canonical(temp.Path()).string();
        path = root + "/data.json";
        filename_initialise(file);
        filecontents_initialise(contents);
        ASSERT_TRUE(filename_set(file, S(path)));
    }
    void TearDown() override
    {
        if (socket_fd >= 0)
            close(socket_fd);
        filecontents_release(contents);
        filename_release(file);
    }

    // A listening-ready socket bound at the path.
    void BindSocket()
    {
        socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path is a fixed array; the check leaves room for the terminating null that the
        // memcpy of size() + 1 bytes copies.
        ASSERT_LT(path.size(), sizeof(address.sun_path));
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        // bind creates the socket entry at the path, which is what the load then meets.
        ASSERT_EQ(bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    }
};

// Writes one byte, then resize_file pads with zero bytes to the exact size. The content is not
// valid JSON, yet the limit case expects a load, so the load judges kind and size only.
void make_sized(const std::string& path, u64 size)
{
    WriteFile(path, "{");
    fs::resize_file(path, size);
}
} // namespace

TEST_F(DataFile, ALoadTakesOnlyARegularFileOfBoundedSize)
{
    struct Case
    {
        const char* name;
        // Prepares what sits at the path; it receives the fixture so it can point file elsewhere
        // or bind a socket.
        std::function<void(DataFile&)> make;
        datafileload_t outcome;
        fs::file_type aside; // what the ".bad" name holds afterwards (not_found: nothing set aside)
        const char* said;    // a line the log holds ("" for none at all)
    };
    // DATAFILE_SIZE_LIMIT is 4194304, as the refused case's log text shows, so that case's file
    // holds 4194305 bytes.
    const Case cases[] = {
        {"nothing there: a first start, not a word", [](DataFile&) {}, DATAFILE_MISSING, fs::file_type::not_found, ""},
        {"a folder above that is a file: nothing there either",
         [](DataFile& t) {
             WriteFile(t.root + "/plain", "x");
             // /plain is a regular file, so nothing can exist at /plain/data.json; the load
             // reports missing and logs nothing.
             ASSERT_TRUE(filename_set(t.file, S(t.root + "/plain/data.json")));
         },
         DATAFILE_MISSING, fs::file_type::not_found, ""},
        {"a regular file of exactly the limit loads", [](DataFile& t) { make_sized(t.path, DATAFILE_SIZE_LIMIT); },
         DATAFILE_LOADED, fs::file_type::not_found, ""},
        {"one byte more is set aside unread", [](DataFile& t) { make_sized(t.path, DATAFILE_SIZE_LIMIT + 1); },
         DATAFILE_REFUSED, fs::file_type::regular, "Test file holds 4194305 bytes, more than the 4194304 it may: "},
        {"an empty file has nothing to keep: left for the save", [](DataFile& t) { WriteFile(t.path, ""); },
         DATAFILE_REFUSED, fs::file_type::not_found, "Test file is empty: "},
        {"a link, even to a file beside it, is never followed",
         [](DataFile& t) {
             WriteFile(t.root + "/real.json", "{}");
             fs::create_symlink(t.root + "/real.json", t.path);
         },
         DATAFILE_REFUSED, fs::file_type::symlink, "Test file is a symbolic link, not a file of its own: "},
        {"a folder", [](DataFile& t) { fs::create_directory(t.path); }, DATAFILE_REFUSED,
         fs::file_type::directory, "Test file is a folder, not a file of its own: "},
        {"a FIFO is never opened", [](DataFile& t) { ASSERT_EQ(mkfifo(t.path.c_str(), 0600), 0); },
         DATAFILE_REFUSED, fs::file_type::fifo, "Test file is a FIFO, not a file of its own: "},
        {"a socket", [](DataFile& t) { t.BindSocket(); }, DATAFILE_REFUSED, fs::file_type::socket,
         "Test file is a socket, not a file of its own: "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Clears the path and its .bad name and resets file, since an earlier case may have left
        // either behind or pointed file elsewhere.
        fs::remove_all(path);
        fs::remove_all(path + ".bad");
        ASSERT_TRUE(filename_set(file, S(path)));
        c.make(*this);
        // Cleared after make, so the lines checked come only from the load.
        log.Clear();
        EXPECT_EQ(datafile_load(contents, file, LABEL), c.outcome);
        // A refused entry is renamed to its .bad name keeping its kind, so a link stays a link;
        // the missing, loaded and empty cases leave nothing there.
        EXPECT_EQ(type_of(Str(file.path) + ".bad"), c.aside);
        if (*c.said)
        {
            EXPECT_TRUE(log.Contains(std::string(c.said) + Str(file.path)));
        }
        else
        {
            // The streamed front() is evaluated only when the expectation fails, that is when
            // Lines() is not empty, so it never reads an empty list.
            EXPECT_TRUE(log.Lines().empty()) << log.Lines().front();
        }
        // Anything set aside is logged under its new name and no longer sits at the original path,
        // so a later save finds the place empty.
        if (c.aside != fs::file_type::not_found)
        {
            EXPECT_TRUE(log.Contains("Test file kept as: " + Str(file.path) + ".bad"));
            EXPECT_EQ(type_of(Str(file.path)), fs::file_type::not_found);
        }
        if (c.outcome == DATAFILE_LOADED)
        {
            // A file of exactly the limit is read whole into the buffer.
            EXPECT_EQ(contents.buffer.num_bytes, DATAFILE_SIZE_LIMIT);
        }
    }
}

TEST_F(DataFile, ASaveNeverFollowsALinkAndMovesWhatIsInItsWay)
{
    // A folder outside the data file's path whose target.json must never change, whatever link the
    // save meets.
    const std::string elsewhere = root + "/elsewhere";
    fs::create_directory(elsewhere);
    WriteFile(elsewhere + "/target.json", "theirs");
    struct Case
    {
        const char* name;
        std::function<void()> make;
        fs::file_type aside; // not_found: nothing was in the way
    };
    const Case cases[] = {
        {"nothing there", [] {}, fs::file_type::not_found},
        {"a regular file is replaced in place", [&] { WriteFile(path, "old"); }, fs::file_type::not_found},
        {"a link to a file elsewhere", [&] { fs::create_symlink(elsewhere + "/target.json", path); },
         fs::file_type::symlink},
        {"a link to nothing", [&] { fs::create_symlink(elsewhere + "/missing.json", path); },
         fs::file_type::symlink},
        {"a folder", [&] { fs::create_directory(path); }, fs::file_type::directory},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, fs::file_type::fifo},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(path);
        fs::remove_all(path + ".bad");
        c.make();
        // memory_t holds the two bytes of "{}" by pointer and length.
        ASSERT_TRUE(datafile_save(file, memory_t{"{}", 2}, LABEL));
        // After every case, a regular file holding these bytes is at the path itself.
        EXPECT_EQ(type_of(path), fs::file_type::regular);
        EXPECT_EQ(ReadFile(path), "{}");
        // Only what is not a regular file is moved aside, keeping its kind; a regular file is
        // overwritten without a .bad copy.
        EXPECT_EQ(type_of(path + ".bad"), c.aside);
        EXPECT_EQ(ReadFile(elsewhere + "/target.json"), "theirs");
        // The dangling link's target is never created, so the save did not write through the link.
        EXPECT_FALSE(fs::exists(elsewhere + "/missing.json"));
    }

    // A missing folder is made.
    filename_t nested;
    // The save creates the missing folders a and b before writing.
    filename_initialise(nested);
    ASSERT_TRUE(filename_set(nested, S(root + "/a/b/data.json")));
    EXPECT_TRUE(datafile_save(nested, memory_t{"{}", 2}, LABEL));
    EXPECT_EQ(ReadFile(root + "/a/b/data.json"), "{}");
    filename_release(nested);

    // A folder in the way that cannot be moved (its ".bad" name is a folder
    // with something in it): the save fails and says so, and both stay.
    fs::remove_all(path);
    fs::remove_all(path + ".bad");
    fs::create_directories(path + "/inside");
    // rename cannot replace a folder that is not empty, so moving the folder at the path onto its
    // .bad name fails.
    fs::create_directories(path + ".bad/older");
    log.Clear();
    EXPECT_FALSE(datafile_save(file, memory_t{"{}", 2}, LABEL));
    // The save logs the failed move and writes nothing, and both folders keep their contents.
    EXPECT_TRUE(log.Contains("Test file could not be kept aside as " + path + ".bad: "));
    EXPECT_TRUE(fs::is_directory(path + "/inside"));
    EXPECT_TRUE(fs::is_directory(path + ".bad/older"));
}

// Whatever a record holds, what a save writes loads again: a document that
// would pass the size a load takes is not written, and the file keeps what
// it held (loaded whole at the next start).
TEST_F(DataFile, ASaveWritesOnlyWhatALoadTakes)
{
    // Writes an object with one member "t" whose text is the std::string passed as user; the &&
    // chain returns false at the first step that fails.
    const datafile_write_t write = [](json_writer_t& writer, void* user) {
        json_block_t root;
        return json_begin_object(writer, nullptr, root, empty_str, false) &&
               json_add_string(root, S("t"), S(*static_cast<std::string*>(user))) && json_end_object(root);
    };
    // The document's bytes beside its one text.
    std::string text;
    // An empty text measures the frame, every document byte but the text; as 'x' needs no
    // escaping, a text of n bytes makes a document of frame + n bytes.
    ASSERT_TRUE(datafile_save_json(file, LABEL, write, &text));
    const u64 frame = ReadFile(path).size();
    struct Case
    {
        const char* name;
        // Chosen so the document lands exactly at the limit, one byte past it, or far past it.
        u64 text_bytes;
        bool saved;
    } cases[] = {
        {"a document of exactly the limit", DATAFILE_SIZE_LIMIT - frame, true},
        {"one byte more", DATAFILE_SIZE_LIMIT - frame + 1, false},
        {"a text of many megabytes", 3 * DATAFILE_SIZE_LIMIT, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Known earlier contents, so a refused save shows as these bytes staying in place.
        WriteFile(path, "{\"old\": true}");
        log.Clear();
        text.assign(c.text_bytes, 'x');
        EXPECT_EQ(datafile_save_json(file, LABEL, write, &text), c.saved);
        // The path loads in both outcomes: the new document at exactly the limit, or the old one
        // kept.
        ASSERT_EQ(datafile_load(contents, file, LABEL), DATAFILE_LOADED) << "what is there loads";
        if (c.saved)
        {
            EXPECT_EQ(contents.buffer.num_bytes, DATAFILE_SIZE_LIMIT);
            continue;
        }
        EXPECT_EQ(ReadFile(path), "{\"old\": true}");
        // The logged size is the whole document, frame plus text: the limit + 1 in the
        // one-byte-more case.
        EXPECT_TRUE(log.Contains("Test file not saved: " + std::to_string(c.text_bytes + frame) +
                                 " bytes are more than a load takes (4194304), the file keeps what it held: " + path));
    }
}

TEST_F(DataFile, ARefusedFileShowsItsSizeAndAnEscapedPrefixOnly)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::string shown;
    };
    // Quotes and backslashes gain a backslash, control bytes and bytes from 0x80 up show as \x
    // with two uppercase hex digits, and text past 32 bytes ends in "...".
    const Case cases[] = {
        {"short text, whole", "not json", "not json"},
        {"quotes, backslashes and control bytes escaped", "a\"b\\c\n\x01\xC3\xA9", "a\\\"b\\\\c\\x0A\\x01\\xC3\\xA9"},
        {"only the first bytes", std::string(32, 'x') + "SECRET", std::string(32, 'x') + "..."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // refuse moves the file to its .bad name; removing an earlier one keeps the check on this
        // case's bytes.
        fs::remove_all(path + ".bad");
        WriteFile(path, c.text);
        // The load fills contents, whose bytes refuse counts and quotes.
        ASSERT_EQ(datafile_load(contents, file, LABEL), DATAFILE_LOADED);
        log.Clear();
        // Refusing logs the size, an escaped prefix and the given reasons, then sets the file
        // aside with its text unchanged.
        datafile_refuse(file, contents, LABEL, "test data", "the why");
        EXPECT_TRUE(log.Contains("Test file could not be read as test data (" + std::to_string(c.text.size()) +
                                 " bytes, beginning \"" + c.shown + "\"): " + path + ", the why"));
        EXPECT_EQ(ReadFile(path + ".bad"), c.text);
        // Only the first 32 bytes are shown, so the text after them never reaches the log.
        EXPECT_FALSE(log.Contains("SECRET"));
    }
}

TEST_F(DataFile, MembersOfAnotherKindAreLoggedByTheirPlaceAndIgnored)
{
    // One member of each kind plus a null; each kind asked matches exactly one member, and "z"
    // matches none.
    const std::string text = R"({"t": "x", "f": false, "n": 1.5, "o": {}, "l": [], "z": null})";
    json_reader_t reader;
    json_initialise(reader);
    ASSERT_TRUE(json_load(reader, S(text)));
    const json_object_t* root = json_get_root_object(reader);
    struct Kind
    {
        datafilekind_t kind;
        const char* fits; // the member of that kind
        const char* name;
    };
    const Kind kinds[] = {
        {DATAFILE_TEXT, "t", "text"},         {DATAFILE_FLAG, "f", "true or false"},
        {DATAFILE_NUMBER, "n", "a number"},   {DATAFILE_OBJECT, "o", "an object"},
        {DATAFILE_LIST, "l", "a list"},
    };
    // Member names paired with how the log describes each value; false is named "false", not by
    // its kind.
    const std::pair<const char*, const char*> members[] = {{"t", "text"},    {"f", "false"},  {"n", "a number"},
                                                           {"o", "an object"}, {"l", "a list"}, {"z", "null"}};
    for (const Kind& kind : kinds)
        for (const auto& member : members)
        {
            SCOPED_TRACE(std::string(kind.name) + " asked of " + member.first);
            log.Clear();
            const bool fits = std::string(kind.fits) == member.first;
            // The last argument is a place prefix, logged before the member name as in
            // "list[2].t".
            const json_value_t* value = datafile_member(root, member.first, kind.kind, LABEL, "list[2].");
            // On a match, the same pointer json_get_member gives; otherwise null.
            EXPECT_EQ(value, fits ? json_get_member(root, S(member.first)) : nullptr);
            const std::string said = std::string("Test file: \"list[2].") + member.first + "\" is " + member.second +
                                     ", not " + kind.name + ": ignored";
            // A mismatch is logged once and is the only line; a match logs nothing.
            EXPECT_EQ(log.Count(said), fits ? 0u : 1u);
            EXPECT_EQ(log.Lines().size(), fits ? 0u : 1u);
            // The same value seen as an element of a list.
            log.Clear();
            // The list form judges a value already fetched, with the place passed whole.
            EXPECT_EQ(datafile_value_is(json_get_member(root, S(member.first)), kind.kind, LABEL, "list[2]"), fits);
            EXPECT_EQ(log.Lines().size(), fits ? 0u : 1u);
        }
    // Absent is no fault: nothing logged.
    log.Clear();
    // A member that is absent, or a null value pointer, yields nothing and logs nothing.
    EXPECT_EQ(datafile_member(root, "absent", DATAFILE_TEXT, LABEL), nullptr);
    EXPECT_FALSE(datafile_value_is(nullptr, DATAFILE_TEXT, LABEL, "x"));
    EXPECT_TRUE(log.Lines().empty());
    json_release(reader);
}

// A data file in the private folder (the data folder of a start without a
// home) keeps the private folder's rule at every load and save, exit
// included: a link planted as the data folder, the private folder replaced
// by a link during the run, or a file another user put there, and nothing
// is read from or written to where it leads; the file is refused, said,
// and nothing is set aside. As the rule holds again, both work again.
TEST_F(DataFile, AFileInThePrivateFolderIsNeverReachedThroughALink)
{
    const lumivane_test::PrivateTemp temp;
    const std::string& own = temp.own;
    const std::string data = own + "/data";
    const std::string elsewhere = temp.root + "/elsewhere";
    // chown to another user needs root; cases marked needs_root are skipped otherwise.
    const bool root_user = geteuid() == 0;
    // Resets both folders before each case: remove deletes own when it is a link without touching
    // its target, and remove_all clears it when it is a real folder.
    auto fresh = [&] {
        std::error_code ignored;
        fs::remove(own, ignored);
        fs::remove_all(own, ignored);
        fs::remove_all(elsewhere, ignored);
        fs::create_directories(elsewhere);
        chmod(elsewhere.c_str(), 0777);
        WriteFile(elsewhere + "/options.json", "{\"theirs\": true}");
    };
    struct Case
    {
        const char* why;
        std::function<void()> plant;
        const char* refusal; // null: read and written
        bool needs_root;
    };
    // The first case is the control: a real private folder with an empty data folder, which loads
    // as missing and then saves.
    const Case cases[] = {
        {"the data folder as a start makes it", [&] { fs::create_directories(data); chmod(own.c_str(), 0700); },
         nullptr, false},
        {"a link planted as the data folder", [&] {
             fs::create_directories(own);
             chmod(own.c_str(), 0700);
             fs::create_directory_symlink(elsewhere, data);
         },
         "in the private folder is refused: it is a link", false},
        {"the private folder replaced by a link during the run", [&] {
             fs::create_directories(elsewhere + "/data");
             WriteFile(elsewhere + "/data/options.json", "{\"theirs\": true}");
             // own itself becomes a link to elsewhere, which holds a data/options.json of its own
             // that following the link would reach.
             fs::create_directory_symlink(elsewhere, own);
         },
         "is refused: it is a link", false},
        {"a file of another user's in the data folder", [&] {
             fs::create_directories(data);
             chmod(own.c_str(), 0700);
             WriteFile(data + "/options.json", "{\"theirs\": true}");
             // The file now belongs to uid 65534, the number the refusal names.
             if (chown((data + "/options.json").c_str(), 65534, 65534) != 0)
                 ADD_FAILURE() << "chown";
         },
         "it belongs to another user (65534)", true},
    };
    for (const Case& c : cases)
    {
        if (c.needs_root && !root_user)
            continue;
        SCOPED_TRACE(c.why);
        fresh();
        c.plant();
        filename_t options;
        filename_initialise(options);
        // Set with the full path; the next check shows the path is kept as given, not resolved
        // through any link.
        ASSERT_TRUE(filename_set_entry(options, S(data + "/options.json")));
        EXPECT_EQ(Str(options.path), data + "/options.json") << "kept as written";
        log.Clear();
        const datafileload_t loaded = datafile_load(contents, options, LABEL);
        // The save runs in every case after the load, so both meet the same planted state.
        const bool written = datafile_save(options, memory_t{"{\"mine\": 1}", 11}, LABEL);
        if (c.refusal)
        {
            EXPECT_EQ(loaded, DATAFILE_REFUSED);
            EXPECT_FALSE(written);
            EXPECT_EQ(contents.buffer.num_bytes, 0u) << "nothing read";
            // One refusal line each for the load and the save.
            EXPECT_EQ(log.Count(std::string("Test file not read or written, the private folder's rule refuses it (")),
                      2u);
            EXPECT_TRUE(log.Contains(c.refusal)) << c.refusal;
            // A refusal here sets nothing aside, unlike a refused load at an ordinary path.
            EXPECT_EQ(log.Count("kept as"), 0u) << "nothing set aside";
        }
        else
        {
            // The data folder exists but the file does not, so the load finds nothing and the save
            // creates it.
            EXPECT_EQ(loaded, DATAFILE_MISSING);
            EXPECT_TRUE(written);
            EXPECT_EQ(ReadFile(data + "/options.json"), "{\"mine\": 1}");
        }
        // elsewhere keeps its own file unchanged in every case.
        EXPECT_EQ(ReadFile(elsewhere + "/options.json"), "{\"theirs\": true}");
        // Cases plant only options.json and a data folder under elsewhere; any other entry would
        // have been written through a link.
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(elsewhere))
            EXPECT_TRUE(entry.path().filename() == "options.json" || entry.path().filename() == "data")
                << "nothing written where a link leads: " << entry.path();
        filename_release(options);
    }
}
