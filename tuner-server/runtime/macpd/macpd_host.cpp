#include "tuner-server/runtime/macpd/macpd_host.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/paths.h"
#include "tuner-server/runtime/macpd/macpd_storage_manager.h"
#include "tuner-server/runtime/macpd/ud_access.h"

using quarn::Data;
using quarn::UserDefaults;
using quarn::Value;

namespace {

constexpr const char kSaveDataPrefix[] = "UD_key_for_common_save_data";
constexpr const char kUniqueIdPrefix[] = "UD_key_for_saved_unique_ID";
constexpr const char kNetworkInterface[] = "NetworkInterface";

std::mutex g_mutex;  // guards the state below
int g_instance = 0;
std::unique_ptr<UserDefaults> g_instance_domain;
std::optional<std::string> g_share_name;
MacPDHostDriverLink g_link;

// The domain that holds this instance's saved data (see the header).
UserDefaults& saved_domain() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_instance == 0) return UserDefaults::standard();
  if (!g_instance_domain) {
    const UserDefaults& base = UserDefaults::standard();
    g_instance_domain = std::make_unique<UserDefaults>(
        base.domain() + "_" + std::to_string(g_instance), quarn::paths::defaults_dir());
  }
  return *g_instance_domain;
}

std::string data_key(const char* name) {
  return std::string(kSaveDataPrefix) + "_" + (name ? name : "") + "_data";
}
std::string length_key(const char* name) {
  return std::string(kSaveDataPrefix) + "_" + (name ? name : "") + "_length";
}
std::string unique_id_key(const char* name) {
  return std::string(kUniqueIdPrefix) + "_" + (name ? name : "");
}

uint32_t stored_length(UserDefaults& d, const char* name) {
  int64_t n = d.integer(length_key(name));
  return n < 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(n, UINT32_MAX));
}

// Copies s with `size` as the limit, the last byte always NUL.
void copy_limited(char* buffer, size_t size, const std::string& s) {
  if (!buffer || size == 0) return;
  size_t n = std::min(s.size(), size - 1);
  std::memcpy(buffer, s.data(), n);
  buffer[n] = '\0';
}

void copy_resource(const char* name, const char* type, char* buffer, size_t size) {
  copy_limited(buffer, size, quarn::Bundle::main().path_for_resource(name, type));
}

std::string read_first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\n' || line.back() == '\r')) {
    line.pop_back();
  }
  return line;
}

}  // namespace

void MacPD_setSavedDataInstance(int instance) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (instance < 0) instance = 0;
  if (instance != g_instance) g_instance_domain.reset();
  g_instance = instance;
}

bool MacPD_SaveData(const char* name, const void* bytes, uint32_t length) {
  if (!name || (!bytes && length)) return false;
  UserDefaults& d = saved_domain();
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  // Both keys land in one atomic replacement of the domain.
  d.set(data_key(name), Data(p, p + length));
  d.set(length_key(name), Value(length));
  return d.synchronize();
}

void MacPD_LoadData(const char* name, void* buffer, uint32_t buffer_length,
                    uint32_t* out_length) {
  if (!name) {
    if (out_length) *out_length = 0;
    return;
  }
  UserDefaults& d = saved_domain();
  uint32_t count = std::min(stored_length(d, name), buffer_length);
  auto data = d.data(data_key(name));
  // Never more than the data holds, whatever the length key says.
  count = std::min<uint32_t>(count, data ? static_cast<uint32_t>(data->size()) : 0);
  if (!buffer) count = 0;
  if (count) std::memcpy(buffer, data->data(), count);
  if (out_length) *out_length = count;
}

bool MacPD_isExistSavedData(const char* name, uint32_t* out_length) {
  if (!name) return false;
  UserDefaults& d = saved_domain();
  if (!d.contains(data_key(name))) return false;
  if (out_length) *out_length = stored_length(d, name);
  return true;
}

void MacPD_removeSaveData(const char* name) {
  if (!name) return;
  UserDefaults& d = saved_domain();
  d.remove(data_key(name));
  d.remove(length_key(name));
  d.synchronize();
}

void MacPD_removeAllSaveData(void) {
  UserDefaults& d = saved_domain();
  for (const auto& key : d.keys()) {
    if (key.rfind(kSaveDataPrefix, 0) == 0) {
      d.remove(key);
      d.synchronize();
    }
  }
}

void MacPD_SaveUniqueID(const char* name, const void* bytes, uint32_t length) {
  if (!name || (!bytes && length)) return;
  UserDefaults& d = saved_domain();
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  d.set(unique_id_key(name), Data(p, p + length));
  d.synchronize();
}

void MacPD_LoadUniqueID(const char* name, void* buffer, uint32_t buffer_length,
                        uint32_t* out_length) {
  auto data = name ? saved_domain().data(unique_id_key(name)) : std::nullopt;
  if (buffer && data) {
    std::memcpy(buffer, data->data(), std::min<size_t>(buffer_length, data->size()));
  }
  if (out_length) *out_length = data ? static_cast<uint32_t>(data->size()) : 0;
}

bool MacPD_isExistSavedUniqueID(const char* name) {
  return name && saved_domain().contains(unique_id_key(name));
}

void MacPD_getSettingInfoDefaultName(char* buffer, size_t size) {
  copy_resource("SettingInfo_default", "data", buffer, size);
}

void MacPD_getPLTEChunkName(char* buffer, size_t size) {
  copy_resource("PLTEchunk", "bin", buffer, size);
}

void MacPD_getVersionName(char* buffer, size_t size) {
  copy_resource("version", "dat", buffer, size);
}

void MacPD_getDeviceDescFileName(char* buffer, size_t size) {
  std::string p = quarn::Bundle::main().path_for_resource("DeviceDesc", "xml");
  if (!p.empty()) copy_limited(buffer, size, p);
}

void MacPD_getFileSavePath(char* buffer, size_t size) {
  std::string p = quarn::paths::data_dir();
  if (buffer && size > p.size()) copy_limited(buffer, size, p);
}

void MacPD_getBundleVersion(uint8_t* major, uint8_t* minor, uint8_t* subminor) {
  std::string v = quarn::Bundle::main().info_string("CFBundleVersion");
  uint8_t* out[3] = {major, minor, subminor};
  size_t pos = 0;
  for (auto* o : out) {
    int part = 0;
    if (pos != std::string::npos && pos <= v.size()) {
      part = std::atoi(v.c_str() + pos);
      pos = v.find('.', pos);
      if (pos != std::string::npos) ++pos;
    }
    if (o) *o = static_cast<uint8_t>(part);
  }
}

void MacPD_getPlatformSerialNumber(char* buffer, size_t size) {
  copy_limited(buffer, size, read_first_line("/sys/class/dmi/id/product_serial"));
}

void MacPD_getPlatformUUID(char* buffer, size_t size) {
  std::string uuid = read_first_line("/sys/class/dmi/id/product_uuid");
  if (uuid.empty()) {
    // Readable by every user: the host's machine id, written as a UUID.
    std::string id = read_first_line("/etc/machine-id");
    if (id.size() == 32) {
      uuid = id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) + "-" +
             id.substr(16, 4) + "-" + id.substr(20);
      std::transform(uuid.begin(), uuid.end(), uuid.begin(), ::toupper);
    }
  }
  copy_limited(buffer, size, uuid);
}

void MacPD_getComputerName(char* buffer, size_t size) {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  copy_limited(buffer, size, host);
}

void MacPD_setShareName(const char* name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (name) {
    g_share_name = std::string(name);
  } else {
    g_share_name.reset();
  }
}

void MacPD_getShareName(char* buffer, size_t size) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_share_name) copy_limited(buffer, size, *g_share_name);
}

void MacPD_SetIfName(const char* name) {
  if (name) UDSetString(name, kNetworkInterface);
}

void MacPD_GetIfName(char* buffer, size_t size, uint32_t* out_length) {
  std::string name = UDString(kNetworkInterface).value_or("");
  if (out_length) *out_length = static_cast<uint32_t>(name.size());
  if (!name.empty()) copy_limited(buffer, size, name);
}

MacPDret_t MacPD_getSerialStr(char* buffer, size_t size) {
  MacPDHostDriverLink link;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    link = g_link;
  }
  if (!link.get_serial_str) return MacPD_RET_INTERNAL_ERROR_NO_TUNER;
  int32_t index = link.selected_tuner_index ? link.selected_tuner_index() : -1;
  if (index < 0) return MacPD_RET_INTERNAL_ERROR;
  std::string serial;
  MacPDret_t r = link.get_serial_str(index, &serial);
  if (r != MacPD_RET_NOERROR) return r;
  if (!buffer || serial.size() + 1 > size) return MacPD_RET_BUFFER_TOO_SMALL;
  copy_limited(buffer, size, serial);
  return MacPD_RET_NOERROR;
}

void MacPD_resetServer(void) {
  auto name = UDString(kNetworkInterface);
  UserDefaults::standard().remove_domain();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_instance_domain) g_instance_domain->remove_domain();
  }
  if (name) {
    UDSetString(*name, kNetworkInterface);
    UDSynchronize();
  }
  quarn::NotificationCenter::default_center().post(MacPDWrapperDidDisconnectNotification);
}

int32_t MacPD_getSystemTimeIntervalFromGMT(void) {
  // The tuner server's clock is Japan time on every host (UTC + 9 h, no daylight saving), so a
  // title's start converts to the runtime's seconds by that offset, never by the host's zone:
  // a host on UTC would otherwise date its titles nine hours early.
  return 9 * 3600;
}

uint32_t MacPD_getUTF8Length(const char* text) {
  if (!text) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  uint32_t units = 0;
  while (*p) {
    unsigned c = *p;
    int extra;
    uint32_t cp;
    if (c < 0x80) {
      extra = 0;
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return 0;
    }
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return 0;
      cp = cp << 6 | (p[i] & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    units += cp >= 0x10000 ? 2 : 1;
    p += extra + 1;
  }
  return units;
}

MacPDret_t MacPD_volumeCodeToRet(uint8_t code) {
  switch (code) {
    case 0: return MacPD_RET_NOERROR;
    case 1: return MacPD_RET_VOLUME_NOT_DIRECTORY;
    case 2: return MacPD_RET_VOLUME_SLOW_USB;
    case 3: return MacPD_RET_VOLUME_NOT_RECORDABLE;
    case 4: return MacPD_RET_VOLUME_NOT_ACCESSIBLE;
    case 5: return MacPD_RET_VOLUME_LOW_SPACE;
    case 6: return MacPD_RET_NO_SUCH_VOLUME;
    default: return MacPD_RET_VOLUME_OTHER;
  }
}

int MacPD_initVolumesInfo(void) {
  MacPDStorageManager::initialize();
  return MacPD_updateVolumesInfo();
}

int MacPD_updateVolumesInfo(void) { return MacPDStorageManager::sharedInstance().updateVolumes(); }

int MacPD_getVolumesCount(void) { return MacPDStorageManager::sharedInstance().volumesCount(); }

uint32_t MacPD_getSelectedVolumeId(void) {
  return MacPDStorageManager::sharedInstance().selectedVolumeId();
}

bool MacPD_searchVolumeId(uint32_t volume_id) {
  quarn::Dictionary volume;
  return MacPDStorageManager::sharedInstance().volumeWithVolumeId(volume_id, &volume) == 0;
}

MacPDret_t MacPD_selectVolume(uint32_t volume_id) {
  auto& m = MacPDStorageManager::sharedInstance();
  uint8_t code = m.selectVolumeWithVolumeId(volume_id);
  if (code != 0) return MacPD_volumeCodeToRet(code);
  quarn::Dictionary volume;
  code = m.volumeWithVolumeId(volume_id, &volume);
  if (code != 0) return MacPD_volumeCodeToRet(code);
  std::string rec = volume["RecordPath"].to_text().value_or("");
  return MacPD_setRecContentSavePath(rec.c_str(), static_cast<uint32_t>(rec.size()));
}

MacPDret_t MacPD_setRecContentSavePath(const char* path, uint32_t length) {
  MacPDHostDriverLink link;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    link = g_link;
  }
  if (!link.set_rec_content_save_path) return MacPD_RET_INTERNAL_ERROR_NO_TUNER;
  if (!path) return MacPD_RET_INTERNAL_ERROR;
  return link.set_rec_content_save_path(path, length);
}

MacPDret_t MacPD_getVolumeSpace(uint32_t volume_id, uint64_t* total_size, uint64_t* free_size) {
  auto& m = MacPDStorageManager::sharedInstance();
  quarn::Dictionary volume;
  uint8_t code = m.volumeWithVolumeId(volume_id, &volume);
  if (code != 0) return MacPD_volumeCodeToRet(code);
  // The space of the file system that holds the volume's recording folder, where its
  // recordings go: on the start-up volume that folder lies in the user's data directory, which
  // may be a file system of its own (a /home partition). Before the folder exists, the volume's.
  uint64_t total = 0, free = 0;
  code = m.storageSpaceWithPath(volume["RecordPath"].to_text().value_or(""), &total, &free);
  if (code == MacPDStorageManager::kNotDirectory)
    code = m.storageSpaceWithPath(volume["VolumePath"].to_text().value_or(""), &total, &free);
  if (code != 0) return MacPD_volumeCodeToRet(code);
  if (total_size) *total_size = total;
  if (free_size) *free_size = free;
  return MacPD_RET_NOERROR;
}

void MacPD_setHostDriverLink(MacPDHostDriverLink link) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_link = std::move(link);
}

void MacPD_resetHostState(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_instance = 0;
  g_instance_domain.reset();
  g_share_name.reset();
  g_link = MacPDHostDriverLink{};
}
