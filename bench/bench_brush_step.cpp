// One brush step on a large photograph (24 megapixels by default, 6000 x 4000): the mask painted,
// the brushing preview blended again and its texture brought up to date, as the window does it.
// Three ways are timed, one step each in turn:
//   area:        the rectangle the step painted blended again and only its pixels written into
//                the preview's texture (today);
//   new texture: the same rectangle, then a new texture of the whole preview (each step before);
//   whole:       the whole preview blended from the full-size images and a new texture of it.
// The textures are the window's own factory without a GL context: their bytes are made on the
// caller's thread, the GL upload (the whole texture, or the area) follows on the render thread
// and is not counted.
//
//   bench_brush_step [width height [radius [steps]]]

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/GuiTextures.h"
#include "engine/photo_creator.h"
#include "platform/ParallelRows.h"
#include "support/Measure.h"
#include "support/NoisePhotograph.h"

namespace {

// The window's factory, except that areas are never written: each step makes a new texture, as
// before areas existed. Textures are released at once (the render thread would at its next
// frame), so memory stays flat.
class WholeTextures : public GuiTextureFactory {
 public:
  bool UpdateTextureArea(void*, const float*, int, int, PixelRectangle) override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
  const int width = argc > 2 ? std::atoi(argv[1]) : 6000;
  const int height = argc > 2 ? std::atoi(argv[2]) : 4000;
  const int radius = argc > 3 ? std::atoi(argv[3]) : 40;
  const int steps = argc > 4 ? std::atoi(argv[4]) : 60;

  ZoruzEvodove engine(true);
  if (!zvbench::LoadNoisePhotographWithResult(engine, width, height, 9)) return 1;
  GuiTextureFactory areas;
  WholeTextures whole;
  engine.tool = Tool::kBrush;
  engine.brushRadius = radius;

  // Outside the clock: the textures the last step replaced are released (the render thread's
  // work at its next frame, without the GL calls), and the texture shown comes from the device
  // the next step uses.
  const auto use = [&](GuiTextureDevice& device) {
    for (void* handle : engine.textureManager.Pending())
      if (engine.device != nullptr) engine.device->ReleaseTexture(handle);
    engine.textureManager.textures.clear();
    if (engine.device == &device) return;
    if (engine.device != nullptr) engine.device->ReleaseTexture(engine.resultTexture);
    engine.device = &device;
    engine.resultTexture = nullptr;
    engine.LoadTextureFromBytesLocal(engine.displayImage.data, &engine.resultTexture,
                                     engine.previewWidth, engine.previewHeight);
  };
  // A stroke across the photograph, one step per frame as the pointer moves.
  int step = 0;
  const auto nextStep = [&](bool wholePreview) {
    const int x = width / 8 + (step * 23) % (width * 3 / 4);
    const int y = height / 3 + (step * 7) % (height / 3);
    if (wholePreview) engine.brushPreviewValid = false;
    engine.UpdateBrush(x, y, step % steps != 0);
    ++step;
  };
  use(areas);
  nextStep(true);
  const std::vector<double> medians = zvbench::interleavedMedianSeconds(
      {[&] { nextStep(false); }, [&] { nextStep(false); }, [&] { nextStep(true); }}, 6.0, steps,
      {[&] { use(areas); }, [&] { use(whole); }, [&] { use(whole); }});
  std::printf(
      "photograph %d x %d (%.1f MP), preview %d x %d, radius %d, %d row workers\n"
      "brush step: area %.2f ms, rectangle with a new texture %.1f ms (%.0f times), whole "
      "preview with a new texture %.1f ms (%.0f times)\n",
      width, height, static_cast<double>(width) * height / 1e6, engine.previewWidth,
      engine.previewHeight, radius, rowWorkerCount(), medians[0] * 1e3, medians[1] * 1e3,
      medians[1] / medians[0], medians[2] * 1e3, medians[2] / medians[0]);
  use(areas);
  if (engine.device != nullptr) engine.device->ReleaseTexture(engine.resultTexture);
  engine.resultTexture = nullptr;
  engine.device = nullptr;
  return 0;
}
