#include "NNInference/RuntimeOptions.h"

#include <cstdlib>
#include <mutex>

void applyOpenCLRuntimeOptions() {
  static std::once_flag once;
  // Not overwritten (last argument 0): the user's own choice wins.
  std::call_once(once, [] { setenv("POCL_WORK_GROUP_SPECIALIZATION", "0", 0); });
}
