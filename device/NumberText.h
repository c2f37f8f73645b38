// Text of a float value as the item conversions show it. Kept inside the device layer until the common utility
// functions provide the same rule.
#pragma once

#include <QString>

namespace zlt::devicetext {

// precision forced into 0..8 (below 0: 5); magnitudes outside 1e-8..1e8 (zero and every negative value too, as
// the programs have always shown them) with "%#.*g", and "%#.10g" when that has an exponent; others "%#.*f".
// localise: the user's decimal separator and the precision's number of decimals, no thousand separators.
QString DoubleToString(double value, int precision, bool localise);

}  // namespace zlt::devicetext
