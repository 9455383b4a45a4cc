// stands in for: disc-writer/video-transcoder/encoder/motion_estimation.cpp
// The MPEG-2 encoder's motion-estimation driver and searches: the set-up functions and the
// job entry, which intra pictures never reach.
#include "disc-writer/video-transcoder/encoder/mve_internal.h"

void setup_rezSearch(uint32_t) {}
void setup_rez16Search(uint32_t) {}
void setup_rez4Search(uint32_t) {}
void* motion_estimation_proc(void*) { return nullptr; }
