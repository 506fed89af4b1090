#pragma once

// Lets a test make one allocation fail, to reach the paths where code of
// ours runs out of memory inside a C library's callback. The engine test
// program replaces the global operator new for this; without a request it
// allocates as usual.
namespace tessvane::test {

// The next operator new on the calling thread throws std::bad_alloc; the
// ones after it succeed again.
void failNextAllocation();

}  // namespace tessvane::test
