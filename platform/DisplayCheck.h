// A program with windows started where there is no display: Qt would abort in its application object, so the
// program says why and ends with an error instead.
#pragma once

#include <QStringList>

namespace zlt {

// True when a display or a platform setting is there. Otherwise, when windowless is true (a run with nothing to
// show), chooses the offscreen platform and returns true; else writes the reason to standard error and returns false.
// Call before the application object is made.
bool checkDisplay(const char* program, bool windowless = false);

// Whether the arguments ask only for a step without windows (registration).
bool onlyRegistration(const QStringList& args);

}  // namespace zlt
