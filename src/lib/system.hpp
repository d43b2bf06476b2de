#pragma once
// What the shared code takes from the operating system besides the Platform: calls with one
// implementation per system under src/platform/, never replaced by tests.
#include <cstddef>

namespace tnv {

// Runs fn(arg) to its end on a stack of its own, `stack_bytes` long (a multiple of the page
// size), overwritten with zeros once fn has returned, so that nothing fn left in its frames
// outlives the call. False, without fn having run, when no such stack could be set up.
bool run_on_wiped_stack(std::size_t stack_bytes, void (*fn)(void*), void* arg);

// Asks for [p, p + n), reserved and about to be written, to be backed by large pages. Only a
// hint: where it is refused or unknown, nothing changes.
void prefer_large_pages(void* p, std::size_t n);

} // namespace tnv
