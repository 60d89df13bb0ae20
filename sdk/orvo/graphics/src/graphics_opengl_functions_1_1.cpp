// The NULL family and the 1.1 and 1.4 functions: frames into the window,
// streams from client memory, textures uploaded straight from the caller's
// pixels (1.4 lets OpenGL build mipmaps). Textures handed back to their
// context go to its pool, and new ones of their size and format take them.
#include "graphics_gl.h"
#include "graphics_opengl_functions.h"
#include "graphics_pixelformat.h"
#include "orvo/core/core_log.h"
#include "orvo/graphics/graphics_texture.h"
#include "orvo/graphics/graphics_vertex.h"

namespace orvo
{
// --- NULL --------------------------------------------------------------------------

bool OpenGLUpdate_NULL(OpenGLInterface&, GraphicsState&)
{
    // Every NULL entry that returns a result returns false and makes no OpenGL call.
    return false;
}
bool OpenGLSynchronise_NULL(OpenGLInterface&, GraphicsState&)
{
    return false;
}
bool OpenGLCreateProgram_NULL(OpenGLInterface&, Program&, ProgramInstance&)
{
    return false;
}
bool OpenGLCreateTexture_NULL(OpenGLInterface&, Texture&, TextureInstance&)
{
    return false;
}
bool OpenGLCreateVertexBuffer_NULL(OpenGLInterface&, VertexBuffer&, VertexBufferInstance&)
{
    return false;
}
bool OpenGLCreateVertexFormat_NULL(OpenGLInterface&, VertexFormat&, VertexFormatInstance&)
{
    return false;
}
bool OpenGLCreateRenderTarget_NULL(OpenGLInterface&, RenderTarget&, RenderTargetInstance&)
{
    return false;
}
bool OpenGLUploadProgram_NULL(OpenGLInterface&, Program&, ProgramInstance&)
{
    return false;
}
bool OpenGLUploadTexture_NULL(OpenGLInterface&, Texture&, TextureInstance&)
{
    return false;
}
bool OpenGLUploadVertexBuffer_NULL(OpenGLInterface&, VertexBuffer&, VertexBufferInstance&)
{
    return false;
}
bool OpenGLUploadVertexFormat_NULL(OpenGLInterface&, VertexFormat&, VertexFormatInstance&)
{
    return false;
}
bool OpenGLUploadRenderTarget_NULL(OpenGLInterface&, RenderTarget&, RenderTargetInstance&)
{
    return false;
}
// The NULL disposals make no OpenGL call, so any object behind the instance is left as it is.
void OpenGLDisposeProgram_NULL(OpenGLInterface&, ProgramInstance*)
{
}
void OpenGLDisposeTexture_NULL(OpenGLInterface&, TextureInstance*)
{
}
void OpenGLDisposeVertexBuffer_NULL(OpenGLInterface&, VertexBufferInstance*)
{
}
void OpenGLDisposeVertexFormat_NULL(OpenGLInterface&, VertexFormatInstance*)
{
}
void OpenGLDisposeRenderTarget_NULL(OpenGLInterface&, RenderTargetInstance*)
{
}

// --- shared ------------------------------------------------------------------------

bool opengl_feed_builtin(OpenGLInterface& gl, const VertexElement& element, const void* pointer)
{
    // Each of the four semantics has its own fixed-function array, which is enabled through the
    // cache before its pointer is set. The pointer is a client address or a buffer offset, as the
    // caller arranged.
    switch (element.semantic)
    {
    case VertexElement::SEMANTIC_POSITION:
        gl.CacheEnableClientArray(OPENGL_ARRAY_VERTEX);
        glVertexPointer(element.count, element.type, element.stride, pointer);
        return true;
    case VertexElement::SEMANTIC_NORMAL:
        gl.CacheEnableClientArray(OPENGL_ARRAY_NORMAL);
        // OpenGL normals always have three components, so element.count is not passed.
        glNormalPointer(element.type, element.stride, pointer);
        return true;
    case VertexElement::SEMANTIC_COLOUR:
        gl.CacheEnableClientArray(OPENGL_ARRAY_COLOUR);
        glColorPointer(element.count, element.type, element.stride, pointer);
        return true;
    case VertexElement::SEMANTIC_TEXCOORD0:
        gl.CacheEnableClientArray(OPENGL_ARRAY_TEXCOORD);
        glTexCoordPointer(element.count, element.type, element.stride, pointer);
        return true;
    // False tells the caller that nothing was enabled or set for this element.
    default:
        return false;
    }
}

namespace
{
void log_unhandled_element(const VertexElement& element)
{
    log_writef(LOGLEVEL_WARNING, LOGMODULE_GRAPHICS, "Unhandled VertexElement: %s", element.name.str);
}

// Texture slot 0 bound for a texture-coordinate element; false when the slot
// is empty or the texture cannot be made.
bool bind_slot0_texture(OpenGLInterface& gl, GraphicsState& state)
{
    Texture* texture = state.textures[0];
    if (!texture)
        return false;
    // Prepare gives the texture's OpenGL instance, or null; on null the texture-coordinate array
    // is not set either.
    TextureInstance* instance = gl.Prepare(texture);
    if (!instance)
        return false;
    gl.CacheEnableTexture2D();
    gl.CacheBindTexture2D(instance->texture);
    return true;
}

// Shared by the 1.1 and 1.4 uploads. It sets wrap and filters on the texture, then writes level 0
// with glTexSubImage2D into storage Create allocated at the full pixel size.
bool upload_texture(OpenGLInterface& gl, Texture& texture, TextureInstance& instance, bool mipmaps)
{
    gl.CacheEnableTexture2D();
    gl.CacheBindTexture2D(instance.texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    GLint min_filter = static_cast<GLint>(texture.min_filter);
    GLint mag_filter = static_cast<GLint>(texture.mag_filter);
    // Computed from the filters as requested, before the downgrade below replaces them.
    const bool linear_mipmaps = [](GLint a, GLint b) {
        return a == GL_LINEAR_MIPMAP_NEAREST || a == GL_LINEAR_MIPMAP_LINEAR || b == GL_LINEAR_MIPMAP_NEAREST ||
               b == GL_LINEAR_MIPMAP_LINEAR;
    }(min_filter, mag_filter);
    // Only level 0 is written here, and a mipmap filter needs the other levels. So without
    // generated mipmaps, GL_LINEAR_MIPMAP_LINEAR, for example, is set as GL_LINEAR.
    if (!mipmaps)
    {
        if (min_filter == GL_LINEAR_MIPMAP_NEAREST || min_filter == GL_LINEAR_MIPMAP_LINEAR)
            min_filter = GL_LINEAR;
        if (mag_filter == GL_LINEAR_MIPMAP_NEAREST || mag_filter == GL_LINEAR_MIPMAP_LINEAR)
            mag_filter = GL_LINEAR;
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_filter);
    // Set before the glTexSubImage2D below, since OpenGL rebuilds the lower levels when level 0
    // changes. mipmapped keeps this storage out of the pool on dispose.
    if (mipmaps && linear_mipmaps)
    {
        glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, 1);
        instance.mipmapped = true;
    }

    opengl_pixel_mapping_t mapping;
    // The parameters above stay set even when this check fails; the texture then gets no pixels
    // and false is returned.
    if (!opengl_pixel_mapping(texture.pixels.format, mapping) || !texture.pixels.data)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GRAPHICS, "Texture %d: no pixels of a format OpenGL takes (0x%x)",
                   texture.id, static_cast<unsigned>(texture.pixels.format));
        return false;
    }
    // Only the part that holds picture: a grid cell's padding is never shown.
    const i32 width = texture.upload_width > 0 && texture.upload_width < texture.pixels.width ? texture.upload_width
                                                                                              : texture.pixels.width;
    // Same rule as the width: an upload height of 0, or one not smaller than the pixels, means the
    // full height. An upload height of 200 on 256 rows writes 200 rows.
    const i32 height = texture.upload_height > 0 && texture.upload_height < texture.pixels.height
                           ? texture.upload_height
                           : texture.pixels.height;
    // Counted over the written area, not the row stride: at 4 bytes per pixel, 200 x 128 adds
    // 102400.
    gl.statistics.uploaded_bytes += static_cast<u64>(pixelformat_bytes_per_pixel(texture.pixels.format)) *
                                    static_cast<u64>(width) * static_cast<u64>(height);
    // Rows are stepped by row_length pixels, so part of a wider buffer uploads without a copy.
    // Alignment 1 lets rows start at any byte. Every upload here sets both values again.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, texture.pixels.row_length);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, mapping.format, mapping.type, texture.pixels.data);
    return true;
}
} // namespace

// --- 1.1 ---------------------------------------------------------------------------

bool OpenGLUpdate_1_1(OpenGLInterface&, GraphicsState& state)
{
    // This family has no render-target support, so any render target in the state makes the update
    // fail.
    if (state.render_target)
    {
        log_write(LOGLEVEL_ERROR, LOGMODULE_GRAPHICS, "RenderTarget not supported by OpenGL driver");
        return false;
    }
    return true;
}

bool OpenGLSynchronise_1_1(OpenGLInterface& gl, GraphicsState& state)
{
    // Each element is read from the stream's client memory at data plus its offset, and streams
    // whose buffer or format is null are skipped.
    for (i32 j = 0; j < state.num_streams; ++j)
    {
        const VertexBuffer* buffer = state.streams[j];
        const VertexFormat* format = state.formats[j];
        if (!buffer || !format)
            continue;
        for (u32 e = 0; e < format->num_elements; ++e)
        {
            const VertexElement& element = format->elements[e];
            const void* pointer = buffer->data + element.offset;
            switch (element.semantic)
            {
            case VertexElement::SEMANTIC_IGNORED:
                break;
            case VertexElement::SEMANTIC_POSITION:
            case VertexElement::SEMANTIC_NORMAL:
            case VertexElement::SEMANTIC_COLOUR:
                opengl_feed_builtin(gl, element, pointer);
                break;
            // No pointer is set for texture coordinates unless slot 0 holds a texture that can be
            // prepared and bound.
            case VertexElement::SEMANTIC_TEXCOORD0:
                if (bind_slot0_texture(gl, state))
                    opengl_feed_builtin(gl, element, pointer);
                break;
            default:
                log_unhandled_element(element);
                break;
            }
        }
    }
    // Returns true even when elements were skipped or unhandled; only the log shows those.
    return true;
}

bool OpenGLCreateTexture_1_1(OpenGLInterface& gl, Texture& texture, TextureInstance& instance)
{
    opengl_pixel_mapping_t mapping;
    const bool mapped = opengl_pixel_mapping(texture.pixels.format, mapping);
    // A kept texture of this size and format is overwritten by the upload
    // that follows before anything draws it: only for pixels that upload
    // cannot refuse, so that no draw ever shows what it held before.
    opengl_texture_storage_t kept;
    if (mapped && texture.pixels.data &&
        opengl_texture_pool_take(gl.texture_pool, texture.pixels.width, texture.pixels.height, texture.pixels.format,
                                 kept))
    {
        // Width, height and format come from the pool entry, and Dispose later offers the texture
        // back with these values.
        instance.texture = kept.texture;
        instance.width = kept.width;
        instance.height = kept.height;
        instance.format = kept.format;
        gl.CacheBindTexture2D(kept.texture);
        return true;
    }

    GLuint name = 0;
    glGenTextures(1, &name);
    instance.texture = name;
    gl.CacheBindTexture2D(name);
    // Storage is made only for a format OpenGL takes; the upload reports the rest.
    if (!mapped)
        return true;
    // OpenGL's default minification filter is a mipmap one, for which the
    // driver allocates and clears the whole mipmap chain: a third more than
    // a texture that is never mipmapped needs.
    if (texture.min_filter == Texture::FILTER_NEAREST || texture.min_filter == Texture::FILTER_LINEAR)
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(texture.min_filter));
    // Allocates level-0 storage at the full pixel size with no data. The upload fills it with
    // glTexSubImage2D, which can only write into existing storage.
    glTexImage2D(GL_TEXTURE_2D, 0, mapping.internal_format, texture.pixels.width, texture.pixels.height, 0,
                 mapping.format, mapping.type, nullptr);
    // Dispose offers the texture to the pool by these values. They are not set when the format has
    // no mapping.
    instance.width = texture.pixels.width;
    instance.height = texture.pixels.height;
    instance.format = texture.pixels.format;
    return true;
}

bool OpenGLUploadTexture_1_1(OpenGLInterface& gl, Texture& texture, TextureInstance& instance)
{
    return upload_texture(gl, texture, instance, false);
}

// Forgetting the name stops the cache from treating a deleted texture as still bound when OpenGL
// hands out the same name again.
void opengl_delete_texture(OpenGLInterface& gl, u32 name)
{
    GLuint texture = name;
    glDeleteTextures(1, &texture);
    gl.CacheForgetTexture(name);
}

void OpenGLDisposeTexture_1_1(OpenGLInterface& gl, TextureInstance* instance)
{
    // The name is carried together with the size and format recorded at creation.
    const opengl_texture_storage_t storage = {instance->texture, instance->width, instance->height,
                                              instance->format};
    // Released textures are deleted; only those their owner handed back
    // for reuse are kept. Mipmapped storage carries levels a texture
    // without mipmaps would never overwrite; none of the program's textures
    // is mipmapped.
    if (instance->reuse && !instance->mipmapped && opengl_texture_pool_accepts(storage))
    {
        opengl_texture_storage_t evicted;
        // Pool entries given up to make room are deleted one at a time until none remain. If the
        // put still fails, this texture is deleted like any other.
        while (opengl_texture_pool_evict_for(gl.texture_pool, storage, evicted))
            opengl_delete_texture(gl, evicted.texture);
        if (opengl_texture_pool_put(gl.texture_pool, storage))
            return;
    }
    opengl_delete_texture(gl, instance->texture);
}

// --- 1.4 ---------------------------------------------------------------------------

bool OpenGLUploadTexture_1_4(OpenGLInterface& gl, Texture& texture, TextureInstance& instance)
{
    // The same upload, but linear mipmap filters are kept and OpenGL builds the levels from level
    // 0.
    return upload_texture(gl, texture, instance, true);
}
} // namespace orvo
