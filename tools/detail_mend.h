#pragma once
// The outline mend that evaluate_dirt --composition hybrid measures and tools/training/train.py
// (fill_share) trains through is the engine's own rule: the DetailMend record, its share and the
// per-block gate live in NNInference/DetailMend.h, which the facade's tiled run applies.
#include "NNInference/DetailMend.h"
