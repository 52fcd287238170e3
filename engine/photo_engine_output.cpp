#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "engine/RuntimeLock.h"
#include "engine/blend.h"
#include "engine/photo_creator.h"
#include "engine/photo_engine.h"
#include "engine/strength.h"
#include "platform/LargeBlocks.h"

void PhotoEngine::SetAlpha(float value) { *strength = LimitStrength(value, *strength); }

void PhotoEngine::SetSecondAlpha(float value) {
  *secondStrength = LimitStrength(value, *secondStrength);
}

int PhotoEngine::LimitScale(int value) { return value < -1 ? -1 : (value > 3 ? 3 : value); }

void PhotoEngine::SetSkinType(int& value) { skinType = &value; }

void PhotoEngine::SetResolution(int& value) { scale = &value; }

void PhotoEngine::SetMask(bool& value) { layerFlag = &value; }

void PhotoEngine::SetAutoMask(bool& value) { autoMask = &value; }

void PhotoEngine::AssignAlphaPointer(float* value) {
  strength = value ? value : &ownStrength;
  SetAlpha(*strength);
}

void PhotoEngine::AssignSecondAlphaPointer(float* value) {
  secondStrength = value ? value : &ownSecondStrength;
  SetSecondAlpha(*secondStrength);
}

namespace {

// out must hold the working image's pixels as RGBA.
bool fitsOutput(const image_template<float>& out, const image_template<float>& working) {
  return out.data && out.width == working.width && out.height == working.height &&
         out.channels == 4;
}

}  // namespace

bool PhotoEngine::GetOutputImage(image_template<float>& out, void (*progressCallback)(void*, float),
                                 bool) {
  UpdateImage(false, progressCallback, false);
  if (progressCallback) progressCallback(this, 99.0f);
  if (singleUse && !workingImage.data && resultCached) {
    if (TakeBlendedNetworkResult(out)) return true;
    // A result without the network's alpha is blended into a working image, as the window's.
    const image_template<float>& loaded = imageHandler.loadedImage;
    float* working = NewFloatBlock(loaded.width, loaded.height, 3, 3);
    if (working) workingImage = image_template<float>(loaded.width, loaded.height, 3, working);
    mask = NewByteBlock(loaded.width, loaded.height);
    if (!working || !mask) return false;
    std::memset(mask, 255, static_cast<size_t>(loaded.width) * loaded.height);
    ElementThreadLinearBlendRun(networkResult, loaded, workingImage, mask, *strength);
  }
  if (!workingImage.data) return false;

  delete[] out.data;
  out = image_template<float>();
  const int W = imageHandler.loadedImage.width, H = imageHandler.loadedImage.height;
  // The working image is the blend only once a network result exists for this image; otherwise
  // (model missing or failed, run stopped, a run still busy) there is no result to hand over.
  bool composed = resultCached && W == workingImage.width && H == workingImage.height;
  if (composed && singleUse) ReleaseNetworkResult();  // blended into the working image
  float* block = NewFloatBlock(W, H, 4, 4);
  if (!block) return false;
  out = image_template<float>(W, H, 4, block);

  if (composed) {
    // The layer flag asks for the retouched pixels as a mask (the changed-pixel alpha), where
    // the caller has somewhere to keep it.
    const bool masked = *layerFlag && maskedOutputAllowed;
    composed = (masked && GetOutputImageMasked(out, false)) || GetOutputImageNonMasked(out, false);
  }
  if (!composed) {
    delete[] out.data;
    out = image_template<float>();
    return false;
  }
  if (singleUse) {
    // The output holds everything the save reads.
    delete[] workingImage.data;
    workingImage = image_template<float>();
    delete[] imageHandler.loadedImage.data;
    imageHandler.loadedImage = image_template<float>();
    delete[] mask;
    mask = nullptr;
  }
  return true;
}

bool PhotoEngine::TakeBlendedNetworkResult(image_template<float>& out) {
  image_template<float>& loaded = imageHandler.loadedImage;
  if (networkResult.width != loaded.width || networkResult.height != loaded.height ||
      inferenceEngines.empty() || inferenceEngines[0] == nullptr)
    return false;
  // The base engine has no masked composer (and never a result); the product's hands the
  // changed-pixel alpha to callers that keep it, as GetOutputImage does from a working image.
  const bool masked = *layerFlag && maskedOutputAllowed;
  if (!BlendIntoNetworkResult(networkResult, loaded, mask, *strength, masked)) return false;
  if (masked) AddChangeHalo(networkResult);
  delete[] out.data;
  {
    const auto runtime = LockSharedRuntime();
    out = inferenceEngines[0]->takeImage();
  }
  networkResult = image_template<float>();
  resultCached = false;
  // The source's pixels are no longer read: the save's bitmap takes the block's pages.
  imageHandler.KeepSpareBlock(
      loaded.data,
      static_cast<size_t>(loaded.width) * static_cast<size_t>(loaded.height) * 3 * sizeof(float));
  loaded = image_template<float>();
  delete[] mask;
  mask = nullptr;
  return out.data != nullptr;
}

bool PhotoEngine::GetOutputImageNonMasked(image_template<float>& out, bool redOne) {
  if (!workingImage.data) return false;
  const int wc = workingImage.channels;
  if (wc != 3 && wc != 4) return true;
  if (!fitsOutput(out, workingImage)) return false;
  const size_t n = size_t(workingImage.width) * size_t(workingImage.height);
  const float* src = workingImage.data;
  float* dst = out.data;
  for (size_t p = 0; p < n; ++p, src += wc, dst += 4) {
    const float r = redOne ? 1.0f : src[0];
    dst[0] = r < 0.0f ? 0.0f : r;
    dst[1] = src[1] < 0.0f ? 0.0f : src[1];
    dst[2] = src[2] < 0.0f ? 0.0f : src[2];
    dst[3] = 1.0f;
  }
  return true;
}

bool PhotoEngine::GetOutputImageMasked(image_template<float>&, bool) { return false; }

bool ZoruzEvodove::GetOutputImageMasked(image_template<float>& out, bool redOne) {
  const image_template<float>& loaded = imageHandler.loadedImage;
  if (!workingImage.data || !loaded.data || workingImage.channels != 3 || loaded.channels != 3 ||
      loaded.width != workingImage.width || loaded.height != workingImage.height ||
      !fitsOutput(out, workingImage))
    return false;

  const size_t n = size_t(workingImage.width) * size_t(workingImage.height);
  const float* wk = workingImage.data;
  const float* ld = loaded.data;
  float* o = out.data;
  for (size_t p = 0; p < n; ++p) {
    const float* a = wk + p * 3;
    const float* b = ld + p * 3;
    float* d = o + p * 4;
    d[0] = redOne ? 1.0f : a[0];
    d[1] = a[1];
    d[2] = a[2];
    d[3] = ChangedPixel(a, b) ? 1.0f : 0.0f;
  }
  AddChangeHalo(out);
  return true;
}
