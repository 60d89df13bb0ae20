// The 2.0 functions: GLSL programs, their uniforms and samplers, and vertex
// attributes bound by name. Vertex formats and programs meet in attribute
// variables of the device's scope: before a draw every element of every
// stream is written into the variable of its name, each program attribute
// reads the variable of its own name, and afterwards every written variable
// is reset so that it feeds only the draw it was written for.
#include "graphics_gl.h"
#include "graphics_opengl_functions.h"
#include "orvo/core/core_log.h"
#include "orvo/core/core_memory.h"
#include "orvo/graphics/graphics_program.h"
#include "orvo/graphics/graphics_texture.h"
#include "orvo/graphics/graphics_vertex.h"

#include <cstring>

namespace orvo
{
// Ties VertexElement to ATTRIBUTE_VARIABLE_BYTES below. attribute_element treats a variable's data
// as one VertexElement once the variable holds at least 40 bytes, so the struct, this check and
// that constant have to change together.
static_assert(sizeof(VertexElement) == 40, "attribute variables hold one VertexElement in 40 bytes");

namespace
{
// Size requested for every attribute variable, both by the vertex format upload and by the program
// upload. A name shared by a format element and a program attribute is therefore resolved with the
// same size and element size on both sides.
const u64 ATTRIBUTE_VARIABLE_BYTES = 40;
// Element size passed to scope_resolve alongside the 40 bytes, for attribute variables only.
const u64 ATTRIBUTE_VARIABLE_ELEMENT = 8;

// One row of the table that maps an OpenGL active-uniform type to the engine's uniform kind and to
// the sizes used when the uniform's variable is resolved at upload.
struct uniform_kind_info_t
{
    u32 gl_type;
    u32 kind;
    u64 bytes;   // per array element
    u64 element; // element size of the variable
};

// Sizes follow the component counts: a vec3 is 3 × 4 = 12 bytes, a mat3 is 9 floats = 36 bytes, a
// mat2x3 is 6 floats = 24 bytes, and booleans take one byte per component. send_uniform sends the
// float, vec2 to vec4 and mat4 kinds; other kinds reach its default branch and log a warning.
const uniform_kind_info_t uniform_kinds[] = {
    {GL_FLOAT, UNIFORM_FLOAT, 4, 4},
    {GL_FLOAT_VEC2, UNIFORM_FLOAT_VEC2, 8, 4},
    {GL_FLOAT_VEC3, UNIFORM_FLOAT_VEC3, 12, 4},
    {GL_FLOAT_VEC4, UNIFORM_FLOAT_VEC4, 16, 4},
    {GL_INT, UNIFORM_INT, 4, 4},
    {GL_INT_VEC2, UNIFORM_INT_VEC2, 8, 4},
    {GL_INT_VEC3, UNIFORM_INT_VEC3, 12, 4},
    {GL_INT_VEC4, UNIFORM_INT_VEC4, 16, 4},
    {GL_BOOL, UNIFORM_BOOL, 1, 1},
    {GL_BOOL_VEC2, UNIFORM_BOOL_VEC2, 2, 1},
    {GL_BOOL_VEC3, UNIFORM_BOOL_VEC3, 3, 1},
    {GL_BOOL_VEC4, UNIFORM_BOOL_VEC4, 4, 1},
    {GL_FLOAT_MAT2, UNIFORM_FLOAT_MAT2, 16, 4},
    {GL_FLOAT_MAT3, UNIFORM_FLOAT_MAT3, 36, 4},
    {GL_FLOAT_MAT4, UNIFORM_FLOAT_MAT4, 64, 4},
    {GL_FLOAT_MAT2x3, UNIFORM_FLOAT_MAT2x3, 24, 4},
    {GL_FLOAT_MAT2x4, UNIFORM_FLOAT_MAT2x4, 32, 4},
    {GL_FLOAT_MAT3x2, UNIFORM_FLOAT_MAT3x2, 24, 4},
    {GL_FLOAT_MAT3x4, UNIFORM_FLOAT_MAT3x4, 48, 4},
    {GL_FLOAT_MAT4x2, UNIFORM_FLOAT_MAT4x2, 32, 4},
    {GL_FLOAT_MAT4x3, UNIFORM_FLOAT_MAT4x3, 48, 4},
};

// The sampler range is tested before the table, and every enum value between its two bounds counts
// as a sampler. Any type found in neither returns false, and the upload then skips that uniform
// with a warning.
bool uniform_kind_of(u32 gl_type, uniform_kind_info_t& out)
{
    // GL_SAMPLER_1D to GL_SAMPLER_2D_SHADOW: one Texture pointer.
    if (gl_type >= GL_SAMPLER_1D && gl_type <= GL_SAMPLER_2D_SHADOW)
    {
        // A sampler's variable holds one Texture pointer: 8 bytes with 8-byte elements. The upload
        // does not multiply this by the array size.
        out = uniform_kind_info_t{gl_type, UNIFORM_SAMPLER, 8, 8};
        return true;
    }
    for (const uniform_kind_info_t& info : uniform_kinds)
    {
        if (info.gl_type == gl_type)
        {
            out = info;
            return true;
        }
    }
    return false;
}

// Returns the variable's bytes viewed as one VertexElement. It returns null for a missing
// variable, missing data or fewer than 40 bytes, so every caller skips such a variable rather than
// writing past it.
VertexElement* attribute_element(scope_variable_t* variable)
{
    if (!variable || !variable->data || variable->size < ATTRIBUTE_VARIABLE_BYTES)
        return nullptr;
    return static_cast<VertexElement*>(variable->data);
}

// Stores the empty element and bumps the version, so anything comparing serial and version sees
// the change. A variable that attribute_element rejects is left untouched.
void reset_attribute(scope_variable_t* variable)
{
    VertexElement* element = attribute_element(variable);
    if (!element)
        return;
    *element = vertexelement_empty();
    ++variable->version;
}

// Feeds one stored element to OpenGL for one program attribute. The element's stream index selects
// the draw's stream, and opengl_stream_pointer gives the data pointer. Built-in semantics go to
// opengl_feed_builtin, and generic ones go to the attribute's linked location.
void feed_attribute(OpenGLInterface& gl, GraphicsState& state, const opengl_attribute_binding_t& binding,
                    const VertexElement& element)
{
    // The index must lie in 0..num_streams-1 of the current draw. For example, with two streams
    // bound, an element naming stream 2 feeds nothing.
    if (element.stream < 0 || element.stream >= state.num_streams)
        return;
    const void* pointer = nullptr;
    if (!opengl_stream_pointer(gl, state.streams[element.stream], element, pointer))
        return;
    switch (element.semantic)
    {
    case VertexElement::SEMANTIC_POSITION:
    case VertexElement::SEMANTIC_NORMAL:
    case VertexElement::SEMANTIC_COLOUR:
    case VertexElement::SEMANTIC_TEXCOORD0:
        opengl_feed_builtin(gl, element, pointer);
        break;
    case VertexElement::SEMANTIC_GENERIC:
        // A generic attribute that the program gave no location (-1 from glGetAttribLocation) has
        // no array to enable, so nothing is fed.
        if (binding.location < 0)
            break;
        gl.CacheEnableAttribArray(binding.location);
        // Normalised is GL_FALSE, so integer component data is converted to float by value, not
        // scaled to 0..1.
        glVertexAttribPointer(static_cast<GLuint>(binding.location), element.count, element.type, GL_FALSE,
                              element.stride, pointer);
        break;
    case VertexElement::SEMANTIC_IGNORED:
        break;
    default:
        log_writef(LOGLEVEL_WARNING, LOGMODULE_GRAPHICS, "Unhandled VertexElement: %s", element.name.str);
        break;
    }
}

// Sends one uniform from the bytes of its variable. The unit is used only by the sampler case, as
// the texture unit to activate and to write into the uniform.
void send_uniform(OpenGLInterface& gl, const opengl_uniform_binding_t& binding, u32 unit)
{
    const scope_variable_t* variable = binding.variable;
    // The float cases read the data as GLfloat arrays of array_size elements; the sampler case
    // copies a pointer out instead.
    const GLfloat* values = static_cast<const GLfloat*>(variable->data);
    switch (binding.kind)
    {
    case UNIFORM_FLOAT:
        glUniform1fv(binding.location, binding.array_size, values);
        break;
    case UNIFORM_FLOAT_VEC2:
        glUniform2fv(binding.location, binding.array_size, values);
        break;
    case UNIFORM_FLOAT_VEC3:
        glUniform3fv(binding.location, binding.array_size, values);
        break;
    case UNIFORM_FLOAT_VEC4:
        glUniform4fv(binding.location, binding.array_size, values);
        break;
    case UNIFORM_FLOAT_MAT4:
        glUniformMatrix4fv(binding.location, binding.array_size, GL_FALSE, values);
        break;
    case UNIFORM_SAMPLER:
    {
        // The unit is activated before the texture checks. A sampler whose pointer is null, or
        // whose texture cannot be prepared, still leaves this unit active but binds nothing and
        // sets no uniform value.
        gl.CacheActiveTexture(unit);
        Texture* texture = nullptr;
        // Copies the stored 8-byte pointer out of the variable's bytes instead of casting those
        // bytes to a pointer.
        std::memcpy(&texture, variable->data, sizeof(texture));
        if (!texture)
            break;
        // Prepare creates or re-uploads this context's instance when the texture changed. It also
        // adds the texture's byte size to the used-bytes statistic.
        TextureInstance* instance = gl.Prepare(texture);
        if (!instance)
            break;
        gl.CacheEnableTexture2D();
        gl.CacheBindTexture2D(instance->texture);
        // A sampler uniform takes the unit number, not the texture object.
        glUniform1i(binding.location, static_cast<GLint>(unit));
        break;
    }
    default:
        log_writef(LOGLEVEL_WARNING, LOGMODULE_GRAPHICS, "Unhandled ShaderUniform: %s", variable->name.str);
        break;
    }
}

// Prints heading, sources and info log while the log is locked, so the block is printed as one
// piece. When log_lock returns false, nothing is printed. The second source is null for a single
// shader.
void log_source_block(const char* heading, const char* first, const char* second, const char* info)
{
    if (!log_lock(LOGLEVEL_ERROR, LOGMODULE_GRAPHICS))
        return;
    log_print(heading);
    log_print(first);
    if (second)
        log_print(second);
    log_print(info);
    log_unlock();
}
} // namespace

// Draw-time synchronisation used by both the 2.0 and 3.0 sets. Without a program it falls back to
// the 1.5 path. With a linked program it writes every stream element into its named variable,
// feeds and resets the variables the program's attributes read, resets the rest, and then sends
// the uniforms whose variables changed.
bool OpenGLSynchronise_2_0(OpenGLInterface& gl, GraphicsState& state)
{
    if (!state.program)
    {
        glUseProgram(0);
        // The result of the 1.5 path is not passed on; this branch always returns true.
        OpenGLSynchronise_1_5(gl, state);
        return true;
    }
    ProgramInstance* program = gl.Prepare(state.program);
    // A program whose compile or link failed still has an instance but linked is false. The draw
    // then fails with no program in use.
    if (!program || !program->linked)
    {
        glUseProgram(0);
        return false;
    }
    glUseProgram(program->program);

    // The list starts empty each draw. It holds the variables written below, so the later pass can
    // reset those that no attribute of this program read.
    gl.num_written_attributes = 0;
    for (i32 j = 0; j < state.num_streams; ++j)
    {
        const VertexFormat* format = state.formats[j];
        // A null format gives a null instance from Prepare and is skipped before format is
        // dereferenced.
        VertexFormatInstance* instance = gl.Prepare(state.formats[j]);
        if (!instance)
            continue;
        for (u32 e = 0; e < format->num_elements; ++e)
        {
            // variables[e] was resolved at format upload from the name of elements[e]. Unnamed
            // elements and slots without a variable are null, and attribute_element rejects them.
            scope_variable_t* variable = instance->variables[e];
            VertexElement* stored = attribute_element(variable);
            if (!stored)
                continue;
            *stored = format->elements[e];
            // The stored copy records stream j, which feed_attribute later uses to index
            // state.streams.
            stored->stream = j;
            ++variable->version;
            // Once OPENGL_MAX_WRITTEN_ATTRIBUTES variables are listed, further variables are still
            // written but not listed. The pass after the attribute loop then does not reset them.
            if (gl.num_written_attributes < static_cast<u32>(OPENGL_MAX_WRITTEN_ATTRIBUTES))
                gl.written_attributes[gl.num_written_attributes++] = variable;
        }
    }

    for (u64 a = 0; a < program->attributes.count; ++a)
    {
        const opengl_attribute_binding_t& binding = program->attributes.data[a];
        VertexElement* element = attribute_element(binding.variable);
        // A stream of -1 is the value both this loop and the pass below treat as "not written for
        // this draw", so such an attribute is not fed.
        if (!element || element->stream == -1)
            continue;
        feed_attribute(gl, state, binding, *element);
        // Resetting right after feeding makes the element serve only this draw's attribute.
        reset_attribute(binding.variable);
    }
    // Elements no attribute of this program read must not reach a later
    // program that does read them, with this draw's stream and offset.
    for (u32 w = 0; w < gl.num_written_attributes; ++w)
    {
        // Variables the attribute loop already reset are skipped here by their -1 stream, so their
        // version is bumped only once.
        VertexElement* element = attribute_element(gl.written_attributes[w]);
        if (element && element->stream != -1)
            reset_attribute(gl.written_attributes[w]);
    }
    gl.num_written_attributes = 0;

    // Each sampler keeps the unit of its place among the program's samplers,
    // so a sampler sent alone never takes the unit of one sent earlier.
    u32 sampler_unit = 0;
    for (u64 u = 0; u < program->uniforms.count; ++u)
    {
        opengl_uniform_binding_t& binding = program->uniforms.data[u];
        // The counter advances for every sampler binding, even one skipped below as unchanged or
        // without data. For example, the third sampler of a program always uses unit 2.
        const u32 unit = binding.kind == UNIFORM_SAMPLER ? sampler_unit++ : 0;
        scope_variable_t* variable = binding.variable;
        if (!variable || !variable->data)
            continue;
        // A uniform is sent only when its variable's serial or version differs from the pair
        // recorded at its last send.
        if (binding.sent.id == variable->serial && binding.sent.version == variable->version)
            continue;
        // The pair is recorded before sending. A send that does nothing (null texture, unhandled
        // kind) is therefore not repeated until the variable changes.
        binding.sent = version_t{variable->serial, variable->version};
        send_uniform(gl, binding, unit);
    }
    return true;
}

// Makes the program and both shader objects once per context instance. Sources are given and
// linking happens in the upload, which runs whenever the resource's revision changes.
bool OpenGLCreateProgram_2_0(OpenGLInterface&, Program&, ProgramInstance& instance)
{
    instance.program = glCreateProgram();
    instance.vertex_shader = glCreateShader(GL_VERTEX_SHADER);
    instance.fragment_shader = glCreateShader(GL_FRAGMENT_SHADER);
    vector_initialise(instance.uniforms, 4, false);
    vector_initialise(instance.attributes, 4, false);
    return true;
}

namespace internal
{
// Compiles one shader and returns its status. Only on failure, and only when error logging is
// enabled, does it fetch the info log and log it together with the source.
bool OpenGLCompileShader(OpenGLInterface&, unsigned shader, const char* source)
{
    const GLchar* sources[1] = {source};
    glShaderSource(shader, 1, sources, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled)
        return true;
    if (log_is_enabled(LOGLEVEL_ERROR, LOGMODULE_GRAPHICS))
    {
        GLint length = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        // One extra byte plus info[0] = '\0' keeps the text terminated even when the log is empty.
        // If allocation fails, an empty string is logged instead.
        char* info = static_cast<char*>(heap_alloc(static_cast<u64>(length > 0 ? length : 0) + 1, 1, ORVO_HEAP_TAG));
        if (info)
        {
            info[0] = '\0';
            if (length > 0)
                glGetShaderInfoLog(shader, length, nullptr, info);
        }
        log_source_block("Failed to compile shader source:\n", source, nullptr, info ? info : "");
        heap_free(info, ORVO_HEAP_TAG);
    }
    return false;
}
} // namespace internal

// Bindings and linked are cleared first. Every early return then leaves an instance that
// Synchronise rejects for not being linked, with no bindings from the previous upload.
bool OpenGLUploadProgram_2_0(OpenGLInterface& gl, Program& resource, ProgramInstance& instance)
{
    instance.uniforms.count = 0;
    instance.attributes.count = 0;
    instance.linked = false;

    const bool vertex_ok = internal::OpenGLCompileShader(gl, instance.vertex_shader, resource.vertex_source.str);
    // The fragment shader is compiled only when the vertex shader succeeded, so at most one
    // compile failure is logged.
    const bool fragment_ok =
        vertex_ok && internal::OpenGLCompileShader(gl, instance.fragment_shader, resource.fragment_source.str);
    if (!vertex_ok || !fragment_ok)
        return false;

    if (!instance.attached)
    {
        // Attaching a shader twice is an OpenGL error; a re-upload only relinks.
        glAttachShader(instance.program, instance.vertex_shader);
        glAttachShader(instance.program, instance.fragment_shader);
        instance.attached = true;
    }
    glLinkProgram(instance.program);
    GLint linked = GL_FALSE;
    glGetProgramiv(instance.program, GL_LINK_STATUS, &linked);
    if (!linked)
    {
        if (log_is_enabled(LOGLEVEL_ERROR, LOGMODULE_GRAPHICS))
        {
            GLint length = 0;
            glGetProgramiv(instance.program, GL_INFO_LOG_LENGTH, &length);
            char* info =
                static_cast<char*>(heap_alloc(static_cast<u64>(length > 0 ? length : 0) + 1, 1, ORVO_HEAP_TAG));
            if (info)
            {
                info[0] = '\0';
                if (length > 0)
                    glGetProgramInfoLog(instance.program, length, nullptr, info);
            }
            log_source_block("Failed to link program\n", resource.vertex_source.str, resource.fragment_source.str,
                             info ? info : "");
            heap_free(info, ORVO_HEAP_TAG);
        }
        return false;
    }

    GLint num_uniforms = 0;
    GLint num_attributes = 0;
    GLint uniform_length = 0;
    GLint attribute_length = 0;
    glGetProgramiv(instance.program, GL_ACTIVE_UNIFORMS, &num_uniforms);
    glGetProgramiv(instance.program, GL_ACTIVE_ATTRIBUTES, &num_attributes);
    glGetProgramiv(instance.program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &uniform_length);
    glGetProgramiv(instance.program, GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, &attribute_length);
    // One buffer serves both loops, sized for the longer maximum name plus one. For example, a
    // longest uniform name of 12 and attribute name of 9 give 13 bytes.
    const GLint name_length = (uniform_length > attribute_length ? uniform_length : attribute_length) + 1;
    char* name = static_cast<char*>(heap_alloc(static_cast<u64>(name_length), 1, ORVO_HEAP_TAG));
    if (!name)
    {
        log_write(LOGLEVEL_ERROR, LOGMODULE_GRAPHICS, "Failed to create buffer for Program");
        return false;
    }

    for (GLint i = 0; i < num_uniforms; ++i)
    {
        std::memset(name, 0, static_cast<size_t>(name_length));
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(instance.program, static_cast<GLuint>(i), name_length, nullptr, &size, &type, name);
        log_writef(LOGLEVEL_VERBOSE, LOGMODULE_GRAPHICS, "Processing shader uniform: %s", name);
        // Built-in gl_ uniforms report no location and are skipped.
        GLint location = glGetUniformLocation(instance.program, name);
        if (location < 0)
            continue;
        uniform_kind_info_t info;
        if (!uniform_kind_of(type, info))
        {
            log_writef(LOGLEVEL_WARNING, LOGMODULE_GRAPHICS, "Unhandled GL shader uniform type: 0x%x",
                       static_cast<unsigned>(type));
            continue;
        }
        // Non-sampler variables are sized for the whole array: a vec3[4] asks for 12 × 4 = 48
        // bytes. A sampler array still gets 8 bytes, one pointer.
        const u64 bytes = info.kind == UNIFORM_SAMPLER ? info.bytes : info.bytes * static_cast<u64>(size);
        opengl_uniform_binding_t binding;
        // The variable is resolved by the uniform's name in the device's variables. A uniform
        // whose variable cannot be resolved is dropped.
        binding.variable = scope_resolve(gl.state.variables, string_make(name), bytes, info.element);
        if (!binding.variable)
            continue;
        binding.location = location;
        binding.array_size = size;
        // The sent pair is a new id from the allocator with version 1, not a pair taken from the
        // variable.
        binding.sent = version_t{version_object_id<version_id_allocator_t>(), 1};
        binding.kind = info.kind;
        vector_insert(instance.uniforms, binding); // a failed growth is logged and drops the binding
    }

    for (GLint i = 0; i < num_attributes; ++i)
    {
        std::memset(name, 0, static_cast<size_t>(name_length));
        GLint size = 0;
        GLenum type = 0;
        glGetActiveAttrib(instance.program, static_cast<GLuint>(i), name_length, nullptr, &size, &type, name);
        log_writef(LOGLEVEL_VERBOSE, LOGMODULE_GRAPHICS, "Processing shader attribute: %s", name);
        opengl_attribute_binding_t binding;
        // The location may be -1, as for built-in attributes. The binding is still kept, because
        // built-in semantics are fed without a location.
        binding.location = glGetAttribLocation(instance.program, name);
        binding.variable =
            scope_resolve(gl.state.variables, string_make(name), ATTRIBUTE_VARIABLE_BYTES, ATTRIBUTE_VARIABLE_ELEMENT);
        if (!binding.variable)
            continue;
        // Clears the variable so it holds no element from before this upload until a format writes
        // it.
        reset_attribute(binding.variable);
        vector_insert(instance.attributes, binding);
    }
    heap_free(name, ORVO_HEAP_TAG);
    // Set only after both loops have finished, so every earlier return leaves linked false.
    instance.linked = true;
    return true;
}

// Runs from dispose_taken in the owning context. That function then passes the instance to
// opengl_instance_free.
void OpenGLDisposeProgram_2_0(OpenGLInterface&, ProgramInstance* instance)
{
    glDeleteProgram(instance->program);
    glDeleteShader(instance->vertex_shader);
    glDeleteShader(instance->fragment_shader);
    vector_release(instance->uniforms);
    vector_release(instance->attributes);
}

// No OpenGL object is made for a vertex format in this set; its variables are resolved at upload.
bool OpenGLCreateVertexFormat_2_0(OpenGLInterface&, VertexFormat&, VertexFormatInstance&)
{
    return true;
}

// Rebuilds all VERTEXFORMAT_MAX_ELEMENTS slots. Slots past num_elements are null, so Synchronise
// finds nothing in them.
bool OpenGLUploadVertexFormat_2_0(OpenGLInterface& gl, VertexFormat& format, VertexFormatInstance& instance)
{
    for (u32 e = 0; e < static_cast<u32>(VERTEXFORMAT_MAX_ELEMENTS); ++e)
    {
        instance.variables[e] = nullptr;
        // An element without a name has no attribute to meet.
        if (e < format.num_elements && format.elements[e].name.length > 0)
            instance.variables[e] = scope_resolve(gl.state.variables, format.elements[e].name,
                                                  ATTRIBUTE_VARIABLE_BYTES, ATTRIBUTE_VARIABLE_ELEMENT);
    }
    return true;
}
} // namespace orvo
