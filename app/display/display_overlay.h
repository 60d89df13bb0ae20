// orvo::DisplayOverlay draws, over a display's scene, the histogram of the
// photo in view and of the live view in view (top-right corner) and the
// application's latest status message (bottom-right corner), which stays
// for 7 seconds and fades out over its last 2. Each display owns one on its
// own options; the overlay's font comes from the "LOAD" thread through its
// own font client and is handed back when the overlay goes. Interface
// (OpenGL) thread only.
#pragma once

#include "app/display/display_labeltext.h"
#include "orvo/core/core_string.h"
#include "orvo/graphics/graphics_fontservice.h"
#include "orvo/graphics/graphics_histogrammesh.h"

#include <QObject>

namespace orvo
{
class GraphicsDevice;
struct display_frame_t;
struct display_options_t;
struct histogram_t;

// How long a status message shows, and over how much of its end it fades.
const u32 OVERLAY_STATUS_MILLISECONDS = 7000;
const u32 OVERLAY_FADE_MILLISECONDS = 2000;
// Distance of the histograms and the message from the view's edges.
const int OVERLAY_MARGIN = 10;
// Lines of the performance figures the message rises above.
const int OVERLAY_PROFILE_LINES = 8;

class DisplayOverlay : public QObject
{
    Q_OBJECT

public:
    // No Qt parent: the display holds it.
    explicit DisplayOverlay(display_options_t& options);
    // The mesh and its library, the font and the font client (answers that
    // arrive meanwhile are handed back at once), then the text.
    ~DisplayOverlay() override;

    // Nothing: the overlay has no state of its own to update.
    void Update();
    void Render(GraphicsDevice& device);
    // What the overlay draws, for the frame's fingerprint: the histograms
    // follow the pictures drawn, the status message its text and fade.
    void AddToFrame(display_frame_t& frame) const;
    void RenderHistogram(GraphicsDevice& device);
    void RenderStatus(GraphicsDevice& device);
    // A new font in place of the old (given back); null is ignored.
    void SetFont(font_t* font);

    font_t* font() const { return m_font; }
    const string_t& statusText() const { return m_text; }
    // Stops following the program's status messages, for a display that
    // never shows its overlay: a camera tile. A burst of shots brings
    // hundreds of messages a tick, each copied by every overlay that
    // follows them.
    void ignoreStatus();

public slots:
    // Replaces the message and restarts its time; null or empty clears it.
    void handleStatus(const char* text);

private:
    // The status message's opacity now, from 1 down to 0 over its fade;
    // below 0 once it has gone.
    float statusAlpha() const;
    // Once a context, before its first histogram: a histogram drawn where
    // no pixel lies. The software renderer builds its drawing code for the
    // curves' state (added colours, line and triangle strips) at the first
    // draw in it, some milliseconds that would otherwise fall in the tick
    // of the first photo shown, a shot's.
    void PrepareHistogram(GraphicsDevice& device);

    friend void DisplayOverlay_load(void* user, int request, font_t* font);

    display_options_t* m_options;
    font_t* m_font;
    u64 m_statusTime;     // microseconds, when the message was set
    u64 m_statusLifetime; // ticks
    stringbuffer_t m_text;
    rgba_t m_fillColour;
    rgba_t m_textColour;
    histogram_mesh_t m_photoMesh;
    histogram_mesh_t m_preparedMesh; // flat, drawn off the view by PrepareHistogram
    i32 m_preparedContext;           // the context it was drawn in; 0: none yet
    display_labeltext_t m_photoName;   // the name over the photo's histogram, as drawn
    display_labeltext_t m_statusShown; // the status message as drawn: it may carry names from outside
    font_client_t m_client;
    bool m_closing; // being destroyed: arriving fonts go straight back
    QMetaObject::Connection m_statusConnection;
};

// The font client's answer: as SetFont.
void DisplayOverlay_load(void* user, int request, font_t* font);

// --- pieces, for the overlay and for tests ---------------------------------------------
// The share of its alpha a message has `elapsed` ticks after it was set,
// with the lifetime in ticks: 1 until the last 2 seconds, then falling
// linearly to 0; below 0 when it is not drawn at all (past its lifetime).
float overlay_status_alpha(u64 elapsed, u64 lifetime);
// The name over the photo's histogram: that of the grid photo the cell
// shows (the name its label shows, a rename included), else the picture's
// file name; empty without a histogram picture.
string_t overlay_histogram_name(const display_options_t& options);
// A histogram with counted pixels to draw: a photo that is not 8-bit RGB
// (grey, 16-bit) has none, and its maximum of 0 would be divided by.
bool overlay_histogram_drawable(const histogram_t& histogram);
} // namespace orvo
