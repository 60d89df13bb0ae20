// ThreadSanitizer's suppressions for the programs built with the test
// support: Debian's libzmq is not built with ThreadSanitizer, so its
// lock-free queues between a socket's user and ZeroMQ's I/O threads hide
// their ordering from it, and every message it copies, allocates and frees
// on the other side reads as a race. Only calls made from inside libzmq are
// left out; our code's own accesses stay watched.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libzmq.so.5\n"
           "race:libzmq.so.5\n";
}
