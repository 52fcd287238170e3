#pragma once
// The Markdown tables of evaluate_dirt --specks: per dirt size a summary row (the share of specks
// removed, the worst category of specks inside the dirt size's range and of hairs, the change
// outside the specks and the existing targets on the same photographs), then every category.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/speck_measure.h"

namespace zveval {

inline std::string percent(double share) {
  char text[16];
  std::snprintf(text, sizeof text, "%.0f %%", share * 100.0);
  return text;
}

// The share removed, or a dash when there is nothing to count.
inline std::string shareOf(const Tally& t) {
  return t.count() > 0 ? percent(t.removedShare()) : "-";
}

// The whole-photograph scores of a speck row as an evaluation row, for the existing goals.
inline SizeRow asSizeRow(const SpeckRow& r) {
  SizeRow row;
  row.K = r.K;
  row.photos = r.photos;
  return row;
}

// Prints the tables; returns whether every target shown was met.
inline bool printSpeckTables(const std::vector<SpeckRow>& rows) {
  bool all = true;
  // Without a category of enough specks a target is not met: there is nothing to judge it by.
  auto verdict = [](bool met, const Category* worst) {
    return met ? "met" : worst == nullptr ? "not measured (too few specks)" : "missed";
  };
  std::printf(
      "\n| dirt size | specks in range | removed in range | worst category | removed there "
      "| hairs | hairs removed | worst hair category | removed there | change outside mean "
      "| change outside worst | share over 3 levels worst | residual mean / worst "
      "| PSNR gain worst | gain over median worst | specks >= 90 %% | hairs >= 80 %% "
      "| do no harm | residual goal |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const SpeckRow& r : rows) {
    const SpeckCategories cats = categorise(r.specks);
    const Category* worst = worstSpeckCategory(cats);
    const Category* worstHair = worstHairCategory(cats);
    double outsideMean = 0, outsideWorst = 0, overWorst = 0;
    for (const OutsideChange& o : r.outside) {
      outsideMean += o.meanLevels / static_cast<double>(r.outside.size());
      outsideWorst = std::max(outsideWorst, o.meanLevels);
      overWorst = std::max(overWorst, o.shareOver3);
    }
    const SizeRow row = asSizeRow(r);
    double residual = 0;
    for (const PhotoResult& p : r.photos)
      residual += p.network.residual / static_cast<double>(r.photos.size());
    std::string harm, dirt;
    const bool noHarm = doesNoHarm(row, &harm);
    const bool little = leavesLittleDirt(row, &dirt);
    const bool specksMet = worst != nullptr && worst->tally.removedShare() >= kSpeckTarget;
    const bool hairsMet = worstHair != nullptr && worstHair->tally.removedShare() >= kHairTarget;
    all = all && specksMet && hairsMet && noHarm && little;
    std::printf(
        "| %s | %d | %s | %s | %s | %d | %s | %s | %s | %.3f | %.3f | %.2f %% | %.3f / %.3f "
        "| %+.2f dB | %+.2f dB | %s | %s | %s | %s |\n",
        sizeName(r.K), cats.allInRange.count(), shareOf(cats.allInRange).c_str(),
        worst != nullptr ? worst->name.c_str() : "(too few)",
        worst != nullptr ? percent(worst->tally.removedShare()).c_str() : "-",
        cats.allHairs.count(), shareOf(cats.allHairs).c_str(),
        worstHair != nullptr ? worstHair->name.c_str() : "(too few)",
        worstHair != nullptr ? percent(worstHair->tally.removedShare()).c_str() : "-", outsideMean,
        outsideWorst, overWorst * 100.0, residual, row.worstResidual(), row.worstGain(),
        row.worstGainOverMedian(), verdict(specksMet, worst), verdict(hairsMet, worstHair),
        noHarm ? "met" : ("missed:" + harm).c_str(), little ? "met" : ("missed:" + dirt).c_str());
  }
  for (const SpeckRow& r : rows) {
    const SpeckCategories cats = categorise(r.specks);
    std::printf(
        "\n%s: %zu specks and hairs scored, %d cells left empty (too little contrast)\n\n"
        "| category | specks | removed | partly | left | mean dirt left |\n"
        "|---|---|---|---|---|---|\n",
        sizeName(r.K), r.specks.size(), r.skipped);
    auto section = [](const char* heading, const std::vector<Category>& group) {
      std::printf("| **%s** | | | | | |\n", heading);
      for (const Category& c : group) {
        const Tally& t = c.tally;
        if (t.count() == 0) {
          std::printf("| %s | 0 | | | | |\n", c.name.c_str());
          continue;
        }
        std::printf("| %s%s | %d | %s | %s | %s | %.3f |\n", c.name.c_str(),
                    t.count() < kMinSpecksForWorst ? " (few)" : "", t.count(),
                    percent(t.removedShare()).c_str(),
                    percent(static_cast<double>(t.partly) / t.count()).c_str(),
                    percent(static_cast<double>(t.left) / t.count()).c_str(),
                    t.dirtLeft / t.count());
      }
    };
    section("inside the range: colour on tone, detail", cats.inRange);
    section("inside the range: shape", cats.shapes);
    section("every speck: size against the range", cats.bands);
    section("hairs: colour on tone", cats.hairs);
    section("hairs: detail", cats.hairDetail);
  }
  std::printf(
      "\nremoved: less than %.0f %% of the speck's dirt left on it and within 2 pixels of it; "
      "left: at least %.0f %%; partly: between. Worst category: among those with at least %d "
      "specks (specks inside the range by colour, tone and detail, and by shape; hairs "
      "apart). Change outside: on pixels with no dirt within 3 pixels, levels of 255; the clean "
      "change and the star field are measured by the sets' own tables.\n",
      kRemovedBelow * 100, kLeftFrom * 100, kMinSpecksForWorst);
  return all;
}

}  // namespace zveval
