// The rendering device: frames, clears, draw state and draws.
#include "orvo/graphics/graphics_device.h"

#include "graphics_gl.h"
#include "orvo/core/core_log.h"
#include "orvo/graphics/graphics_program.h"
#include "orvo/graphics/graphics_rendertarget.h"
#include "orvo/graphics/graphics_texture.h"
#include "orvo/graphics/graphics_vertex.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace orvo
{
namespace
{
// The identity matrix that UpdateBegin copies into the modelview and projection variables at the
// start of each frame.
const float identity_matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Treats two values as equal when they differ by less than epsilon times the smaller of them,
// floored at 1. For example, with cached 1000, value 1000.0001 and epsilon 1.19e-7, the limit is
// 1.19e-4 and the gap is 1e-4, so the value counts as unchanged. Below 1 the limit is epsilon
// itself.
bool unchanged_float(double cached, double value, double epsilon)
{
    double smaller = cached < value ? cached : value;
    double scale = smaller > 1.0 ? smaller : 1.0;
    return std::fabs(cached - value) < epsilon * scale;
}

// Raising the version marks the variable as changed. A null variable is ignored.
void bump(scope_variable_t* variable)
{
    if (variable)
        ++variable->version;
}

// Copies the pointer value itself, not the texture, into the variable's data and raises its
// version. It does nothing when the variable or its data is missing.
void set_texture_variable(scope_variable_t* variable, Texture* texture)
{
    if (!variable || !variable->data)
        return;
    std::memcpy(variable->data, &texture, sizeof(texture));
    ++variable->version;
}

// How many vertices a stream holds, by its format's stride; a stream without
// data holds none, one whose format has no stride is not limited here.
u64 stream_vertices(const VertexBuffer* buffer, const VertexFormat* format)
{
    if (!buffer || !buffer->data)
        return 0;
    if (!format || format->stride == 0)
        return UINT64_MAX;
    // Integer division drops a partial trailing vertex. For example, a capacity of 100 bytes with
    // a stride of 12 gives 8 vertices.
    return buffer->capacity / format->stride;
}
} // namespace

// Turns a vertex or index count into the number of primitives it makes in the given OpenGL mode,
// for the statistics. For example, 7 vertices as GL_TRIANGLES give 2, and 5 vertices as a strip or
// fan give 3. Modes not listed give 0.
u64 graphics_count_primitives(u32 primitive, u64 count)
{
    switch (primitive)
    {
    case GL_POINTS:
        return count;
    case GL_LINES:
        return count / 2;
    case GL_LINE_LOOP:
        return 0;
    case GL_LINE_STRIP:
        return count >= 1 ? count - 1 : 0;
    case GL_TRIANGLES:
        return count / 3;
    case GL_TRIANGLE_STRIP:
    case GL_TRIANGLE_FAN:
        return count >= 2 ? count - 2 : 0;
    case GL_QUADS:
        return count / 4;
    default:
        return 0;
    }
}

// Starts unstarted. Because m_drawnAny is false, the first counted draw always registers a state
// change.
GraphicsDevice::GraphicsDevice()
    : started(false), opengl_thread(), m_drawnProgram(nullptr), m_drawnTexture(nullptr), m_drawnAny(false)
{
}

GraphicsDevice::~GraphicsDevice()
{
}

// Records the calling thread as the OpenGL thread. It resets state but keeps the window size, then
// resolves the shared scope variables before checking the context. On failure the scope is
// released and state cleared again, so no variable pointer outlives its scope. A second Start
// first stops the running device.
bool GraphicsDevice::Start()
{
    CacheRelease();
    if (started)
        Stop();
    opengl_thread = pthread_self();

    // A view may report its size before its device starts.
    ClearState();
    scope_initialise(state.variables);
    // The sizes match what UpdateBegin writes: 2 floats for the render size and 16 floats for each
    // matrix.
    state.size_variable = scope_resolve(state.variables, string_make("RenderTargetSize"), 8, 4);
    state.modelview_variable = scope_resolve(state.variables, string_make("gl_ModelViewMatrix"), 64, 4);
    state.projection_variable = scope_resolve(state.variables, string_make("gl_ProjectionMatrix"), 64, 4);
    for (int slot = 0; slot < GRAPHICS_MAX_TEXTURES; ++slot)
    {
        char name[16];
        // Gives the names texture0, texture1 and so on, one per slot, to match what SetTexture
        // writes.
        std::snprintf(name, sizeof(name), "texture%d", slot);
        state.texture_variables[slot] = scope_resolve(state.variables, string_make(name), 8, 8);
    }

    QueryCapabilities();
    // The back end's smallest function set needs OpenGL 1.1 (texture
    // objects) and a texture size to upload into. No current context reads
    // as version 0.0 and size 0; such a context, or one older than 1.1, can
    // draw nothing, and the view that owns the device says so.
    if (!IsVersionAtLeast(1, 1) || max_texture_size < 1)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GRAPHICS,
                   "GraphicsDevice cannot use the OpenGL context: version %d.%d, maximum texture size %d",
                   static_cast<int>(major_version), static_cast<int>(minor_version),
                   static_cast<int>(max_texture_size));
        scope_release(state.variables);
        ClearState();
        return false;
    }
    SelectInterface();
    OpenDisposeList();
    started = true;
    return true;
}

// CacheRelease runs even on a device that never started. glFinish waits for queued work before the
// objects it may still use are disposed.
void GraphicsDevice::Stop()
{
    CacheRelease();
    if (!started)
        return;
    started = false;
    glFinish();
    DisposeAllAndClose();
    scope_release(state.variables);
    // The variables are gone with the scope; nothing may point at them.
    ClearState();
    log_write(LOGLEVEL_INFO, LOGMODULE_GRAPHICS, "GraphicsDevice stopped");
}

// Zeroes every field of state, including pointers, streams and counts, except the window size that
// Resize may have set earlier.
void GraphicsDevice::ClearState()
{
    const i32 window[2] = {state.window_size[0], state.window_size[1]};
    std::memset(static_cast<void*>(&state), 0, sizeof(state));
    state.window_size[0] = window[0];
    state.window_size[1] = window[1];
}

// Only records the size. It becomes the render size at the next UpdateEnd, or when a frame begin
// fails.
void GraphicsDevice::Resize(int width, int height)
{
    state.window_size[0] = width;
    state.window_size[1] = height;
}

// Publishes the current render size and identity matrices to the scope variables. It clears the
// program and every texture slot and resets the per-frame state-change tracking before handing the
// state to Update. The plain overload reuses whatever render size is already set, which is the
// window size after an UpdateEnd.
bool GraphicsDevice::UpdateBegin()
{
    // What was released since the last frame end: its textures serve this
    // frame's new ones of their size.
    if (started)
        DisposeAll();
    if (state.size_variable && state.size_variable->data)
    {
        // For example, a render size of 640 by 480 is written as {640.0f, 480.0f}.
        float size[2] = {static_cast<float>(state.render_size[0]), static_cast<float>(state.render_size[1])};
        std::memcpy(state.size_variable->data, size, sizeof(size));
        bump(state.size_variable);
    }
    if (state.modelview_variable && state.modelview_variable->data)
    {
        std::memcpy(state.modelview_variable->data, identity_matrix, sizeof(identity_matrix));
        bump(state.modelview_variable);
    }
    if (state.projection_variable && state.projection_variable->data)
    {
        std::memcpy(state.projection_variable->data, identity_matrix, sizeof(identity_matrix));
        bump(state.projection_variable);
    }
    state.program = nullptr;
    m_drawnAny = false;
    for (int slot = 0; slot < GRAPHICS_MAX_TEXTURES; ++slot)
    {
        state.textures[slot] = nullptr;
        set_texture_variable(state.texture_variables[slot], nullptr);
    }
    if (Update(state))
        return true;
    // When Update fails, the frame falls back to the window with no target.
    state.render_target = nullptr;
    state.render_size[0] = state.window_size[0];
    state.render_size[1] = state.window_size[1];
    return false;
}

// The target and its pixel size are set first so that the common begin publishes the target's size
// rather than the window's.
bool GraphicsDevice::UpdateBegin(RenderTarget& target)
{
    state.render_target = &target;
    state.render_size[0] = target.colour.pixels.width;
    state.render_size[1] = target.colour.pixels.height;
    return UpdateBegin();
}

void GraphicsDevice::UpdateEnd()
{
    // What the frame's last draw enabled is undone before anything else
    // draws in the context.
    CacheSync();
    glFlush();
    Validate();
    // Restoring the window size here means the next plain UpdateBegin draws to the window again.
    DisposeAll();
    state.render_target = nullptr;
    state.render_size[0] = state.window_size[0];
    state.render_size[1] = state.window_size[1];
}

void GraphicsDevice::WaitUntilIdle()
{
    glFinish();
}

// Each of colour, depth and stencil is sent to OpenGL only when it differs from the cached value.
// Colour is compared with float epsilon and depth with double epsilon. glClear itself is always
// issued with the caller's mask.
void GraphicsDevice::Clear(const ClearOptions& options)
{
    const float colour[4] = {options.red, options.green, options.blue, options.alpha};
    bool same_colour = true;
    for (int i = 0; i < 4; ++i)
        same_colour = same_colour && unchanged_float(clear_colour[i], colour[i], 1.1920929e-7);
    if (!same_colour)
    {
        std::memcpy(clear_colour, colour, sizeof(colour));
        glClearColor(colour[0], colour[1], colour[2], colour[3]);
    }
    const double depth = static_cast<double>(options.depth);
    if (!unchanged_float(clear_depth, depth, 2.220446049250313e-16))
    {
        clear_depth = depth;
        glClearDepth(depth);
    }
    if (clear_stencil != options.stencil)
    {
        clear_stencil = options.stencil;
        glClearStencil(options.stencil);
    }
    glClear(options.mask);
}

void GraphicsDevice::SetProgram(Program& program)
{
    state.program = &program;
}

void GraphicsDevice::UnsetProgram()
{
    state.program = nullptr;
}

void GraphicsDevice::SetTexture(Texture& texture, int slot)
{
    // An out-of-range slot is silently ignored. SetTexture also updates the slot's textureN
    // variable so programs see the pointer.
    if (slot < 0 || slot >= GRAPHICS_MAX_TEXTURES)
        return;
    state.textures[slot] = &texture;
    set_texture_variable(state.texture_variables[slot], &texture);
}

void GraphicsDevice::UnsetTexture(int slot)
{
    if (slot < 0 || slot >= GRAPHICS_MAX_TEXTURES)
        return;
    state.textures[slot] = nullptr;
    set_texture_variable(state.texture_variables[slot], nullptr);
}

void GraphicsDevice::SetIndexBuffer(IndexBuffer& buffer)
{
    state.index_buffer = &buffer;
}

// Appends a stream for the next Draw only. Streams past GRAPHICS_MAX_STREAMS are dropped without
// notice.
void GraphicsDevice::SetVertexStream(VertexBuffer& buffer, VertexFormat& format)
{
    if (state.num_streams >= GRAPHICS_MAX_STREAMS)
        return;
    state.streams[state.num_streams] = &buffer;
    state.formats[state.num_streams] = &format;
    ++state.num_streams;
}

// Checks the draw against the bound buffers, counts it, and sends it to OpenGL only on a started
// device. A zero count does none of this but still clears the bindings below.
void GraphicsDevice::Draw(const DrawOptions& options)
{
    if (options.count != 0)
    {
        // OpenGL reads client memory without bounds: a draw past the caller's
        // indices or vertices would read foreign memory.
        bool safe = true;
        if (options.indexed)
        {
            const IndexBuffer* indices = state.index_buffer;
            // For indexed draws only the count is checked against the index buffer; options.first
            // is not used.
            if (!indices || !indices->data || indexbuffer_format_size(indices->format) == 0 ||
                options.count > indices->count)
            {
                log_writef(LOGLEVEL_ERROR, LOGMODULE_GRAPHICS, "Draw refused: %llu indices without an index buffer "
                           "that holds them", static_cast<unsigned long long>(options.count));
                safe = false;
            }
        }
        else
        {
            for (i32 j = 0; j < state.num_streams && safe; ++j)
            {
                // For example, first 10 and count 6 need 16 vertices. A stream holding 12 refuses
                // the draw. A stream whose format has no stride never refuses.
                if (options.first + options.count > stream_vertices(state.streams[j], state.formats[j]))
                {
                    log_writef(LOGLEVEL_ERROR, LOGMODULE_GRAPHICS,
                               "Draw refused: vertices %llu to %llu lie outside vertex stream %d",
                               static_cast<unsigned long long>(options.first),
                               static_cast<unsigned long long>(options.first + options.count), j);
                    safe = false;
                }
            }
        }
        // A device that never started has no context to send to: it checks
        // and counts the draw only, which lets drawing code run without a
        // display (tests, fuzzing).
        if (safe)
        {
            ++statistics.draws;
            statistics.primitives += graphics_count_primitives(options.primitive, options.count);
            // A state change is counted on the frame's first draw, or when the program or slot 0's
            // texture differs from the previous counted draw. Other texture slots are not
            // compared.
            if (!m_drawnAny || m_drawnProgram != state.program || m_drawnTexture != state.textures[0])
                ++statistics.state_changes;
            m_drawnAny = true;
            m_drawnProgram = state.program;
            m_drawnTexture = state.textures[0];
        }
        if (safe && started)
        {
            // The state is synchronised into the context before the OpenGL draw call. The 64-bit
            // count and first are narrowed to GLsizei and GLint.
            CacheBeginDraw();
            Synchronise(state);
            CacheDisableUnused();
            if (options.indexed)
                glDrawElements(options.primitive, static_cast<GLsizei>(options.count), state.index_buffer->format,
                               state.index_buffer->data);
            else
                glDrawArrays(options.primitive, static_cast<GLint>(options.first),
                             static_cast<GLsizei>(options.count));
        }
    }
    // Runs after every Draw, whether it was refused, empty or sent, so each draw must bind its
    // streams and index buffer again.
    state.num_streams = 0;
    state.index_buffer = nullptr;
}

bool GraphicsDevice::PrepareProgram(Program& program)
{
    // Each Prepare wrapper reports success as Prepare returning a non-null result for that object.
    return Prepare(&program) != nullptr;
}

bool GraphicsDevice::PrepareTexture(Texture& texture)
{
    return Prepare(&texture) != nullptr;
}

bool GraphicsDevice::PrepareVertexBuffer(VertexBuffer& buffer)
{
    return Prepare(&buffer) != nullptr;
}

bool GraphicsDevice::PrepareVertexFormat(VertexFormat& format)
{
    return Prepare(&format) != nullptr;
}

bool GraphicsDevice::PrepareRenderTarget(RenderTarget& target)
{
    return Prepare(&target) != nullptr;
}
} // namespace orvo
