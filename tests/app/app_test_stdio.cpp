#include "app/app_test_stdio.h"

#include <atomic>
#include <cstdio>
#include <dlfcn.h>

namespace
{
std::atomic<long> null_writes{0};

using fwrite_t = size_t (*)(const void*, size_t, size_t, FILE*);
} // namespace

// A sanitizer's own fwrite (it checks the bytes read) stays in the chain
// when the program has one; otherwise the C library's is next.
extern "C" size_t __interceptor_fwrite(const void*, size_t, size_t, FILE*) __attribute__((weak));

extern "C" size_t fwrite(const void* data, size_t size, size_t count, FILE* stream)
{
    static const fwrite_t next =
        __interceptor_fwrite ? __interceptor_fwrite : reinterpret_cast<fwrite_t>(dlsym(RTLD_NEXT, "fwrite"));
    // The C library declares the pointer non-null, so a compiler may drop a
    // plain test of it: the copy through volatile keeps the test.
    const void* volatile seen = data;
    if (!seen)
        null_writes.fetch_add(1, std::memory_order_relaxed);
    return next(data, size, count, stream);
}

namespace lumivane_app_test
{
long NullPointerFwrites()
{
    return null_writes.load(std::memory_order_relaxed);
}
} // namespace lumivane_app_test
