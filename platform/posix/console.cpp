/*
 * Installs one empty handler for three terminal signals; SA_RESTART lets interrupted blocking
 * calls resume.
 */
#include "platform/posix/console.h"

#include <signal.h>

#include <initializer_list>

namespace oslayer {

namespace {
void IgnoreEvent(int) {}
}  // namespace

bool TreatConsoleEventsAsHandled() {
  struct sigaction action {};
  action.sa_handler = IgnoreEvent;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  bool ok = true;
  // The call stands before ok, so one failure does not skip the remaining signals.
  for (const int sig : {SIGINT, SIGQUIT, SIGHUP}) ok = sigaction(sig, &action, nullptr) == 0 && ok;
  return ok;
}

}  // namespace oslayer
