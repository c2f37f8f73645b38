// The seam through which the launch runs the wizard sheet: the sheet installs its runner, tests install their own.
// Until a runner is installed the launch shows a plain stand-in window with the launch values.
#pragma once

#include <functional>

namespace quazle {

class CZltQuazleApp;

// Runs the sheet modally for the launch and returns its result. The runner makes the sheet the application's main
// window while it runs (CZltQuazleApp::SetSheetWindow) and clears that before returning.
using SheetRunner = std::function<int(CZltQuazleApp& app)>;

// Installs a runner; an empty one restores the stand-in.
void SetSheetRunner(SheetRunner runner);
int RunSheet(CZltQuazleApp& app);

}  // namespace quazle
