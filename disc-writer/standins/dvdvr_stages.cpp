// stands in for: disc-writer/move/engine/dvdvr_stages.cpp
// The DVD-VR seeker and format object as the move filter makes them: neither can be made
// (0x80004001), and the limit check of a configuration alone answers 0x80004001, so a DVD-VR
// move fails at its start.
#include "disc-writer/move/engine/format_stages.h"

namespace {
constexpr HRESULT kNotImplemented = static_cast<HRESULT>(0x80004001u);
}

IQvStreamSeeker* NewDVDMVRSeeker(HRESULT* result) {
  if (result) *result = kNotImplemented;
  return nullptr;
}

IVideoFormat* NewDVDMVRFormat(IQvFileSystem*, HRESULT* result) {
  if (result) *result = kNotImplemented;
  return nullptr;
}

HRESULT DVDMVRFormatCheckMax(QV_STREAM_CONFIG*) { return kNotImplemented; }
