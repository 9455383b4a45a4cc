// The volumes on which the tuner server may place recordings: the start-up volume "/" (always
// listed) and the local volumes mounted below /media, /run/media and /mnt, read from the mount
// table (/proc/self/mountinfo) with their space from statvfs. A volume can hold recordings when
// its file system is a local, writable one that supports files over 4 GiB (see
// isRecordableFileSystem), it is not removable media, and it is not on a low- or full-speed
// USB bus. The manager also names the recording folder of each volume and the
// application's support directories.
//
// Used from one thread at a time (the platform layer's caller); the shared instance lives
// until resetForTests().
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

class MacPDStorageManager {
 public:
  // Selection and space results.
  enum : uint8_t {
    kOk = 0,
    kNotDirectory = 1,
    kSlowUsb = 2,
    kNotRecordable = 3,
    kNotAccessible = 4,
    kLowSpace = 5,
    kNoSuchVolume = 6,
    kNoAttributes = 7,
  };
  // Free space must be above this for recording.
  static constexpr uint64_t kMinimumFreeBytes = 1073741823;

  // Registers the two volume-path defaults (their current value, else the start-up volume).
  static void initialize();
  // Created and filled on first use.
  static MacPDStorageManager& sharedInstance();

  static std::string recFilePathFor(const std::string& volume);
  static bool createRecFolder(const std::string& volume);
  static std::string volumeType(const std::string& path);
  static bool isAccessibleAtPath(const std::string& path);
  static bool isRecordableAtPath(const std::string& path);
  static bool isRecordableCapacityAtPath(const std::string& path);
  static uint8_t storageSpaceWithPath(const std::string& path, uint64_t* total, uint64_t* free);
  static std::string moveTempVolume();
  static std::string appDirectoryName();
  static std::string appSupportDirectoryAnyUser();
  static std::string appSupportDirectoryCurrentUser();
  static std::string dataDirectoryAnyUser();
  static std::string dataDirectoryCurrentUser();
  static std::string libraryDataDirectoryAnyUser();
  static std::string libraryDataDirectoryCurrentUser();
  static std::string fbkDataDirectoryAnyUser();
  static std::string fbkDataDirectoryCurrentUser();
  static bool createDirectoriesWithAttributes(const std::string& root, const std::string& dirs,
                                              unsigned mode);

  // The id of a volume path, the same in every run and wherever ids are computed.
  static uint32_t volumeIdForPath(const std::string& path);
  // File systems (Linux type names) that can hold recordings.
  static bool isRecordableFileSystem(const std::string& type);

  int updateVolumes();
  void clearVolumes();
  int volumesCount() const { return static_cast<int>(_storages.size()); }
  uint8_t volumeWithVolumeId(uint32_t volume_id, quarn::Dictionary* volume) const;
  uint32_t selectedVolumeId() const;
  uint8_t selectVolumeWithVolumeId(uint32_t volume_id);
  uint8_t selectVolumeWithPath(const std::string& path);
  uint8_t selectMoveTempVolume(const std::string& path);

  // What the manager looks at, replaceable by tests: `root` prefixes the mount table path,
  // /sys and every mount point (a test builds a fake host below a temporary directory);
  // `space` replaces statvfs (false = attributes unreadable).
  struct Host {
    std::string root;
    std::function<bool(const std::string& path, uint64_t* total, uint64_t* free)> space;
  };
  static void setHost(Host host);
  // Drops the shared instance and the host replacement.
  static void resetForTests();

 private:
  MacPDStorageManager() = default;
  std::vector<quarn::Dictionary> _storages;
  std::vector<quarn::Data> _storageIcons;  // no volume icons on this host: empty data
};
