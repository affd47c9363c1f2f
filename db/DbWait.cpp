// Calls that wait on a server; see DbEngine.h.
#include "DbEngine.h"

namespace dbengine {

namespace {

TWaitRunner& Runner()
{
    static TWaitRunner runner;
    return runner;
}

}  // namespace

void RunWaiting(const std::function<void()>& call, const TWaitCancel& cancel, int timeoutSeconds)
{
    if (Runner())
        Runner()(call, cancel, timeoutSeconds);
    else
        call();
}

TWaitRunnerScope::TWaitRunnerScope(TWaitRunner runner) : previous_(std::move(Runner()))
{
    Runner() = std::move(runner);
}

TWaitRunnerScope::~TWaitRunnerScope() { Runner() = std::move(previous_); }

}  // namespace dbengine
