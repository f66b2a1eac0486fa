// How long the idle thread sleeps between wake-ups.
#pragma once

#include <cstdint>

namespace tsteptrap {

// A tenth of the idle period in whole seconds for periods of a second and
// more (1500 ms gives 100 ms); shorter periods wait a tenth of the period,
// never less than 10 ms, so the thread never spins.
inline int64_t idle_thread_wait_ms(int64_t period_ms) {
  if (period_ms >= 1000) return period_ms / 1000 * 100;
  int64_t wait = period_ms / 10;
  return wait < 10 ? 10 : wait;
}

}  // namespace tsteptrap
