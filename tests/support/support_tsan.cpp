// ThreadSanitizer's suppressions for every program built with the test
// support (the runtime asks the program once, so there is one list for all).
// Only libraries that are not built with ThreadSanitizer are named, so our
// own code's accesses stay watched:
// - libzmq's lock-free queues between a socket's user and its I/O threads
//   hide their ordering, so every message it copies and frees on the other
//   side reads as a race;
// - Qt's D-Bus thread and the main thread hand Qt's own objects over through
//   Qt's futex-based locks and a GLib loop;
// - llvmpipe's rasteriser threads hand scenes and fences over through
//   atomics inside the driver;
// - the dynamic loader serialises dlopen and dlclose (the character-set
//   modules iconv loads while the scanner's workers decode barcodes) with
//   its own lock, which ThreadSanitizer does not see.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libzmq.so.5\n"
           "race:libzmq.so.5\n"
           "called_from_lib:libglib-2.0.so\n"
           "race:libglib-2.0.so\n"
           "race:libdbus-1.so\n"
           "race:libQt5Core.so\n"
           "race:libQt5DBus.so\n"
           "race:libQt5Gui.so\n"
           "race:libQt5XcbQpa.so\n"
           "race:swrast_dri.so\n"
           "race:ld-linux-x86-64.so.2\n";
}
