// An encoder of msg_t bytes written for the tests from the layout the
// foundation documents, independent of its builder: a 32-byte header, each
// field a 16-byte header at the next 4-byte boundary, its payload at the next
// boundary of its width (at least 4, 8 for 64-bit values, counted from the
// start of the outermost message), gaps zero, no padding after the last
// payload. The grid's messages are compared with its bytes, byte for byte.
#pragma once

#include "orvo/core/core_msg.h"

#include <cstring>
#include <string>
#include <vector>

namespace grid_test
{
using namespace orvo;

// One expected field: its id and a value of one kind.
struct V
{
    enum Kind
    {
        BOOL,
        I32,
        U32,
        I64,
        U64,
        F32,
        STR,
        LIST,
        RAW,    // raw bytes of a raw field
        BYTES,  // any bytes under any id (hostile input), 4-aligned
        NESTED, // a whole message: child_id with children
    };
    Kind kind = BOOL;
    i32 id = 0;
    bool b = false;
    i64 i = 0;
    u64 u = 0;
    float f = 0;
    std::string s;
    std::vector<std::string> list;
    std::vector<u8> raw;
    std::vector<V> children;
};

inline V Make(V::Kind kind, i32 id)
{
    V v;
    v.kind = kind;
    v.id = id;
    return v;
}

inline V Bool(i32 id, bool value)
{
    V v = Make(V::BOOL, id);
    v.b = value;
    return v;
}
inline V I32(i32 id, i32 value)
{
    V v = Make(V::I32, id);
    v.i = value;
    return v;
}
inline V U32(i32 id, u32 value)
{
    V v = Make(V::U32, id);
    v.u = value;
    return v;
}
inline V I64(i32 id, i64 value)
{
    V v = Make(V::I64, id);
    v.i = value;
    return v;
}
inline V U64(i32 id, u64 value)
{
    V v = Make(V::U64, id);
    v.u = value;
    return v;
}
inline V F32(i32 id, float value)
{
    V v = Make(V::F32, id);
    v.f = value;
    return v;
}
inline V Str(i32 id, const std::string& value)
{
    V v = Make(V::STR, id);
    v.s = value;
    return v;
}
inline V List(i32 id, const std::vector<std::string>& value)
{
    V v = Make(V::LIST, id);
    v.list = value;
    return v;
}
inline V Raw(i32 id, const std::vector<u8>& value)
{
    V v = Make(V::RAW, id);
    v.raw = value;
    return v;
}
inline V Bytes(i32 id, const std::vector<u8>& value)
{
    V v = Make(V::BYTES, id);
    v.raw = value;
    return v;
}
inline V Nested(i32 id, const std::vector<V>& children)
{
    V v = Make(V::NESTED, id);
    v.children = children;
    return v;
}

class Golden
{
public:
    // The bytes of one message (nested ones inside it).
    static std::vector<u8> Message(i32 id, u8 type, u16 flags, const std::vector<V>& fields, u32 ref_num = 0)
    {
        Golden golden;
        golden.Write(id, type, flags, ref_num, fields);
        return golden.m_out;
    }

private:
    static size_t Align(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }
    void Put32(size_t at, u32 value) { std::memcpy(&m_out[at], &value, 4); }
    void Put16(size_t at, u16 value) { std::memcpy(&m_out[at], &value, 2); }
    // Zero bytes up to the position, then n more; returns the position.
    size_t Reserve(size_t alignment, size_t n)
    {
        const size_t at = Align(m_out.size(), alignment < 4 ? 4 : alignment);
        m_out.resize(at + n, 0);
        return at;
    }

    size_t Write(i32 id, u8 type, u16 flags, u32 ref_num, const std::vector<V>& fields)
    {
        const size_t start = Reserve(4, 32);
        Put32(start, ORVO_MSG_MARKER);
        Put32(start + 8, static_cast<u32>(id));
        Put32(start + 16, ref_num);
        Put16(start + 28, flags);
        m_out[start + 30] = type;
        size_t previous = 0;
        for (const V& field : fields)
        {
            const size_t header = Reserve(4, 16);
            if (previous)
                Put32(previous + 8, static_cast<u32>(header - previous));
            else
                Put32(start + 12, static_cast<u32>(header - start));
            size_t payload = 0;
            size_t length = 0;
            if (field.kind == V::NESTED)
            {
                payload = Write(field.id, 0, 0, 0, field.children);
                length = m_out.size() - payload;
            }
            else
            {
                std::vector<u8> bytes;
                size_t width = 1;
                auto put = [&](const void* p, size_t n) {
                    bytes.assign(static_cast<const u8*>(p), static_cast<const u8*>(p) + n);
                    width = n;
                };
                i32 i32v = static_cast<i32>(field.i);
                u32 u32v = static_cast<u32>(field.u);
                switch (field.kind)
                {
                case V::BOOL: bytes = {static_cast<u8>(field.b ? 1 : 0)}; break;
                case V::I32: put(&i32v, 4); break;
                case V::U32: put(&u32v, 4); break;
                case V::I64: put(&field.i, 8); break;
                case V::U64: put(&field.u, 8); break;
                case V::F32: put(&field.f, 4); break;
                case V::STR:
                    bytes.assign(field.s.begin(), field.s.end());
                    bytes.push_back(0);
                    break;
                case V::LIST:
                    for (const std::string& text : field.list)
                    {
                        bytes.insert(bytes.end(), text.begin(), text.end());
                        bytes.push_back(0);
                    }
                    break;
                default: bytes = field.raw; break;
                }
                payload = Reserve(width, bytes.size());
                if (!bytes.empty())
                    std::memcpy(&m_out[payload], bytes.data(), bytes.size());
                length = bytes.size();
            }
            Put32(header, static_cast<u32>(length));
            Put32(header + 4, static_cast<u32>(field.id));
            Put32(header + 12, static_cast<u32>(payload - header));
            previous = header;
        }
        Put32(start + 4, static_cast<u32>(m_out.size() - start));
        return start;
    }

    std::vector<u8> m_out;
};
} // namespace grid_test
