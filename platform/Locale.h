// The user's locale for number text. Read through here, never from the system directly, so tests can set it.
#pragma once

#include <QLocale>

namespace zlt {

QLocale userLocale();
void setUserLocale(const QLocale& locale);

}  // namespace zlt
