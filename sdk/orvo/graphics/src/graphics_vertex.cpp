// Vertex buffers, draw-buffer rings, vertex formats and index buffers.
#include "orvo/graphics/graphics_vertex.h"

#include "orvo/core/core_log.h"
#include "orvo/core/core_memory.h"
#include "orvo/core/core_version.h"
#include "orvo/graphics/graphics_opengl_interface.h"

#include <new>

namespace orvo
{
namespace
{
// Maps a semantic to the attribute name a shader sees: the four fixed ones get the built-in names,
// a generic element takes the caller's name (empty text when it is null), and any other value
// gives "invalid".
const char* semantic_name(VertexElement::SemanticType semantic, const char* name)
{
    switch (semantic)
    {
    case VertexElement::SEMANTIC_POSITION:
        return "gl_Vertex";
    case VertexElement::SEMANTIC_NORMAL:
        return "gl_Normal";
    case VertexElement::SEMANTIC_COLOUR:
        return "gl_Color";
    case VertexElement::SEMANTIC_TEXCOORD0:
        return "gl_MultiTexCoord0";
    case VertexElement::SEMANTIC_GENERIC:
        return name ? name : "";
    default:
        return "invalid";
    }
}
} // namespace

// --- VertexBuffer ------------------------------------------------------------------

VertexBuffer::VertexBuffer()
    : id(version_object_id<version_id_allocator_t>()), revision(1), instances{nullptr, 0, 0}, data(nullptr),
      capacity(0), dirty_offset(0), dirty_size(0), client_memory(false)
{
}

VertexBuffer::~VertexBuffer()
{
    OpenGLInterface::Dispose(this);
}

// A buffer that already holds at least `bytes` is kept as it is, and only its dirty range is
// reset; anything else frees the old memory and its OpenGL objects before allocating anew.
bool VertexBuffer::Initialise(size_t bytes)
{
    if (data && capacity >= bytes)
    {
        dirty_offset = 0;
        dirty_size = 0;
        return true;
    }
    Release();
    // Allocating at least one byte gives a zero-byte request a non-null buffer, while `capacity`
    // still records the zero asked for.
    data = static_cast<u8*>(heap_alloc(bytes ? bytes : 1, 16, ORVO_HEAP_TAG));
    if (!data)
        return false;
    capacity = bytes;
    return true;
}

// Leaves the buffer empty, which makes the next Initialise allocate again whatever size it is
// given.
void VertexBuffer::Release()
{
    heap_free(data, ORVO_HEAP_TAG);
    OpenGLInterface::Dispose(this);
    data = nullptr;
    capacity = 0;
    dirty_offset = 0;
    dirty_size = 0;
}

// --- DrawBuffer --------------------------------------------------------------------

DrawBuffer::DrawBuffer() : current(0), count(0), ring(nullptr)
{
}

DrawBuffer::~DrawBuffer()
{
    Release();
}

bool DrawBuffer::Initialise(size_t bytes, size_t slots)
{
    // Any earlier ring is freed first, so calling Initialise again replaces the slots rather than
    // adding to them.
    Release();
    current = 0;
    if (slots < 1)
        slots = 1;
    ring = static_cast<DrawBufferSlot*>(heap_alloc(slots * sizeof(DrawBufferSlot), alignof(DrawBufferSlot),
                                                   ORVO_HEAP_TAG));
    if (!ring)
        return true; // no ring: every draw into it is refused by its user
    count = slots;
    for (u64 i = 0; i < count; ++i)
    {
        // The ring is raw heap memory, so each slot is built in place here, and Release runs the
        // matching destructor before freeing it.
        new (&ring[i]) DrawBufferSlot();
        ring[i].fill_offset = 0;
        ring[i].buffer.Initialise(bytes); // a failure is logged and leaves the slot empty
        // Each draw streams a few vertices into the next slot: drawn from
        // client memory, as the driver then copies them into one stream of
        // its own. Written into buffer objects of their own, Mesa's software
        // renderer would copy its whole drawing state (33 KB) at every draw.
        ring[i].buffer.client_memory = true;
    }
    return true;
}

// Each slot's buffer is released and the slot destroyed before the ring is freed; zeroing `count`
// and `ring` makes a second call do nothing.
void DrawBuffer::Release()
{
    if (ring)
    {
        for (u64 i = 0; i < count; ++i)
        {
            ring[i].buffer.Release();
            ring[i].~DrawBufferSlot();
        }
        heap_free(ring, ORVO_HEAP_TAG);
    }
    ring = nullptr;
    count = 0;
    current = 0;
}

// --- VertexElement and VertexFormat ------------------------------------------------

int vertexelement_type_size(u32 type)
{
    // Size in bytes of one component; the packed 8_8_8_8 types count as one 4-byte component. An
    // unknown type gives 0, so an element of that type adds nothing to the stride.
    switch (type)
    {
    case VertexElement::TYPE_BYTE:
    case VertexElement::TYPE_UNSIGNED_BYTE:
        return 1;
    case VertexElement::TYPE_SHORT:
    case VertexElement::TYPE_UNSIGNED_SHORT:
        return 2;
    case VertexElement::TYPE_INT:
    case VertexElement::TYPE_UNSIGNED_INT:
    case VertexElement::TYPE_FLOAT:
    case VertexElement::TYPE_UNSIGNED_INT_8_8_8_8:
    case VertexElement::TYPE_UNSIGNED_INT_8_8_8_8_REV:
        return 4;
    case VertexElement::TYPE_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

VertexElement vertexelement_empty()
{
    VertexElement element;
    element.name = empty_str;
    element.stream = -1;
    element.offset = 0;
    element.stride = 0;
    element.count = 0;
    element.type = VertexElement::TYPE_NOT_SET;
    element.semantic = VertexElement::SEMANTIC_NOT_SET;
    return element;
}

VertexFormat::VertexFormat()
    : id(version_object_id<version_id_allocator_t>()), revision(1), instances{nullptr, 0, 0}, stride(0),
      num_elements(0)
{
    // Every slot, not just the used ones, starts with an empty name, so Clear can release all of
    // them.
    for (int i = 0; i < VERTEXFORMAT_MAX_ELEMENTS; ++i)
    {
        names[i] = stringid_t{empty_str};
        elements[i] = vertexelement_empty();
    }
}

VertexFormat::~VertexFormat()
{
    Clear();
    OpenGLInterface::Dispose(this);
}

void VertexFormat::Begin()
{
    Clear();
}

void VertexFormat::Clear()
{
    // Walks every slot up to the maximum, so names left behind by a longer earlier format are
    // released too.
    for (int i = 0; i < VERTEXFORMAT_MAX_ELEMENTS; ++i)
    {
        stringid_release(names[i]);
        elements[i] = vertexelement_empty();
    }
    stride = 0;
    num_elements = 0;
}

// Elements past VERTEXFORMAT_MAX_ELEMENTS are dropped without notice. Each element's offset is the
// running stride: three floats for position, then four unsigned bytes for colour, give offsets 0
// and 12 and a stride of 16.
void VertexFormat::AddElement(int component_count, VertexElement::DataType type,
                              VertexElement::SemanticType semantic, const char* name)
{
    if (num_elements >= static_cast<u32>(VERTEXFORMAT_MAX_ELEMENTS))
        return;
    stringid_t& slot = names[num_elements];
    // The name is resolved into the format's own slot, and `element.name` then refers to the
    // string held there.
    stringid_resolve(slot, string_make(semantic_name(semantic, name)));
    VertexElement& element = elements[num_elements];
    element.name = slot.str ? static_cast<const string_t&>(slot) : empty_str;
    element.stream = -1;
    element.offset = static_cast<i32>(stride);
    // The stride stays 0 until End, because the whole vertex size is only known once every element
    // has been added.
    element.stride = 0;
    element.count = component_count;
    element.type = type;
    element.semantic = semantic;
    stride += static_cast<u32>(component_count * vertexelement_type_size(type));
    ++num_elements;
}

void VertexFormat::End()
{
    // Must follow the last AddElement; an element added after End keeps stride 0 until End is
    // called again.
    for (u32 i = 0; i < num_elements; ++i)
        elements[i].stride = static_cast<i32>(stride);
}

// --- IndexBuffer -------------------------------------------------------------------

int indexbuffer_format_size(u32 format)
{
    switch (format)
    {
    case IndexBuffer::FORMAT_UNSIGNED_SHORT:
        return 2;
    case IndexBuffer::FORMAT_UNSIGNED_INT:
        return 4;
    default:
        return 0;
    }
}

IndexBuffer::IndexBuffer() : data(nullptr), count(0), format(FORMAT_NOT_SET)
{
}

bool IndexBuffer::Initialise(FormatType new_format, size_t new_count)
{
    // Kept only when the format matches and it holds at least `new_count` indices; otherwise it is
    // released and reallocated.
    if (data && format == new_format && count >= new_count)
        return true;
    Release();
    // For example, 1000 unsigned-short indices need 2000 bytes. An unknown format or a zero count
    // gives 0, which fails and leaves the buffer released.
    u64 bytes = static_cast<u64>(indexbuffer_format_size(new_format)) * new_count;
    if (bytes == 0)
    {
        log_writef(LOGLEVEL_ERROR, LOGMODULE_GRAPHICS, "IndexBuffer: no indices of format 0x%x to allocate",
                   new_format);
        return false;
    }
    data = heap_alloc(bytes, 16, ORVO_HEAP_TAG);
    if (!data)
        return false;
    // `count` is the number of indices the buffer holds, not the number in use, which is what lets
    // the reuse test above compare against it.
    count = new_count;
    format = new_format;
    return true;
}

void IndexBuffer::Release()
{
    heap_free(data, ORVO_HEAP_TAG);
    data = nullptr;
    count = 0;
    format = FORMAT_NOT_SET;
}
} // namespace orvo
