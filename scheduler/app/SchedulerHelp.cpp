#include "scheduler/app/HelpIds.h"
#include "wizard/QuazleResources.h"

namespace qzsched {

// The scheduler's help pages are its own, by context id, in a folder of their own. A context without a page of its
// own opens the scheduler's contents, not the test program's.
bool OpenSchedulerHelp(unsigned contextId) { return quazle::OpenHelp(contextId, quazle::HelpBook::Scheduler); }

}  // namespace qzsched
