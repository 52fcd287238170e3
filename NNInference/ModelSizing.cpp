// Sizing pass of a model: input sizes, output shapes, buffer-sharing plan and allocation.
#include <climits>
#include <string>

#include "NNInference/LayerKinds.h"
#include "NNInference/NNModel.h"

namespace {

// Whether a shape can be held by one buffer: no negative size, and at most INT32_MAX floats (the
// element counts and buffer sizes of the plan are 32-bit). Shapes come from the stream and from
// the class rules, so a corrupt model can ask for anything.
bool shapeFits(int32_t width, int32_t height, int32_t channels) {
  // Zero sizes pass. For example, 16384x16384x8 makes 2147483648 floats, one more than the limit,
  // and is refused.
  if (width < 0 || height < 0 || channels < 0) return false;
  int64_t count = 0;
  return !__builtin_mul_overflow(static_cast<int64_t>(width), static_cast<int64_t>(height),
                                 &count) &&
         !__builtin_mul_overflow(count, static_cast<int64_t>(channels), &count) &&
         count <= INT32_MAX;
}

// Widening the first factor makes the whole product 64-bit.
long long tensorSize(const NNImage& image) {
  return static_cast<long long>(image.width) * image.height * image.channels;
}

}  // namespace

// One size given to a model with several inputs is repeated for each, so one 640x480 entry becomes
// three for inputCount 3. Other lists are taken as they are, in the order of the input layers; a
// list that is too short shows up later as a missing input size.
void NNModel::setInputsSizes(std::vector<image_sizes> sizes) {
  if (sizes.size() == 1 && inputCount >= 2)
    inputsSizes.assign(static_cast<size_t>(inputCount), sizes[0]);
  else
    inputsSizes = std::move(sizes);
}

// Finds the layer whose image owns the buffer. With layer 4 borrowing from 2 and 2 from 0, the
// result is 0; a layer that borrows from nobody is its own root.
int NNModel::rootOf(int index) const {
  // Chains only point to earlier layers, so the walk ends within the layer count.
  for (size_t steps = 0; index >= 0 && steps <= layers.size(); ++steps) {
    const int next = layers[index]->colocationIndex;
    if (next < 0) return index;
    index = next;
  }
  return index;
}

// Works out all shapes, builds the kernels, plans the buffer sharing and only then creates
// buffers. Layers must be stored after the layers they read, because each shape is taken from an
// image made earlier in the same loop. buffersAllocated is cleared first and set at the very end,
// so a failure on the way leaves the model marked as not sized.
bool NNModel::calculateImageSizes(cl_context context, cl_device_id device, int defaultChannels) {
  buffersAllocated = false;
  destroyImages();
  for (NNLayer* layer : layers) {
    layer->consumerCount = 0;
    layer->scheduledReaders = 0;
    layer->colocationIndex = -1;
    layer->isOutput = false;
    // New images hold nothing yet: no layer output is cached after a sizing pass.
    layer->cacheValid = false;
  }

  size_t inputsTaken = 0;
  for (size_t i = 0; i < layers.size(); ++i) {
    NNLayer& layer = *layers[i];
    NNLayer* inputs[10];
    for (int k = 0; k < 10; ++k) {
      const int index = layer.inbound[k];
      inputs[k] = index >= 0 ? layers[index] : nullptr;
      // Counted per slot, so a layer that reads the same source through two slots counts as two
      // readers, just as manageColocations plans it.
      if (index >= 0) layers[index]->consumerCount += 1;
    }

    if (!layer.calculateOutputSize(inputs)) {
      if (layer.isModelInput()) {
        if (layer.outputChannels == 0) layer.outputChannels = defaultChannels;
        if (inputsTaken >= inputsSizes.size()) {
          errorCallback("Input size missing for layer " + std::to_string(i));
          return false;
        }
        // Input layers take the sizes in layer order, one entry each.
        const image_sizes& size = inputsSizes[inputsTaken++];
        layer.sourceWidth = layer.outputWidth = size.width;
        layer.sourceHeight = layer.outputHeight = size.height;
      } else {
        const int first = layer.inbound[0];
        if (first < 0) {
          errorCallback("Input not connected for layer " + std::to_string(i));
          return false;
        }
        const NNImage& source = *images[first];
        layer.sourceWidth = source.width;
        layer.sourceHeight = source.height;
        // A mismatch is reported but does not stop the pass; the source's channel count replaces
        // the layer's own.
        if (layer.inputChannels != 0 && layer.inputChannels != source.channels)
          errorCallback(std::to_string(i) + ": " + layer.getOperationName() +
                        " Convolution channels mismatch!!!\n");
        layer.inputChannels = source.channels;
        layer.inputChannels2 = layer.inbound[1] >= 0 ? images[layer.inbound[1]]->channels : 0;

        layer.outputWidth = layer.sourceWidth;
        layer.outputHeight = layer.sourceHeight;
        if (layer.strides > 0) {
          // Integer division rounds down, so 101 with strides 2 gives 50. This is the starting
          // value that the layer kind's shape rule finds.
          layer.outputWidth /= layer.strides;
          layer.outputHeight /= layer.strides;
        }
        if (!layer.kind->shape(layer, source.channels, context))
          errorCallback("NNModel Unknown layer in calculateImageSizes");
      }
    }
    // Must precede the image and the plan, which hold sizes in 32 bits.
    if (!shapeFits(layer.outputWidth, layer.outputHeight, layer.outputChannels)) {
      errorCallback("Tensor too large for layer " + std::to_string(i) + ": " +
                    std::to_string(layer.outputWidth) + "x" + std::to_string(layer.outputHeight) +
                    "x" + std::to_string(layer.outputChannels));
      return false;
    }
    // Exactly one image per layer, in layer order, keeps images[i] and layers[i] in step.
    images.push_back(new NNImage(layer.outputWidth, layer.outputHeight, layer.outputChannels));
  }

  // Without a context only the plan is made (nothing can be built or created).
  if (context && !compileKernels(context, device, strideOffsetMode != 0)) {
    errorCallback("Error compiling kernels!");
    return false;
  }
  // Needs the reader counts of the complete model, so it cannot be merged into the loop above.
  manageColocations();

  bool allCreated = true;
  if (layers.empty() || !context) {
    for (size_t i = 0; i < images.size(); ++i)
      if (!images[i]->owned) images[i]->buffer = images[layers[i]->colocationIndex]->buffer;
  } else {
    for (size_t i = 0; i < images.size(); ++i) {
      NNImage& image = *images[i];
      // Buffers are created only now because bufferSize may have grown while later layers joined
      // the plan.
      if (image.owned && !image.buffer) {
        log("Allocating CL:layer " + std::to_string(i) + ", image index " +
            std::to_string(layers[i]->colocationIndex) + ", allocated size " +
            std::to_string(image.bufferSize) + ", current image size " +
            std::to_string(tensorSize(image)));
        if (!image.createBuffer(context, static_cast<unsigned int>(image.bufferSize)))
          allCreated = false;
      } else if (!image.owned) {
        // The lender has a lower index, so its buffer is already set here, even when it is itself
        // a borrower.
        image.buffer = images[layers[i]->colocationIndex]->buffer;
      }
    }
  }
  if (!allCreated) return false;
  buffersAllocated = true;
  // allocate compares against this size to skip sizing when it has not changed; only the first
  // input is remembered.
  if (!inputsSizes.empty()) {
    currentWidth = inputsSizes[0].width;
    currentHeight = inputsSizes[0].height;
  }
  return true;
}

// Assigns buffers greedily in layer order; one is free once scheduledReaders has caught up with
// consumerCount. Take layers 0 to 3 in a row, layer 2 in place and layer 3 the output. Layers 0
// and 1 own buffers, 2 writes into that of 1, and 3 takes that of 0, whose only reader is planned
// by then: two buffers serve four layers.
void NNModel::manageColocations() {
  const int count = static_cast<int>(layers.size());
  for (int32_t o : outputLayers) {
    if (o < 0 || o >= count) continue;
    // This extra reader is never planned, so the output's buffer never counts as free and its
    // values last to the end of the run.
    layers[o]->consumerCount += 1;
    layers[o]->isOutput = true;
  }
  for (int i = 0; i < count; ++i) {
    NNLayer& layer = *layers[i];
    NNImage& image = *images[i];
    const int first = layer.inbound[0];
    const long long size = tensorSize(image);
    int target = -1;

    if (first >= 0 && layer.inPlace &&
        layers[first]->scheduledReaders == layers[first]->consumerCount - 1) {
      // In place: this layer is the last unplanned reader of its first input.
      target = rootOf(first);
      // The root takes over this layer's readers and stays busy until they are planned too.
      layers[target]->consumerCount += layer.consumerCount;
    } else if (first >= 0) {
      // Reuse the lowest buffer whose readers are all planned.
      const int firstRoot = rootOf(first);
      for (int j = 0; j < i && target < 0; ++j) {
        if (layers[j]->consumerCount != layers[j]->scheduledReaders) continue;
        // Readers are booked on the root, so a layer's own counters do not prove its buffer free;
        // the whole chain is checked.
        bool chainFree = true;
        for (int k = j, steps = 0; k >= 0 && steps <= count;
             k = layers[k]->colocationIndex, ++steps)
          if (layers[k]->consumerCount > layers[k]->scheduledReaders) chainFree = false;
        if (!chainFree) continue;
        // A layer that cannot work in place must not write into the buffer it is reading.
        if (!layer.inPlace && j == firstRoot) continue;
        target = j;
      }
      if (target >= 0) layers[target]->consumerCount += layer.consumerCount;
    }

    if (target < 0) {
      image.owned = true;
      image.bufferSize = static_cast<int32_t>(size);
      log("Alloc:layer " + std::to_string(i) + ", image index -1, current image size " +
          std::to_string(size));
    } else {
      image.owned = false;
      layer.colocationIndex = target;
      // Only the root's buffer gets created, so the larger size is carried along the chain: a root
      // of 3000 floats lent to a layer of 12000 grows to 12000.
      for (int k = target, steps = 0; k >= 0 && steps <= count;
           k = layers[k]->colocationIndex, ++steps)
        if (images[k]->bufferSize < size) images[k]->bufferSize = static_cast<int32_t>(size);
      log("Coloc:layer " + std::to_string(i) + ", image index " + std::to_string(target) +
          ", buffer size " + std::to_string(images[target]->bufferSize) + ", current image size " +
          std::to_string(size) + " steal from " + std::to_string(rootOf(i)));
    }
    // Booked after the choice above, so this layer's inputs still count as busy while its own
    // buffer is chosen.
    for (int32_t k : layer.inbound)
      if (k >= 0) layers[rootOf(k)]->scheduledReaders += 1;
  }
}
