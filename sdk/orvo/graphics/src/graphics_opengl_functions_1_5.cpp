// The 1.5 functions: vertex streams from buffer objects that upload only
// their dirty range.
#include "graphics_gl.h"
#include "graphics_opengl_functions.h"
#include "orvo/core/core_log.h"
#include "orvo/graphics/graphics_texture.h"
#include "orvo/graphics/graphics_vertex.h"

namespace orvo
{
namespace
{
// With an array buffer bound, OpenGL reads the pointer argument as a byte offset into it, so
// offset 12 becomes the pointer value 12.
const void* buffer_offset(i32 offset)
{
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(offset));
}
} // namespace

bool opengl_stream_pointer(OpenGLInterface& gl, VertexBuffer* buffer, const VertexElement& element,
                           const void*& pointer)
{
    // Binding array buffer 0 makes the pointer a client address again. A client buffer with no
    // data fails instead of feeding an address built on null.
    if (buffer && buffer->client_memory)
    {
        if (!buffer->data)
            return false;
        gl.CacheBindArrayBuffer(0);
        pointer = buffer->data + element.offset;
        return true;
    }
    // The bind must come just before the caller's gl*Pointer call, because that call records the
    // array buffer bound at that moment.
    VertexBufferInstance* instance = gl.Prepare(buffer);
    if (!instance)
        return false;
    gl.CacheBindArrayBuffer(instance->buffer);
    pointer = buffer_offset(element.offset);
    return true;
}

bool OpenGLSynchronise_1_5(OpenGLInterface& gl, GraphicsState& state)
{
    for (i32 j = 0; j < state.num_streams; ++j)
    {
        const VertexFormat* format = state.formats[j];
        if (!state.streams[j] || !format)
            continue;
        for (u32 e = 0; e < format->num_elements; ++e)
        {
            const VertexElement& element = format->elements[e];
            const void* pointer = nullptr;
            switch (element.semantic)
            {
            case VertexElement::SEMANTIC_IGNORED:
                break;
            case VertexElement::SEMANTIC_POSITION:
            case VertexElement::SEMANTIC_NORMAL:
            case VertexElement::SEMANTIC_COLOUR:
                if (opengl_stream_pointer(gl, state.streams[j], element, pointer))
                    opengl_feed_builtin(gl, element, pointer);
                break;
            case VertexElement::SEMANTIC_TEXCOORD0:
            {
                // Unit 0 is made active first so that slot 0's texture is bound on unit 0.
                gl.CacheActiveTexture(0);
                Texture* texture = state.textures[0];
                TextureInstance* texture_instance = texture ? gl.Prepare(texture) : nullptr;
                // Nothing is enabled or bound for texture coordinates unless both the texture and
                // the stream pointer are ready.
                if (!texture_instance || !opengl_stream_pointer(gl, state.streams[j], element, pointer))
                    break;
                gl.CacheEnableTexture2D();
                gl.CacheBindTexture2D(texture_instance->texture);
                opengl_feed_builtin(gl, element, pointer);
                break;
            }
            default:
                log_writef(LOGLEVEL_WARNING, LOGMODULE_GRAPHICS, "Unhandled VertexElement: %s", element.name.str);
                break;
            }
        }
    }
    return true;
}

bool OpenGLCreateVertexBuffer_1_5(OpenGLInterface& gl, VertexBuffer& buffer, VertexBufferInstance& instance)
{
    GLuint name = 0;
    glGenBuffers(1, &name);
    instance.buffer = name;
    gl.CacheBindArrayBuffer(name);
    // Allocates capacity bytes with no data; uploads then write only the dirty range.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(buffer.capacity), nullptr, GL_STREAM_DRAW);
    return true;
}

bool OpenGLUploadVertexBuffer_1_5(OpenGLInterface& gl, VertexBuffer& buffer, VertexBufferInstance& instance)
{
    gl.CacheBindArrayBuffer(instance.buffer);
    // Offset is checked first so that capacity - offset never goes below zero. For capacity 1024,
    // offset 1000 and size 100, 100 > 24 and the upload is refused.
    if (!buffer.data || buffer.dirty_offset > buffer.capacity || buffer.dirty_size > buffer.capacity - buffer.dirty_offset)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GRAPHICS, "VertexBuffer %d: dirty range %llu+%llu outside its %llu bytes",
                   buffer.id, static_cast<unsigned long long>(buffer.dirty_offset),
                   static_cast<unsigned long long>(buffer.dirty_size), static_cast<unsigned long long>(buffer.capacity));
        return false;
    }
    // Sends only the dirty bytes, taken from the same offset in data; a size of 0 sends nothing.
    glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(buffer.dirty_offset),
                    static_cast<GLsizeiptr>(buffer.dirty_size), buffer.data + buffer.dirty_offset);
    return true;
}

void OpenGLDisposeVertexBuffer_1_5(OpenGLInterface& gl, VertexBufferInstance* instance)
{
    // The name is also dropped from the cache, so the cache does not keep a deleted name as the
    // bound buffer.
    GLuint name = instance->buffer;
    glDeleteBuffers(1, &name);
    gl.CacheForgetBuffer(name);
}
} // namespace orvo
