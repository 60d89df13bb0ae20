// The display overlay: histograms stacked from the top-right corner and the
// fading status message in the bottom-right corner.
#include "app/display/display_overlay.h"

#include "app/app_application.h"
#include "app/app_logic.h"
#include "app/app_lumivane.h"
#include "app/display/display_frame.h"
#include "app/display/display_records.h"
#include "orvo/core/core_time.h"
#include "orvo/graphics/graphics_debugfont.h"
#include "orvo/graphics/graphics_device.h"
#include "orvo/graphics/graphics_image.h"
#include "orvo/grid/grid_liveview.h"
#include "orvo/grid/grid_photo.h"

#include <cmath>
#include <cstring>

namespace orvo
{
namespace
{
// The font is requested at construction and arrives later through DisplayOverlay_load; until it
// does, m_font is null and every label and the status message are skipped.
const char* const OVERLAY_FONT = "DejaVuSans.ttf";
const int OVERLAY_FONT_POINTS = 10;
const float HISTOGRAM_LABEL_MARGIN = 4.0f;
const rgba_t WHITE = {1, 1, 1, 1};

// Profile lines count only when both setup and draw_profile are set; RenderStatus lifts the status
// message above them.
bool draw_profile()
{
    Application* application = Application::instance();
    return application && application->options.setup && application->options.draw_profile;
}
} // namespace

DisplayOverlay::DisplayOverlay(display_options_t& options)
    : QObject(nullptr), m_options(&options), m_font(nullptr), m_statusTime(0), m_statusLifetime(0),
      m_fillColour{0.1f, 0.1f, 0.1f, 0.85f}, m_textColour(WHITE), m_preparedContext(0), m_closing(false)
{
    stringbuffer_initialise(m_text);
    display_labeltext_initialise(m_photoName);
    display_labeltext_initialise(m_statusShown);
    m_client.user = nullptr;
    font_client_initialise(m_client, this, DisplayOverlay_load, nullptr);
    font_client_load(m_client, string_make(OVERLAY_FONT), OVERLAY_FONT_POINTS);
    histogram_mesh_library_initialise();
    histogram_mesh_initialise(m_photoMesh);
    histogram_mesh_initialise(m_preparedMesh);
    // The status connection is made only when a Lumivane instance with logic exists; otherwise no
    // message ever arrives.
    if (Lumivane* application = Lumivane::instance())
        if (application->logic)
            m_statusConnection =
                connect(application->logic, &Logic::statusMessage, this, &DisplayOverlay::handleStatus);
}

// Clearing the text hides a message already showing at the next render, because RenderStatus
// returns on empty text.
void DisplayOverlay::ignoreStatus()
{
    disconnect(m_statusConnection);
    stringbuffer_clear(m_text);
}

DisplayOverlay::~DisplayOverlay()
{
    histogram_mesh_release(m_photoMesh);
    histogram_mesh_release(m_preparedMesh);
    histogram_mesh_library_release();
    // Whatever the client is answered while it waits for its last answers
    // goes straight back: a font kept now would be kept for ever.
    m_closing = true;
    font_client_unload(m_client, m_font);
    m_font = nullptr;
    font_client_release(m_client);
    stringbuffer_release(m_text);
    display_labeltext_release(m_photoName);
    display_labeltext_release(m_statusShown);
}

// Nothing to step: the fade is worked out from the clock at render time.
void DisplayOverlay::Update()
{
}

void DisplayOverlay::Render(GraphicsDevice& device)
{
    RenderHistogram(device);
    RenderStatus(device);
}

// The histogram name is recorded only while the histogram is shown, and the status text and its
// alpha only when a font is loaded and there is text.
void DisplayOverlay::AddToFrame(display_frame_t& frame) const
{
    display_frame_add_value(frame, m_options->show_histogram);
    if (m_options->show_histogram)
        display_frame_add_text(frame, overlay_histogram_name(*m_options));
    display_frame_add_value(frame, m_font);
    if (!m_font || m_text.length == 0)
        return;
    display_frame_add_text(frame, m_text);
    display_frame_add_value(frame, statusAlpha());
}

float DisplayOverlay::statusAlpha() const
{
    const u64 now = time_get_ticks();
    // Clamped to 0 so the unsigned subtraction cannot wrap if the clock reads earlier than the
    // moment the message was set.
    return overlay_status_alpha(now > m_statusTime ? now - m_statusTime : 0, m_statusLifetime);
}

void DisplayOverlay::PrepareHistogram(GraphicsDevice& device)
{
    // Runs once for each new device context id, and again whenever the id changes.
    if (m_preparedContext == device.context_id)
        return;
    m_preparedContext = device.context_id;
    // The flat mesh is computed only while the prepared mesh's histogram_id is 0; after that the
    // same mesh is redrawn.
    if (m_preparedMesh.histogram_id == 0)
    {
        // Flat (nothing counted), under an id no histogram has.
        histogram_t flat;
        // Zeroed through void* so that every field, counts included, starts at 0, then given
        // object_id -1 and generation 1.
        std::memset(static_cast<void*>(&flat), 0, sizeof(flat));
        flat.object_id = -1;
        flat.generation = 1;
        histogram_mesh_compute(m_preparedMesh, flat);
    }
    // Left of and below the view by a whole panel: every vertex is cut
    // away before a pixel is touched, yet the draws are made.
    m_preparedMesh.panel.anchor = SHAPE_ANCHOR_LEFT_BOTTOM;
    // With a left-bottom anchor at -2 times the panel size, the panel spans -2W to -W across and
    // -2H to -H up, wholly outside the view.
    histogram_mesh_draw(device, m_preparedMesh, -2.0f * HISTOGRAM_MESH_WIDTH, -2.0f * HISTOGRAM_MESH_HEIGHT);
}

void DisplayOverlay::RenderHistogram(GraphicsDevice& device)
{
    const display_options_t& options = *m_options;
    if (!options.show_histogram)
        return;
    PrepareHistogram(device);
    shape2d_t label;
    shape_clear(label);
    // The label is set up once and reused for both panels; without a font it stays cleared and no
    // label is drawn.
    if (m_font)
    {
        label.parts = SHAPE_TEXT;
        label.anchor = SHAPE_ANCHOR_RIGHT | SHAPE_ANCHOR_TOP;
        label.text_colour = WHITE;
        label.font = m_font;
        label.text_margin = HISTOGRAM_LABEL_MARGIN;
    }
    float width = 0;
    float height = 0;
    scene_viewport_size(device, width, height);
    // Panels stack downward from the top-right corner: with a height of 600, a margin of 10 and a
    // photo panel 120 high, the photo is drawn at y 590 and the live view at 460.
    const int x = static_cast<int>(width) - OVERLAY_MARGIN;
    int y = static_cast<int>(height) - OVERLAY_MARGIN;

    image_t* image = options.histogram_image;
    // A histogram with a zero, negative or non-finite maximum is skipped, and the live view then
    // takes the top place.
    if (image && overlay_histogram_drawable(image->histogram))
    {
        m_photoMesh.panel.anchor = SHAPE_ANCHOR_RIGHT | SHAPE_ANCHOR_TOP;
        histogram_mesh_compute(m_photoMesh, image->histogram);
        histogram_mesh_draw(device, m_photoMesh, static_cast<float>(x), static_cast<float>(y));
        if (m_font)
        {
            // The photo's name is cut to fit the panel's width.
            label.text = display_labeltext_fit(m_photoName, overlay_histogram_name(options), *m_font,
                                               HISTOGRAM_LABEL_MARGIN, m_photoMesh.panel.width);
            shape_draw(device, label, static_cast<float>(x), static_cast<float>(y));
        }
        y -= static_cast<int>(m_photoMesh.panel.height + OVERLAY_MARGIN);
    }

    histogram_mesh_t* live = options.histogram_camera ? grid_liveview_histogram(options.histogram_camera) : nullptr;
    if (live)
    {
        live->panel.anchor = SHAPE_ANCHOR_RIGHT | SHAPE_ANCHOR_TOP;
        histogram_mesh_draw(device, *live, static_cast<float>(x), static_cast<float>(y));
        if (m_font)
        {
            label.text = string_make("Liveview");
            shape_draw(device, label, static_cast<float>(x), static_cast<float>(y));
        }
    }
}

void DisplayOverlay::RenderStatus(GraphicsDevice& device)
{
    if (!m_font)
        return;
    shape2d_t label;
    shape_clear(label);
    label.parts = SHAPE_FILL | SHAPE_TEXT;
    label.anchor = SHAPE_ANCHOR_RIGHT | SHAPE_ANCHOR_BOTTOM;
    label.fill_colour = m_fillColour;
    label.text_colour = m_textColour;
    label.font = m_font;
    // Half the font's pixel size by integer division: a 13-pixel font gives a margin of 6.
    label.text_margin = static_cast<float>(m_font->pixel_size / 2);

    float width = 0;
    float height = 0;
    scene_viewport_size(device, width, height);
    const int x = static_cast<int>(width) - OVERLAY_MARGIN;
    const int y = draw_profile() ? debugfont_height() * OVERLAY_PROFILE_LINES + OVERLAY_MARGIN : OVERLAY_MARGIN;

    if (m_text.length == 0)
        return;
    const float alpha = statusAlpha();
    // A negative alpha means the message's lifetime has passed; the text stays in m_text but is no
    // longer drawn.
    if (alpha < 0)
        return;
    // The fade scales the alpha of both the fill and the text, so both fade together.
    label.fill_colour.a *= alpha;
    label.text_colour.a *= alpha;
    // Messages name cameras and photos and come from scripts and other
    // computers: one line, cut to the view.
    label.text = display_labeltext_fit(m_statusShown, m_text, *m_font, label.text_margin,
                                       width - 2 * OVERLAY_MARGIN);
    shape_draw(device, label, static_cast<float>(x), static_cast<float>(y));
}

void DisplayOverlay::SetFont(font_t* font)
{
    // A null font is ignored, so a failed load keeps the current font; otherwise the old font goes
    // back to the client before it is replaced.
    if (!font)
        return;
    font_client_unload(m_client, m_font);
    m_font = font;
}

void DisplayOverlay::handleStatus(const char* text)
{
    // A null text is stored as empty and so shows nothing; each new message restarts the clock and
    // gets the full lifetime.
    stringbuffer_set(m_text, text ? text : "");
    m_statusTime = time_get_ticks();
    m_statusLifetime = time_compute_ticks(OVERLAY_STATUS_MILLISECONDS, TIMEUNIT_MILLISECONDS);
}

void DisplayOverlay_load(void* user, int, font_t* font)
{
    // user is the overlay passed to font_client_initialise; the int argument is not used.
    DisplayOverlay* overlay = static_cast<DisplayOverlay*>(user);
    if (overlay->m_closing)
    {
        font_client_unload(overlay->m_client, font);
        return;
    }
    overlay->SetFont(font);
}

// Prefers the photo's computed name, then the image's name, then an empty string.
string_t overlay_histogram_name(const display_options_t& options)
{
    const gridphoto_t* photo = options.histogram_photo;
    if (photo && photo->computed_name.length > 0)
        return photo->computed_name;
    return options.histogram_image ? string_t(options.histogram_image->name) : string_make("");
}

float overlay_status_alpha(u64 elapsed, u64 lifetime)
{
    // Past its lifetime the message gets -1, which RenderStatus takes as hidden; at exactly the
    // lifetime, alpha is 0.
    if (elapsed > lifetime)
        return -1.0f;
    const float remaining = time_compute_unitsf(lifetime - elapsed, TIMEUNIT_MILLISECONDS);
    const float fade = static_cast<float>(OVERLAY_FADE_MILLISECONDS);
    // Full alpha until the time remaining drops below the fade, then linear: with a fade of 1000
    // ms and 500 ms remaining, alpha is 0.5.
    if (fade - remaining > 0)
        return remaining / fade;
    return 1.0f;
}

bool overlay_histogram_drawable(const histogram_t& histogram)
{
    // A NaN maximum fails the first test, because every comparison with NaN is false;
    // std::isfinite then rejects infinity.
    return histogram.maximum > 0 && std::isfinite(histogram.maximum);
}
} // namespace orvo
