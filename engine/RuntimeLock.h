#pragma once
#include <mutex>

// The inference runtime keeps process-wide, unguarded state (its error texts, the tiled run's
// entry counter, the model-stream version), and the image library counts its start-ups without a
// guard. Every engine of the process therefore uses them under this one lock: engines on
// different threads (instances of the C interface, say) take turns at the network instead of
// colliding. Recursive, so an engine operation holding it may call another that takes it.
// Never join a thread while holding it: the processing thread takes it for its network run.
std::unique_lock<std::recursive_mutex> LockSharedRuntime();
