// A string-table text used as a printf format: each conversion takes the next argument, converted to what it
// expects, so a text the table holds can never read a wrong argument.
#pragma once

#include <QString>
#include <initializer_list>
#include <span>

#include "common/PrintfFormat.h"
#include "platform/Strings.h"

namespace quazle {

inline QString LoadFormatted(unsigned id, std::initializer_list<zlt::PrintfArg> args) {
    return QString::fromUtf8(
        zlt::formatPrintf(zlt::LoadString(id).toUtf8().constData(), std::span(args.begin(), args.size())));
}

}  // namespace quazle
