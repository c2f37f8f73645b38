#include <QDesktopServices>

#include "scheduler/app/HelpIds.h"
#include "wizard/QuazleResources.h"

namespace qzsched {

// The help pages of both programs live among the resources, by context id; the scheduler's ids do not meet the test
// program's. A context without a page of its own opens the scheduler's contents, not the test program's.
bool OpenSchedulerHelp(unsigned contextId) {
    const QUrl page = quazle::HelpPageUrl(contextId);
    if (!page.isEmpty() && QDesktopServices::openUrl(page)) return true;
    const QUrl contents = quazle::HelpPageUrl(kHelpIdOffset + IDH_DEFAULT);
    return !contents.isEmpty() && QDesktopServices::openUrl(contents);
}

}  // namespace qzsched
