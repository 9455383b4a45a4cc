// stands in for: disc-writer/move/engine/bdav_stages.cpp
// The BDAV seeker and format object as the move filter makes them: neither can be made
// (0x80004001), and the limit check of a configuration alone answers 0x80004001.
#include "disc-writer/move/engine/format_stages.h"

namespace {
constexpr HRESULT kNotImplemented = static_cast<HRESULT>(0x80004001u);
}

IQvStreamSeeker* NewBDAVSeeker(QV_STREAM_CONFIG*, HRESULT* result) {
  if (result) *result = kNotImplemented;
  return nullptr;
}

IVideoFormat* NewBDAVFormat(IQvFileSystem*, HRESULT* result) {
  if (result) *result = kNotImplemented;
  return nullptr;
}

HRESULT BDAVFormatCheckMax(QV_STREAM_CONFIG*) { return kNotImplemented; }
