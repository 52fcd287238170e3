// The layer table: the family tables joined, lookup by code and the row building blocks.
#include "NNInference/LayerKinds.h"

namespace {

// Joins the family tables into one list, finds rows by operation code and supplies the small rules
// those rows share. A code without a row gets a fallback whose text rule reports an error and
// whose shape rule refuses.
bool kernelNotFound(NNLayer& layer, const std::string&) {
  layer.errorCallback("kernel not found " + layer.getOperationName() + "\n");
  return false;
}

}  // namespace

const std::vector<LayerKind>& allLayerKinds() {
  static const std::vector<LayerKind> rows = [] {
    std::vector<LayerKind> all;
    for (const std::vector<LayerKind>* family :
         {&nonLinearLayerKinds(), &arithmeticLayerKinds(), &convolutionLayerKinds(),
          &poolingLayerKinds(), &structuralLayerKinds(), &linAlgLayerKinds(), &blurLayerKinds()})
      all.insert(all.end(), family->begin(), family->end());
    return all;
  }();
  return rows;
}

const LayerKind* findLayerKind(int32_t code) {
  // The first match wins if a code is listed twice. The pointer stays valid because the joined
  // list does not change after it is built.
  for (const LayerKind& kind : allLayerKinds())
    if (kind.code == code) return &kind;
  return nullptr;
}

const LayerKind& layerKindOf(int32_t code) {
  // The create column is null here, so test it before making a layer from this row.
  static const LayerKind unknown = {
      0, nullptr, readNothing, kernelNotFound, sizedByClass, 1, {1, 1}, LayerDispatch::standard};
  const LayerKind* kind = findLayerKind(code);
  return kind != nullptr ? *kind : unknown;
}

void readNothing(NNLayer&, std::istream&, cl_context) {}

bool sameShapeAsInput(NNLayer& layer, int inputChannels, cl_context) {
  layer.outputChannels = inputChannels;
  return true;
}

bool channelsFromPayload(NNLayer&, int, cl_context) { return true; }

bool sizedByClass(NNLayer&, int, cl_context) { return false; }

// The input's own output shape must be set already, so inputs are sized before their readers.
void takeFirstInputShape(NNLayer& layer, const NNLayer& input) {
  layer.sourceWidth = input.outputWidth;
  layer.sourceHeight = input.outputHeight;
  layer.inputChannels = input.outputChannels;
  layer.outputWidth = input.outputWidth;
  layer.outputHeight = input.outputHeight;
  layer.outputChannels = input.outputChannels;
}
