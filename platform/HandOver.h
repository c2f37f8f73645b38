// Hand-overs between threads through Qt's own queues, made visible to ThreadSanitizer. Debian's Qt is not built
// with it and locks its event queues with futexes it cannot see, so an event filled on one thread and read on the
// thread it was posted to looks like a race. The poster marks the object before posting, the receiver first thing
// on receipt; without ThreadSanitizer both are nothing. A QThread's end is handed over the same way (the thread
// marks itself last, its waiter once the wait has succeeded), since QThread::wait joins through Qt's own lock.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace zlt {

inline void handOverPosted([[maybe_unused]] const void* object) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(object));
#endif
}

inline void handOverReceived([[maybe_unused]] const void* object) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(object));
#endif
}

}  // namespace zlt
