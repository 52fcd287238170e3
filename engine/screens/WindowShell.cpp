#include "engine/screens/WindowShell.h"

#include <atomic>

namespace {

// Written by the shell when a window starts or ends, read by the frame: both on the main thread;
// atomic because a plug-in host may drive several instances from different threads in turn.
std::atomic<CursorSetter> installedSetter{nullptr};

}  // namespace

void SetCursorMac(int kind, bool modal, float size) {
  const CursorSetter setter = installedSetter.load();
  if (setter != nullptr) setter(kind, modal, size);
}

void InstallCursorSetter(CursorSetter setter) { installedSetter.store(setter); }
