#pragma once
// An ICC profile of a wide-gamut RGB space (primaries well outside sRGB's, gamma 2.2): pictures
// in it are converted for the screen.
#include <lcms2.h>

#include <cstdint>
#include <vector>

namespace zvtest {

inline std::vector<uint8_t> WideGamutProfile() {
  cmsCIExyY white;
  cmsWhitePointFromTemp(&white, 6504);
  const cmsCIExyYTRIPLE primaries = {
      {0.7347, 0.2653, 1.0}, {0.1152, 0.8264, 1.0}, {0.1566, 0.0177, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE wide = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(gamma);
  cmsUInt32Number length = 0;
  cmsSaveProfileToMem(wide, nullptr, &length);
  std::vector<uint8_t> icc(length);
  cmsSaveProfileToMem(wide, icc.data(), &length);
  cmsCloseProfile(wide);
  return icc;
}

}  // namespace zvtest
