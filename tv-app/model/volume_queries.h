// Whether a folder lies on a disk attached through a USB bus slower than high speed, for the
// settings that choose a recording or work folder: the platform's volume queries under the
// model's names.
#pragma once

#include "platform/volume/volume.h"

namespace mirsk {

using quarn::FindWholeMedia;
using quarn::GetAdditionalVolumeInfo;
using quarn::IsLowSpeedUSB;
using quarn::IsNetworkFileSystemType;
using quarn::IsWholeMedia;
using quarn::listParent;
using quarn::setVolumeSysfsRootForTesting;

}  // namespace mirsk
