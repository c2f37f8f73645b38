// Puts the wizard sheet into the launch: the runner the launch calls for each device, the application's busy state,
// help, splash and cancel flags as the sheet's pages see them, and the application's own retry prompt.
#pragma once

namespace quazle {

// Installs the sheet as the launch's runner (the program calls it once at start-up).
void InstallWizardSheet();

}  // namespace quazle
