// The layer table: every code of the model stream has one complete row, and what a row says
// (class, kernel count) agrees with what its rules do.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <typeinfo>

#include "NNInference/LayerKinds.h"

namespace {

// The operation codes of the model stream format, each with the layer class it selects.
const std::set<std::string> kStreamCodes = {
    "inpu", "elu ", "relu", "lre1", "lre3", "ups2", "upsb", "mult", "avg2", "maxp", "co2d",
    "depw", "sepa", "grpn", "spli", "Satu", "AX+B", "add ", "subt", "Mix2", "mix3", "IIRB",
    "SBlu", "SwNL", "Clip", "conc", "Tile", "Resh", "tpos", "mmul", "dens", "gavg", "gmax"};

TEST(LayerKinds, EveryStreamCodeHasExactlyOneRow) {
  std::set<std::string> codes;
  for (const LayerKind& kind : allLayerKinds()) {
    const std::string code = getOperationName(kind.code);
    EXPECT_TRUE(codes.insert(code).second) << "two rows for " << code;
    EXPECT_EQ(findLayerKind(kind.code), &kind) << code;
  }
  EXPECT_EQ(codes, kStreamCodes);
  EXPECT_EQ(findLayerKind(fourCC("none")), nullptr);
  EXPECT_EQ(findLayerKind(fourCC("relU")), nullptr);
}

TEST(LayerKinds, EveryRowIsComplete) {
  for (const LayerKind& kind : allLayerKinds()) {
    const std::string code = getOperationName(kind.code);
    ASSERT_NE(kind.create, nullptr) << code;
    EXPECT_NE(kind.readPayload, nullptr) << code;
    EXPECT_NE(kind.loadText, nullptr) << code;
    EXPECT_NE(kind.shape, nullptr) << code;
    EXPECT_GE(kind.kernelCount, 0) << code;
    EXPECT_LE(kind.kernelCount, 8) << code;  // a layer holds at most eight kernels
    EXPECT_LE(0, kind.inputs.least) << code;
    EXPECT_LE(kind.inputs.least, kind.inputs.most) << code;
    EXPECT_LE(kind.inputs.most, 3) << code;  // the dispatch passes three inputs at most
    // Only the model's inputs run nothing, have no kernels and read no layer.
    const bool input = kind.dispatch == LayerDispatch::input;
    EXPECT_EQ(input, kind.kernelCount == 0) << code;
    EXPECT_EQ(input, kind.inputs.most == 0) << code;

    std::unique_ptr<NNLayer> layer(kind.create(kind.code));
    ASSERT_NE(layer, nullptr) << code;
    EXPECT_EQ(layer->operation, kind.code) << code;
    EXPECT_EQ(layer->kind, &kind) << code;
    EXPECT_EQ(layer->kernelCount, kind.kernelCount) << code;
    // A code the model does not size by a rule of the row is sized by its class.
    if (kind.shape == sizedByClass) {
      EXPECT_NE(typeid(*layer), typeid(NNLayer)) << code;
    }
  }
}

// The text rule of every code defines exactly the kernels its row counts, under the names the
// kernel creation looks for: N alone, or N_0 .. N_{count-1}.
TEST(LayerKinds, TextDefinesTheKernelsTheRowCounts) {
  const std::regex kernelName(R"(__kernel\s+void\s+(\w+)\s*\()");
  for (const LayerKind& kind : allLayerKinds()) {
    const std::string code = getOperationName(kind.code);
    std::unique_ptr<NNLayer> layer(kind.create(kind.code));
    layer->errorCallback = [&code](std::string text) { ADD_FAILURE() << code << ": " << text; };
    layer->strides = 1;  // "avg2" has texts for strides 1 and 2 only
    for (int k = 0; k < std::max(1, kind.inputs.least); ++k) layer->inbound[k] = k;
    ASSERT_TRUE(layer->loadKernel(nullptr, nullptr, "kernel7")) << code;

    std::set<std::string> expected;
    for (int k = 0; k < kind.kernelCount; ++k)
      expected.insert(kind.kernelCount < 2 ? "kernel7" : "kernel7_" + std::to_string(k));
    std::set<std::string> defined;
    const std::string& text = layer->kernelSource;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kernelName);
         it != std::sregex_iterator(); ++it)
      defined.insert((*it)[1]);
    EXPECT_EQ(defined, expected) << code;
  }
}

TEST(LayerKinds, ACodeOutsideTheTableGetsTheUnknownRow) {
  NNLayer layer(fourCC("zzzz"));
  ASSERT_NE(layer.kind, nullptr);
  EXPECT_EQ(findLayerKind(fourCC("zzzz")), nullptr);
  EXPECT_EQ(layer.kernelCount, 1);
  EXPECT_FALSE(layer.isModelInput());
  std::string errors;
  layer.errorCallback = [&errors](std::string text) { errors += text; };
  EXPECT_FALSE(layer.loadKernel(nullptr, nullptr, "kernel0"));
  EXPECT_EQ(errors, "kernel not found zzzz\n");
  EXPECT_TRUE(layer.kernelSource.empty());
}

}  // namespace
