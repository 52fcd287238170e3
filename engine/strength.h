#pragma once
// The one range of the correction's strength and of the second strength, wherever a value comes
// in: the window's sliders (in percent), the settings JSON, the host's bound variables, the C
// interface, the filter's recorded strength and zvclean's --strength. 0 leaves the photograph as
// it was, 1 takes the network's result; beyond 1 the blend would push past it.
#include <cmath>

constexpr float kStrengthLowest = 0.0f;
constexpr float kStrengthHighest = 1.0f;

// Whether value lies in the range (false for NaN).
inline bool StrengthInRange(float value) {
  return value >= kStrengthLowest && value <= kStrengthHighest;
}

// value limited to the range; a NaN is no strength at all and gives current.
inline float LimitStrength(float value, float current) {
  if (std::isnan(value)) return current;
  return value < kStrengthLowest ? kStrengthLowest
                                 : (value > kStrengthHighest ? kStrengthHighest : value);
}
