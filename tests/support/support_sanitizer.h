// Which sanitizer a test program is built with, for tests that leave out
// what one of them cannot watch or would take too long over.
#pragma once

namespace lumivane_test
{
#if defined(__SANITIZE_THREAD__)
constexpr bool UNDER_TSAN = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool UNDER_TSAN = true;
#else
constexpr bool UNDER_TSAN = false;
#endif
#else
constexpr bool UNDER_TSAN = false;
#endif

// AddressSanitizer, whose leak checker runs at the program's end.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool UNDER_ASAN = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UNDER_ASAN = true;
#else
constexpr bool UNDER_ASAN = false;
#endif
#else
constexpr bool UNDER_ASAN = false;
#endif
} // namespace lumivane_test
