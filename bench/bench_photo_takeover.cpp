// What the window's thread does when it takes over a photograph that has been read (24 megapixels
// by default, 6000 x 4000): LoadTexture (the window's images allocated, the grey check, the preview
// averaged from the full image), the face-size network's input averaged from the full image (the
// network's run itself is not counted), and the preview turned into texture bytes by the window's
// texture factory (PrepareImage makes two such textures; the upload to the screen is not
// counted). Medians of interleaved runs, for
// a colour photograph and a grey one (whose grey check reads every pixel).
//
//   bench_photo_takeover [width height [seconds]]

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "app/GuiTextures.h"
#include "engine/blend.h"
#include "engine/photo_creator.h"
#include "platform/ParallelRows.h"
#include "support/Measure.h"

int main(int argc, char** argv) {
  const int width = argc > 2 ? std::atoi(argv[1]) : 6000;
  const int height = argc > 2 ? std::atoi(argv[2]) : 4000;
  const double seconds = argc > 3 ? std::atof(argv[3]) : 6.0;

  std::mt19937 random(5);
  std::uniform_real_distribution<float> sample(0.0f, 1.0f);
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::printf("photograph %d x %d (%.1f MP), %d row workers\n", width, height, pixels / 1e6,
              rowWorkerCount());
  for (const bool grey : {false, true}) {
    ZoruzEvodove engine(true);
    GuiTextureFactory device;
    engine.device = &device;
    auto* source = new float[pixels * 3];
    for (size_t p = 0; p < pixels; ++p) {
      const float v = sample(random);
      for (int c = 0; c < 3; ++c) source[p * 3 + c] = grey ? v : sample(random);
    }
    image_template<float> photo(width, height, 3, source);
    if (!engine.LoadTexture(photo)) {
      std::fprintf(stderr, "the photograph could not be loaded (memory?)\n");
      return 1;
    }
    std::vector<float> faceInput(256 * 256 * 3 + 3);
    image_template<float> face(256, 256, 3, faceInput.data());
    void* texture = nullptr;
    const std::vector<double> medians = zvbench::interleavedMedianSeconds(
        {[&] { engine.LoadTexture(engine.imageHandler.loadedImage); },
         [&] { BoxAverage33(engine.imageHandler.loadedImage, face); },
         [&] {
           engine.LoadTextureFromBytesLocal(engine.displayImage.data, &texture, engine.previewWidth,
                                            engine.previewHeight);
         }},
        seconds, 5);
    std::printf(
        "%s: LoadTexture %.1f ms, face-size input %.1f ms, preview texture bytes %.1f ms, "
        "together %.1f ms\n",
        grey ? "grey  " : "colour", medians[0] * 1e3, medians[1] * 1e3, medians[2] * 1e3,
        (medians[0] + medians[1] + medians[2]) * 1e3);
    engine.processing = false;
  }
  return 0;
}
