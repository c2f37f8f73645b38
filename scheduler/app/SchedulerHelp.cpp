#include "scheduler/app/HelpIds.h"
#include "wizard/QuazleResources.h"

namespace qzsched {

// The help pages of both programs live among the resources, by context id; the scheduler's ids do not meet the test
// program's.
bool OpenSchedulerHelp(unsigned contextId) { return quazle::OpenHelp(contextId); }

}  // namespace qzsched
