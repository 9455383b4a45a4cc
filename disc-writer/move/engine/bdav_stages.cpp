// The BDAV seeker and format object as the move filter makes them.
#include <new>

#include "disc-writer/bdav/bdav_format.h"
#include "disc-writer/bdav/bdav_seeker.h"
#include "disc-writer/move/engine/format_stages.h"

IQvStreamSeeker* NewBDAVSeeker(QV_STREAM_CONFIG* config, HRESULT* result) {
  HRESULT made = 0;
  auto* seeker = new (std::nothrow) CBDAVSeeker(nullptr, config, &made);
  if (!seeker) {
    if (result) *result = E_OUTOFMEMORY;
    return nullptr;
  }
  // The seeker starts without references: the one handed out is the caller's.
  seeker->AddRef();
  if (made < 0) {
    seeker->Release();
    if (result) *result = made;
    return nullptr;
  }
  if (result) *result = made;
  return seeker;
}

IVideoFormat* NewBDAVFormat(IQvFileSystem* fileSystem, HRESULT* result) {
  // The format object writes its result only when it fails.
  HRESULT made = 0;
  auto* format = new (std::nothrow) CBDAVFormat(fileSystem, &made);
  if (!format) {
    if (result) *result = E_OUTOFMEMORY;
    return nullptr;
  }
  if (made < 0) {
    delete format;
    if (result) *result = made;
    return nullptr;
  }
  if (result) *result = made;
  return format;
}

HRESULT BDAVFormatCheckMax(QV_STREAM_CONFIG* config) { return CBDAVFormat::CheckMax(config); }
