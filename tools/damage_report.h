#pragma once
// evaluate_dirt --damage: every clean photograph of tools/damage_photos.h through the product at
// each dirt size, its visible damage counted (tools/visible_damage.h), a Markdown table per
// photograph and variant with totals, the worst photograph per size, the blobs in eyes listed,
// a summary line per size for scripts, optionally a TSV file of the table and a picture of every
// blob and every eye (clean, result and change side by side) to look at.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/damage_photos.h"
#include "tools/evaluate_dirt.h"
#include "tools/visible_damage.h"

namespace zveval {

struct DamageRow {
  std::string photo, variant, note;
  int width = 0, height = 0;
  bool synthetic = false;
  std::vector<DamageCount> counts;  // per dirt size, in the order of the options' scales
  std::vector<std::string> inEyes;  // "size at x,y: N px, L levels" of each blob in an eye
};

inline const char* sizeWord(int K) { return K == 4 ? "coarse" : K == 2 ? "medium" : "fine"; }

// A file name part from a photograph's name: letters and digits kept, anything else a dash.
inline std::string namePart(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (keep)
      out += c;
    else if (!out.empty() && out.back() != '-')
      out += '-';
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

// A picture of a place (a blob's bounding box, an eye): the clean photograph, the result and the
// change (grey by its size, red where it is visible) around it, side by side, enlarged so that a
// blob of 3 px is plain to see; the box drawn on the first two in magenta, one enlarged pixel
// outside it.
inline Image changePicture(const Image& clean, const Image& result, const Box& box) {
  const int extent = std::max(box.width(), box.height());
  const int side = std::max(24, extent + 2 * std::max(8, extent / 2));
  const int zoom = std::max(1, std::min(12, 288 / side));
  const int cx = (box.x0 + box.x1) / 2, cy = (box.y0 + box.y1) / 2;
  const int x0 = cx - side / 2, y0 = cy - side / 2;
  constexpr int kGap = 6;
  const int panel = side * zoom;
  Image sheet(3 * panel + 2 * kGap, panel, 0.15f);
  const auto sample = [&](const Image& from, int x, int y, float* to) {
    x = std::min(from.width - 1, std::max(0, x));
    y = std::min(from.height - 1, std::max(0, y));
    std::copy_n(from.pixel(x, y), 3, to);
  };
  for (int y = 0; y < panel; ++y)
    for (int x = 0; x < panel; ++x) {
      const int sx = x0 + x / zoom, sy = y0 + y / zoom;
      const bool outside = sx < 0 || sy < 0 || sx >= clean.width || sy >= clean.height;
      float* a = sheet.pixel(x, y);
      float* b = sheet.pixel(panel + kGap + x, y);
      float* d = sheet.pixel(2 * (panel + kGap) + x, y);
      if (outside) continue;  // beyond the photograph's edge: the sheet's dark ground
      sample(clean, sx, sy, a);
      sample(result, sx, sy, b);
      int largest = 0;
      for (int c = 0; c < 3; ++c)
        largest = std::max(
            largest, std::abs(level8(result.pixel(sx, sy)[c]) - level8(clean.pixel(sx, sy)[c])));
      const float grey = std::min(1.0f, largest * 4.0f / 255.0f);
      if (largest > kVisibleLevels) {
        d[0] = 1.0f;
        d[1] = d[2] = 0.2f;
      } else {
        d[0] = d[1] = d[2] = grey;
      }
    }
  const int bx0 = (box.x0 - x0) * zoom - 1, by0 = (box.y0 - y0) * zoom - 1;
  const int bx1 = (box.x1 - x0) * zoom, by1 = (box.y1 - y0) * zoom;
  for (int k = 0; k < 2; ++k) {
    const int offset = k * (panel + kGap);
    const auto dot = [&](int x, int y) {
      if (x < 0 || y < 0 || x >= panel || y >= panel) return;
      float* p = sheet.pixel(offset + x, y);
      p[0] = 1.0f;
      p[1] = 0.0f;
      p[2] = 1.0f;
    };
    for (int x = bx0; x <= bx1; ++x) {
      dot(x, by0);
      dot(x, by1);
    }
    for (int y = by0; y <= by1; ++y) {
      dot(bx0, y);
      dot(bx1, y);
    }
  }
  return sheet;
}

struct DamageRun {
  std::vector<int> scales{4, 2, 1};
  Composition composition = Composition::Product;
  DetailMend mend;
  std::string crops;              // folder for the pictures of blobs and eyes, none when empty
  std::vector<std::string> only;  // photographs whose names hold one of these; all when empty
};

// Runs every photograph and variant at every size; prints a line per photograph to stderr as it
// goes (the run takes minutes).
inline std::vector<DamageRow> measureDamage(Varnetic& facade, const DamageRun& run,
                                            int* cropsWritten = nullptr) {
  std::vector<DamageRow> rows;
  int written = 0;
  forEachDamagePhoto(
      [&](DamagePhoto& photo) {
        DamageRow row;
        row.photo = photo.photo;
        row.variant = photo.variant;
        row.note = photo.note;
        row.width = photo.image.width;
        row.height = photo.image.height;
        row.synthetic = photo.synthetic;
        for (const int K : run.scales) {
          const Image result = runNetwork(facade, photo.image, K, run.composition, run.mend);
          const std::vector<Blob> blobs = findBlobs(result, photo.image, photo.regions);
          row.counts.push_back(countOf(blobs));
          for (const Blob& b : blobs) {
            if (b.inEye)
              row.inEyes.push_back(std::string(sizeName(K)) + " at " + std::to_string(b.box.x0) +
                                   "," + std::to_string(b.box.y0) + ": " +
                                   std::to_string(b.pixels) + " px, " + std::to_string(b.largest) +
                                   " levels");
            if (run.crops.empty()) continue;
            const std::string name = run.crops + "/" + namePart(photo.photo) + "_" +
                                     namePart(photo.variant) + "_" + sizeWord(K) + "_at_" +
                                     std::to_string(b.box.x0) + "_" + std::to_string(b.box.y0) +
                                     (b.inEye    ? "_eye"
                                      : b.inFace ? "_face"
                                                 : "") +
                                     ".png";
            saveImage(changePicture(photo.image, result, b.box), name);
            ++written;
          }
          // Every eye at every size, blob or not: whether it came back whole is seen at a glance.
          for (size_t e = 0; e < photo.regions.eyes.size() && !run.crops.empty(); ++e) {
            saveImage(changePicture(photo.image, result, photo.regions.eyes[e]),
                      run.crops + "/" + namePart(photo.photo) + "_" + namePart(photo.variant) +
                          "_" + sizeWord(K) + "_eye" + std::to_string(e + 1) + ".png");
            ++written;
          }
        }
        std::fprintf(stderr, "  %s, %s: done\n", photo.photo.c_str(), photo.variant.c_str());
        rows.push_back(std::move(row));
      },
      [](const std::string& path) {
        std::fprintf(stderr, "cannot read %s: left out (package opencv-doc)\n", path.c_str());
      },
      run.only);
  if (cropsWritten != nullptr) *cropsWritten = written;
  return rows;
}

inline std::string cellOf(const DamageCount& c) {
  return std::to_string(c.blobs) + " / " + std::to_string(c.pixels) + " / " +
         std::to_string(c.inFaces) + " / " + std::to_string(c.inEyes);
}

// Prints the tables; returns whether no blob touched a face or an eye.
inline bool printDamageTables(const std::vector<DamageRow>& rows, const std::vector<int>& scales) {
  std::printf(
      "\nvisible damage on clean photographs: blobs (8-connected) of at least %d px whose pixels "
      "changed by more than %d levels of 255 in a colour channel; each cell blobs / px / blobs "
      "in faces / blobs in eyes (a blob on an eye counts in its face too)\n\n"
      "| photograph | variant | size |",
      kVisibleMinPixels, kVisibleLevels);
  for (const int K : scales) std::printf(" %s |", sizeName(K));
  std::printf(" all sizes |\n|---|---|---|");
  for (size_t k = 0; k <= scales.size(); ++k) std::printf("---|");
  std::printf("\n");
  std::vector<DamageCount> photos(scales.size()), made(scales.size()), all(scales.size());
  for (const DamageRow& r : rows) {
    DamageCount sum;
    std::printf("| %s | %s%s%s | %d x %d |", r.photo.c_str(), r.variant.c_str(),
                r.note.empty() ? "" : ", ", r.note.c_str(), r.width, r.height);
    for (size_t k = 0; k < scales.size(); ++k) {
      std::printf(" %s |", cellOf(r.counts[k]).c_str());
      sum.add(r.counts[k]);
      (r.synthetic ? made : photos)[k].add(r.counts[k]);
      all[k].add(r.counts[k]);
    }
    std::printf(" %s |\n", cellOf(sum).c_str());
  }
  const auto totalRow = [&](const char* name, const std::vector<DamageCount>& counts) {
    DamageCount sum;
    std::printf("| **%s** | | |", name);
    for (const DamageCount& c : counts) {
      std::printf(" %s |", cellOf(c).c_str());
      sum.add(c);
    }
    std::printf(" %s |\n", cellOf(sum).c_str());
    return sum;
  };
  totalRow("photographs", photos);
  totalRow("synthetic", made);
  const DamageCount overall = totalRow("total", all);

  std::printf("\nworst photograph and variant per size (eyes, then faces, then pixels):\n");
  for (size_t k = 0; k < scales.size(); ++k) {
    const DamageRow* worst = nullptr;
    for (const DamageRow& r : rows)
      if (worst == nullptr || worseThan(r.counts[k], worst->counts[k])) worst = &r;
    if (worst != nullptr)
      std::printf("  %s: %s, %s: %s\n", sizeName(scales[k]), worst->photo.c_str(),
                  worst->variant.c_str(), cellOf(worst->counts[k]).c_str());
  }
  std::printf("\nblobs in eyes:%s\n", overall.inEyes == 0 ? " none" : "");
  for (const DamageRow& r : rows)
    for (const std::string& e : r.inEyes)
      std::printf("  %s, %s: %s\n", r.photo.c_str(), r.variant.c_str(), e.c_str());
  // One line per size and one for all, for scripts: blobs, px, in faces, in eyes.
  std::printf("\n");
  for (size_t k = 0; k < scales.size(); ++k)
    std::printf("damage\t%s\t%d\t%lld\t%d\t%d\n", sizeWord(scales[k]), all[k].blobs, all[k].pixels,
                all[k].inFaces, all[k].inEyes);
  std::printf("damage\tall\t%d\t%lld\t%d\t%d\n", overall.blobs, overall.pixels, overall.inFaces,
              overall.inEyes);
  return overall.inFaces == 0;
}

// The table as TSV: one line per photograph, variant and size.
inline bool writeDamageTsv(const std::vector<DamageRow>& rows, const std::vector<int>& scales,
                           const std::string& path) {
  std::ofstream out(path);
  out << "photograph\tvariant\twidth\theight\tsize\tblobs\tpx\tin_faces\tin_eyes\n";
  for (const DamageRow& r : rows)
    for (size_t k = 0; k < scales.size(); ++k)
      out << r.photo << '\t' << r.variant << '\t' << r.width << '\t' << r.height << '\t'
          << sizeWord(scales[k]) << '\t' << r.counts[k].blobs << '\t' << r.counts[k].pixels << '\t'
          << r.counts[k].inFaces << '\t' << r.counts[k].inEyes << '\n';
  return static_cast<bool>(out);
}

// The whole measure as evaluate_dirt --damage runs it, with the evaluation's sizes, composition
// and mend, on every photograph or those whose names hold one of `only`. Returns the tool's exit
// status: 0 when no blob touched a face or an eye, 3 when one did, 1 when the TSV file could not be
// written.
inline int runDamage(Varnetic& facade, const EvaluationOptions& options, const std::string& crops,
                     const std::string& tsv, const std::vector<std::string>& only = {}) {
  const DamageRun run{options.scales, options.composition, options.mend, crops, only};
  std::printf("visible damage, composition %s\n", compositionName(run.composition));
  const auto start = std::chrono::steady_clock::now();
  int written = 0;
  const std::vector<DamageRow> rows = measureDamage(facade, run, &written);
  const bool none = printDamageTables(rows, run.scales);
  if (!crops.empty()) std::printf("%d pictures of blobs and eyes in %s\n", written, crops.c_str());
  std::printf("(%.0f s)\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  if (!tsv.empty() && !writeDamageTsv(rows, run.scales, tsv)) {
    std::fprintf(stderr, "cannot write %s\n", tsv.c_str());
    return 1;
  }
  return none ? 0 : 3;
}

}  // namespace zveval
