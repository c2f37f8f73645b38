// The user's locale for number text. Read through here, never from the system directly, so tests can set it.
#pragma once

#include <QLocale>

namespace zlt {

QLocale userLocale();
void setUserLocale(const QLocale& locale);

// Two settings of the user's number format that QLocale does not carry, kept beside it.
// Negative-number order: 0 "(1.1)", 1 "-1.1" (the default), 2 "- 1.1", 3 "1.1-", 4 "1.1 -".
int userNegativeNumberOrder();
void setUserNegativeNumberOrder(int order);
// Whether a number below one shows its "0" before the decimal separator ("0.7", the default) or not (".7").
bool userLeadingZero();
void setUserLeadingZero(bool leadingZero);

}  // namespace zlt
