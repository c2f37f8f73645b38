#include "platform/Locale.h"

#include <mutex>

namespace zlt {

namespace {
std::mutex g_localeLock;
QLocale& current() {
    static QLocale locale = QLocale::system();
    return locale;
}
}  // namespace

QLocale userLocale() {
    std::lock_guard lock(g_localeLock);
    return current();
}

void setUserLocale(const QLocale& locale) {
    std::lock_guard lock(g_localeLock);
    current() = locale;
}

}  // namespace zlt
