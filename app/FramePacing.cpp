/*
 * Keeps frames coming without a wait until both the settle time and the settle frames since the
 * last wake have passed, then grants the engine's wait.
 */
#include "app/FramePacing.h"

void FramePacing::Wake(double now) {
  activeAt_ = now;
  framesSince_ = 0;
}

double FramePacing::Wait(double now, double engineWait, bool guiActive) {
  if (guiActive || !(engineWait > 0.0)) {
    Wake(now);
    return 0.0;
  }
  if (now - activeAt_ < kSettleSeconds || framesSince_ < kSettleFrames) return 0.0;
  return engineWait;
}
