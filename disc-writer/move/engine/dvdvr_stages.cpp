// The DVD-VR seeker and format object as the move filter makes them. On a blank disc the
// format object cannot be made (0x80000008): the filter then checks the configuration alone.
#include "disc-writer/dvd/stage/dvdvr_format.h"
#include "disc-writer/dvd/stage/dvdvr_seeker.h"
#include "disc-writer/move/engine/format_stages.h"
#include "disc-writer/move/engine/new_stage.h"

IQvStreamSeeker* NewDVDMVRSeeker(HRESULT* result) {
  return NewReferencedStage<CDVDMVRSeeker>(result, static_cast<IUnknown*>(nullptr));
}

IVideoFormat* NewDVDMVRFormat(IQvFileSystem* fileSystem, HRESULT* result) {
  return NewOwnedStage<CDVDMVRFormat>(result, fileSystem);
}

HRESULT DVDMVRFormatCheckMax(QV_STREAM_CONFIG* config) { return CDVDMVRFormat::CheckMax(config); }
