#pragma once
// The engine's processing tests: the shared fake backend as a loaded single-input model whose
// failed runs report "fake device lost"; runs may come from several threads, so nothing is
// recorded.
#include "support/FakeBackend.h"

namespace zvtest {

class EngineFakeBackend : public FakeBackend {
 public:
  EngineFakeBackend() {
    engineInformation = "Fake - Device";
    reportedDeviceCount = 1;
    failRunSetsErrorText = true;
    failText = "fake device lost";
    onlySingleInputRuns = true;
    recordCalls = false;
    loaded = true;
  }
};

}  // namespace zvtest
