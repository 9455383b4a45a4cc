// The disc writer's user defaults that the move window keeps (domain
// "tavrel.Quarn-Disk-Writer"), and the checked store of the temporary volume: the TV
// application's "TempVolumePath" names the volume whose temporary folder every move empties,
// so only an absolute path of an existing directory, resolved without symbolic links, is
// stored.
#pragma once

#include <string>

namespace quarn {
class UserDefaults;
}

namespace tolva {

inline constexpr const char* kDiscWriterDefaultsDomain = "tavrel.Quarn-Disk-Writer";
inline constexpr const char* kMoveTempVolumePathKey = "MoveTempVolumePath";

// Stores the resolved path as "MoveTempVolumePath" and answers true; anything but an
// absolute path of an existing directory leaves the default as it was and answers false.
bool storeMoveTempVolumePath(quarn::UserDefaults& defaults, const std::string& path);

}  // namespace tolva
