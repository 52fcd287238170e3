#pragma once
// How the dirt network runs over a photograph: square tiles of 480 samples at a step of 384, the
// photograph reduced by the dirt size's scale K (4 "Coarse dirt", 2 "Medium dirt", 1 "Fine dirt")
// with a negative factor, so that the tiled run can bring back the detail the reduction removed.
//
// The dirt network has a dust mask as its fourth channel, and the tiled run brings the detail back
// by it: where the mask is weakly open (at most 0.5) the result is the tile plus the network's
// enlarged change; where it is strongly open (1 and more) it is the network's own fill at its
// resolution, enlarged, because the detail there is the dirt's own edge, which would otherwise
// stay as a ring around every removed speck; a mix between. The blend then keeps the source,
// byte for byte, where the mask is 0. A network without a mask channel gets the tile plus its
// enlarged change everywhere. At K 1 nothing is reduced.
constexpr int kDirtTileSize = 480;
constexpr int kDirtTileStep = 384;

constexpr int DirtRunFactor(int K) { return -K; }
