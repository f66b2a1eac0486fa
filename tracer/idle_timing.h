// Timing of the idle callback: how often the event count looks at the
// clock, and how long the idle thread sleeps between wake-ups.
#pragma once

#include <cstdint>

namespace tsteptrap {

// The idle check counts trace events and looks at the clock only once the
// count passes a threshold. The threshold follows the event rate so that
// the clock is read about once a millisecond: doubled while looks come less
// than a millisecond apart, cut to about a millisecond's worth of events
// when they come further apart, and never below kMinIdleEvents.
inline constexpr int kMinIdleEvents = 10;
inline constexpr int kMaxIdleEvents = 1 << 14;

inline int next_idle_threshold(int threshold, int64_t elapsed_ms) {
  int64_t next = threshold;
  if (elapsed_ms < 1) {
    next = threshold * int64_t{2};
  } else if (elapsed_ms > 1) {
    next = threshold / elapsed_ms;
  }
  if (next < kMinIdleEvents) return kMinIdleEvents;
  return next > kMaxIdleEvents ? kMaxIdleEvents : static_cast<int>(next);
}

// A tenth of the idle period in whole seconds for periods of a second and
// more (1500 ms gives 100 ms); shorter periods wait a tenth of the period,
// never less than 10 ms, so the thread never spins.
inline int64_t idle_thread_wait_ms(int64_t period_ms) {
  if (period_ms >= 1000) return period_ms / 1000 * 100;
  int64_t wait = period_ms / 10;
  return wait < 10 ? 10 : wait;
}

}  // namespace tsteptrap
