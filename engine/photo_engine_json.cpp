#include <limits>
#include <nlohmann/json.hpp>

#include "engine/photo_engine.h"

namespace {

using nlohmann::json;

// A member read as a number: any JSON number, or a boolean as 1 or 0. False for anything else.
bool readNumber(const json& value, double& out) {
  if (value.is_boolean()) {
    out = value.get<bool>() ? 1.0 : 0.0;
    return true;
  }
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    out = static_cast<double>(value.get<int64_t>());
    return true;
  }
  if (value.is_number()) {
    out = value.get<double>();
    return true;
  }
  return false;
}

// Narrows to a float, saturating at the largest finite float: a plain cast of a larger double is
// undefined.
float toFloat(double v) {
  constexpr double largest = std::numeric_limits<float>::max();
  return static_cast<float>(v > largest ? largest : (v < -largest ? -largest : v));
}

// Truncates towards zero into an int, saturating where the value does not fit.
int toInt(double v) {
  if (v >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  if (v <= static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

}  // namespace

int PhotoEngine::SetSettingsFromJson(std::string text) {
  const json root =
      json::parse(text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
  if (root.is_discarded()) return -1;
  if (!root.is_object()) return 0;

  if (root.contains("Alpha1")) {
    // Read as every other member is; a value that cannot be read falls back to a number in the
    // member "alpha1", and without one fails the call as a wrong type of any member does.
    double v = 0.0;
    if (!readNumber(root["Alpha1"], v)) {
      const auto lower = root.find("alpha1");
      if (lower == root.end() || !lower->is_number()) return -1;
      v = lower->get<double>();
    }
    SetAlpha(toFloat(v));
  }
  if (root.contains("Alpha2")) {
    double v = 0.0;
    if (!readNumber(root["Alpha2"], v)) return -1;
    SetSecondAlpha(toFloat(v));
  }
  if (root.contains("Scale")) {
    double v = 0.0;
    if (!readNumber(root["Scale"], v)) return -1;
    *scale = PhotoEngine::LimitScale(toInt(v));
  }
  if (root.contains("Layer")) {
    double v = 0.0;
    if (!readNumber(root["Layer"], v)) return -1;
    *layerFlag = toInt(v) != 0;
  }
  return 0;
}

std::string PhotoEngine::GetSettingsInJson() {
  json root = json::object();
  root["Alpha1"] = static_cast<double>(*strength);
  root["Alpha2"] = static_cast<double>(*secondStrength);
  root["Scale"] = *scale;
  root["Layer"] = *layerFlag ? 1 : 0;
  return root.dump();
}
