// Which sanitizer a test program is built with, for tests that leave out
// what one of them cannot watch or would take too long over.
#pragma once

// GCC names the sanitizers in macros of their own; clang answers __has_feature.
#if defined(__has_feature)
#define LUMIVANE_TEST_HAS_FEATURE(feature) __has_feature(feature)
#else
#define LUMIVANE_TEST_HAS_FEATURE(feature) 0
#endif

namespace lumivane_test
{
#if defined(__SANITIZE_THREAD__) || LUMIVANE_TEST_HAS_FEATURE(thread_sanitizer)
constexpr bool UNDER_TSAN = true;
#else
constexpr bool UNDER_TSAN = false;
#endif

// AddressSanitizer, whose leak checker runs at the program's end.
#if defined(__SANITIZE_ADDRESS__) || LUMIVANE_TEST_HAS_FEATURE(address_sanitizer)
constexpr bool UNDER_ASAN = true;
#else
constexpr bool UNDER_ASAN = false;
#endif
} // namespace lumivane_test
