#include "engine/RuntimeLock.h"

std::unique_lock<std::recursive_mutex> LockSharedRuntime() {
  static std::recursive_mutex runtime;  // shared by every engine of the process
  return std::unique_lock<std::recursive_mutex>(runtime);
}
