// Barcode scanning: the grey picture, zbar, the camera filter, the scans
// asked of the workers and their results applied on the interface thread.
#include "app/app_barcode.h"

#include "app/app_barcode_queue.h"

#include "app/app_application.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_time.h"
#include "orvo/grid/grid_camera.h"
#include "orvo/grid/grid_naming.h"
#include "orvo/grid/grid_operations.h"
#include "orvo/grid/grid_photo.h"

#include <zbar.h>

#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

namespace orvo
{
barcode_context_t barcode_ctx;

struct barcode_filter_names_t
{
    std::unordered_map<std::string, bool> matches;
};

namespace
{
using namespace zbar;

// The codecs a saved photo may need, in the displays' order.
const image_codec_factory_t CODECS[] = {jpeg_codec_create, raw_codec_create, png_codec_create, tiff_codec_create};
const u32 NUM_CODECS = sizeof(CODECS) / sizeof(CODECS[0]);

appoptions_t* app_options()
{
    Application* application = Application::instance();
    return application && application->options.setup ? &application->options : nullptr;
}

void reset_numbers(int value)
{
    const appoptions_t* options = app_options();
    if (!options)
        return;
    if (options->reset_sequence_num_on_edit)
        grid_set_sequence_num(value);
    if (options->reset_batch_num_on_edit)
        grid_set_batch_num(value);
}

void store_text(const stringbuffer_t& text)
{
    appoptions_t* options = app_options();
    if (!options || string_equal(options->barcode, text))
        return;
    stringbuffer_set(options->barcode, text);
    options_commit();
}

// The fields of a view describe the bytes it has, in a format zbar's grey
// copy can be made from.
bool scannable(const pixelbuffer_t& pixels)
{
    const pixelformat_t format = pixels.format;
    if (format != PIXELFORMAT_L8 && format != PIXELFORMAT_RGB8 && format != PIXELFORMAT_RGBA8)
        return false;
    if (!pixels.data || pixels.row_length < pixels.width || !image_size_is_valid(pixels.width, pixels.height))
        return false;
    const u64 bpp = pixelformat_bytes_per_pixel(format);
    const u64 stride = static_cast<u64>(pixels.row_length) * bpp;
    // The last row need not be padded.
    return stride * static_cast<u64>(pixels.height - 1) + static_cast<u64>(pixels.width) * bpp <= pixels.size;
}

bool photo_gone(const gridphoto_t* photo)
{
    return photo->location == GRIDPHOTO_LOCATION_DELETED;
}

// A hit's text becomes the option; the line says how long the scan took.
void apply_hit(const barcode_job_t& job)
{
    log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Scanned barcode in %.2fms: %s", job.milliseconds, job.text.str);
    store_text(job.text);
}

void apply_photo(gridphoto_t* photo, bool hit)
{
    // The photo itself takes number 1, so the next one is 2.
    if (hit)
        reset_numbers(2);
    const appoptions_t* options = app_options();
    const string_t text = options ? static_cast<const string_t&>(options->barcode) : empty_str;
    grid_set_scanned(photo, hit, text, options && options->reset_sequence_num_on_edit,
                     options && options->reset_batch_num_on_edit);
    if (hit)
        log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "Scanned barcode: %.*s - %s", static_cast<int>(text.length), text.str,
                   photo->computed_name.str);
    else
        log_writef(LOGLEVEL_INFO, LOGMODULE_APP, "No barcode found: %s", photo->computed_name.str);
}

// What the job holds of the interface side goes back: the reference to the
// photo. Its picture is its own, let go of with the job.
void drop_job(barcode_job_t* job)
{
    if (job->photo)
        object_remove_reference(&job->photo->header);
    job->photo = nullptr;
}

void apply(barcode_job_t* job)
{
    const bool applies = !job->header.cancelled && !(job->photo && photo_gone(job->photo));
    if (applies && job->hit)
        apply_hit(*job);
    if (applies && job->photo && job->decoded)
        apply_photo(job->photo, job->hit);
    else if (applies && !job->photo && job->hit)
        reset_numbers(1);
    drop_job(job);
}

void load_image(void*, int request, image_t* image)
{
    // The scan takes a reference of its own, so the answer's goes back now:
    // the picture lasts while the scan needs it, whichever thread ends last.
    if (!barcode_ctx.releasing && barcode_ctx.queue)
        barcodequeue_deliver(barcode_ctx.queue, request, image);
    if (image)
        image_client_unload(barcode_ctx.client, image);
}

void register_codecs()
{
    for (u32 i = 0; i < NUM_CODECS; ++i)
    {
        const u32 bit = 1u << i;
        if (!(barcode_ctx.codecs_registered & bit) && image_client_register(barcode_ctx.client, CODECS[i]) >= 0)
            barcode_ctx.codecs_registered |= bit;
    }
}

// The file's picture asked of the image service and scanned when it comes:
// a saved photo's (the photo's scan) or, without a photo, a display's.
bool queue_file(const string_t& path, gridphoto_t* photo)
{
    if (!barcode_ctx.client_ready || !barcode_ctx.queue)
        return false;
    register_codecs();
    const int request = image_client_load(barcode_ctx.client, path);
    if (request < 0)
        return false;
    // The answer is pumped on a later tick, never inside the load request.
    if (photo)
        object_add_reference(&photo->header);
    if (barcodequeue_add_photo(barcode_ctx.queue, photo, request))
        return true;
    if (photo)
        object_remove_reference(&photo->header);
    return false;
}

// Names kept for one filter: far more than a grid's cameras, so that a
// camera renamed again and again cannot grow them without end.
const size_t FILTER_NAMES_KEPT = 1024;

// The filter compiled again when the option's text changed: a text the
// engine does not take is logged once, and leaves no filter.
void filter_update()
{
    const appoptions_t* options = app_options();
    if (!options || string_equal(options->barcode_camera_filter, barcode_ctx.filter_text))
        return;
    stringbuffer_set(barcode_ctx.filter_text, options->barcode_camera_filter);
    if (barcode_ctx.filter_names)
        barcode_ctx.filter_names->matches.clear();
    // The filter names whole cameras: "Camera1" does not also name
    // "Camera12".
    ere_release(barcode_ctx.filter);
    ere_refusal_t refusal = {true, ""};
    if (ere_compile(barcode_ctx.filter, barcode_ctx.filter_text, &refusal))
        return;
    // One form for every refusal, no expression or not one the engine
    // takes: the reason, then the text.
    log_writef(LOGLEVEL_ERROR, LOGMODULE_APP, "Failed to compile barcode filter expression (%s): %s", refusal.why,
               barcode_ctx.filter_text.str);
}

// Whether the camera's whole name matches the filter (compiled), matched
// once for the filter.
bool filter_matches(const string_t& camera_name)
{
    barcode_filter_names_t* names = barcode_ctx.filter_names;
    std::string key(camera_name.str ? camera_name.str : "", camera_name.str ? camera_name.length : 0);
    if (names)
    {
        auto found = names->matches.find(key);
        if (found != names->matches.end())
            return found->second;
    }
    ++barcode_ctx.filter_matches;
    const bool matches = ere_match(barcode_ctx.filter, camera_name);
    if (names)
    {
        if (names->matches.size() >= FILTER_NAMES_KEPT)
            names->matches.clear();
        names->matches.emplace(std::move(key), matches);
    }
    return matches;
}

bool queue_picture(const pixelbuffer_t& pixels, const string_t* camera)
{
    return barcode_ctx.queue && scannable(pixels) && barcodequeue_add_picture(barcode_ctx.queue, pixels, camera);
}
} // namespace

void barcode_initialise(u32 workers)
{
    barcode_release();
    stringbuffer_initialise(barcode_ctx.filter_text);
    ere_initialise(barcode_ctx.filter);
    barcode_ctx.filter_names = new (std::nothrow) barcode_filter_names_t();
    barcode_ctx.filter_matches = 0;
    // Once at start, whether or not anything is scanned: a filter the
    // engine does not take says so, and its text stays in the options.
    filter_update();
    barcode_ctx.client_ready = image_client_initialise(barcode_ctx.client, nullptr, load_image, nullptr);
    barcode_ctx.codecs_registered = 0;
    barcode_ctx.releasing = false;
    barcode_ctx.queue = barcodequeue_create(workers);
}

void barcode_release()
{
    // The workers first: what the scans hold of the interface side goes
    // back on this thread.
    barcodequeue_destroy(barcode_ctx.queue, drop_job);
    barcode_ctx.queue = nullptr;
    stringbuffer_release(barcode_ctx.filter_text);
    ere_release(barcode_ctx.filter);
    delete barcode_ctx.filter_names;
    barcode_ctx.filter_names = nullptr;
    if (barcode_ctx.client_ready)
    {
        barcode_ctx.releasing = true;
        image_client_release(barcode_ctx.client);
        barcode_ctx.releasing = false;
    }
    barcode_ctx.client_ready = false;
    barcode_ctx.codecs_registered = 0;
}

void barcode_update()
{
    filter_update();
    if (!barcode_ctx.queue)
        return;
    barcodequeue_tick(barcode_ctx.queue);
    barcodequeue_cancel_if(barcode_ctx.queue, photo_gone);
    while (barcode_job_t* job = barcodequeue_take_finished(barcode_ctx.queue))
    {
        apply(job);
        barcodequeue_free_job(barcode_ctx.queue, job);
    }
}

u64 barcode_num_pending()
{
    return barcodequeue_count(barcode_ctx.queue);
}

bool barcode_scan(const pixelbuffer_t& pixels)
{
    return queue_picture(pixels, nullptr);
}

bool barcode_autoscan(const pixelbuffer_t& pixels, const string_t& camera_name)
{
    return barcode_should_scan(camera_name) && queue_picture(pixels, &camera_name);
}

bool barcode_scan_file(const string_t& path)
{
    return path.length > 0 && queue_file(path, nullptr);
}

void barcode_scan(gridphoto_t* photo)
{
    if (photo)
        queue_file(photo->local_file.path, photo);
}

void barcode_autoscan(gridphoto_t* photo)
{
    if (photo && photo->camera && barcode_ctx.client_ready && barcode_should_scan(photo->camera->name))
        queue_file(photo->local_file.path, photo);
}

bool barcode_should_scan(const string_t& camera_name)
{
    const appoptions_t* options = app_options();
    if (!options || !options->auto_scan_barcode)
        return false;
    if (!options->filter_barcode_scanning)
        return true;
    filter_update();
    if (!ere_is_compiled(barcode_ctx.filter))
        return false;
    return !filter_matches(camera_name);
}

bool barcode_compute_grey(const pixelbuffer_t& pixels, memorybuffer_t& grey, const u8*& out)
{
    if (!scannable(pixels))
        return false;
    const pixelformat_t format = pixels.format;
    const u64 bpp = pixelformat_bytes_per_pixel(format);
    const u64 width = static_cast<u64>(pixels.width);
    const u64 height = static_cast<u64>(pixels.height);
    const u64 stride = static_cast<u64>(pixels.row_length) * bpp;
    if (format == PIXELFORMAT_L8 && pixels.row_length == pixels.width)
    {
        out = pixels.data;
        return true;
    }
    u8* target = nullptr;
    if (!memorybuffer_lock(grey, width * height, target))
        return false;
    out = target;
    const u8* row = pixels.data;
    for (u64 y = 0; y < height; ++y, row += stride, target += width)
    {
        if (format == PIXELFORMAT_L8)
        {
            std::memcpy(target, row, width);
            continue;
        }
        // Divided by 30, not 10: grey runs from 0 to 85, which zbar reads as
        // well as the full range.
        const u8* pixel = row;
        for (u64 x = 0; x < width; ++x, pixel += bpp)
            target[x] = static_cast<u8>((3u * pixel[0] + 5u * pixel[1] + 2u * pixel[2]) / 30u);
    }
    return true;
}

bool barcode_find(const pixelbuffer_t& pixels, memorybuffer_t& grey, stringbuffer_t& text, float& milliseconds)
{
    timer_t timer;
    timer_start(timer);
    const u8* bytes = nullptr;
    if (!barcode_compute_grey(pixels, grey, bytes))
        return false;

    zbar_image_scanner_t* scanner = zbar_image_scanner_create();
    zbar_image_t* image = zbar_image_create();
    bool hit = false;
    if (scanner && image)
    {
        zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 1);
        zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
        zbar_image_set_size(image, static_cast<unsigned>(pixels.width), static_cast<unsigned>(pixels.height));
        // zbar reads the bytes in place and frees nothing (no cleanup handler).
        zbar_image_set_data(image, bytes, static_cast<unsigned long>(pixels.width) * static_cast<unsigned long>(pixels.height),
                            nullptr);
        zbar_scan_image(scanner, image);
        for (const zbar_symbol_t* symbol = zbar_image_first_symbol(image); symbol && !hit;
             symbol = zbar_symbol_next(symbol))
        {
            const char* data = zbar_symbol_get_data(symbol);
            if (!data)
                continue;
            barcode_clean_text(data, zbar_symbol_get_data_length(symbol), text);
            milliseconds = time_compute_unitsf(timer_elapsed(timer), TIMEUNIT_MILLISECONDS);
            hit = true;
        }
    }
    if (image)
        zbar_image_destroy(image);
    if (scanner)
        zbar_image_scanner_destroy(scanner);
    return hit;
}

void barcode_clean_text(const char* data, u64 length, stringbuffer_t& out)
{
    stringbuffer_clear(out);
    const u8* bytes = reinterpret_cast<const u8*>(data);
    u64 at = 0;
    while (bytes && at < length)
    {
        u64 skip = 1;
        const u64 n = utf8_sequence(bytes + at, length - at, skip);
        if (n == 0)
        {
            at += skip;
            continue;
        }
        u32 codepoint = 0;
        utf8_decode_bounded(data, length, at, codepoint);
        const bool control = codepoint < 0x20 || codepoint == 0x7f || (codepoint >= 0x80 && codepoint < 0xa0);
        if (!control)
            stringbuffer_append(out, string_make(data + at, n));
        at += n;
    }
}
} // namespace orvo
