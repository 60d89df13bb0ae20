// The image cache: codec registry, the load pipeline (read, size check,
// decode, orientation, histogram, thumbnails) and the counted cache of
// decoded pictures; see graphics_image.h.
#include "orvo/graphics/graphics_image.h"

#include "orvo/core/core_file.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_time.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace orvo
{
// The longer side, in pixels, of each thumbnail level, smallest first. A level is made only when
// both sides of the picture reach it, so a 500x300 picture gets the 64 and 256 levels but not
// 1024.
const i32 image_thumbnail_levels[IMAGE_NUM_THUMBNAILS] = {64, 256, 1024};

namespace
{
// The entry holding this picture pointer, found without reading the
// pointee: a stale pointer from a client must never be dereferenced.
image_manager_entry_t* find_entry_by_pointer(image_manager_t& manager, const image_t* image)
{
    // A null pointer never matches an entry, so it is reported as absent by image_manager_unload
    // and counted as 0 by image_manager_count.
    if (!image)
        return nullptr;
    // The cache is hashed by key string, not by pointer, so every bucket is scanned and only the
    // stored pointers are compared; the cost grows with the number of cached pictures.
    for (u64 b = 0; b < manager.cache.buckets.count; ++b)
    {
        vector_t<image_manager_entry_t>& bucket = manager.cache.buckets.data[b];
        for (u64 i = 0; i < bucket.count; ++i)
            if (bucket.data[i].image == image)
                return &bucket.data[i];
    }
    return nullptr;
}

// Returns the index of the codec made by this factory, or -1. The factory pointer is what
// register, unregister and the count use to tell codecs apart.
i64 find_codec(const image_manager_t& manager, image_codec_factory_t factory)
{
    for (u64 i = 0; i < manager.codecs.count; ++i)
        if (manager.codecs.data[i].factory == factory)
            return static_cast<i64>(i);
    return -1;
}

// A picture is tens of megabytes of fresh memory whose every 4 KiB page is
// faulted in as the decoder first writes it, which on a virtual machine costs
// several times the decode. Huge pages cut those faults 512-fold. Only a
// hint: where the kernel refuses it nothing changes.
void advise_huge_pages(const pixelbuffer_t& buffer)
{
    // 2 MiB. The 4 MiB minimum makes sure at least one whole aligned 2 MiB range lies inside the
    // buffer.
    const uintptr_t huge = uintptr_t(2) << 20;
    if (!buffer.data || buffer.capacity < 2 * huge)
        return;
    // Begin is rounded up and end rounded down to 2 MiB boundaries, so only whole huge pages
    // inside the buffer are advised. For example, data at 0x201000 with 4 MiB capacity gives begin
    // 0x400000 and end 0x600000: one page.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(buffer.data) + huge - 1) & ~(huge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(buffer.data) + buffer.capacity) & ~(huge - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// The cache lets go of a picture: freed here unless a reader holds it.
void destroy_image(image_t* image)
{
    // Drops the one reference the cache holds; the picture is deleted only if no reader added its
    // own.
    image_remove_reference(image);
}

// The last path component.
string_t file_name_of(const string_t& path)
{
    // Everything after the last '/': "a/b/c.png" gives "c.png", a path without '/' is returned
    // whole, and one ending in '/' gives an empty name.
    u64 start = 0;
    for (u64 i = 0; i < path.length; ++i)
        if (path.str[i] == '/')
            start = i + 1;
    return string_make(path.str + start, path.length - start);
}

// Tries one codec on the file's bytes: header, size check, grid, decode.
// The cells' revisions move whatever the decode gave, so the device never
// keeps a copy of pixels that were overwritten.
bool decode_with(image_codec_t* codec, const memory_t& file, const string_t& path, image_t& image,
                 image_desc_t& desc)
{
    // Reset on every try, so a codec that fails leaves no size or format from an earlier codec;
    // the caller reads desc only after a success.
    desc = {0, 0, PIXELFORMAT_INVALID, IMAGEORIENTATION_UNKNOWN};
    // The header is read before anything is allocated; a codec that does not know the bytes fails
    // here cheaply.
    if (!file.data || !image_codec_read_header(codec, file, desc))
        return false;
    // Size and format are checked before the picture is allocated from them, so a header with
    // absurd dimensions never reaches Initialise.
    if (!image_size_is_valid(desc.width, desc.height) || !pixelformat_is_valid(desc.format))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_IMAGE, "Image header refused by %s: %dx%d format 0x%x: %.*s",
                   codec->name.str, desc.width, desc.height, static_cast<unsigned>(desc.format),
                   static_cast<int>(path.length), path.str);
        return false;
    }
    // A failed allocation, or one that left no pixel memory, makes this codec fail;
    // image_manager_decode then tries the next one.
    if (!image.picture.Initialise(desc.format, desc.width, desc.height) || !image.picture.picture.data)
        return false;
    // Advised before the decode, because the page faults happen at the decoder's first write.
    advise_huge_pages(image.picture.padded);
    return texturegrid_decode(image.picture, codec);
}
} // namespace

// Starts with one reference, the one the creator holds; in image_manager_load that is the cache's,
// which destroy_image later drops.
void image_initialise(image_t& image)
{
    image.key = {empty_str};
    image.name = {empty_str};
    image.path = {empty_str};
    image.timestamp = 0;
    image.format = IMAGEFORMAT_UNKNOWN;
    image.orientation = IMAGEORIENTATION_UNKNOWN;
    image.num_thumbnails = 0;
    histogram_clear(image.histogram);
    image.references.store(1, std::memory_order_relaxed);
}

// Frees the three strings, the picture and every thumbnail grid; the reference count and the
// histogram are left as they are.
void image_release(image_t& image)
{
    stringid_release(image.key);
    stringid_release(image.name);
    stringid_release(image.path);
    image.picture.Release();
    for (int i = 0; i < IMAGE_NUM_THUMBNAILS; ++i)
        image.thumbnails[i].Release();
    image.num_thumbnails = 0;
}

// A null image is ignored.
void image_add_reference(image_t* image)
{
    if (image)
        image->references.fetch_add(1, std::memory_order_relaxed);
}

void image_remove_reference(image_t* image)
{
    // fetch_sub returns the count before the decrement, so only the call that takes it from 1 to 0
    // frees the picture: with a count of 2, the first call returns and the second frees. acq_rel
    // makes the other holders' writes visible before the release.
    if (!image || image->references.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    image_release(*image);
    delete image;
}

// Frees the device objects this context made for the picture and for each thumbnail grid.
void image_dispose_context(image_t& image, i32 context)
{
    texturegrid_dispose_context(image.picture, context);
    for (int i = 0; i < IMAGE_NUM_THUMBNAILS; ++i)
        texturegrid_dispose_context(image.thumbnails[i], context);
}

// Fills the thumbnail size for one level and returns whether that level applies; on false both
// outputs stay 0.
bool image_compute_thumbnail_size(i32 width, i32 height, i32 level, i32& thumb_width, i32& thumb_height)
{
    thumb_width = 0;
    thumb_height = 0;
    // Both sides must reach the level, so the level is never wider than the picture's shorter
    // side.
    if (width < level || height < level || level < 1)
        return false;
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    const float l = static_cast<float>(level);
    // The longer side becomes the level and the shorter is scaled and truncated: 4000x3000 at 1024
    // gives 1024 by int(3000*1024/4000) = 768.
    if (width == height)
    {
        thumb_width = level;
        thumb_height = level;
    }
    else if (width > height)
    {
        thumb_width = level;
        thumb_height = static_cast<i32>(h * l / w);
    }
    else
    {
        thumb_width = static_cast<i32>(w * l / h);
        thumb_height = level;
    }
    // Past 64:1 the shorter side truncates to 0, and a grid of no rows
    // cannot be made: keep one.
    thumb_width = std::max(thumb_width, 1);
    thumb_height = std::max(thumb_height, 1);
    return true;
}

// Builds each thumbnail by nearest-pixel sampling of the decoded picture and stops at the first
// level that cannot be made, so the levels made are always 0 up to num_thumbnails - 1.
i32 image_create_thumbnails(image_t& image)
{
    const pixelbuffer_t& source = image.picture.picture;
    // A format with no byte size gives bpp 0, and then no thumbnails are made.
    const u32 bpp = pixelformat_bytes_per_pixel(source.format);
    image.num_thumbnails = 0;
    int level = 0;
    for (; level < IMAGE_NUM_THUMBNAILS; ++level)
    {
        i32 tw = 0;
        i32 th = 0;
        // Levels grow, so once one fails the size check every later one fails too.
        if (!source.data || bpp == 0 ||
            !image_compute_thumbnail_size(source.width, source.height, image_thumbnail_levels[level], tw, th))
            break;
        TextureGrid& grid = image.thumbnails[level];
        // Thumbnails are what views draw on every repaint: in the layout
        // textures take as they are, which Mesa's software renderer also
        // samples faster than RGB.
        if (!grid.Initialise(texturegrid_upload_format(source.format), tw, th) || !grid.picture.data)
            break;
        const pixelbuffer_t& target = grid.picture;
        const u32 target_bpp = pixelformat_bytes_per_pixel(target.format);
        // Source rows per thumbnail row. For 3000 rows into 768 the factor is 3.90625, and row 767
        // samples source row int(2996.09) = 2996.
        const float row_factor = static_cast<float>(source.height) / static_cast<float>(th);
        const float column_factor = static_cast<float>(source.width) / static_cast<float>(tw);
        for (i32 k = 0; k < th; ++k)
        {
            // The clamp keeps float rounding from reaching past the last source row.
            const i32 sy = std::min(static_cast<i32>(static_cast<float>(k) * row_factor), source.height - 1);
            // The stride is row_length times bytes per pixel, not width, because rows may be
            // padded beyond the picture's width.
            const u8* source_row = source.data + static_cast<u64>(sy) * source.row_length * bpp;
            u8* target_row = target.data + static_cast<u64>(k) * target.row_length * target_bpp;
            for (i32 l = 0; l < tw; ++l)
            {
                const i32 sx = std::min(static_cast<i32>(static_cast<float>(l) * column_factor), source.width - 1);
                u8* pixel = target_row + static_cast<u64>(l) * target_bpp;
                memcpy(pixel, source_row + static_cast<u64>(sx) * bpp, bpp);
                // Only bpp bytes were copied; when the upload format widened 3-byte pixels to 4,
                // the fourth byte is set here to opaque.
                if (target_bpp == 4 && bpp == 3)
                    pixel[3] = 255; // RGB widened to RGBA: opaque
            }
        }
        // New revisions make the device upload the freshly written pixels rather than reuse a copy
        // it kept.
        texturegrid_raise_revisions(grid);
        ++image.num_thumbnails;
    }
    // The grid at the failing level may hold memory from a partial Initialise or from an earlier
    // call; it is released. When every level succeeded, level equals the count and nothing is
    // touched.
    if (level < IMAGE_NUM_THUMBNAILS)
        image.thumbnails[level].Release();
    return image.num_thumbnails;
}

// A failure to create the cache is only logged; the function returns true either way.
bool image_manager_initialise(image_manager_t& manager)
{
    vector_initialise(manager.codecs, IMAGE_CODECS_CAPACITY, false);
    if (!hashtable_initialise(manager.cache, IMAGE_CACHE_BUCKETS))
        log_write(LOGLEVEL_ERROR, LOGMODULE_IMAGE, "Failed to create image cache");
    return true;
}

void image_manager_release(image_manager_t& manager)
{
    // Each cached picture loses the cache's reference; a reader that added its own keeps its
    // picture alive past this call.
    for (u64 b = 0; b < manager.cache.buckets.count; ++b)
    {
        vector_t<image_manager_entry_t>& bucket = manager.cache.buckets.data[b];
        for (u64 i = 0; i < bucket.count; ++i)
            destroy_image(bucket.data[i].image);
        bucket.count = 0;
    }
    hashtable_release(manager.cache);
    // Every codec is closed and destroyed once, whatever its registration count.
    for (u64 i = 0; i < manager.codecs.count; ++i)
    {
        image_codec_close(manager.codecs.data[i].codec);
        image_codec_destroy(manager.codecs.data[i].codec);
    }
    vector_release(manager.codecs);
}

// Registration is counted per factory: registering a factory again only increments its count, and
// the codec is made once.
bool image_manager_register(image_manager_t& manager, image_codec_factory_t factory)
{
    if (!factory)
        return false;
    const i64 index = find_codec(manager, factory);
    if (index >= 0)
    {
        image_manager_codec_t& entry = manager.codecs.data[index];
        ++entry.count;
        log_writef(LOGLEVEL_VERBOSE, LOGMODULE_IMAGE, "Image codec already registered: %s", entry.codec->name.str);
        return true;
    }
    image_codec_t* codec = factory();
    if (!codec)
    {
        log_write(LOGLEVEL_ERROR, LOGMODULE_IMAGE, "Failed to create image codec");
        return false;
    }
    // If the codec fails to open or cannot be stored, it falls through to the close and destroy
    // below.
    if (image_codec_open(codec))
    {
        image_manager_codec_t entry = {1, codec, factory};
        if (vector_insert(manager.codecs, entry))
        {
            log_writef(LOGLEVEL_INFO, LOGMODULE_IMAGE, "Registered image codec: %s", codec->name.str);
            return true;
        }
    }
    log_write(LOGLEVEL_ERROR, LOGMODULE_IMAGE, "Failed to register image codec");
    image_codec_close(codec);
    image_codec_destroy(codec);
    return false;
}

// Each call undoes one registration; only the last closes, destroys and removes the codec. An
// unknown factory is ignored.
void image_manager_unregister(image_manager_t& manager, image_codec_factory_t factory)
{
    const i64 index = find_codec(manager, factory);
    if (index < 0)
        return;
    image_manager_codec_t& entry = manager.codecs.data[index];
    if (--entry.count > 0)
        return;
    log_writef(LOGLEVEL_VERBOSE, LOGMODULE_IMAGE, "Unregistering image codec: %s", entry.codec->name.str);
    image_codec_close(entry.codec);
    image_codec_destroy(entry.codec);
    vector_remove(manager.codecs, static_cast<u64>(index));
}

// Codecs are tried in registration order and the first whose header, size check and decode all
// succeed is used.
bool image_manager_decode(image_manager_t& manager, image_t& image, const memory_t& bytes, const string_t& path)
{
    timer_t timer;
    timer_start(timer);
    image_codec_t* used = nullptr;
    image_desc_t desc = {0, 0, PIXELFORMAT_INVALID, IMAGEORIENTATION_UNKNOWN};
    // With no bytes the loop does not run and the failure is logged below.
    for (u64 i = 0; bytes.data && i < manager.codecs.count && !used; ++i)
        if (decode_with(manager.codecs.data[i].codec, bytes, path, image, desc))
            used = manager.codecs.data[i].codec;
    if (!used)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_IMAGE, "Failed to decode image: %.*s", static_cast<int>(path.length),
                   path.str);
        // Frees any picture a failing codec left partly built.
        image.picture.Release();
        return false;
    }
    image.orientation = desc.orientation;
    // The header's orientation is taken when it has one; otherwise it is worked out from the
    // file's bytes.
    if (image.orientation == IMAGEORIENTATION_UNKNOWN)
        image.orientation = image_compute_orientation(bytes);
    histogram_compute(image.histogram, image.picture.picture);
    log_writef(LOGLEVEL_INFO, LOGMODULE_IMAGE, "Decoded %s %dx%d image in %.2f ms: %.*s", used->name.str,
               desc.width, desc.height, time_compute_unitsf(timer_elapsed(timer), TIMEUNIT_MILLISECONDS),
               static_cast<int>(path.length), path.str);

    // Restarted so the thumbnail time is logged apart from the decode time.
    timer_start(timer);
    // Fewer thumbnails than levels, even none, does not fail the decode.
    const i32 thumbnails = image_create_thumbnails(image);
    if (thumbnails > 0)
        log_writef(LOGLEVEL_INFO, LOGMODULE_IMAGE, "Created %d thumbnails in %.2f ms: %.*s", thumbnails,
                   time_compute_unitsf(timer_elapsed(timer), TIMEUNIT_MILLISECONDS), static_cast<int>(path.length),
                   path.str);
    return true;
}

// Returns the cached picture with its load count raised, or a freshly decoded one stored with
// count 1. It returns nullptr for a missing path, a directory, or an open, allocation, decode or
// insert failure. Every non-null result must be balanced by one image_manager_unload.
image_t* image_manager_load(image_manager_t& manager, const string_t& path)
{
    pathinfo_t info;
    path_getinfo(path, info);
    if (!info.exists || info.is_directory)
        return nullptr;

    // The key names what the opened file says it is, and the bytes decoded
    // are read through that same descriptor: a file replaced by another
    // (another inode) or rewritten (another size or time) since the last
    // load, within the same second too, is a new picture, never the one
    // cached for the path.
    fileidentity_t identity;
    const int fd = filecontents_open(path, identity);
    if (fd < 0)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_IMAGE, "Failed to decode image: %.*s", static_cast<int>(path.length),
                   path.str);
        return nullptr;
    }
    stringbuffer_t text;
    stringbuffer_initialise(text);
    // The key is path:seconds.nanoseconds:size:device:inode of the open file, so changing any of
    // these gives a key no cached entry has.
    stringbuffer_format(text, "%.*s:%" PRIu64 ".%09" PRIu32 ":%" PRIu64 ":%" PRIu64 ":%" PRIu64,
                        static_cast<int>(path.length), path.str, identity.modified, identity.modified_nanoseconds,
                        identity.size, identity.device, identity.inode);
    stringid_t key = {empty_str};
    stringid_resolve(key, text);
    stringbuffer_release(text);
    // On a hit the descriptor is not needed and is closed, and the key's own reference is
    // released, since the entry keeps its own.
    if (image_manager_entry_t* entry = hashtable_find(manager.cache, key.str))
    {
        close(fd);
        ++entry->count;
        log_writef(LOGLEVEL_VERBOSE, LOGMODULE_IMAGE, "Image retrieved from cache: %.*s",
                   static_cast<int>(path.length), path.str);
        stringid_release(key);
        return entry->image;
    }

    // std::nothrow turns an allocation failure into a null checked below instead of an exception.
    image_t* image = new (std::nothrow) image_t;
    if (!image)
    {
        close(fd);
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GENERAL, "FATAL ERROR failed to allocate %d bytes",
                   static_cast<int>(sizeof(image_t)));
        stringid_release(key);
        return nullptr;
    }
    image_initialise(*image);
    image->key = key; // the lookup's reference passes to the picture
    stringid_resolve(image->path, path);
    stringid_resolve(image->name, file_name_of(path));
    filecontents_t file;
    filecontents_initialise(file);
    const bool read = filecontents_read(file, fd, identity, path);
    const memory_t bytes = {file.buffer.data, file.buffer.num_bytes};
    if (read)
    {
        const u64 payload = image_compute_payload(bytes);
        // A payload shorter than the file only logs the trailing bytes; the whole buffer is still
        // decoded.
        if (payload != 0 && payload < bytes.num_bytes)
            log_writef(LOGLEVEL_VERBOSE, LOGMODULE_IMAGE,
                       "Image file contains unused data after payload: %llu (expected %llu)",
                       static_cast<unsigned long long>(bytes.num_bytes), static_cast<unsigned long long>(payload));
    }

    // A failed read passes empty memory, so the decode logs the failure and returns false.
    const bool decoded = image_manager_decode(manager, *image, read ? bytes : memory_t{nullptr, 0}, path);
    if (decoded)
        image->timestamp = file.timestamp;
    filecontents_release(file);
    if (!decoded)
    {
        // Drops the only reference, which frees the picture with its key, path and name.
        destroy_image(image);
        return nullptr;
    }

    // The count of 1 stands for this load.
    image_manager_entry_t entry = {image, 1};
    if (!hashtable_insert(manager.cache, entry))
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_IMAGE, "Failed to add image to cache: %.*s",
                   static_cast<int>(path.length), path.str);
        destroy_image(image);
        return nullptr;
    }
    log_writef(LOGLEVEL_VERBOSE, LOGMODULE_IMAGE, "Image added to cache: %.*s", static_cast<int>(path.length),
               path.str);
    return image;
}

void image_manager_unload(image_manager_t& manager, const image_t* image)
{
    image_manager_entry_t* entry = find_entry_by_pointer(manager, image);
    if (!entry)
    {
        // The record may be freed already: only its address can be named.
        log_writef(LOGLEVEL_ERROR, LOGMODULE_IMAGE, "Unloaded image does not exist in cache: %p",
                   static_cast<const void*>(image));
        return;
    }
    // Post-decrement: a count of 3 becomes 2 and the picture stays; a count of 1 becomes 0 and the
    // picture leaves the cache.
    if (entry->count-- > 1)
        return;
    image_t* removed = entry->image;
    // The entry is removed by key before destroy_image, because destroy_image may free the picture
    // and its key.
    hashtable_remove(manager.cache, removed->key.str);
    log_writef(LOGLEVEL_VERBOSE, LOGMODULE_IMAGE, "Image removed from cache: %s", removed->path.str);
    destroy_image(removed);
}

// The number of loads not yet unloaded for this picture; 0 for a pointer the cache does not hold.
i32 image_manager_count(image_manager_t& manager, const image_t* image)
{
    image_manager_entry_t* entry = find_entry_by_pointer(manager, image);
    return entry ? entry->count : 0;
}

u64 image_manager_num_images(const image_manager_t& manager)
{
    return manager.cache.num_entries;
}

// The outstanding registrations of this factory, or 0 if it is not registered.
i32 image_manager_codec_count(const image_manager_t& manager, image_codec_factory_t factory)
{
    const i64 index = find_codec(manager, factory);
    return index < 0 ? 0 : manager.codecs.data[index].count;
}
} // namespace orvo
