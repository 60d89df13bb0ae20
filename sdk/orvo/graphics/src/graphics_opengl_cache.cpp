// The back end's shadow of OpenGL state.
#include "orvo/graphics/graphics_opengl_cache.h"

#include "graphics_gl.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_memory.h"

#include <cstring>

namespace orvo
{
namespace
{
// Names in the order of the client array slots, so client_arrays[i] and this table share an index.
const u32 client_array_names[OPENGL_CACHE_CLIENT_ARRAYS] = {GL_VERTEX_ARRAY, GL_COLOR_ARRAY, GL_TEXTURE_COORD_ARRAY,
                                                            GL_NORMAL_ARRAY, 0};
const u32 target_names[OPENGL_CACHE_TEXTURE_TARGETS] = {GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D};
} // namespace

// Attribute flags stay absent until CacheReset allocates them for the context's attribute count.
OpenGLCache::OpenGLCache() : max_vertex_attributes(0), attribute_flags(nullptr)
{
    active_texture_unit = GL_TEXTURE0;
    bound_array_buffer = 0;
    clear_colour[0] = clear_colour[1] = clear_colour[2] = clear_colour[3] = 0.0f;
    clear_depth = 1.0;
    clear_stencil = 0;
    std::memset(client_arrays, 0, sizeof(client_arrays));
    std::memset(texture_units, 0, sizeof(texture_units));
}

// Sets the shadow to the state it takes the current context to hold. The only call sent to OpenGL
// is the attribute count query.
void OpenGLCache::CacheReset()
{
    active_texture_unit = GL_TEXTURE0;
    bound_array_buffer = 0;
    clear_colour[0] = clear_colour[1] = clear_colour[2] = clear_colour[3] = 0.0f;
    clear_depth = 1.0;
    clear_stencil = 0;
    for (int i = 0; i < OPENGL_CACHE_CLIENT_ARRAYS; ++i)
        client_arrays[i] = opengl_cache_array_t{false, client_array_names[i], false};
    for (int unit = 0; unit < OPENGL_CACHE_TEXTURE_UNITS; ++unit)
    {
        for (int t = 0; t < OPENGL_CACHE_TEXTURE_TARGETS; ++t)
            texture_units[unit][t] = opengl_cache_target_t{false, target_names[t], 0, false};
    }
    // Frees the previous flags first, so calling CacheReset again does not leak them.
    CacheRelease();
    // Attribute arrays are tracked only on 2.0 or later. Otherwise max_vertex_attributes stays 0
    // and CacheEnableAttribArray calls OpenGL every time.
    if (IsVersionAtLeast(2, 0))
    {
        GLint count = 0;
        glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &count);
        if (count > 0)
        {
            // One byte per attribute: 0 is disabled, 1 is enabled and used by the current draw, 2
            // is enabled but not yet used by it.
            attribute_flags = static_cast<u8*>(heap_alloc(static_cast<u64>(count), 1, ORVO_HEAP_TAG));
            if (attribute_flags)
            {
                std::memset(attribute_flags, 0, static_cast<size_t>(count));
                max_vertex_attributes = count;
            }
            else
            {
                log_write(LOGLEVEL_ERROR, LOGMODULE_GRAPHICS, "Failed to allocate cache for vertex attrib array");
            }
        }
    }
}

namespace
{
// Disables what is enabled, all of it or only what the current draw did not use.
void disable(OpenGLCache& cache, bool all)
{
    // With all set, everything enabled is disabled; without it, records the current draw marked
    // used, or attributes flagged 1, are kept.
    for (int unit = 0; unit < OPENGL_CACHE_TEXTURE_UNITS; ++unit)
    {
        for (int t = 0; t < OPENGL_CACHE_TEXTURE_TARGETS; ++t)
        {
            opengl_cache_target_t& record = cache.texture_units[unit][t];
            if (!record.enabled || (record.used && !all))
                continue;
            record.enabled = false;
            record.used = false;
            // glDisable acts on the active unit, so the unit is switched first, and it stays
            // switched afterwards.
            cache.CacheActiveTexture(static_cast<u32>(unit));
            glDisable(record.target);
        }
    }
    for (int i = 0; i < OPENGL_CACHE_CLIENT_ARRAYS; ++i)
    {
        opengl_cache_array_t& record = cache.client_arrays[i];
        if (!record.enabled || (record.used && !all))
            continue;
        record.enabled = false;
        record.used = false;
        glDisableClientState(record.array);
    }
    for (i32 i = 0; i < cache.max_vertex_attributes; ++i)
    {
        if (cache.attribute_flags[i] == 0 || (cache.attribute_flags[i] == 1 && !all))
            continue;
        cache.attribute_flags[i] = 0;
        glDisableVertexAttribArray(static_cast<GLuint>(i));
    }
}
} // namespace

void OpenGLCache::CacheSync()
{
    disable(*this, true);
}

// Starts a draw: every record is marked unused. The draw's enable calls then mark what it needs,
// and CacheDisableUnused turns off the rest, so state a draw still needs is not toggled.
void OpenGLCache::CacheBeginDraw()
{
    for (int unit = 0; unit < OPENGL_CACHE_TEXTURE_UNITS; ++unit)
        for (int t = 0; t < OPENGL_CACHE_TEXTURE_TARGETS; ++t)
            texture_units[unit][t].used = false;
    for (int i = 0; i < OPENGL_CACHE_CLIENT_ARRAYS; ++i)
        client_arrays[i].used = false;
    // Enabled attributes become 2 until an enable call in this draw sets them back to 1.
    for (i32 i = 0; i < max_vertex_attributes; ++i)
        if (attribute_flags[i])
            attribute_flags[i] = 2;
}

void OpenGLCache::CacheDisableUnused()
{
    disable(*this, false);
}

void OpenGLCache::CacheRelease()
{
    heap_free(attribute_flags, ORVO_HEAP_TAG);
    attribute_flags = nullptr;
    max_vertex_attributes = 0;
}

void OpenGLCache::CacheActiveTexture(u32 unit_index)
{
    u32 unit = GL_TEXTURE0 + unit_index;
    // The call is skipped when the unit is already active.
    if (active_texture_unit == unit)
        return;
    active_texture_unit = unit;
    glActiveTexture(unit);
}

void OpenGLCache::CacheBindTexture2D(u32 name)
{
    u32 unit = active_texture_unit - GL_TEXTURE0;
    // A unit beyond the tracked range is bound directly, without a shadow record.
    if (unit >= static_cast<u32>(OPENGL_CACHE_TEXTURE_UNITS))
    {
        glBindTexture(GL_TEXTURE_2D, name);
        return;
    }
    opengl_cache_target_t& record = texture_units[unit][OPENGL_CACHE_TARGET_2D];
    if (record.bound == name)
        return;
    record.bound = name;
    glBindTexture(GL_TEXTURE_2D, name);
}

void OpenGLCache::CacheEnableTexture2D()
{
    u32 unit = active_texture_unit - GL_TEXTURE0;
    // For an untracked unit the texture is not enabled at all.
    if (unit >= static_cast<u32>(OPENGL_CACHE_TEXTURE_UNITS))
        return;
    opengl_cache_target_t& record = texture_units[unit][OPENGL_CACHE_TARGET_2D];
    record.used = true;
    if (record.enabled)
        return;
    record.enabled = true;
    glEnable(GL_TEXTURE_2D);
}

void OpenGLCache::CacheBindArrayBuffer(u32 name)
{
    if (bound_array_buffer == name)
        return;
    bound_array_buffer = name;
    glBindBuffer(GL_ARRAY_BUFFER, name);
}

void OpenGLCache::CacheEnableClientArray(opengl_client_array_t slot)
{
    opengl_cache_array_t& record = client_arrays[slot];
    record.used = true;
    if (record.enabled)
        return;
    record.enabled = true;
    glEnableClientState(record.array);
}

void OpenGLCache::CacheEnableAttribArray(i32 location)
{
    if (location < 0)
        return;
    // Locations beyond the tracked range always reach OpenGL. A tracked one is set to 1 even when
    // it was 2, so the draw marks it as used.
    if (location < max_vertex_attributes)
    {
        const bool enabled = attribute_flags[location] != 0;
        attribute_flags[location] = 1;
        if (enabled)
            return;
    }
    glEnableVertexAttribArray(static_cast<GLuint>(location));
}

// Clears every shadow binding of a deleted name, so a later texture given the same name is bound
// again rather than taken as already bound.
void OpenGLCache::CacheForgetTexture(u32 name)
{
    if (name == 0)
        return;
    for (int unit = 0; unit < OPENGL_CACHE_TEXTURE_UNITS; ++unit)
    {
        for (int t = 0; t < OPENGL_CACHE_TEXTURE_TARGETS; ++t)
        {
            // OpenGL itself falls back to texture 0 where a deleted name was bound.
            if (texture_units[unit][t].bound == name)
                texture_units[unit][t].bound = 0;
        }
    }
}

void OpenGLCache::CacheForgetBuffer(u32 name)
{
    // Same as for textures: a reused buffer name must be bound again, not skipped.
    if (name != 0 && bound_array_buffer == name)
        bound_array_buffer = 0;
}
} // namespace orvo
