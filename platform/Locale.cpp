/*
 * Holds the process-wide number-format settings behind one mutex; getters return copies, setters
 * replace the value for every thread.
 */
#include "platform/Locale.h"

#include <mutex>

namespace zlt {

namespace {
std::mutex g_localeLock;  // guards the locale and the two number-format settings
// Built on first use, starting from the system's locale. It returns a bare reference, so callers
// must hold g_localeLock while using it.
QLocale& current() {
    static QLocale locale = QLocale::system();
    return locale;
}
int g_negativeNumberOrder = 1;
bool g_leadingZero = true;
}  // namespace

QLocale userLocale() {
    std::lock_guard lock(g_localeLock);
    // Copied before the lock is released, so a later setUserLocale leaves the caller's locale
    // alone.
    return current();
}

void setUserLocale(const QLocale& locale) {
    std::lock_guard lock(g_localeLock);
    current() = locale;
}

int userNegativeNumberOrder() {
    std::lock_guard lock(g_localeLock);
    return g_negativeNumberOrder;
}

void setUserNegativeNumberOrder(int order) {
    std::lock_guard lock(g_localeLock);
    g_negativeNumberOrder = order;
}

bool userLeadingZero() {
    // Locked per call: settings read one after another may straddle a change.
    std::lock_guard lock(g_localeLock);
    return g_leadingZero;
}

void setUserLeadingZero(bool leadingZero) {
    std::lock_guard lock(g_localeLock);
    g_leadingZero = leadingZero;
}

}  // namespace zlt
