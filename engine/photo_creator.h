#pragma once
#include "engine/photo_engine.h"

// The product's engine: dirt removal with a dirt-size choice and a changed-pixel mask output.
class ZoruzEvodove : public PhotoEngine {
 public:
  explicit ZoruzEvodove(bool standaloneMode);
  ~ZoruzEvodove() override;

  bool GetOutputImageMasked(image_template<float>& out, bool redOne) override;
  void UpdateImage(bool updateDisplay, void (*hostProgress)(void*, float), bool force) override;
  int CalcNetDownscaleK(int base) override;
  bool RadioFaceSize() override;
  std::string ScaleName(int value) const override;
  bool AllocateArrays() override;
};
