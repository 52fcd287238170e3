/*
 * Rebuilds an engine model as an OpenCV network, so that both can run the same weights. One pass
 * over the layers adds the OpenCV counterpart of each and records its id and output size, which
 * later layers use for their connections and padding. Convolutions need the most care, as padding,
 * weight order and activation all differ in form. A layer, activation or padding that has no
 * counterpart throws instead of giving a network that computes something else. Two helpers convert
 * samples between interleaved pixels and OpenCV's planar blobs.
 */
#include "bench/support/OpenCvNetwork.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "NNInference/NNLayer.h"
#include "NNInference/NNModel.h"

namespace zvbench {
namespace {

// Adds the activation after a layer; returns the id that later layers read.
int addActivation(cv::dnn::Net& net, const std::string& name, int32_t activation, int input) {
  cv::dnn::LayerParams params;
  std::string type;
  // A linear activation adds no layer, so later layers read the convolution itself.
  if (activation == fourCC("line") || activation == 0) return input;
  if (activation == fourCC("relu")) {
    type = "ReLU";
  } else if (activation == fourCC("lre1") || activation == fourCC("lre3")) {
    type = "ReLU";
    params.set("negative_slope", activation == fourCC("lre1") ? 0.1f : 0.3f);
  } else if (activation == fourCC("elu ")) {
    type = "ELU";
  } else if (activation == fourCC("sigm")) {
    type = "Sigmoid";
  } else {
    throw std::runtime_error("activation without OpenCV form: " + getOperationName(activation));
  }
  params.name = name + "_act";
  params.type = type;
  const int id = net.addLayer(params.name, type, params);
  net.connect(input, 0, id, 0);
  return id;
}

int addConvolution(cv::dnn::Net& net, const std::string& name, const NNLayer& layer, int input,
                   int inputWidth, int inputHeight) {
  const int fw = layer.filterWidth, fh = layer.filterHeight;
  const int cin = layer.inputChannels, cout = layer.outputChannels;
  const int s = layer.strides, d = layer.dilationRate;
  cv::dnn::LayerParams params;
  params.name = name;
  params.type = "Convolution";
  params.set("kernel_w", fw);
  params.set("kernel_h", fh);
  params.set("stride_w", s);
  params.set("stride_h", s);
  // Dilation spreads taps apart and so means nothing for a single tap; 1 keeps it out of the size
  // arithmetic.
  params.set("dilation_w", fw == 1 && fh == 1 ? 1 : d);
  params.set("dilation_h", fw == 1 && fh == 1 ? 1 : d);
  params.set("num_output", cout);
  params.set("bias_term", true);
  // The engine centres output x on input x * S + S / 2 (x * S for 1 x 1 filters) with taps
  // -FW/2 .. (FW-1)/2 and zero padding; the output is W / S wide.
  int padLeft = 0, padTop = 0, padRight = 0, padBottom = 0;
  const int outW = inputWidth / s, outH = inputHeight / s;
  if (fw > 1 || fh > 1) {
    // Example: width 8, filter 3, stride 2, dilation 1 give 4 columns and offset 1. The left pad
    // is 1 - 1 = 0, and the last tap lands on 3 * 2 + 1 + 1 = 8, one past column 7, so the right
    // pad is 1.
    const int offset = s / 2;
    padLeft = (fw / 2) * d - offset;
    padTop = (fh / 2) * d - offset;
    padRight = std::max(0, (outW - 1) * s + offset + ((fw - 1) / 2) * d - (inputWidth - 1));
    padBottom = std::max(0, (outH - 1) * s + offset + ((fh - 1) / 2) * d - (inputHeight - 1));
    // A negative pad would mean skipping input columns, which padding cannot express: filter 3
    // with stride 4 gives 1 - 2 = -1.
    if (padLeft < 0 || padTop < 0)
      throw std::runtime_error("stride offset beyond the filter: " + name);
    // OpenCV gives (W + pads - D (FW - 1) - 1) / S + 1 columns; trim the right pad to W / S.
    while (padRight > 0 && (inputWidth + padLeft + padRight - d * (fw - 1) - 1) / s + 1 > outW)
      --padRight;
    while (padBottom > 0 && (inputHeight + padTop + padBottom - d * (fh - 1) - 1) / s + 1 > outH)
      --padBottom;
  }
  // Equal pads can be passed as numbers: filter 3 with dilation 2 and stride 1 needs 2 on each
  // side.
  if (padLeft == padRight && padTop == padBottom) {
    params.set("pad_w", padLeft);
    params.set("pad_h", padTop);
  } else {
    // OpenCV takes uneven pads only in its "SAME" mode (the extra one on the right/bottom).
    auto same = [&](int size, int out, int kernel) {
      const int total = std::max((out - 1) * s + d * (kernel - 1) + 1 - size, 0);
      return std::make_pair(total / 2, total - total / 2);
    };
    // SAME computes its own pads, so it is used only if they match the engine's. The example above
    // needs (0, 1) and gets it; a 2 x 2 filter at stride 1 needs (1, 0), gets (0, 1) and throws.
    if (same(inputWidth, outW, fw) != std::make_pair(padLeft, padRight) ||
        same(inputHeight, outH, fh) != std::make_pair(padTop, padBottom))
      throw std::runtime_error("padding without OpenCV form: " + name);
    params.set("pad_mode", "SAME");
  }

  // Engine weights: ((oc * FH + ky) * FW + kx) * C_in + ic; OpenCV: [oc][ic][ky][kx].
  int shape[4] = {cout, cin, fh, fw};
  cv::Mat weights(4, shape, CV_32F);
  float* w = weights.ptr<float>();
  for (int oc = 0; oc < cout; ++oc)
    for (int ic = 0; ic < cin; ++ic)
      for (int ky = 0; ky < fh; ++ky)
        for (int kx = 0; kx < fw; ++kx)
          w[((oc * cin + ic) * fh + ky) * fw + kx] =
              layer.weights[static_cast<size_t>(((oc * fh + ky) * fw + kx) * cin + ic)];
  cv::Mat bias(1, cout, CV_32F);
  // Output channels beyond the end of the stored bias get 0, so a layer without bias works too.
  for (int oc = 0; oc < cout; ++oc)
    bias.at<float>(0, oc) = oc < static_cast<int>(layer.bias.size()) ? layer.bias[oc] : 0.0f;
  // OpenCV expects the weights first and the bias second.
  params.blobs = {weights, bias};
  const int id = net.addLayer(name, "Convolution", params);
  net.connect(input, 0, id, 0);
  return addActivation(net, name, layer.activation, id);
}

}  // namespace

cv::dnn::Net openCvNetworkFromModel(const NNModel& model) {
  cv::dnn::Net net;
  std::vector<int> ids(model.layers.size(), -1);
  std::vector<int> widths(model.layers.size(), 0), heights(model.layers.size(), 0);
  std::vector<std::string> inputNames;
  for (size_t i = 0; i < model.layers.size(); ++i) {
    const NNLayer& layer = *model.layers[i];
    const std::string name = "l" + std::to_string(i) + "_" + getOperationName(layer.operation);
    const int code = layer.operation;
    const int in0 = layer.inbound[0];
    if (code == fourCC("inpu")) {
      // For an input, ids holds its output number on OpenCV's layer 0; for other layers it holds
      // the layer id. Code that reads ids must therefore check the source's operation first.
      ids[i] = static_cast<int>(inputNames.size());  // inputs are outputs of layer 0
      inputNames.push_back(name);
      widths[i] = model.images[i]->width;
      heights[i] = model.images[i]->height;
      continue;
    }
    // Layers are built in a single pass, so a source has to come earlier for its id and size to be
    // known.
    if (in0 < 0 || in0 >= static_cast<int>(i)) throw std::runtime_error("unordered graph");
    widths[i] = model.images[i]->width;
    heights[i] = model.images[i]->height;
    auto connectInput = [&](int id, int k) {
      const int source = layer.inbound[k];
      if (model.layers[source]->operation == fourCC("inpu"))
        net.connect(0, ids[source], id, k);
      else
        net.connect(ids[source], 0, id, k);
    };
    cv::dnn::LayerParams params;
    params.name = name;
    if (code == fourCC("co2d")) {
      // Route the network input through an identity so that connect() sees a layer id.
      int source = ids[in0];
      if (model.layers[in0]->operation == fourCC("inpu")) {
        cv::dnn::LayerParams identity;
        identity.name = name + "_in";
        identity.type = "Identity";
        source = net.addLayer(identity.name, identity.type, identity);
        net.connect(0, ids[in0], source, 0);
      }
      // The source's size is passed, not this layer's own, because the padding is worked out from
      // the input.
      ids[i] = addConvolution(net, name, layer, source, widths[in0], heights[in0]);
      continue;
    }
    std::string type;
    int inputs = 1;
    if (code == fourCC("relu")) {
      type = "ReLU";
    } else if (code == fourCC("add ")) {
      type = "Eltwise";
      params.set("operation", "sum");
      inputs = 2;
    } else if (code == fourCC("conc")) {
      type = "Concat";
      // Axis 1 is the channel axis of OpenCV's batch, channel, row, column order.
      params.set("axis", 1);
      inputs = 2;
    } else if (code == fourCC("upsb") || code == fourCC("ups2")) {
      type = "Resize";
      params.set("interpolation", code == fourCC("upsb") ? "bilinear" : "nearest");
      params.set("zoom_factor_x", 2.0f);
      params.set("zoom_factor_y", 2.0f);
      params.set("align_corners", false);
      // With half-pixel centres, outputs 0 and 1 sample the input at -0.25 and 0.25, as bilinear
      // doubling needs. Without them, outputs 0 and 1 both take input 0, which is plain
      // repetition.
      params.set("half_pixel_centers", code == fourCC("upsb"));
    } else if (code == fourCC("avg2") || code == fourCC("maxp")) {
      if (layer.strides != 2) throw std::runtime_error("pooling other than 2 x 2: " + name);
      type = "Pooling";
      params.set("pool", code == fourCC("avg2") ? "ave" : "max");
      params.set("kernel_size", 2);
      params.set("stride", 2);
    } else {
      throw std::runtime_error("layer without OpenCV form: " + name);
    }
    params.type = type;
    ids[i] = net.addLayer(name, type, params);
    for (int k = 0; k < inputs; ++k) connectInput(ids[i], k);
  }
  // The names go in the order in which the inputs were numbered, so that each name belongs to the
  // output number kept in ids.
  net.setInputsNames(inputNames);
  return net;
}

cv::Mat blobFromInterleaved(const float* samples, int width, int height, int channels) {
  int shape[4] = {1, channels, height, width};
  cv::Mat blob(4, shape, CV_32F);
  float* out = blob.ptr<float>();
  const size_t plane = static_cast<size_t>(width) * height;
  for (size_t p = 0; p < plane; ++p)
    for (int c = 0; c < channels; ++c) out[c * plane + p] = samples[p * channels + c];
  return blob;
}

// Takes the first picture of a four-dimensional float blob; samples must have room for channels *
// height * width values.
void interleavedFromBlob(const cv::Mat& blob, float* samples) {
  const int channels = blob.size[1];
  const size_t plane = static_cast<size_t>(blob.size[2]) * blob.size[3];
  const float* in = blob.ptr<float>();
  for (size_t p = 0; p < plane; ++p)
    for (int c = 0; c < channels; ++c) samples[p * channels + c] = in[c * plane + p];
}

}  // namespace zvbench
