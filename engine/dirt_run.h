#pragma once
// How the dirt network runs over a photograph: square tiles of 480 samples at a step of 384, the
// photograph reduced by the dirt size's scale K (4 "Coarse dirt", 2 "Medium dirt", 1 "Fine dirt")
// and the full-resolution detail added back (a negative factor: the tile plus the network's
// enlarged change).
constexpr int kDirtTileSize = 480;
constexpr int kDirtTileStep = 384;

constexpr int DirtRunFactor(int K) { return -K; }
