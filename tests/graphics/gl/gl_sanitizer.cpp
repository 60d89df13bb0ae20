// LeakSanitizer's suppressions for the display stack: the D-Bus connection
// that Qt's platform plug-in opens keeps a block for the life of the process.
// Leaks in our own libraries and in the tests still fail. (ThreadSanitizer's
// list, the display stack's included, is the test support's.)
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}
