#pragma once

namespace tessvane {

// Processor cores this process may run on (at least 1).
int activeProcessorCount();

}  // namespace tessvane
