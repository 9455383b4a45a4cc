// stands in for: disc-writer/udf/icb.cpp
// The ICBs (open files and directories with their file entries): the extents' notice that their
// allocation descriptors changed has no effect until ICBs exist; no ICB is ever made.
#include "disc-writer/udf/icb.h"

void CICB::NotifyChangeExtents() {}
