// An ICB: one open node of a mounted volume, holding its file entry and its extents, which tell
// it when the allocation descriptors changed so that it rewrites them.
#pragma once

#include "disc-writer/base/odfs/ref_count.h"

class CICB : public CRefCountImpl {
 public:
  // Marks the node's allocation descriptors as changed.
  void NotifyChangeExtents();
};
