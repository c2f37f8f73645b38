// ThreadSanitizer's defaults for every program and test of a ZLT_TSAN build; TSAN_OPTIONS still overrides them.
// Debian's Qt, GLib, SQLite and C++ library are not instrumented: the checker sees none of their own accesses but
// those their calls into libc make (free, memcpy), which follow hand-overs it cannot see (Qt's atomic reference
// counts, its futex locks). Ignoring exactly those accesses keeps every access of our own code under check, whoever
// started its thread; a suppression would also match our frames called from Qt or run on a thread Qt created.
extern "C" const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1 suppressions=\"" ZLT_TSAN_SUPPRESSIONS "\"";
}
