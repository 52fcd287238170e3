// Runs of a sized model: uploads, the layer caches and the layer-by-layer dispatch.
#include <chrono>
#include <iostream>
#include <stdexcept>

#include "NNInference/LayerKinds.h"
#include "NNInference/NNModel.h"

// Runs a sized network on an OpenCL queue and recomputes only what is stale. The entry points copy
// host samples into the first images and hand over to processLayers, which walks back from the
// outputs through the inbound links to mark what they need, then runs the marked layers in index
// order. The cacheValid flags carry state between runs: a finished layer sets its own, and
// invalidateLayer clears it for a layer and its readers. images[i] holds the result of layers[i],
// so both vectors must match in length.
bool NNModel::processImage(cl_command_queue queue, const float* input, bool trace) {
  log("* Process image started");
  if (!queue) {
    log("processImage Error: no command_queue");
    return false;
  }
  // While layer 0 is still cached the input is not read at all and the run uses the samples
  // uploaded earlier, so new samples need invalidateLayer(0) first.
  if (!layers.empty() && !images.empty() && !layers[0]->cacheValid) {
    if (!images[0]->copyFrom(input, queue)) {
      log("processImage Error: copyFrom source data");
      return false;
    }
  }
  return processLayers(queue, trace);
}

bool NNModel::process2Inputs(cl_command_queue queue, const float* input1, const float* input2,
                             bool trace) {
  log("* Process image started");
  if (!queue) {
    log("processImage Error: no command_queue");
    return false;
  }
  const float* inputs[2] = {input1, input2};
  for (size_t k = 0; k < 2; ++k) {
    if (k >= images.size() || !images[k]->copyFrom(inputs[k], queue)) {
      log("process2Inputs Error: copyFrom source data " + std::to_string(k + 1));
      return false;
    }
  }
  return processLayers(queue, trace);
}

bool NNModel::process3Inputs(cl_command_queue queue, const float* input1, const float* input2,
                             const float* input3, bool trace) {
  log("* Process image started");
  if (!queue) {
    log("processImage Error: no command_queue");
    return false;
  }
  const float* inputs[3] = {input1, input2, input3};
  for (size_t k = 0; k < 3; ++k) {
    if (k >= images.size() || !images[k]->copyFrom(inputs[k], queue)) {
      log((k < 2 ? "process2Inputs" : "process3Inputs") +
          std::string(" Error: copyFrom source data ") + std::to_string(k + 1));
      return false;
    }
  }
  return processLayers(queue, trace);
}

bool NNModel::processLayers(cl_command_queue queue, bool trace) {
  if (images.size() != layers.size()) {
    errorCallback("processLayers error: images vector size mismatch");
    return false;
  }
  const auto start = std::chrono::steady_clock::now();
  // Old marks must go first, because checkNeedsCalculation stops at a marked layer and would leave
  // its inputs unvisited.
  for (NNLayer* layer : layers) layer->needsCalculation = false;
  // Without listed outputs the last layer is the target. An empty model gives index -1, which the
  // range test in checkNeedsCalculation ignores.
  if (outputLayers.empty()) checkNeedsCalculation(static_cast<int>(layers.size()) - 1);
  for (int32_t o : outputLayers) checkNeedsCalculation(o);

  const int count = static_cast<int>(layers.size());
  // Index order is the only scheduling here, so a layer's inputs must have lower indices than the
  // layer itself.
  for (int i = 0; i < count; ++i) {
    NNLayer& layer = *layers[i];
    if (!layer.needsCalculation || layer.disabled) continue;
    const std::string code = layer.getOperationName();
    log("Processing layer " + std::to_string(i) + " " + code);
    bool ok = true;
    if (!layer.isModelInput()) {
      // By the number of connected inputs; with one, as the code's row says.
      const int in0 = layer.inbound[0] < 0 ? 0 : layer.inbound[0];
      const int in1 = layer.inbound[1];
      const int in2 = layer.inbound[2];
      if (in2 >= 0) {
        // A third input needs a second one; a record that skips it cannot be dispatched.
        ok = in1 >= 0 && layer.processImages3Inputs(*images[in0], *images[in1], *images[in2],
                                                    *images[i], queue);
      } else if (in1 >= 0) {
        ok = layer.processImages2Inputs(*images[in0], *images[in1], *images[i], queue);
      } else if (layer.kind->dispatch == LayerDispatch::groupNorm) {
        ok = layer.processImagesGroupNorm(*images[in0], *images[i], queue);
      } else {
        ok = layer.processImages(*images[in0], *images[i], queue);
      }
    }
    if (!ok) {
      log("Error processing layer " + std::to_string(i) + code);
      // The failed layer keeps cacheValid false, so the next run that needs it tries it again.
      errorCallback(name + "\nError processing layer " + std::to_string(i) + code);
      return false;
    }
    layer.cacheValid = true;
    // Running this layer makes the one at colocationIndex stale, so a later run that needs that
    // result computes it again. The test against i keeps a layer from clearing the flag it has
    // just set.
    if (layer.colocationIndex >= 0 && layer.colocationIndex != i)
      layers[layer.colocationIndex]->cacheValid = false;
    if (trace) traceLayer(queue, i);
  }
  if (trace) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    std::cout << "processLayers: " << elapsed.count() << " us" << std::endl;
  }
  log("* Process image finished:" + std::to_string(1));
  return true;
}

void NNModel::traceLayer(cl_command_queue queue, int index) {
  NNImage& image = *images[index];
  // Waits for the queued work before the samples are read; the time printed by a traced run
  // therefore includes these waits and the readbacks.
  clFinish(queue);
  std::cout << "layer " << index << " " << layers[index]->getOperationName() << " " << image.width
            << "x" << image.height << "x" << image.channels;
  if (image.readFromGPU(queue, nullptr) && !image.hostData.empty()) {
    double sum = 0;
    for (size_t k = 0; k < image.sampleCount(); ++k) sum += image.hostData[k];
    std::cout << " first " << image.hostData[0] << " mean "
              << sum / static_cast<double>(image.sampleCount() ? image.sampleCount() : 1);
  }
  std::cout << std::endl;
}

void NNModel::checkNeedsCalculation(int index) {
  if (index < 0 || index >= static_cast<int>(layers.size())) return;
  NNLayer& layer = *layers[index];
  // A cached layer ends the walk, as its stored result replaces everything before it. In a chain
  // 0-1-2 with 0 and 1 cached, asking for 2 marks just 2.
  if (layer.needsCalculation || layer.cacheValid || layer.disabled) return;
  layer.needsCalculation = true;
  for (int32_t k : layer.inbound) checkNeedsCalculation(k);
}

void NNModel::invalidateLayer(int index) {
  if (index < 0 || index >= static_cast<int>(layers.size())) return;
  if (layers[index]->disabled) return;
  layers[index]->cacheValid = false;
  // There is no early stop at a layer that is already stale, since a reader further on may still
  // be cached. The recursion ends only if no enabled layer depends on its own result.
  for (size_t j = 0; j < layers.size(); ++j) {
    const NNLayer& reader = *layers[j];
    if (reader.disabled) continue;
    for (int32_t k : reader.inbound) {
      if (k == index) {
        invalidateLayer(static_cast<int>(j));
        break;
      }
    }
  }
}

void NNModel::setLayerArgumentsFloat(int layerIndex, int argumentIndex, float value) {
  if (layerIndex < 0 || layerIndex >= static_cast<int>(layers.size()))
    throw std::runtime_error("setLayerArgumentsFloat " + std::to_string(layerIndex));
  std::vector<float>& arguments = layers[layerIndex]->arguments;
  if (argumentIndex < 0 || argumentIndex >= static_cast<int>(arguments.size()))
    throw std::runtime_error("setLayerArgumentsFloat " + std::to_string(layerIndex));
  // An equal value keeps the caches, so repeating a setting before a run costs no recomputation.
  if (arguments[argumentIndex] == value) return;
  arguments[argumentIndex] = value;
  invalidateLayer(layerIndex);
}
