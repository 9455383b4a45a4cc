// drive-probe: the optical drives through the disc writer's drive commands by drive number.
//   drive-probe list
//   drive-probe inquiry N | config N [FEATURE] | disc-info N | track N T | capacities N | ready N
//   drive-probe lock N on|off | tray N open|close
//   drive-probe read N LBA COUNT --out FILE | write N LBA --in FILE
//   drive-probe format N TYPE [SIZE]
//   drive-probe watch N [--seconds S] [--interval MS] [--conditions] | drive-info N | speeds N |
//               medium N | cread N LBA [--out FILE] | cwrite N LBA --in FILE
//   drive-probe info N | tracks N | defects N | image N --out FILE | close N NUMBER TYPE |
//               blank N TYPE | reopen N | protect N BITS [--password P] |
//               burn N --image FILE [--tracks START:SIZE:FREE,...] [--format 0xNN] [--size N]
//                    [--test-write] [--skip-zero] [--cancel-at P]
// N is a drive number or a drive's unique id. Numbers are decimal, 0x-prefixed or h-suffixed hex.
// Reads and writes move whole ECC blocks (16 sectors, DVD) or clusters (32 sectors, BD); cread
// and cwrite move one through the device controller, with its retries. watch, drive-info, speeds
// and medium go through the drive object: watch prints one line per event of its polling
// thread (each poll's condition code too with --conditions) until S seconds have passed
// (10 unless given) or the drive is removed. The last group goes through the medium object of
// the disc (medium.cpp): its information and tracks, its defect list, the recorded disc read
// back, the long operations with a line per progress report, the write protection (the
// password is never printed) and the burning of a file as a disc image.
// Output: one JSON line per result and per progress report, each holding "ok" or "event"; a
// failure line holds result, sense_key, asc and ascq, and the exit status is then 1 (2 for a
// wrong command line). The drive layer's own lines go to standard error.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <iterator>
#include <string>
#include <vector>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/drive/controller/device_controller.h"
#include "disc-writer/drive/mmc/dev_ctrl.h"
#include "disc-writer/drive/mmdrive/mmdrive.h"
#include "platform/foundation/value.h"
#include "platform/foundation/value_json.h"
#include "tools/drive-probe/probe.h"

namespace drive_probe {

// main points this at a copy of the original standard output before any command runs, because by
// then stdout itself leads to standard error.
FILE* g_out = stdout;

// The flush makes each line reach a pipe as its event happens, which matters for watch and the
// long operations. A line goes out in a single fprintf call, so lines from the polling thread and
// the main thread do not mix.
void emit(const quarn::Dictionary& line) {
  std::fprintf(g_out, "%s\n", quarn::to_json(quarn::Value(line)).c_str());
  std::fflush(g_out);
}

// Gives the exit status for a wrong command line, so callers can write return usage().
int usage() {
  std::fprintf(stderr,
               "usage: drive-probe list | inquiry N | config N [FEATURE] | disc-info N | track N T | capacities N |\n"
               "       ready N | lock N on|off | read N LBA COUNT --out FILE | write N LBA --in FILE |\n"
               "       tray N open|close | format N TYPE [SIZE] |\n"
               "       watch N [--seconds S] [--interval MS] [--conditions] | drive-info N | speeds N |\n"
               "       medium N | cread N LBA [--out FILE] | cwrite N LBA --in FILE |\n"
               "       info N | tracks N | defects N | image N --out FILE | close N NUMBER TYPE | blank N TYPE |\n"
               "       reopen N | protect N BITS [--password P] | burn N --image FILE [--tracks START:SIZE:FREE,...]\n"
               "       [--format 0xNN] [--size N] [--test-write] [--skip-zero] [--cancel-at P]\n");
  return 2;
}

// Accepts 16, 0x10 and 10h, the last two both being 16. Bare hex such as 1F is refused, and so is
// a mix such as 0x10h, since the suffix is looked at only when there is no prefix. On failure *out
// keeps its old value, which lets callers preset a default.
bool number(const std::string& text, uint32_t* out) {
  std::string digits = text;
  int base = 10;
  if (digits.size() > 2 && (digits.compare(0, 2, "0x") == 0 || digits.compare(0, 2, "0X") == 0)) {
    digits = digits.substr(2);
    base = 16;
  } else if (digits.size() > 1 && (digits.back() == 'h' || digits.back() == 'H')) {
    digits.pop_back();
    base = 16;
  }
  // This check also turns away signs and blanks, which strtoull would accept: -1 must not become a
  // huge number.
  if (digits.empty() || digits.find_first_not_of(base == 16 ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
    return false;
  const unsigned long long v = std::strtoull(digits.c_str(), nullptr, base);
  // strtoull gives its largest value on overflow, so numbers too long even for 64 bits are refused
  // here as well.
  if (v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Drive replies hold their numbers high byte first, whatever the host's order: 12 34 is read as
// 0x1234.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return static_cast<uint32_t>(be16(p)) << 16 | be16(p + 2); }

// Two lowercase digits a byte with no separators; zero bytes give an empty string.
std::string hex(const uint8_t* p, size_t n) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", p[i]);
    out += two;
  }
  return out;
}

// The failure line of the last command; exit status 1.
int failed(const char* command, uint32_t result, bool have_result) {
  // Task status and sense fields come from the drive layer's last-error record even when the
  // caller passes its own result; only the result field is chosen between the two.
  SLastErrorInfo last{};
  DevCtrl::getLastErrorInfo(&last);
  // The additional sense code holds asc in its high byte and ascq in its low byte: 0x3A01 prints
  // as asc 58, ascq 1.
  emit({{"ok", false},
        {"command", command},
        {"result", static_cast<int64_t>(have_result ? result : last.uResult)},
        {"task_status", static_cast<int64_t>(last.uTaskStatus)},
        {"sense_key", static_cast<int64_t>(last.uSenseKey & 0x0F)},
        {"asc", static_cast<int64_t>(last.uAdditionalSenseCode >> 8)},
        {"ascq", static_cast<int64_t>(last.uAdditionalSenseCode & 0xFF)}});
  return 1;
}

// Handed to physicalFormat as its callback; it prints one line per call and gives true whatever
// the percentage.
bool progress(int percent, unsigned code) {
  emit({{"event", "progress"}, {"percent", percent}, {"code", static_cast<int64_t>(code)}});
  return true;
}

// A drive number, or the number of the drive with that unique id; -1 when there is none.
int drive_of(const std::string& text) {
  uint32_t n = 0;
  unsigned count = 0;
  DevCtrl::GetCountOfElementsInDeviceList(count);
  // Only plain decimal digits below the drive count are taken as a number. With two drives, 1 is
  // the second drive, while 5 or 0x1 goes on to the unique id lookup.
  if (text.find_first_not_of("0123456789") == std::string::npos && number(text, &n) && n < count)
    return static_cast<int>(n);
  return DevCtrl::GetDeviceIDFromGuidString(text);
}

// 32 sectors a packet on BD media, 16 on the others.
uint32_t packet_of(int drive) {
  uint8_t data[128] = {};
  // When the configuration cannot be read the answer is 16, so callers get a usable packet size
  // rather than an error, and their own drive command reports the failure.
  if (!DevCtrl::getConfiguration(drive, 0, data, sizeof data)) return 16;
  const uint16_t profile = be16(data + 6);
  // Profiles 0x40 to 0x43 are the BD ones: BD-ROM, the two BD-R recording modes and BD-RE. The
  // current profile is in bytes 6 and 7 of the reply header.
  return profile >= 0x40 && profile <= 0x43 ? 32 : 16;
}

int list() {
  DeviceData* data = DevCtrl::getDeviceData();
  size_t count = 0;
  // The list stays locked while its records are read and printed. The loop has no early return, so
  // the unlock below is reached on the normal path; keep it that way when adding checks.
  data->lockList();
  for (const auto& record : data->theDeviceList()) {
    // A record without a GUID still takes a drive number, so the numbers after it do not shift. It
    // prints valid as false and an empty unique_id.
    const DeviceIcon icon = record->theDeviceType();
    emit({{"ok", true},
          {"drive", static_cast<int64_t>(count++)},
          {"valid", record->theGUID().has_value()},
          {"unique_id", record->theGUID() ? DevCtrl::GuidString(*record->theGUID()) : std::string()},
          {"vendor_name", record->theVendorName()},
          {"product_name", record->theProductName()},
          {"product_revision_level", record->theProductRevisionLevel()},
          {"physical_interconnect", record->thePhysicalInterconnect()},
          {"cd_features", static_cast<int64_t>(record->cdFeatures())},
          {"dvd_features", static_cast<int64_t>(record->dvdFeatures())},
          {"icon", icon.base_image},
          {"badge", icon.badge}});
  }
  data->unlockList();
  // The closing line is printed for an empty list too, with count 0, so a reader can tell no
  // drives from a failure.
  emit({{"ok", true}, {"count", static_cast<int64_t>(count)}});
  return 0;
}

int inquiry(int drive) {
  SDeviceDetail d{};
  if (!DevCtrl::getDeviceDetail(drive, &d)) return failed("inquiry");
  quarn::Array speeds;
  // Copies the whole fixed array, entries of zero included.
  for (uint32_t s : d.speed.auSpeed) speeds.push_back(static_cast<int64_t>(s));
  emit({{"ok", true},
        {"vendor_identification", d.inquiry.szVendor},
        {"product_identification", d.inquiry.szProduct},
        {"product_revision", d.inquiry.szRevision},
        {"capability", hex(d.ability.abCapability, sizeof d.ability.abCapability)},
        {"incremental_stream_writable", d.ability.bIncrementalStreamWritable},
        {"bd_read", d.ability.bBDRead},
        {"bd_write", d.ability.bBDWrite},
        {"bd_r_pseudo_overwrite", d.ability.bBDRPseudoOverwrite},
        {"buffer_size", static_cast<int64_t>(d.ability.wBufferSize)},
        {"speed", speeds},
        {"start_performance", static_cast<int64_t>(d.performance.uStartPerformance)}});
  return 0;
}

int config(int drive, uint32_t feature) {
  std::vector<uint8_t> data(4096, 0);
  // The range check comes before the cast, which would otherwise turn 0x10000 into feature 0.
  if (feature > 0xFFFF || !DevCtrl::getConfiguration(drive, static_cast<uint16_t>(feature), data.data(),
                                                     static_cast<uint16_t>(data.size())))
    return failed("config");
  // The reply is an 8-byte header and then the feature descriptor, whose byte 3 (data[11]) counts
  // the bytes after its first four. A count of 8 gives length 20, and the data field shows bytes
  // 12 to 19.
  const size_t length = std::min<size_t>(data.size(), 12 + data[11]);
  quarn::Dictionary line{{"ok", true},
                         {"feature", static_cast<int64_t>(feature)},
                         {"current_profile", static_cast<int64_t>(be16(&data[6]))},
                         {"current", (data[10] & 1) != 0},
                         {"persistent", (data[10] & 2) != 0},
                         {"version", static_cast<int64_t>(data[10] >> 2)},
                         {"data", hex(&data[12], length - 12)}};
  // Feature 0 is the profile list, with four bytes an entry: the profile number, then a byte whose
  // low bit marks it current. A descriptor count of 8 gives two entries, at 12 and 16.
  if (feature == 0) {
    quarn::Array profiles;
    for (size_t at = 12; at + 4 <= length; at += 4)
      profiles.push_back(quarn::Dictionary{{"profile", static_cast<int64_t>(be16(&data[at]))},
                                           {"current", (data[at + 2] & 1) != 0}});
    line["profiles"] = profiles;
  }
  emit(line);
  return 0;
}

int disc_info(int drive) {
  uint8_t d[34] = {};
  if (!DevCtrl::readDiscInformation(drive, 0, d, sizeof d)) return failed("disc-info");
  // Session and track counts have their low byte in the first part of the reply and their high
  // byte further on: d[9] = 1 with d[4] = 2 means 258 sessions.
  emit({{"ok", true},
        {"erasable", (d[2] & 0x10) != 0},
        {"last_session_state", static_cast<int64_t>((d[2] >> 2) & 3)},
        {"disc_status", static_cast<int64_t>(d[2] & 3)},
        {"first_track", static_cast<int64_t>(d[3])},
        {"sessions", static_cast<int64_t>(d[9] << 8 | d[4])},
        {"first_track_in_last_session", static_cast<int64_t>(d[10] << 8 | d[5])},
        {"last_track_in_last_session", static_cast<int64_t>(d[11] << 8 | d[6])},
        {"bg_format_status", static_cast<int64_t>(d[7] & 3)},
        {"last_possible_lead_out", static_cast<int64_t>(be32(d + 20))}});
  return 0;
}

// The parameter hides the number() parser inside this function.
int track(int drive, uint32_t number) {
  STrackRZoneInfo t{};
  if (!DevCtrl::getTrackRZoneInfo(drive, number, &t)) return failed("track");
  emit({{"ok", true},
        {"track_number", static_cast<int64_t>(t.wTrackNumber)},
        {"session_number", static_cast<int64_t>(t.wSessionNumber)},
        {"damage", static_cast<int64_t>(t.byDamage)},
        {"fixed_packet", static_cast<int64_t>(t.byFixedPacket)},
        {"last_recorded_address_valid", static_cast<int64_t>(t.byLastRecordedAddressValid)},
        {"next_writable_address_valid", static_cast<int64_t>(t.byNextWritableAddressValid)},
        {"track_start_address", static_cast<int64_t>(t.uTrackStartAddress)},
        {"next_writable_address", static_cast<int64_t>(t.uNextWritableAddress)},
        {"free_blocks", static_cast<int64_t>(t.uFreeBlocks)},
        {"fixed_packet_size", static_cast<int64_t>(t.uFixedPacketSize)},
        {"track_size", static_cast<int64_t>(t.uTrackSize)},
        {"last_recorded_address", static_cast<int64_t>(t.uLastRecordedAddress)},
        {"track_state", static_cast<int64_t>(t.uTrackState)}});
  return 0;
}

int capacities(int drive) {
  SFormatCapacities c{};
  if (!DevCtrl::readFormatCapacities(drive, &c)) return failed("capacities");
  // Byte 3 is the list length in bytes, at eight bytes a descriptor. A length of 24 gives n = 3:
  // the first describes the medium as it is, and the formats on offer start at offsets 12 and 20.
  const unsigned n = c.abData[3] / 8;
  quarn::Array formats;
  // The second condition keeps a descriptor inside abData even if the length byte claims more than
  // the buffer holds.
  for (unsigned i = 1; i < n && 4 + 8 * (i + 1) <= sizeof c.abData; ++i) {
    const uint8_t* e = c.abData + 4 + 8 * i;
    // The format type is the upper six bits of byte 4 and the parameter the three bytes after it:
    // 0x98 in byte 4 gives type 0x26, and the mask drops that byte from the parameter.
    formats.push_back(quarn::Dictionary{{"format_type", static_cast<int64_t>(e[4] >> 2)},
                                        {"blocks", static_cast<int64_t>(be32(e))},
                                        {"parameter", static_cast<int64_t>(be32(e + 4) & 0xFFFFFF)}});
  }
  // With no descriptors at all, the maximum and its type print as 0 instead of bytes the drive did
  // not describe.
  emit({{"ok", true},
        {"maximum_blocks", static_cast<int64_t>(n ? be32(c.abData + 4) : 0)},
        {"descriptor_type", static_cast<int64_t>(n ? c.abData[8] & 3 : 0)},
        {"formats", formats}});
  return 0;
}

int read_sectors(int drive, uint32_t lba, uint32_t count, const std::string& path) {
  const uint32_t packet = packet_of(drive);
  // The drive calls below move one whole packet each. With 16 sectors a packet, LBA 32 and COUNT
  // 48 give three reads, at 32, 48 and 64.
  if (count == 0 || lba % packet || count % packet) {
    std::fprintf(stderr, "drive-probe: LBA and COUNT must be whole packets of %u sectors\n", packet);
    return 2;
  }
  // The output file is emptied before the first read. If a later packet fails, the file keeps the
  // packets read before it.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<uint8_t> buffer(packet * 2048);
  for (uint32_t at = lba; at < lba + count; at += packet) {
    const int r = packet == 32 ? DevCtrl::clusterRead(drive, at, buffer.data()) : DevCtrl::eccRead(drive, at, buffer.data());
    if (r != 0) return failed("read");
    out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
  }
  // A stream keeps its failed state, so a path that did not open is also caught here, after the
  // reads.
  if (!out) {
    std::fprintf(stderr, "drive-probe: cannot write %s\n", path.c_str());
    return 2;
  }
  emit({{"ok", true}, {"lba", static_cast<int64_t>(lba)}, {"count", static_cast<int64_t>(count)}});
  return 0;
}

int write_sectors(int drive, uint32_t lba, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The whole file is loaded first, so a wrong size is refused before any sector is written.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const uint32_t packet = packet_of(drive);
  const size_t unit = packet * 2048u;
  // The buffer iterators leave the stream's flags alone, so this catches a file that did not open.
  // An empty file passes and is refused by the next check.
  if (!in.eof() && !in) return usage();
  if (bytes.empty() || bytes.size() % unit || lba % packet) {
    std::fprintf(stderr, "drive-probe: the file and LBA must be whole packets of %u sectors\n", packet);
    return 2;
  }
  for (size_t off = 0; off < bytes.size(); off += unit) {
    // Byte offsets become sector numbers at 2048 bytes a sector: the third 16-sector packet has
    // off 65536 and goes to lba + 32.
    const uint32_t at = lba + static_cast<uint32_t>(off / 2048);
    const int r = packet == 32 ? DevCtrl::clusterWrite2(drive, at, bytes.data() + off, 0, 0)
                               : DevCtrl::eccWrite2(drive, at, bytes.data() + off, 0, 0);
    // Stops at the first failure; packets already written stay on the disc, and the failure line
    // does not say how many there were.
    if (r != 0) return failed("write");
  }
  emit({{"ok", true}, {"lba", static_cast<int64_t>(lba)}, {"count", static_cast<int64_t>(bytes.size() / 2048)}});
  return 0;
}

// ---- through the device controller and the drive object

std::string unique_id(int drive) {
  // The device controller and the drive object are opened by unique id, not by drive number. A
  // drive without a GUID gives an empty string.
  const std::optional<std::string> guid = DevCtrl::GetDeviceGuidData(drive);
  return guid ? DevCtrl::GuidString(*guid) : std::string();
}

// Goes through an unsigned type so that codes with the top bit set print as positive numbers:
// 0x80000001 becomes 2147483649.
int64_t code(uint32_t result) { return static_cast<int64_t>(result); }

// A drive object for the drive, or null after the failure line.
IMMDrive* drive_object(int drive, const char* command) {
  // The caller owns the object and must call Release on each path. On null the failure line is
  // already out, so callers just return 1.
  IMMDrive* d = nullptr;
  const ODFS_ERROR err = IMMDrive::CreateInstance(unique_id(drive).c_str(), &d);
  if (err != ODFS_SUCCESS) {
    failed(command, err, true);
    return nullptr;
  }
  return d;
}

// Callbacks come from the drive object's polling thread while the main thread sits in wait().
// lock_ guards removed_ and events_; conditions_ is const and needs no lock.
class WatchListener : public IMMDriveEventListener {
 public:
  explicit WatchListener(bool conditions) : conditions_(conditions) {}
  void OnTrayStatusChanged(unsigned char opened) override { event({{"event", "tray"}, {"opened", opened}}); }
  void OnDriveRemoved() override {
    // Must come before the lock is taken: event() locks the same mutex, which is not recursive, so
    // calling it while holding the lock would deadlock. It also puts the line out before wait()
    // can return.
    event({{"event", "removed"}});
    std::lock_guard<std::mutex> hold(lock_);
    removed_ = true;
    changed_.notify_all();
  }
  void OnCheckCondition(ODFS_MMDRIVE_ALL_ERROR_CODE c) override {
    // Without --conditions these are neither printed nor counted in the final number of events.
    if (conditions_) event({{"event", "condition"}, {"code", code(c)}});
  }
  void OnMediumInserted(const ODFS_MEDIUM_INFO* info) override {
    event({{"event", "inserted"}, {"type", code(info->eMediumType)}});
  }
  void OnMediumError(ODFS_MMDRIVE_ALL_ERROR_CODE c) override { event({{"event", "error"}, {"code", code(c)}}); }
  void OnMediumEjected() override { event({{"event", "ejected"}}); }
  // Until the time is up or the drive is gone.
  void wait(std::chrono::seconds seconds) {
    std::unique_lock<std::mutex> hold(lock_);
    // removed_ stays set once the drive is gone, so a removal that arrives before the wait begins
    // is still noticed.
    tolva::wait_for(changed_, hold, seconds, [this] { return removed_; });
  }
  int64_t events() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }

 private:
  void event(const quarn::Dictionary& line) {
    {
      // The lock covers the count only and is let go before printing, so slow output does not hold
      // up wait() or events().
      std::lock_guard<std::mutex> hold(lock_);
      ++events_;
    }
    emit(line);
  }
  const bool conditions_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool removed_ = false;
  int64_t events_ = 0;
};

int watch(int drive, uint32_t seconds, uint32_t interval, bool conditions) {
  IMMDrive* d = drive_object(drive, "watch");
  if (!d) return 1;
  WatchListener listener(conditions);
  // The listener lives on this stack frame, so it has to be registered before the thread starts
  // and taken off again, with the thread stopped, before this function returns.
  d->RegisterEventListener(&listener);
  d->SetEventPollingInterval(interval);
  ODFS_ERROR err = d->StartEventThread();
  // A failed start skips the wait but still goes through the whole teardown; err keeps the start's
  // result until the object has been released.
  if (err == ODFS_SUCCESS) listener.wait(std::chrono::seconds(seconds));
  d->StopEventThread();
  d->UnregisterEventListener(&listener);
  d->Release();
  if (err != ODFS_SUCCESS) return failed("watch", err, true);
  emit({{"ok", true}, {"events", listener.events()}});
  return 0;
}

// Reads exactly four entries, so c must point at an array of at least that many.
quarn::Array classes(const uint16_t* c) {
  quarn::Array out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<int64_t>(c[i]));
  return out;
}

int drive_info(int drive) {
  IMMDrive* d = drive_object(drive, "drive-info");
  if (!d) return 1;
  ODFS_MMDRIVE_INFO i{};
  const ODFS_ERROR err = d->GetDriveInfo(&i);
  // Released before the result is looked at, so success and failure both give the reference back.
  // The other drive object commands follow the same pattern.
  d->Release();
  if (err != ODFS_SUCCESS) return failed("drive-info", err, true);
  emit({{"ok", true},
        {"unique_id", i.szUniqueID},
        {"vendor", i.szVendor},
        {"product", i.szProduct},
        {"revision", i.szRevision},
        {"can_lock", i.bCanLock},
        {"can_eject", i.bCanEject},
        {"loading_mechanism", i.bLoadingMechanism},
        {"dvd_r_test_write", i.bDVDRTestWrite},
        {"stream_writing", i.bStreamWriting},
        {"reads_dvd_rom", i.bReadDVDROM},
        {"reads_dvd_r", i.bReadDVDR},
        {"writes_dvd_r", i.bWriteDVDR},
        {"incremental_streaming_writable", i.bIncrementalStreamWritable},
        {"writes_dvd_r_dual_layer", i.bWriteDVDRDualLayer},
        {"layer_jump_recording", i.bLayerJumpRecording},
        {"writes_dvd_rw", i.bWriteDVDRW},
        {"restricted_overwrite_intermediate", i.bRestrictedOverwriteIntermediate},
        {"dvd_rw_write_or_blank", i.bDVDRWWriteOrBlank},
        {"reads_dvd_ram", i.bReadDVDRAM},
        {"writes_dvd_ram", i.bWriteDVDRAM},
        {"bd_rom_read_classes", classes(i.awBDROMReadClasses)},
        {"bd_r_read_classes", classes(i.awBDRReadClasses)},
        {"bd_r_write_classes", classes(i.awBDRWriteClasses)},
        {"bd_r_pseudo_overwrite", i.bBDRPseudoOverwrite},
        {"bd_r_random_recording", i.bBDRRandomRecording},
        {"bd_re_read_classes", classes(i.awBDREReadClasses)},
        {"bd_re_write_classes", classes(i.awBDREWriteClasses)},
        {"hd_dvd_r_read", i.abHDDVDRRead[0]},
        {"hd_dvd_r_write", i.bHDDVDRWrite},
        {"hd_dvd_ram_read", i.bHDDVDRAMRead},
        {"hd_dvd_ram_write", i.bHDDVDRAMWrite},
        {"buffer_size", static_cast<int64_t>(i.wBufferSize)},
        {"detail_constant", i.bDetailConstant}});
  return 0;
}

int speeds(int drive) {
  IMMDrive* d = drive_object(drive, "speeds");
  if (!d) return 1;
  unsigned list[32] = {}, count = 0;
  const ODFS_ERROR err = d->GetAvailableWriteSpeeds(list, 32, &count);
  d->Release();
  if (err != ODFS_SUCCESS) return failed("speeds", err, true);
  quarn::Array out;
  // The loop stops at the array's 32 entries even if the drive object reports more; the count
  // field shows the reported number, so it can be larger than the list.
  for (unsigned i = 0; i < count && i < 32; ++i) out.push_back(static_cast<int64_t>(list[i]));
  emit({{"ok", true}, {"count", static_cast<int64_t>(count)}, {"speeds", out}});
  return 0;
}

int medium(int drive) {
  IMMDrive* d = drive_object(drive, "medium");
  if (!d) return 1;
  IMedium* m = nullptr;
  ODFS_MEDIUM_INFO i{};
  ODFS_ERROR err = d->GetMedium(1, &m);
  // err carries the first failure through both steps. The medium is released whenever one was
  // handed out, even if reading its information failed, and before its drive.
  if (err == ODFS_SUCCESS) err = m->GetMediumInfo(&i);
  if (m) m->Release();
  d->Release();
  if (err != ODFS_SUCCESS) return failed("medium", err, true);
  // The fields come from a helper declared in probe.h; only ok is added here.
  quarn::Dictionary line = medium_fields(i);
  line["ok"] = true;
  emit(line);
  return 0;
}

// One packet through the device controller: read into `out` (when given) or written from `in`.
int controller_packet(int drive, uint32_t lba, const std::string& path, bool write) {
  const char* command = write ? "cwrite" : "cread";
  const uint32_t packet = packet_of(drive);
  std::vector<uint8_t> buffer(packet * 2048u);
  if (write) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file must be exactly one packet: 32768 bytes for 16 sectors, 65536 for 32. A missing
    // file reads as zero bytes and is refused here too.
    if (bytes.size() != buffer.size() || lba % packet) {
      std::fprintf(stderr, "drive-probe: the file must be one packet of %u sectors at a packet's LBA\n", packet);
      return 2;
    }
    buffer = bytes;
  } else if (lba % packet) {
    std::fprintf(stderr, "drive-probe: LBA must start a packet of %u sectors\n", packet);
    return 2;
  }
  // CreateController reports its error through hr, and the transfer below reuses the variable, so
  // both failures print the same way.
  int hr = 0;
  CDeviceController* c = CDeviceController::CreateController(unique_id(drive).c_str(), hr);
  if (!c) return failed(command, static_cast<uint32_t>(hr), true);
  if (write) hr = packet == 32 ? c->ClusterWrite(lba, buffer.data(), 0, 0) : c->EccWrite(lba, buffer.data(), 0, 0);
  else hr = packet == 32 ? c->ClusterRead(lba, buffer.data()) : c->EccRead(lba, buffer.data());
  // Deleted before the result is checked, so a failed transfer does not leave the controller
  // behind.
  CDeviceController::DeleteController(c);
  if (hr != 0) return failed(command, static_cast<uint32_t>(hr), true);
  // Without --out the packet is read and dropped, which still tests the sector. The file is opened
  // only after a good read, so a failed cread leaves an existing file as it was.
  if (!write && !path.empty()) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
    if (!out) {
      std::fprintf(stderr, "drive-probe: cannot write %s\n", path.c_str());
      return 2;
    }
  }
  emit({{"ok", true}, {"lba", static_cast<int64_t>(lba)}, {"count", static_cast<int64_t>(packet)}});
  return 0;
}

// Each command matches only with its exact argument count and form. A known name with wrong
// arguments therefore falls through all the tests to run_medium and then to the usage text.
int run(const std::vector<std::string>& a) {
  if (a.empty()) return usage();
  const std::string& command = a[0];
  if (command == "list") return a.size() == 1 ? list() : usage();
  if (a.size() < 2) return usage();
  const int drive = drive_of(a[1]);
  // The drive is looked up before the command name is checked, so an unknown command on a missing
  // drive gives a failure line and status 1, not the usage text.
  if (drive < 0) return failed(command.c_str(), DevCtrl::kNoDrive, true);
  uint32_t x = 0, y = 0;
  // False for a missing argument as well as a malformed one, so an option at the end of the line
  // without its value leads to usage().
  const auto arg = [&a](size_t i, uint32_t* out) { return i < a.size() && number(a[i], out); };
  if (command == "inquiry" && a.size() == 2) return inquiry(drive);
  if (command == "config" && a.size() <= 3) {
    if (a.size() == 3 && !arg(2, &x)) return usage();
    return config(drive, a.size() == 3 ? x : 0);
  }
  if (command == "disc-info" && a.size() == 2) return disc_info(drive);
  if (command == "track" && a.size() == 3 && arg(2, &x)) return track(drive, x);
  if (command == "capacities" && a.size() == 2) return capacities(drive);
  if (command == "ready" && a.size() == 2) {
    // The unit's answer is data here, not a failure: whatever code comes back, ok is true and the
    // status is 0.
    emit({{"ok", true}, {"code", DevCtrl::TestUnitReady(drive)}});
    return 0;
  }
  if (command == "lock" && a.size() == 3 && (a[2] == "on" || a[2] == "off")) {
    const uint32_t r = DevCtrl::LockDevice(drive, a[2] == "on");
    if (r != 0) return failed("lock", r, true);
    emit({{"ok", true}, {"result", 0}});
    return 0;
  }
  if (command == "tray" && a.size() == 3 && (a[2] == "open" || a[2] == "close")) {
    if (!DevCtrl::doorControl(drive, a[2] == "open")) return failed("tray");
    emit({{"ok", true}});
    return 0;
  }
  if (command == "read" && a.size() == 6 && arg(2, &x) && arg(3, &y) && a[4] == "--out")
    return read_sectors(drive, x, y, a[5]);
  if (command == "write" && a.size() == 5 && arg(2, &x) && a[3] == "--in") return write_sectors(drive, x, a[4]);
  if (command == "format" && (a.size() == 3 || a.size() == 4) && arg(2, &x)) {
    y = 0xFFFFFFFFu;  // the size each offered descriptor gives
    // The size goes through the same parser, so a bad one stops the command before any formatting
    // starts.
    if (a.size() == 4 && !arg(3, &y)) return usage();
    if (DevCtrl::physicalFormat(drive, static_cast<FORMAT_TYPE>(x), y, progress, BGFORMAT_MODE_FOREGROUND) != 0)
      return failed("format");
    emit({{"ok", true}});
    return 0;
  }
  if (command == "watch") {
    uint32_t seconds = 10, interval = 500;
    bool conditions = false;
    // The extra ++i steps over an option's value. In watch 0 --seconds 30 --conditions, index 2
    // takes 30 from index 3 and the loop goes on at 4.
    for (size_t i = 2; i < a.size(); ++i) {
      if (a[i] == "--conditions") conditions = true;
      else if (a[i] == "--seconds" && arg(i + 1, &seconds)) ++i;
      else if (a[i] == "--interval" && arg(i + 1, &interval)) ++i;
      else return usage();
    }
    return watch(drive, seconds, interval, conditions);
  }
  if (command == "drive-info" && a.size() == 2) return drive_info(drive);
  if (command == "speeds" && a.size() == 2) return speeds(drive);
  if (command == "medium" && a.size() == 2) return medium(drive);
  if (command == "cread" && (a.size() == 3 || (a.size() == 5 && a[3] == "--out")) && arg(2, &x))
    return controller_packet(drive, x, a.size() == 5 ? a[4] : std::string(), false);
  if (command == "cwrite" && a.size() == 5 && arg(2, &x) && a[3] == "--in") return controller_packet(drive, x, a[4], true);
  const int status = run_medium(a, drive);
  // A negative status means run_medium did not take the command; zero and above is the exit
  // status.
  return status >= 0 ? status : usage();
}

}  // namespace drive_probe

int main(int argc, char** argv) {
  // JSON on the original standard output; the drive layer's lines, which it prints to standard
  // output, go to standard error.
  const int json = dup(STDOUT_FILENO);
  // The copy has to be made first, since dup2 replaces descriptor 1. From then on, anything
  // printed to stdout lands on standard error.
  if (json < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 1;
  // g_out takes over the copied descriptor, and the fclose at the end closes both.
  drive_probe::g_out = fdopen(json, "w");
  if (!drive_probe::g_out) return 1;
  // Must come before run(), which looks up its drive in the list set up here.
  if (!DevCtrl::InitializeDriveModule()) {
    std::fprintf(stderr, "drive-probe: the drive list cannot be set up\n");
    return 1;
  }
  // Commands return their status rather than exit, so the drive module is shut down and the output
  // closed after failures as well.
  const int status = drive_probe::run(std::vector<std::string>(argv + 1, argv + argc));
  DevCtrl::TerminateDriveModule();
  std::fclose(drive_probe::g_out);
  return status;
}
