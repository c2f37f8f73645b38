// ThreadSanitizer's defaults for every program and test of a ZLT_TSAN build; TSAN_OPTIONS still overrides them.
// Debian's Qt, GLib, D-Bus, SQLite and their helpers are not instrumented: the checker sees none of their own
// accesses but those their calls into the C library make (free, memcpy, pthread calls), which follow hand-overs it
// cannot see (Qt's atomic reference counts, its futex locks). tests/tsan-qt.supp names each such library in a
// called_from_lib entry, so exactly those calls are ignored. The module-wide ignore_noninstrumented_modules is off on
// purpose: with this runtime it also hid every race of our own code on a thread Qt, std::async or std::call_once ran
// it on, and our own delete and memcpy (tests/tsan/TsanCanaryTest.cpp keeps that from coming back).
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

// report_mutex_bugs=0 silences one report that is wrong here, "unlock of an unlocked mutex (or by a wrong thread)"
// on a lock of an uninstrumented library: the library's pthread_mutex_lock is ignored (its called_from_lib entry),
// but a library function that ends with a jump to pthread_mutex_unlock instead of a call returns to its own caller,
// so the checker takes that caller (our code, or the loader at exit) for the one unlocking a lock it never saw
// taken. This system's Qt Core and Gui, GLib, libdbus, SQLite, fontconfig and ICU each have such a tail jump. The
// option cannot keep the other mutex reports (double lock, destroying a locked mutex, unlocking a read lock as a
// write lock, using a destroyed mutex), so those are not reported in our code either. Our own mutexes are standard
// ones taken through guards (lock_guard, scoped_lock, and unique_lock, which knows whether it holds its lock) but for
// one lock()/unlock() pair in procedure/CThread.cpp that only waits for a holder to let go; none is unlocked twice
// or by a thread that did not lock it. Lock-order inversions are still reported (detect_deadlocks stays on).
extern "C" const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=0 report_mutex_bugs=0 suppressions=\"" ZLT_TSAN_SUPPRESSIONS "\"";
}

// QProcess starts a program with clone(CLONE_VM | CLONE_VFORK): the child runs in the parent's memory until it
// execs. The checker's clone wrapper treats it as a fork and, in the child, resets the thread's state for a forked
// process: with one memory that state is the parent's starting thread, which from then on has its locks ignored
// (every access it makes under a lock looks like a race) or, with other threads running, ends the process at its
// next new thread. A vfork-like child only execs, so it goes straight to the C library's clone; every other
// clone keeps the checker's wrapper. This definition comes first in the lookup, before the checker's.
extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
    va_list more;
    va_start(more, arg);
    auto* parentTid = va_arg(more, pid_t*);
    auto* tls = va_arg(more, void*);
    auto* childTid = va_arg(more, pid_t*);
    va_end(more);
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const auto checkerClone = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    static const auto libcClone = reinterpret_cast<Clone>(dlsym(dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD), "clone"));
    const bool vforkLike = (flags & CLONE_VM) && (flags & CLONE_VFORK);
    return (vforkLike ? libcClone : checkerClone)(fn, stack, flags, arg, parentTid, tls, childTid);
}
