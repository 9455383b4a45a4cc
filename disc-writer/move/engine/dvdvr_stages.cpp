// The DVD-VR seeker and format object as the move filter makes them.
#include <new>

#include "disc-writer/dvd/stage/dvdvr_format.h"
#include "disc-writer/dvd/stage/dvdvr_seeker.h"
#include "disc-writer/move/engine/format_stages.h"

IQvStreamSeeker* NewDVDMVRSeeker(HRESULT* result) {
  HRESULT made = 0;
  auto* seeker = new (std::nothrow) CDVDMVRSeeker(nullptr, &made);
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

IVideoFormat* NewDVDMVRFormat(IQvFileSystem* fileSystem, HRESULT* result) {
  HRESULT made = 0;
  auto* format = new (std::nothrow) CDVDMVRFormat(fileSystem, &made);
  if (!format) {
    if (result) *result = E_OUTOFMEMORY;
    return nullptr;
  }
  // A blank disc has no information to read (0x80000008): the caller checks the configuration
  // alone instead.
  if (made < 0) {
    delete format;
    if (result) *result = made;
    return nullptr;
  }
  if (result) *result = made;
  return format;
}

HRESULT DVDMVRFormatCheckMax(QV_STREAM_CONFIG* config) { return CDVDMVRFormat::CheckMax(config); }
