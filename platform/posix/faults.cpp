/*
 * Swaps in one handler for four fault signals during the object's life; the handler reads its exit
 * code from a global, since a signal passes it no context.
 */
#include "platform/posix/faults.h"

#include <unistd.h>

#include <atomic>

namespace oslayer {

namespace {

constexpr std::array<int, 4> kFaults = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
std::atomic<int> g_exit_code{1};

void EndProcess(int) { _exit(g_exit_code.load()); }

}  // namespace

FaultsEndProcess::FaultsEndProcess(int exit_code) {
  // Stored before the handlers go in, so a fault cannot see the old code.
  g_exit_code.store(exit_code);
  struct sigaction action {};
  action.sa_handler = EndProcess;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK;
  for (std::size_t i = 0; i < kFaults.size(); ++i) sigaction(kFaults[i], &action, &previous_[i]);
}

FaultsEndProcess::~FaultsEndProcess() {
  for (std::size_t i = 0; i < kFaults.size(); ++i) sigaction(kFaults[i], &previous_[i], nullptr);
}

void RaiseBreakpoint() { raise(SIGTRAP); }

}  // namespace oslayer
