#include "engine/photo_creator.h"

#include "platform/SettingsKeys.h"

ZoruzEvodove::ZoruzEvodove(bool standaloneMode) {
  title = "Zorvelline Qosh";
  modelNames = {"Qosh", "regression_facesize"};
  standalone = standaloneMode;
  maskLabel = "Make Mask";
  sliderLabel = "Blend";
  productName = "Zorvelline Qosh";
  iconSet = true;
  liveIcons = true;
  settingsSection = SettingSection::kProduct;
  downscaleArgument = 200;
}

ZoruzEvodove::~ZoruzEvodove() = default;

int ZoruzEvodove::CalcNetDownscaleK(int) {
  switch (*scale) {
    case 1:
      return 4;  // coarse dirt: a quarter of the size
    case 2:
      return 2;  // medium dirt: half
    default:
      return 1;  // fine dirt, or no choice yet: full size
  }
}
