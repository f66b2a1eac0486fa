// Monotonic milliseconds.
#pragma once

#include <cstdint>

namespace tracer_os {
uint64_t tick_count_ms();
}
