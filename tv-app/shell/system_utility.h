// System utility functions: the machine (hardware address, model, serial number), free local
// TCP ports, the operating system's version, volumes (type, access, free space) and the
// recording folder. Each works on the calling thread and keeps no state. Linux forms: sysfs
// and SIOCGIFHWADDR for the machine, /etc/os-release for the version, statfs for volumes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/volume/volume.h"
#include "tv-app/model/text_utility.h"

namespace mirsk {

// The hardware address of the interface (""= the first Ethernet interface by name, loopback
// excluded) into the 6-byte buffer; NO without a buffer or such an interface.
bool getMacAddress(uint8_t* out6, const std::string& interface_name = "");
// The DMI product name; "" when unreadable.
std::string getModelName();
// The computer is a notebook: it has a battery of its own, a power supply under
// /sys/class/power_supply of type "Battery" whose scope is not "Device" (the battery of a
// mouse or a game pad is a device's).
bool isNoteType();
// The same over another power-supply folder.
bool isNoteTypeIn(const std::string& power_supply_dir);
// The DMI product serial number, or none (it is readable by the administrator only).
std::optional<std::string> GetPlatformSerialNumber();

bool isListenable(uint16_t port);
// From first upwards, skipping the excluded ports, the first listenable port below 65,535;
// 65,535 for a first port of 65,535; the first port when none is found.
uint16_t searchListenablePort(uint16_t first, const std::vector<uint16_t>& excluded);
// changeUrlPort lives with the model's text helpers.

// The system's VERSION_ID from /etc/os-release (os_release overrides the file, for tests).
std::string systemVersion(const std::string& os_release = "/etc/os-release");
// Whether the version contains none of the older systems' strings "10.9" to "10.13" (resp.
// "10.15"): true for every Linux version number.
bool isMoreThanMacOSHighSierra(const std::string& version);
bool isMoreThanMacOSCatalina(const std::string& version);
// None on this platform.
std::optional<std::string> getMacOSMajorVersion();

// The volume's file-system type name when it is one of the listed network or removable-media
// types ("nfs", "msdos", "smbfs", "cifs", "cd9660", "udf", ...); "" otherwise.
std::string volumeType(const std::string& path);
bool isAccessibleAtPath(const std::string& path);
// A local disk file system (ext2/3/4, xfs, btrfs, ...) that is not removable media.
bool isRecordableAtPath(const std::string& path);
std::string appSupportDirectoryCurrentUser();
// Each component of relative below base made a folder in turn (mode for new ones).
bool createDirectoriesWithAttributes(const std::string& base, const std::string& relative, unsigned mode);
std::optional<std::string> recFilePathFor(const std::string& volume);
using quarn::getDiskFreeMegabytesAt;
// At least 1,024 MB free.
bool recordabilityAt(const std::string& path);

}  // namespace mirsk
