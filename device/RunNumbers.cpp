#include "device/RunNumbers.h"

namespace zlt {

bool runNumberAfter(int number, int before) {
    if (number <= 0) return false;
    if (before < 0) return true;
    const int ahead = (number - before) & 0xFFFF;
    return ahead > 0 && ahead < 0x8000;
}

}  // namespace zlt
