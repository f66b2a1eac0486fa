// The operating-system lock behind the debugger-server mutex.
#pragma once

#include <pthread.h>

namespace tracer_os {

class OsMutex {
 public:
  OsMutex();
  ~OsMutex();
  OsMutex(const OsMutex&) = delete;
  OsMutex& operator=(const OsMutex&) = delete;
  bool try_lock();
  bool lock();  // waits; false on an error of the lock
  void unlock();

 private:
  pthread_mutex_t mutex_;
};

}  // namespace tracer_os
