// Console events (interrupt, quit, hang-up) that this process should outlive
// while a child that shares its terminal handles them.
#pragma once

namespace oslayer {

// Installs handlers that do nothing, so the events are taken as handled here;
// a child started later gets the default handling back when it runs its
// program. False when a handler could not be installed.
bool TreatConsoleEventsAsHandled();

}  // namespace oslayer
