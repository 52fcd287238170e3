#pragma once
// The clean photographs of the visible-damage measure and their variants. The photographs are the
// examples of the Debian package opencv-doc (people and animals with faces and eyes, fruit and
// sweets with highlights, print, a painting), which training never sees; the faces and eyes of
// each were marked by hand in its own pixels. Each runs as it is, enlarged 2 and 4 times with the
// Catmull-Rom filter (the 4 times enlargement cropped around the eyes, faces or the place named,
// so the run stays quick) and with film grain. Beside them the synthetic photographs of
// tools/damage_synthetic.h, as they are and with grain.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/damage_synthetic.h"
#include "tools/evaluate_dirt.h"
#include "tools/visible_damage.h"

namespace zveval {

const char* const kOpencvExamples = "/usr/share/doc/opencv-doc/examples/data/";

struct DamageSource {
  const char* file;
  const char* content;
  Regions regions;  // in the photograph's own pixels
  Box focus;        // where the 4 times enlargement is cropped when there is no eye or face
};

inline const std::vector<DamageSource>& damageSources() {
  static const std::vector<DamageSource> sources = {
      // Faces and eyes.
      {"baboon.jpg",
       "a baboon's face",
       {{{100, 10, 420, 490}}, {{140, 35, 215, 90}, {295, 30, 370, 85}}},
       {}},
      {"chicky_512.png",
       "a dog's face, close",
       {{{125, 45, 445, 340}}, {{170, 95, 222, 145}, {300, 125, 360, 180}}},
       {}},
      {"squirrel_cls.jpg",
       "a squirrel on a branch",
       {{{260, 125, 360, 215}}, {{298, 150, 330, 180}}},
       {}},
      {"messi5.jpg",
       "a footballer, his face small",
       {{{216, 82, 262, 135}}, {{231, 103, 244, 112}, {245, 104, 258, 111}}},
       {}},
      {"basketball1.png",
       "two men in a room (grey)",
       {{{60, 88, 106, 138}, {508, 62, 556, 138}}, {{73, 100, 87, 112}, {87, 99, 100, 111}}},
       {}},
      {"Blender_Suzanne1.jpg",
       "a rendered monkey's head, large eyes",
       {{{110, 0, 640, 480}}, {{222, 128, 392, 292}, {582, 175, 640, 335}}},
       {}},
      {"HappyFish.jpg", "a drawn fish", {{{30, 35, 130, 130}}, {{58, 45, 90, 78}}}, {}},
      {"ml.png",
       "a rendered robot",
       {{{55, 85, 150, 195}}, {{65, 110, 100, 140}, {112, 112, 145, 142}}},
       {}},
      {"rubberwhale1.png",
       "toys, a whale's eye",
       {{{218, 90, 320, 185}}, {{250, 105, 272, 125}}},
       {}},
      // Highlights, glossy and small bright things.
      {"fruits.jpg", "cut fruit, juice highlights", {}, {160, 120, 420, 380}},
      {"smarties.png", "glossy sweets on white", {}, {0, 150, 413, 356}},
      {"apple.jpg", "an apple's highlights", {}, {90, 120, 400, 320}},
      {"orange.jpg", "an orange's peel", {}, {200, 100, 460, 360}},
      {"licenseplate_motion.jpg", "a car's lights, blurred", {}, {0, 140, 600, 300}},
      {"stuff.jpg", "a glossy cap, a coin, a pencil", {}, {150, 0, 470, 340}},
      {"butterfly.jpg", "white dots on black wings", {}, {60, 100, 440, 310}},
      // Print.
      {"imageTextN.png", "a page of print", {}, {0, 0, 556, 257}},
      {"text_defocus.jpg", "print out of focus", {}, {0, 0, 697, 250}},
      {"notes.png", "printed music", {}, {0, 0, 1024, 134}},
      {"sudoku.png", "a printed puzzle", {}, {100, 100, 460, 460}},
      {"cards.png", "playing cards", {}, {150, 60, 500, 300}},
      // A painting.
      {"starry_night.jpg", "a painting: stars, strokes", {}, {0, 0, 560, 330}},
  };
  return sources;
}

// One photograph as it runs through the product.
struct DamagePhoto {
  std::string photo;    // the file or the synthetic photograph's name
  std::string variant;  // "as is", "x2", "x4", "grain"
  std::string note;     // e.g. where the enlargement was cropped
  Image image;
  Regions regions;
  bool synthetic = false;
};

// The longest side of the 4 times enlargement; larger ones are cropped.
constexpr int kLargestEnlargedSide = 1536;
// Film grain of the "grain" variant: levels in the mid-tones, grain size in pixels.
constexpr float kDamageGrain = 5.0f, kDamageGrainSize = 0.6f;

namespace detail {

// The union of the boxes, or an empty box.
inline Box unionOf(const std::vector<Box>& boxes) {
  if (boxes.empty()) return {};
  Box u = boxes.front();
  for (const Box& b : boxes)
    u = {std::min(u.x0, b.x0), std::min(u.y0, b.y0), std::max(u.x1, b.x1), std::max(u.y1, b.y1)};
  return u;
}

// The window of at most `side` x `side` of a w x h picture centred on `around` (moved inside).
inline Box windowAround(const Box& around, int w, int h, int side) {
  const int cw = std::min(w, side), ch = std::min(h, side);
  const int cx = around.empty() ? w / 2 : (around.x0 + around.x1) / 2;
  const int cy = around.empty() ? h / 2 : (around.y0 + around.y1) / 2;
  const int x0 = std::min(w - cw, std::max(0, cx - cw / 2));
  const int y0 = std::min(h - ch, std::max(0, cy - ch / 2));
  return {x0, y0, x0 + cw, y0 + ch};
}

inline uint32_t nameSeed(const std::string& name) {
  uint32_t hash = 2166136261u;  // FNV-1a: the same grain for a photograph from run to run
  for (const char c : name) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  return hash;
}

}  // namespace detail

// The variants of one photograph (as it is, x2, x4 cropped, grain), handed one by one to `use`
// so that only one large enlargement is held at a time.
inline void forEachVariant(const std::string& name, const Image& original, const Regions& regions,
                           const Box& focus, const std::function<void(DamagePhoto&)>& use,
                           bool enlarge, const std::string& path = std::string()) {
  DamagePhoto asIs{name, "as is", "", original, regions};
  use(asIs);
  if (enlarge)
    for (const int scale : {2, 4}) {
      Image large = path.empty() ? Image() : loadImage(path, scale);
      DamagePhoto v{name, "x" + std::to_string(scale), "", Image(), Regions()};
      Box window{0, 0, large.width, large.height};
      if (scale == 4) {
        const Box around = !regions.eyes.empty()    ? detail::unionOf(regions.eyes)
                           : !regions.faces.empty() ? detail::unionOf(regions.faces)
                                                    : focus;
        window = detail::windowAround(around.scaled(scale), large.width, large.height,
                                      kLargestEnlargedSide);
      }
      if (window.width() < large.width || window.height() < large.height) {
        v.image = crop(large, window.x0, window.y0, window.width(), window.height());
        v.note = "crop at " + std::to_string(window.x0) + "," + std::to_string(window.y0);
      } else {
        v.image = std::move(large);
      }
      v.regions = regions.placed(scale, window.x0, window.y0, window.width(), window.height());
      use(v);
    }
  DamagePhoto grainy{name, "grain", "",
                     addGrain(original, detail::nameSeed(name), kDamageGrain, kDamageGrainSize),
                     regions};
  use(grainy);
}

// Whether a photograph's name holds one of the parts (any photograph when there are none).
inline bool chosen(const std::string& name, const std::vector<std::string>& parts) {
  return parts.empty() || std::any_of(parts.begin(), parts.end(), [&](const std::string& part) {
           return name.find(part) != std::string::npos;
         });
}

// Every photograph and variant of the measure (or those whose names hold one of `only`), one by
// one. Photographs that cannot be read are reported through `missing` and left out.
inline void forEachDamagePhoto(const std::function<void(DamagePhoto&)>& use,
                               const std::function<void(const std::string&)>& missing,
                               const std::vector<std::string>& only = {}) {
  for (const DamageSource& s : damageSources()) {
    if (!chosen(s.file, only)) continue;
    const std::string path = std::string(kOpencvExamples) + s.file;
    Image original;
    try {
      original = loadImage(path);
    } catch (const std::exception&) {
      missing(path);
      continue;
    }
    forEachVariant(s.file, original, s.regions, s.focus, use, true, path);
  }
  const std::pair<const char*, std::function<Image()>> synthetic[] = {
      {"flag, stars 6 px across", [] { return synthetic::flag(90); }},
      {"flag, stars 12 px across", [] { return synthetic::flag(180); }},
      {"flag, stars 24 px across", [] { return synthetic::flag(360); }},
      {"black helmet", synthetic::helmet},
      {"black car body", synthetic::carBody},
      {"glossy beads", synthetic::beads},
      {"rivets, buttons, dots", synthetic::rivetsAndDots},
  };
  const auto madeUp = [&](DamagePhoto& photo) {
    photo.synthetic = true;
    use(photo);
  };
  for (const auto& [name, make] : synthetic)
    if (chosen(name, only)) forEachVariant(name, make(), Regions(), Box(), madeUp, false);
}

}  // namespace zveval
