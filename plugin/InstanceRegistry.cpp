/*
 * Keeps a process-wide table of engines, keyed by address, with the number of calls working on
 * each. A BusyInstance raises that count for its lifetime, and ClearInstance deletes an idle
 * engine at once or leaves a busy one to the last BusyInstance destructor. One mutex covers both
 * the table and the counts.
 */
#include "plugin/InstanceRegistry.h"

#include <map>
#include <mutex>

#include "engine/photo_engine.h"

namespace kestrobin {
namespace {

struct Entry {
  PhotoEngine* engine = nullptr;
  int busyCalls = 0;
  bool cleared = false;  // unlisted for the host; destroyed when the last busy call returns
};

struct Registry {
  std::mutex mutex;
  std::map<const void*, Entry> entries;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

void AddInstance(PhotoEngine* engine) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.entries[engine] = Entry{engine, 0, false};
}

void ClearInstance(void* instance) {
  PhotoEngine* ended = nullptr;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.entries.find(instance);
    if (it == r.entries.end() || it->second.cleared) return;
    if (it->second.busyCalls > 0) {
      // The entry stays so that running calls can still find it and count down, while new
      // BusyInstance objects are refused.
      it->second.cleared = true;
      return;
    }
    ended = it->second.engine;
    r.entries.erase(it);
  }
  delete ended;  // outside the lock: the engine's end joins its threads
}

BusyInstance::BusyInstance(void* instance) : instance_(instance), listed_(false) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const auto it = r.entries.find(instance);
  if (it == r.entries.end() || it->second.cleared) return;
  ++it->second.busyCalls;
  listed_ = true;
}

BusyInstance::~BusyInstance() {
  if (!listed_) return;
  PhotoEngine* ended = nullptr;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.entries.find(instance_);
    if (it == r.entries.end()) return;
    // With two calls running at the clear, the first return lowers the count to 1 and keeps the
    // engine; the second reaches 0 and takes it out.
    if (--it->second.busyCalls == 0 && it->second.cleared) {
      ended = it->second.engine;
      r.entries.erase(it);
    }
  }
  delete ended;
}

}  // namespace kestrobin
