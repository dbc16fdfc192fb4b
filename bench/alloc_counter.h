// Counts heap allocations made by this benchmark program (operator new is replaced in
// alloc_counter.cpp), so a benchmark can report allocations per iteration.
#pragma once

#include <cstdint>

namespace benchsupport {
uint64_t allocationCount();
}
