// What a program that loads GStreamer tells the sanitizers, in sanitizer
// builds (the element's tests, the demo); never part of the plugin.
//
// GLib's first block of quark names (16 KB, allocated by its library
// constructor) is dropped on purpose once a program has more than 2048
// quarks, as GStreamer programs do: a one-time allocation of library
// loading, suppressed by that frame alone.  Whole stacks through GLib (built
// without frame pointers) need the slow unwinder for it.
extern "C" const char *__asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
extern "C" const char *__lsan_default_suppressions() {
    return "leak:_dl_init\n";
}

// GLib and GStreamer are not instrumented: their reference counts and locks
// are invisible to the thread checker, so the memory calls they make
// themselves (a message freed by the bus's reader, made by a streaming
// thread) are not checked.  Every access of the program's own code is.
extern "C" const char *__tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}
