#pragma once
// Giving a complete file its final name without replacing a file that another program (or
// another writer) put at that name meanwhile.
#include <string>

enum class Placement {
  Placed,  // the file has the name now
  Taken,   // something is at the name: the file keeps its own name, the other one stays
  Failed   // the system refused (reason says why); the file keeps its own name
};

// Renames file to path only while nothing is at path, in one step that no other writer can come
// between: a rename that refuses to replace or, on a file system without one, a hard link made
// under the new name and the old name removed. Where neither is offered (no hard links either),
// the rename follows a look at the name, leaving a window of a moment instead of a whole run.
Placement placeWithoutReplacing(const std::string& file, const std::string& path,
                                std::string& reason);
