#pragma once

class PhotoEngine;

namespace zvbench {

// Gives the engine a photograph of uniform noise (width x height, RGB) and a network result of
// noise beside it (RGB and a dust mask), as if the network had run: what the blend benchmarks
// start from; the result's block (engine.networkResult.data) is the caller's to delete. False, with
// a message on stderr, when the photograph could not be loaded.
bool LoadNoisePhotographWithResult(PhotoEngine& engine, int width, int height, unsigned seed);

}  // namespace zvbench
