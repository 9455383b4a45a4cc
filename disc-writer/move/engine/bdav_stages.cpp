// The BDAV seeker and format object as the move filter makes them.
#include "disc-writer/bdav/bdav_format.h"
#include "disc-writer/bdav/bdav_seeker.h"
#include "disc-writer/move/engine/format_stages.h"
#include "disc-writer/move/engine/new_stage.h"

// The seeker gets config as a pointer to const, so it is not handed write access to the caller's
// configuration.
IQvStreamSeeker* NewBDAVSeeker(QV_STREAM_CONFIG* config, HRESULT* result) {
  return NewReferencedStage<CBDAVSeeker>(result, static_cast<IUnknown*>(nullptr),
                                         static_cast<const QV_STREAM_CONFIG*>(config));
}

IVideoFormat* NewBDAVFormat(IQvFileSystem* fileSystem, HRESULT* result) {
  return NewOwnedStage<CBDAVFormat>(result, fileSystem);
}

// CheckMax is called on the class, with no CBDAVFormat object made, and gets config writable where
// NewBDAVSeeker passes it const.
HRESULT BDAVFormatCheckMax(QV_STREAM_CONFIG* config) { return CBDAVFormat::CheckMax(config); }
