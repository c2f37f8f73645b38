/*
 * Decides from the environment whether a program can show windows, and recognises the registration
 * switches among its arguments.
 */
#include "platform/DisplayCheck.h"

#include <cstdio>

namespace zlt {

bool checkDisplay(const char* program, bool windowless) {
    // A variable set to an empty string counts as missing.
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
        !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    if (windowless) {
        // Qt reads this variable when the application object is built, so setting it later would
        // have no effect.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return true;
    }
    std::fprintf(stderr,
                 "%s: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set) and no QT_QPA_PLATFORM; "
                 "start it from a desktop session, or set QT_QPA_PLATFORM=offscreen to run without windows.\n",
                 program);
    return false;
}

bool onlyRegistration(const QStringList& args) {
    for (const QString& arg : args) {
        // Drops one prefix character and ignores case: "/RegServer" matches, while "--regserver"
        // leaves "-regserver" and does not.
        const QString word = arg.mid(1).toLower();
        if ((arg.startsWith(QLatin1Char('/')) || arg.startsWith(QLatin1Char('-'))) &&
            (word == QLatin1String("regserver") || word == QLatin1String("unregserver")))
            return true;
    }
    return false;
}

}  // namespace zlt
