// Reading and writing one field under the mutex that guards it: the getters and setters of values that other
// threads read are one line each, and none of them can forget the lock.
#pragma once

#include <mutex>
#include <utility>

namespace zlt {

template <typename T, typename Mutex>
T readLocked(Mutex& mutex, const T& field) {
    std::lock_guard lock(mutex);
    return field;
}

template <typename T, typename U, typename Mutex>
void writeLocked(Mutex& mutex, T& field, U&& value) {
    std::lock_guard lock(mutex);
    field = std::forward<U>(value);
}

}  // namespace zlt
