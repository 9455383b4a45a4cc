// The disc formats' own stages as the move filter makes them: the seeker and the video-format
// object of a BDAV disc and of a DVD-VR disc, and each format's limit check of a configuration
// alone (for a disc whose format object cannot be made). Each maker answers a new object with
// one reference (the seekers) or owned by the caller (the format objects), or null with a
// negative *result.
#pragma once

#include "disc-writer/base/stream/file_system.h"
#include "disc-writer/base/stream/stages.h"
#include "disc-writer/base/stream/stream_config.h"

IQvStreamSeeker* NewBDAVSeeker(QV_STREAM_CONFIG* config, HRESULT* result);
IVideoFormat* NewBDAVFormat(IQvFileSystem* fileSystem, HRESULT* result);
HRESULT BDAVFormatCheckMax(QV_STREAM_CONFIG* config);

IQvStreamSeeker* NewDVDMVRSeeker(HRESULT* result);
IVideoFormat* NewDVDMVRFormat(IQvFileSystem* fileSystem, HRESULT* result);
HRESULT DVDMVRFormatCheckMax(QV_STREAM_CONFIG* config);
