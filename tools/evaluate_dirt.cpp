// Evaluates the shipped dirt network the way the product runs it and prints a table beside a
// classic median-and-threshold dust filter, for each evaluation set.
//
//   evaluate_dirt --model resources/Qosh.cnn
//                 [--sets smooth,detailed,grain,sharp-smooth,sharp-detailed] [--max-side 1536]
//                 [--seed 7] [--save-examples DIR] [--median-threshold 0.2] [--median-radius 4]
//                 [--composition product|detail|fill|fill-wide|hybrid]
//                 [--mend OPEN,FULL[,GATE_LOW,GATE_HIGH[,FORM[,mask+R]]]]
//                 [--coarse-gate LOW,HIGH[,REACH]] [--contrast-gate LOW,HIGH[,REACH[,FLOOR]]]
//                 [--scales 4,2,1]
//                 [--sharp] [--look DIR]
//                 [--specks] [--sizes coarse,medium,fine]
//                 [--damage [--damage-tsv FILE] [--damage-photos NAME,...]]
//                 [photo1.jpg photo2.jpg ...]
//
// The sets come from the Debian packages lomiri-wallpapers-16.04 and -20.04, which training
// never sees:
//   smooth    whole photographs box-reduced to a longer side of at most --max-side, and a
//             synthetic star field;
//   detailed  crops of 512 x 512 at full resolution (never reduced) chosen for dense texture,
//             and a crop of a real night sky as the star field;
//   grain     crops of smoother photographs at full resolution with film grain added, and a
//             grainy synthetic star field;
//   sharp-smooth, sharp-detailed
//             scan-sized photographs (enlarged by 1.5 with the Catmull-Rom filter, the centre of
//             at most 3000 x 2000 pixels, fine film grain added), smooth or detailed, with sharp
//             dirt (opaque specks and hairs with hard edges, blurred half a pixel as by a
//             scanner), and a grainy synthetic star field of 2048 x 1536.
// Photographs named on the command line form one set of their own, reduced like "smooth" (with
// --sharp they get sharp dirt). --composition measures other ways of bringing the network's output
// to the full resolution than the engine's (product: the engine's, with its outline mend; detail:
// the tile plus the enlarged change, the engine without the mend), --mend the hybrid one's form
// (the engine's rule, NNInference/DetailMend.h; FORM block[+R], change[+R] or relative[+R]),
// --coarse-gate its gate (and the gate's reach) at "Coarse dirt" when they differ, --contrast-gate
// its second gate (the change against the local detail level, DetailMend::contrastLow);
// --look writes crops of dusty, cleaned and clean photographs around the largest specks.
// --specks measures what the user sees instead (tools/speck_measure.h): single specks and hairs at
// known places, each scored removed, partly or left, by category, on the scan-sized sets
// (sharp-smooth and sharp-detailed unless --sets names others); --sizes (or --scales) chooses the
// dirt sizes. --damage measures the visible damage on clean photographs instead
// (tools/damage_report.h): blobs changed by more than 24 levels, those in faces and eyes apart;
// --look DIR then writes a picture of each blob and eye, --damage-tsv FILE the table for scripts,
// --damage-photos runs only the photographs whose names hold one of the parts given.

#include "tools/evaluate_dirt.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tools/damage_report.h"
#include "tools/speck_report.h"

namespace {

const std::string kBackgrounds = "/usr/share/backgrounds/";

const char* const kHeldOut[] = {
    "Bridge_by_Sander_Klootwijk.jpg",     "Dragonfly_by_Bolly.jpg",
    "Kleiber_by_Lukas_Baubkus.jpg",       "Picture_0B_by_freespace.jpg",
    "Picture_1A_by_freespace.jpg",        "Wine_by_Jakkub_Mede.jpg",
    "aitzgorri_by_Aitzol_Berasategi.jpg", "analogpattern_by_Peter_Nerlich.jpg",
    "free_by_Peter_Nerlich.jpg",          "friends_by_Aitzol_Berasategi.jpg",
    "life_by_Aitzol_Berasategi.jpg",      "picosdeeuropa_by_Aitzol_Berasategi.jpg",
    "seeding_by_Clements_Engelhardt.jpg", "sunset_by_Aitzol_Berasategi.jpg",
};

// A full-resolution crop of a held-out photograph, with optional film grain.
struct Crop {
  const char* file;
  int x, y;
  const char* content;
  float grainStrength = 0.0f;  // standard deviation in 8-bit levels on mid-grey
  float grainSize = 0.0f;
};

constexpr int kCropSide = 512;

const Crop kDetailed[] = {
    {"life_by_Aitzol_Berasategi.jpg", 256, 768, "rocks, twigs, leaves"},
    {"Dragonfly_by_Bolly.jpg", 2048, 1024, "wing veins"},
    {"Picture_1A_by_freespace.jpg", 256, 512, "brush bristles"},
    {"seeding_by_Clements_Engelhardt.jpg", 1536, 768, "seed hairs"},
    {"Picture_0B_by_freespace.jpg", 1280, 768, "fig seeds"},
    {"Kleiber_by_Lukas_Baubkus.jpg", 2304, 1536, "feathers, bark"},
    {"picosdeeuropa_by_Aitzol_Berasategi.jpg", 1024, 1792, "grass"},
    {"aitzgorri_by_Aitzol_Berasategi.jpg", 2560, 1024, "branches, foliage"},
    {"friends_by_Aitzol_Berasategi.jpg", 512, 768, "dog's fur"},
    {"Wine_by_Jakkub_Mede.jpg", 256, 2304, "rope, hammered metal"},
};
const Crop kNightSky = {"Infinite-Sea_by_Aury88.jpg", 2048, 1792, "night sky"};

const Crop kGrainy[] = {
    {"Bridge_by_Sander_Klootwijk.jpg", 2304, 768, "sky, cables", 6.0f, 0.6f},
    {"Dragonfly_by_Bolly.jpg", 2560, 2560, "blurred leaves", 8.0f, 0.8f},
    {"friends_by_Aitzol_Berasategi.jpg", 512, 1536, "wooden boards", 5.0f, 0.5f},
    {"greentock_by_Peter_Nerlich.jpg", 256, 1536, "painted wall", 4.0f, 1.0f},
    {"free_by_Peter_Nerlich.jpg", 1280, 1024, "toy, spring", 7.0f, 0.7f},
    {"Kleiber_by_Lukas_Baubkus.jpg", 2304, 2816, "bark, sky", 3.0f, 0.5f},
};

zveval::Image cropOf(const Crop& c, uint32_t seed) {
  const zveval::Image crop =
      zveval::crop(zveval::loadImage(kBackgrounds + c.file), c.x, c.y, kCropSide, kCropSide);
  return c.grainStrength > 0 ? zveval::addGrain(crop, seed, c.grainStrength, c.grainSize) : crop;
}

// Scan-sized photographs: smooth places (sky, walls, blurred backgrounds) and detailed ones.
const char* const kScanSmooth[] = {
    "Bridge_by_Sander_Klootwijk.jpg",  // sky, cables
    "free_by_Peter_Nerlich.jpg",       // lamps, a toy bird, a grey wall
    "greentock_by_Peter_Nerlich.jpg",  // a clock, smooth walls
    "sunset_by_Aitzol_Berasategi.jpg"  // sky, the sun, hills
};
const char* const kScanDetailed[] = {
    "life_by_Aitzol_Berasategi.jpg",  // rocks, water, forest
    "Dragonfly_by_Bolly.jpg",         // leaves, branches
    "Kleiber_by_Lukas_Baubkus.jpg"    // bark, a bird, a blurred background
};
constexpr double kScanEnlargement = 1.5;
constexpr int kScanWidth = 3000, kScanHeight = 2000;
constexpr float kScanGrain = 2.5f, kScanGrainSize = 0.5f;  // levels, pixels

struct EvaluationSet {
  std::string name;
  std::vector<std::string> labels;
  std::vector<zveval::Image> photos;
  zveval::Image stars;
  bool sharp = false;   // sharp dirt (addSharpDirt)
  bool smooth = false;  // the no-trace goal applies
};

template <size_t N>
EvaluationSet scanSet(const std::string& name, const char* const (&files)[N], bool smooth,
                      uint32_t seed) {
  EvaluationSet set{name,
                    {},
                    {},
                    zveval::addGrain(zveval::starField(2048, 1536, seed + 1000), seed + 3000,
                                     kScanGrain, kScanGrainSize),
                    true,
                    smooth};
  for (size_t i = 0; i < N; ++i) {
    const zveval::Image large = zveval::loadImage(kBackgrounds + files[i], kScanEnlargement);
    const int w = std::min(large.width, kScanWidth), h = std::min(large.height, kScanHeight);
    const zveval::Image centre =
        zveval::crop(large, (large.width - w) / 2, (large.height - h) / 2, w, h);
    set.photos.push_back(zveval::addGrain(centre, seed + 4000 + static_cast<uint32_t>(i),
                                          kScanGrain, kScanGrainSize));
    std::ostringstream label;
    label << files[i] << " x" << kScanEnlargement << ", " << w << " x " << h;
    set.labels.push_back(label.str());
  }
  return set;
}

EvaluationSet smoothSet(const std::string& name, const std::vector<std::string>& files, int maxSide,
                        uint32_t seed) {
  EvaluationSet set{name, {}, {}, zveval::starField(1024, 768, seed + 1000)};
  for (const std::string& f : files) {
    set.photos.push_back(zveval::shrinkToAtMost(zveval::loadImage(f), maxSide));
    set.labels.push_back(f);
  }
  return set;
}

template <size_t N>
EvaluationSet cropSet(const std::string& name, const Crop (&crops)[N], zveval::Image stars,
                      uint32_t seed) {
  EvaluationSet set{name, {}, {}, std::move(stars)};
  for (size_t i = 0; i < N; ++i) {
    set.photos.push_back(cropOf(crops[i], seed + 2000 + static_cast<uint32_t>(i)));
    std::ostringstream label;
    label << crops[i].file << " at " << crops[i].x << "," << crops[i].y << " (" << crops[i].content
          << ")";
    set.labels.push_back(label.str());
  }
  return set;
}

EvaluationSet namedSet(const std::string& name, int maxSide, uint32_t seed) {
  if (name == "smooth") {
    std::vector<std::string> files;
    for (const char* f : kHeldOut) files.push_back(kBackgrounds + f);
    return smoothSet(name, files, maxSide, seed);
  }
  if (name == "detailed") return cropSet(name, kDetailed, cropOf(kNightSky, 0), seed);
  if (name == "sharp-smooth") return scanSet(name, kScanSmooth, true, seed);
  if (name == "sharp-detailed") return scanSet(name, kScanDetailed, false, seed);
  if (name == "grain")
    return cropSet(name, kGrainy,
                   zveval::addGrain(zveval::starField(kCropSide, kCropSide, seed + 1000),
                                    seed + 3000, 4.0f, 0.6f),
                   seed);
  throw std::runtime_error("unknown evaluation set " + name);
}

void printTable(const EvaluationSet& set, const std::vector<zveval::SizeRow>& rows, bool& all) {
  const bool trace = set.sharp && set.smooth;
  std::printf(
      "\n%s: %zu photographs, star field %d x %d%s\n\n"
      "| dirt size | PSNR dusty | PSNR network | PSNR median | PSNR gain worst "
      "| gain over median worst | residual network | residual worst | residual median "
      "| residual perfect reduced run | outline network | outline worst | outline median "
      "| damage network | damage worst | damage median | rim dusty | rim network | rim worst "
      "| clean change | clean change worst | star field network | star field median | do no harm "
      "| residual goal |%s\n"
      "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---"
      "|"
      "---|---|%s\n",
      set.name.c_str(), set.photos.size(), set.stars.width, set.stars.height,
      set.sharp ? ", sharp dirt" : "", trace ? " no trace |" : "", trace ? "---|" : "");
  for (const auto& r : rows) {
    std::string harm, dirt, traceWhy;
    const bool noHarm = zveval::doesNoHarm(r, &harm);
    const bool little = zveval::leavesLittleDirt(r, &dirt);
    const bool noTrace = !trace || zveval::leavesNoTrace(r, &traceWhy);
    all = all && noHarm && little && noTrace;
    std::printf(
        "| %s | %.2f dB | %.2f dB | %.2f dB | %+.2f dB | %+.2f dB | %.3f | %.3f | %.3f | %.3f "
        "| %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f "
        "| %.3f | %s | %s |",
        zveval::sizeName(r.K), r.dusty.psnr, r.network.psnr, r.median.psnr, r.worstGain(),
        r.worstGainOverMedian(), r.network.residual, r.worstResidual(), r.median.residual,
        r.perfectReduced.residual, r.network.outline, r.worstOutline(), r.median.outline,
        r.network.damage, r.worstDamage(), r.median.damage, r.dusty.rim, r.network.rim,
        r.worstRim(), r.cleanChange, r.worstCleanChange(), r.starNetwork, r.starMedian,
        noHarm ? "met" : ("missed:" + harm).c_str(), little ? "met" : ("missed:" + dirt).c_str());
    if (trace) std::printf(" %s |", noTrace ? "met" : ("missed:" + traceWhy).c_str());
    std::printf("\n");
  }
  std::printf(
      "\nper photograph (gain dB / gain over median dB / residual / outline / damage / clean "
      "change at Coarse, Medium, Fine):\n");
  for (size_t i = 0; i < set.photos.size(); ++i) {
    std::printf("  %-60s", set.labels[i].c_str());
    for (const auto& r : rows) {
      const zveval::PhotoResult& p = r.photos[i];
      std::printf("  %+6.2f %+6.2f %.3f %.3f %.3f %.3f", p.network.psnr - p.dusty.psnr,
                  p.network.psnr - p.medianPsnr, p.network.residual, p.network.outline,
                  p.network.damage, p.cleanChange);
    }
    std::printf("\n");
  }
}

// Crops of 256 x 256 around the densest dirt of a photograph, dusty, cleaned and clean side by
// side, enlarged twice (nearest pixel), to look at rings, halos and casts.
void writeLooks(Varnetic& facade, const EvaluationSet& set,
                const zveval::EvaluationOptions& options, uint32_t seed,
                const std::string& folder) {
  constexpr int kSide = 256, kZoom = 2;
  for (size_t i = 0; i < set.photos.size(); ++i) {
    const zveval::Image& photo = set.photos[i];
    if (photo.width < kSide || photo.height < kSide) continue;
    for (int K : {4, 2, 1}) {
      const uint32_t dirtSeed = seed + static_cast<uint32_t>(i * 31 + K);
      const zveval::Dirt dirt = set.sharp ? zveval::addSharpDirt(photo, K, dirtSeed)
                                          : zveval::addDirt(photo, K, dirtSeed);
      const zveval::Image cleaned =
          zveval::runNetwork(facade, dirt.dusty, K, options.composition, options.mend);
      int bestX = 0, bestY = 0;
      double best = -1;
      for (int y = 0; y + kSide <= photo.height; y += kSide / 2)
        for (int x = 0; x + kSide <= photo.width; x += kSide / 2) {
          double cover = 0;
          for (int yy = y; yy < y + kSide; yy += 2)
            for (int xx = x; xx < x + kSide; xx += 2)
              cover += dirt.alpha[static_cast<size_t>(yy) * photo.width + xx] > 0.5f ? 1 : 0;
          if (cover > best) {
            best = cover;
            bestX = x;
            bestY = y;
          }
        }
      zveval::Image sheet(3 * kSide * kZoom, kSide * kZoom);
      const zveval::Image* panels[] = {&dirt.dusty, &cleaned, &photo};
      for (int k = 0; k < 3; ++k)
        for (int y = 0; y < kSide * kZoom; ++y)
          for (int x = 0; x < kSide * kZoom; ++x)
            std::copy_n(panels[k]->pixel(bestX + x / kZoom, bestY + y / kZoom), 3,
                        sheet.pixel(k * kSide * kZoom + x, y));
      std::ostringstream name;
      name << folder << "/" << set.name << "_" << i << "_K" << K << "_at_" << bestX << "_" << bestY
           << ".png";
      zveval::saveImage(sheet, name.str());
    }
  }
}

std::vector<char> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void usage() {
  std::cerr
      << "usage: evaluate_dirt --model FILE "
         "[--sets smooth,detailed,grain,sharp-smooth,sharp-detailed] [--max-side N] "
         "[--seed N] [--save-examples DIR] [--median-threshold T] [--median-radius R] "
         "[--composition product|detail|fill|fill-wide|hybrid] "
         "[--mend OPEN,FULL[,GATE_LOW,GATE_HIGH[,block[+R]|change[+R]|relative[+R][,mask+R]]]] "
         "[--coarse-gate LOW,HIGH[,REACH]] [--contrast-gate LOW,HIGH[,REACH[,FLOOR]]] "
         "[--scales 4,2,1] [--sharp] "
         "[--look DIR] [--specks] [--sizes coarse,medium,fine] "
         "[--damage [--damage-tsv FILE] [--damage-photos NAME,...]] [photos...]\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string model, examples, looks, sets = "smooth,detailed,grain,sharp-smooth,sharp-detailed";
  std::string damageTsv;
  std::vector<std::string> damagePhotos;
  bool sharpFiles = false, specks = false, setsGiven = false, damage = false;
  int maxSide = 1536;
  zveval::EvaluationOptions options;
  options.cleanRuns = true;
  uint32_t seed = 7;
  std::vector<std::string> files;
  float coarseGate[2] = {0.0f, 0.0f};  // applied after --mend, whatever their order
  int coarseReach = -1;
  float contrastGate[4] = {0.0f, 0.0f, -1.0f, -1.0f};  // also applied after --mend
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--model" && i + 1 < argc) {
      model = argv[++i];
    } else if (arg == "--sets" && i + 1 < argc) {
      sets = argv[++i];
      setsGiven = true;
    } else if (arg == "--max-side" && i + 1 < argc) {
      maxSide = std::atoi(argv[++i]);
    } else if (arg == "--median-threshold" && i + 1 < argc) {
      options.medianThreshold = std::strtof(argv[++i], nullptr);
    } else if (arg == "--median-radius" && i + 1 < argc) {
      options.medianRadius = std::atoi(argv[++i]);
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--save-examples" && i + 1 < argc) {
      examples = argv[++i];
    } else if (arg == "--look" && i + 1 < argc) {
      looks = argv[++i];
    } else if (arg == "--mend" && i + 1 < argc) {
      float f[4] = {0.5f, 1.0f, 0.0f, 0.0f};
      char by[16] = {}, around[16] = {};
      const int n = std::sscanf(argv[++i], "%f,%f,%f,%f,%15[^,],%15s", &f[0], &f[1], &f[2], &f[3],
                                by, around);
      // What the gate reads and how far around: the removed detail per pixel (no fifth field),
      // per block ("block", "block+R") or the model's change per block ("change", "change+R"),
      // that against the block's removed detail ("relative", "relative+R");
      // a sixth field "mask+R" widens the mask by R blocks.
      const auto reachOf = [](const std::string& field, const std::string& name) {
        if (field == name) return 0;
        if (field.rfind(name + "+", 0) != 0) return -1;
        return std::atoi(field.c_str() + name.size() + 1);
      };
      const int blockReach = reachOf(by, "block");
      const int changeReach = std::max(reachOf(by, "change"), reachOf(by, "relative"));
      const int maskReach = n == 6 ? reachOf(around, "mask") : -1;
      if ((n != 2 && n != 4 && n != 5 && n != 6) || !(f[1] > f[0]) ||
          (n >= 5 && blockReach < 0 && changeReach < 0) || (n == 6 && maskReach < 0)) {
        usage();
        return 2;
      }
      options.mend = {f[0],
                      f[1],
                      f[2],
                      f[3],
                      n >= 5 && blockReach >= 0,
                      n >= 5 ? std::max(blockReach, changeReach) : 0,
                      n >= 5 && changeReach >= 0,
                      by[0] == 'r',
                      maskReach};
    } else if (arg == "--coarse-gate" && i + 1 < argc) {
      const int n =
          std::sscanf(argv[++i], "%f,%f,%d", &coarseGate[0], &coarseGate[1], &coarseReach);
      if ((n != 2 && n != 3) || !(coarseGate[1] > coarseGate[0]) || (n == 3 && coarseReach < 0)) {
        usage();
        return 2;
      }
    } else if (arg == "--contrast-gate" && i + 1 < argc) {
      const int n = std::sscanf(argv[++i], "%f,%f,%f,%f", &contrastGate[0], &contrastGate[1],
                                &contrastGate[2], &contrastGate[3]);
      if (n < 2 || !(contrastGate[1] > contrastGate[0]) || (n >= 3 && contrastGate[2] < 0) ||
          (n == 4 && !(contrastGate[3] > 0))) {
        usage();
        return 2;
      }
    } else if (arg == "--scales" && i + 1 < argc) {
      options.scales.clear();
      std::istringstream list(argv[++i]);
      for (std::string k; std::getline(list, k, ',');)
        options.scales.push_back(std::atoi(k.c_str()));
      for (int K : options.scales)
        if (K != 1 && K != 2 && K != 4) {
          usage();
          return 2;
        }
    } else if (arg == "--sizes" && i + 1 < argc) {
      options.scales.clear();
      std::istringstream list(argv[++i]);
      for (std::string size; std::getline(list, size, ',');) {
        const int K = size == "coarse" ? 4 : size == "medium" ? 2 : size == "fine" ? 1 : 0;
        if (K == 0) {
          usage();
          return 2;
        }
        options.scales.push_back(K);
      }
    } else if (arg == "--specks") {
      specks = true;
    } else if (arg == "--damage") {
      damage = true;
    } else if (arg == "--damage-tsv" && i + 1 < argc) {
      damageTsv = argv[++i];
    } else if (arg == "--damage-photos" && i + 1 < argc) {
      std::istringstream list(argv[++i]);
      for (std::string part; std::getline(list, part, ',');) damagePhotos.push_back(part);
    } else if (arg == "--sharp") {
      sharpFiles = true;
    } else if (arg == "--composition" && i + 1 < argc) {
      const std::string c = argv[++i];
      if (c == "product") {
        options.composition = zveval::Composition::Product;
      } else if (c == "detail") {
        options.composition = zveval::Composition::AddedDetail;
      } else if (c == "fill") {
        options.composition = zveval::Composition::Fill;
      } else if (c == "fill-wide") {
        options.composition = zveval::Composition::FillWideMask;
      } else if (c == "hybrid") {
        options.composition = zveval::Composition::Hybrid;
      } else {
        usage();
        return 2;
      }
    } else if (!arg.empty() && arg[0] == '-') {
      usage();
      return 2;
    } else {
      files.push_back(arg);
    }
  }
  options.mend.coarseGateLow = coarseGate[0];
  options.mend.coarseGateHigh = coarseGate[1];
  options.mend.coarseGateBlockReach = coarseReach;
  if (contrastGate[1] > contrastGate[0]) {
    options.mend.contrastLow = contrastGate[0];
    options.mend.contrastHigh = contrastGate[1];
    if (contrastGate[2] >= 0) options.mend.contrastReach = static_cast<int>(contrastGate[2]);
    if (contrastGate[3] > 0) options.mend.contrastFloor = contrastGate[3];
  }
  // The speck measure writes no pictures: its specks are scored one by one, not looked at.
  if (model.empty() || maxSide < 64 || (specks && (!looks.empty() || !examples.empty())) ||
      (damage && (specks || !examples.empty() || !files.empty())) ||
      ((!damageTsv.empty() || !damagePhotos.empty()) && !damage)) {
    usage();
    return 2;
  }
  // The folders for pictures are made before the first set is measured, so a mistyped or missing
  // folder stops the run at once instead of after minutes of measuring.
  for (const std::string& folder : {examples, looks}) {
    std::error_code error;
    if (!folder.empty() && !std::filesystem::create_directories(folder, error) && error) {
      std::cerr << "cannot make folder " << folder << ": " << error.message() << "\n";
      return 1;
    }
  }

  // Keep the facade's settings and log out of the real locations.
  char scratch[] = "/tmp/evaluate_dirt.XXXXXX";
  if (mkdtemp(scratch) == nullptr) return 1;
  if (std::getenv("ZORVELLINE_SETTINGS_FILE") == nullptr)
    setenv("ZORVELLINE_SETTINGS_FILE", (std::string(scratch) + "/settings.plist").c_str(), 1);
  if (std::getenv("ZORVELLINE_TMP_DIR") == nullptr)
    setenv("ZORVELLINE_TMP_DIR", (std::string(scratch) + "/").c_str(), 1);

  const std::vector<char> bytes = readFile(model);
  Varnetic facade(0, "Qosh", MODEL_SYSTEM_OPENCL);
  char buildId[15] = {};
  facade.initializeVarnetic("Qosh", buildId);
  if (bytes.size() < 1000 ||
      !facade.loadModel(bytes.data(), static_cast<unsigned>(bytes.size()), "", "")) {
    std::cerr << "cannot load model " << model << ": " << facade.getErrorText(2048) << "\n";
    return 1;
  }

  FreeImage_Initialise(FALSE);
  if (damage) {
    const int status = zveval::runDamage(facade, options, looks, damageTsv, damagePhotos);
    FreeImage_DeInitialise();
    return status;
  }
  std::vector<EvaluationSet> chosen;
  try {
    if (!files.empty()) {
      chosen.push_back(smoothSet("photographs", files, maxSide, seed));
      chosen.back().sharp = sharpFiles;
    } else {
      if (specks && !setsGiven) sets = "sharp-smooth,sharp-detailed";
      std::istringstream names(sets);
      for (std::string name; std::getline(names, name, ',');)
        chosen.push_back(namedSet(name, maxSide, seed));
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }

  std::printf(
      "seed %u, median filter %d x %d, threshold %.3f, smooth photographs reduced to a "
      "longer side of at most %d, composition %s\n",
      seed, 2 * options.medianRadius + 1, 2 * options.medianRadius + 1, options.medianThreshold,
      maxSide, zveval::compositionName(options.composition));
  if (options.composition == zveval::Composition::Hybrid)
    std::printf("mend: mask %.2f .. %.2f, gate %.3f .. %.3f on %s, reach %d, mask reach %d\n",
                options.mend.maskOpen, options.mend.maskFull, options.mend.gateLow,
                options.mend.gateHigh,
                options.mend.gateRelative   ? "the model's change against the block's detail"
                : options.mend.gateOnChange ? "the model's change per block"
                : options.mend.gateOnBlock  ? "the removed detail per block"
                                            : "the removed detail per pixel",
                options.mend.gateBlockReach, options.mend.maskBlockReach);
  if (options.mend.contrastHigh > options.mend.contrastLow)
    std::printf(
        "mend's contrast gate: %.2f .. %.2f times the median detail %d blocks around "
        "(at least %.3f)\n",
        options.mend.contrastLow, options.mend.contrastHigh, options.mend.contrastReach,
        options.mend.contrastFloor);
  if (options.mend.coarseGateHigh > options.mend.coarseGateLow)
    std::printf("mend at Coarse dirt: gate %.3f .. %.3f, reach %d\n", options.mend.coarseGateLow,
                options.mend.coarseGateHigh, detailMendAtFactor(options.mend, 4).gateBlockReach);
  bool all = true;
  if (specks) {
    // Every photograph of the chosen sets in one measure: the categories gather specks from all.
    std::vector<zveval::Image> photos;
    std::printf("\nspecks and hairs at known places on:\n");
    for (EvaluationSet& set : chosen)
      for (size_t i = 0; i < set.photos.size(); ++i) {
        std::printf("  %s: %s\n", set.name.c_str(), set.labels[i].c_str());
        photos.push_back(std::move(set.photos[i]));
      }
    const auto start = std::chrono::steady_clock::now();
    all = zveval::printSpeckTables(zveval::measureSpecks(facade, photos, seed, options));
    std::printf("(%.0f s)\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    FreeImage_DeInitialise();
    return all ? 0 : 3;
  }
  for (const EvaluationSet& set : chosen) {
    const auto start = std::chrono::steady_clock::now();
    zveval::EvaluationOptions forSet = options;
    forSet.sharpDirt = set.sharp;
    const std::vector<zveval::SizeRow> rows =
        zveval::evaluate(facade, set.photos, set.stars, seed, forSet);
    printTable(set, rows, all);
    if (!looks.empty()) writeLooks(facade, set, forSet, seed, looks);
    std::printf("(%.0f s)\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }

  if (!examples.empty()) {
    const zveval::Image& photo = chosen.front().photos.front();
    for (int K : {4, 2, 1}) {
      const zveval::Dirt dirt = zveval::addDirt(photo, K, seed + static_cast<uint32_t>(K));
      const std::string base = examples + "/" + std::to_string(K);
      zveval::saveImage(dirt.dusty, base + "_dusty.png");
      zveval::saveImage(zveval::runNetwork(facade, dirt.dusty, K), base + "_network.png");
      zveval::saveImage(
          zveval::medianFilter(dirt.dusty, K, options.medianThreshold, options.medianRadius),
          base + "_median.png");
    }
  }
  FreeImage_DeInitialise();
  return all ? 0 : 3;
}
