#pragma once

namespace tessvane::ThreadBudget {

// Threads one encode may use inside a codec library. The program that runs
// encodes in parallel sets it once at start-up (cores divided by the encodes
// in flight), so that library threads times parallel files never exceed the
// cores. Until then it is the number of cores.
void setThreadsPerEncode(int threads);
int threadsPerEncode();

}  // namespace tessvane::ThreadBudget
