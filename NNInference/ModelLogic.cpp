/*
 * Gives the optional backend queries neutral answers, such as zero for timestamp and memory, three
 * input channels and no extra output, so a backend overrides only what it supports.
 */
#include "NNInference/ModelLogic.h"

ModelLogic::ModelLogic() = default;

ModelLogic::ModelLogic(int /*deviceIndex*/, std::string /*modelName*/) {}

ModelLogic::~ModelLogic() = default;

int32_t ModelLogic::getModelTimestamp() { return 0; }

int32_t ModelLogic::getInputChannelCount() { return 3; }

int64_t ModelLogic::getModelRAM() { return 0; }

void ModelLogic::invalidateCache() {}

void ModelLogic::prepareModel(unsigned /*width*/, unsigned /*height*/, unsigned /*channels*/) {}

bool ModelLogic::getModelOutput(image_template<float>& /*output*/, int /*index*/) { return false; }
