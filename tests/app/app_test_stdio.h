// The C library's fwrite as this test program sees it: every call goes on
// to the real one, and a call with a null pointer is counted first. GCC
// declares fwrite's pointer never null, so its UndefinedBehaviorSanitizer
// stops a program that passes null even for zero bytes; clang's does not
// look there, so the tests count such calls instead.
#pragma once

namespace lumivane_app_test
{
// Calls of fwrite with a null pointer since the program started.
long NullPointerFwrites();
} // namespace lumivane_app_test
