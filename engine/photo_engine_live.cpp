// The strength slider's live view: a drag re-blends only what the screen shows, at the screen's
// size, from two preview-size images (the source's and the network's change); the full re-blend
// of the photograph follows when the slider is let go (and a save blends in full anyway).
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "engine/blend.h"
#include "engine/photo_engine.h"
#include "platform/LargeBlocks.h"

namespace {

// (Re)allocates an image of width x height x channels; false when memory is short.
bool fitImage(image_template<float>& image, int width, int height, int channels) {
  if (image.data != nullptr && image.width == width && image.height == height &&
      image.channels == channels)
    return true;
  delete[] image.data;
  image = image_template<float>();
  float* block = NewFloatBlock(width, height, channels, 0);
  if (block == nullptr) return false;
  image = image_template<float>(width, height, channels, block);
  return true;
}

// Frees an image's block.
void freeImage(image_template<float>& image) {
  delete[] image.data;
  image = image_template<float>();
}

}  // namespace

bool PhotoEngine::UpdatePreviewBasis() {
  // Touches the basis alone: the processing thread calls it at the end of its run, while the main
  // thread keeps off the basis (no live view while a run is busy).
  const image_template<float>& loaded = imageHandler.loadedImage;
  const uint64_t edits = maskEdits;
  if (!resultCached || networkResult.data == nullptr || loaded.data == nullptr ||
      networkResult.width != loaded.width || networkResult.height != loaded.height ||
      previewWidth <= 0 || previewHeight <= 0) {
    previewBasisValid = false;
    return false;
  }
  if (previewBasisValid && previewBasisMaskEdits == edits) return true;
  if (!fitImage(previewSource, previewWidth, previewHeight, 3) ||
      !fitImage(previewChange, previewWidth, previewHeight, 3)) {
    previewBasisValid = false;
    freeImage(previewSource);
    freeImage(previewChange);
    return false;
  }
  PreviewBlendBasis(networkResult, loaded, mask, previewSource, previewChange);
  previewBasisMaskEdits = edits;
  previewBasisValid = true;
  return true;
}

void PhotoEngine::ReleasePreviewBasis() {
  EndLiveView(false);
  previewBasisValid = false;
  for (image_template<float>* image : {&previewSource, &previewChange, &liveImage})
    freeImage(*image);
}

void PhotoEngine::StrengthChanged(bool dragging) {
  // The live view needs the network's result, and shows the blend: with the brush or the eraser
  // the preview shows the brushing picture, which is blended in full as before.
  if (dragging && tool == Tool::kPanZoom && busy == 0 && UpdatePreviewBasis()) {
    liveView = true;
    liveViewReleased = -1.0;
    return;
  }
  if (liveView) EndLiveView();
  reblendRequest = true;
}

void PhotoEngine::EndStrengthDrag(bool dragging) {
  if (!liveView) return;
  if (dragging) {
    liveViewReleased = -1.0;
    return;
  }
  // Let go: the live view stays for the time a double-click takes (frames stay quick, so the
  // GUI still sees a second click as one); then the whole photograph is blended again.
  const double now = ImGui::GetTime();
  if (liveViewReleased < 0.0) liveViewReleased = now;
  if (now - liveViewReleased < static_cast<double>(ImGui::GetIO().MouseDoubleClickTime)) return;
  EndLiveView();
}

void PhotoEngine::EndLiveView(bool reblend) {
  if (liveView && reblend) reblendRequest = true;
  liveView = false;
  liveViewReleased = -1.0;
  textureManager.AddTextureToRelease(liveTexture);
  liveTexture = nullptr;
}

void PhotoEngine::DrawLiveView(const ImVec2& origin, const ImVec2& size, const ImVec2& viewMin,
                               const ImVec2& viewMax) {
  if (!liveView) return;
  // The mask changed since the basis was made (a brush stroke): the full re-blend shows it.
  if (!previewBasisValid || previewBasisMaskEdits != maskEdits) {
    EndLiveView();
    return;
  }
  if (size.x < 1.0f || size.y < 1.0f) return;
  // The image's part inside the view, in on-screen image coordinates, in whole points.
  const float x0 = std::floor(std::clamp(viewMin.x - origin.x, 0.0f, size.x));
  const float y0 = std::floor(std::clamp(viewMin.y - origin.y, 0.0f, size.y));
  const float x1 = std::ceil(std::clamp(viewMax.x - origin.x, 0.0f, size.x));
  const float y1 = std::ceil(std::clamp(viewMax.y - origin.y, 0.0f, size.y));
  const int w = static_cast<int>(x1 - x0), h = static_cast<int>(y1 - y0);
  if (w <= 0 || h <= 0 || !fitImage(liveImage, w, h, 4)) return;
  const float toPreviewX = static_cast<float>(previewWidth) / size.x;
  const float toPreviewY = static_cast<float>(previewHeight) / size.y;
  PreviewBlendView(previewSource, previewChange, *strength, x0 * toPreviewX, y0 * toPreviewY,
                   static_cast<float>(w) * toPreviewX, static_cast<float>(h) * toPreviewY,
                   liveImage);
  LoadTextureFromBytesLocal(liveImage.data, &liveTexture, w, h);
  if (liveTexture == nullptr) return;
  const ImVec2 from(origin.x + x0, origin.y + y0);
  ImGui::GetWindowDrawList()->AddImage(
      liveTexture, from, ImVec2(from.x + static_cast<float>(w), from.y + static_cast<float>(h)));
}
