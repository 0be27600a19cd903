#pragma once

#include <functional>

namespace platform {

// Called before Defaults' testing swaps (setStandardForTesting,
// setGroupSuiteForTesting, resetForTesting) change the domains: a writer with
// a thread of its own waits there for its writes, so none lands in the next
// test's domains.
void setBeforeDefaultsTestingSwap(std::function<void()> wait);

}  // namespace platform
