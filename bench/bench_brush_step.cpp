// One brush step on a large photograph (24 megapixels by default, 6000 x 4000): the mask painted
// and the brushing preview blended again, only inside the rectangle the step painted, against the
// whole preview blended from the full-size images on every step (what each step cost before).
// The preview's texture, made anew after either, is not counted (bench_photo_takeover measures
// its bytes).
//
//   bench_brush_step [width height [radius [steps]]]

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/photo_creator.h"
#include "platform/ParallelRows.h"
#include "support/Measure.h"
#include "support/NoisePhotograph.h"

int main(int argc, char** argv) {
  const int width = argc > 2 ? std::atoi(argv[1]) : 6000;
  const int height = argc > 2 ? std::atoi(argv[2]) : 4000;
  const int radius = argc > 3 ? std::atoi(argv[3]) : 40;
  const int steps = argc > 4 ? std::atoi(argv[4]) : 60;

  ZoruzEvodove engine(true);  // no texture device: the blend alone is timed
  if (!zvbench::LoadNoisePhotographWithResult(engine, width, height, 9)) return 1;
  engine.tool = 1;
  engine.brushRadius = radius;

  // A stroke across the photograph, one step per frame as the pointer moves.
  int step = 0;
  const auto nextStep = [&](bool whole) {
    const int x = width / 8 + (step * 23) % (width * 3 / 4);
    const int y = height / 3 + (step * 7) % (height / 3);
    if (whole) engine.brushPreviewValid = false;  // as every step did before
    engine.UpdateBrush(x, y, step % steps != 0);
    ++step;
  };
  nextStep(true);
  const std::vector<double> medians = zvbench::interleavedMedianSeconds(
      {[&] { nextStep(false); }, [&] { nextStep(true); }}, 4.0, steps);
  std::printf(
      "photograph %d x %d (%.1f MP), preview %d x %d, radius %d, %d row workers\n"
      "brush step: rectangle %.2f ms, whole preview %.1f ms (%.0f times)\n",
      width, height, static_cast<double>(width) * height / 1e6, engine.previewWidth,
      engine.previewHeight, radius, rowWorkerCount(), medians[0] * 1e3, medians[1] * 1e3,
      medians[1] / medians[0]);
  return 0;
}
