// Hardware faults (bad memory access, bad instruction, arithmetic trap) and
// debugger breaks.
#pragma once

#include <signal.h>

#include <array>

namespace oslayer {

// While alive, a fault anywhere in the process ends it at once with
// `exit_code`; the handlers in place before are put back afterwards.
class FaultsEndProcess {
 public:
  explicit FaultsEndProcess(int exit_code);
  ~FaultsEndProcess();
  FaultsEndProcess(const FaultsEndProcess&) = delete;
  FaultsEndProcess& operator=(const FaultsEndProcess&) = delete;

 private:
  std::array<struct sigaction, 4> previous_{};
};

// Raises a breakpoint trap in the process.
void RaiseBreakpoint();

}  // namespace oslayer
