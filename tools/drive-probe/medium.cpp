// drive-probe's commands through the medium object of the disc in a drive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/drive/media/medium_interfaces.h"
#include "tools/drive-probe/probe.h"

namespace drive_probe {
namespace {

// Runs the commands that inspect, copy, burn, close, blank, reopen or protect the disc in a drive
// and prints their outcome as JSON lines. run_medium checks the command line, gets the drive and
// medium objects, passes them to one branch per command and releases both at the end. Burn, close,
// blank and reopen are given a ProgressLines listener, whose event lines precede the result line.
// For a burn, a FileImageStream serves the local file as 2048-byte sectors. Unsigned values are
// widened to 64 bits for the output, so 0xFFFFFFFF prints as 4294967295 and not as -1.
int64_t code(uint32_t value) { return static_cast<int64_t>(value); }

// Zero-padded to eight digits, so 0 becomes 0x00000000; the ten characters and the terminator fit
// in the 16 bytes.
std::string hex_code(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// One JSON line per listener call; with a cancel percentage, the burn's progress (task 2)
// is refused from that percentage on.
class ProgressLines : public IProgressListener {
 public:
  // The default of -1 never refuses progress, while 0 refuses it from the first report of task 2.
  explicit ProgressLines(int64_t cancelAt = -1) : cancel_at_(cancelAt) {}
  unsigned char OnStarted(ODFS_MEDIUM_TASK task, unsigned char) override {
    emit({{"event", "started"}, {"task", code(task)}});
    return 1;
  }
  unsigned char OnProgressed(ODFS_MEDIUM_TASK task, unsigned percent, unsigned char) override {
    emit({{"event", "progress"}, {"task", code(task)}, {"percent", code(percent)}});
    // Returning 0 is the refusal. With a limit of 50, task 2 at 49 percent still gets 1 and at 50
    // percent gets 0; other tasks get 1 at any percentage.
    return cancel_at_ >= 0 && task == 2 && percent >= cancel_at_ ? 0 : 1;
  }
  void OnFinished(ODFS_MEDIUM_TASK task, ODFS_ERROR result) override {
    emit({{"event", "finished"}, {"task", code(task)}, {"result", hex_code(result)}});
  }

 private:
  const int64_t cancel_at_;
};

// An image read from a local file: its sectors from LBA 0 (zeros past the file's end), one
// track of the file's sectors unless tracks are given.
class FileImageStream : public CRefCountImpl, public IImageStream {
 public:
  static constexpr unsigned kBufferSectors = 32;

  FileImageStream(int fd, std::vector<ODFS_MEDIUM_TRACK_INFO> tracks) : fd_(fd), tracks_(std::move(tracks)) {
    // The image ends at the highest recorded end of its tracks, with free blocks left out: a track
    // at 0 of 100 sectors with 20 free gives a size of 80, whatever the file's length.
    for (const ODFS_MEDIUM_TRACK_INFO& t : tracks_) size_ = std::max(size_, t.uStartLBA + t.uTrackSize - t.uFreeBlocks);
  }
  ~FileImageStream() override { ::close(fd_); }
  ODFS_REFCOUNT_FORWARDS

  unsigned GetImageSize() override { return size_; }
  unsigned GetTrackCount() override { return static_cast<unsigned>(tracks_.size()); }
  ODFS_ERROR GetTrackInfo(unsigned number, ODFS_MEDIUM_TRACK_INFO* out) override {
    // Track numbers start at 1, so 0 is refused before it is used as an index.
    if (number < 1 || number > tracks_.size() || !out) return ODFS_E_INVALID_ARG;
    *out = tracks_[number - 1];
    return ODFS_SUCCESS;
  }
  unsigned GetBufferSize() override { return kBufferSectors; }
  // Delivers up to count sectors from position_. A request above kBufferSectors is refused, the
  // end of the image is reported with zero delivered, and a request that crosses the end is
  // shortened.
  ODFS_ERROR GetImageData(unsigned char* buffer, unsigned count, unsigned* delivered) override {
    if (!buffer || count > kBufferSectors) return ODFS_E_INVALID_ARG;
    if (position_ >= size_) {
      if (delivered) *delivered = 0;
      return ODFS_E_END_OF_DATA;
    }
    // With a size of 40 and the position at 32, a request for 32 sectors becomes 8.
    count = std::min(count, size_ - position_);
    const size_t bytes = static_cast<size_t>(count) * 2048;
    // The sector address is widened before the multiplication, so the byte offset is not limited
    // to 32 bits. pread takes the offset directly and leaves the descriptor's own position alone.
    const ssize_t got = pread(fd_, buffer, bytes, static_cast<off_t>(position_) * 2048);
    if (got < 0) return ODFS_E_FAIL;
    // When the file is shorter than its tracks say, the rest of the buffer is cleared, so no old
    // bytes reach the disc and the full count is still delivered.
    std::memset(buffer + got, 0, bytes - static_cast<size_t>(got));
    position_ += count;
    if (delivered) *delivered = count;
    return ODFS_SUCCESS;
  }
  ODFS_ERROR SetCurrentLBA(unsigned lba) override {
    // An address equal to the size is accepted; the next read then reports the end of the data.
    if (lba > size_) return ODFS_E_INVALID_ARG;
    position_ = lba;
    return ODFS_SUCCESS;
  }

 private:
  const int fd_;
  const std::vector<ODFS_MEDIUM_TRACK_INFO> tracks_;
  uint32_t size_ = 0;
  uint32_t position_ = 0;
};

// "START:SIZE:FREE,..." as image tracks.
bool parse_tracks(const std::string& text, std::vector<ODFS_MEDIUM_TRACK_INFO>* out) {
  size_t at = 0;
  // The bound includes text.size(), so empty text or a trailing comma yields an empty item, which
  // fails below. After the last item, at is one past the size and the loop ends.
  while (at <= text.size()) {
    const size_t comma = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, comma - at);
    // A missing first colon also leaves c2 at npos, so one test of c2 covers both colons and must
    // come before the substr calls.
    const size_t c1 = item.find(':'), c2 = c1 == std::string::npos ? c1 : item.find(':', c1 + 1);
    uint32_t start = 0, size = 0, free = 0;
    if (c2 == std::string::npos || !number(item.substr(0, c1), &start) || !number(item.substr(c1 + 1, c2 - c1 - 1), &size) ||
        !number(item.substr(c2 + 1), &free) || free > size)
      return false;
    ODFS_MEDIUM_TRACK_INFO t{};
    t.uTrackNumber = static_cast<uint32_t>(out->size() + 1);
    t.uSessionNumber = 1;
    t.uStartLBA = start;
    t.uTrackSize = size;
    t.uFreeBlocks = free;
    // The three values follow from size and free. 100:50:20 gives last recorded 129, next writable
    // 130 and state 5; 0:16:0 gives 15, no next writable address and state 1; 0:16:16 gives no
    // recorded address, next writable 0 and state 7.
    t.uLastRecordedLBA = size > free ? start + size - free - 1 : ODFS_INVALID_LBA;
    t.uNextWritableLBA = free ? start + size - free : ODFS_INVALID_LBA;
    t.uTrackState = free == size ? 7 : free ? 5 : 1;
    out->push_back(t);
    at = comma + 1;
  }
  return !out->empty();
}

quarn::Dictionary track_line(const ODFS_MEDIUM_TRACK_INFO& t) {
  return {{"track_number", code(t.uTrackNumber)},       {"session_number", code(t.uSessionNumber)},
          {"start_lba", code(t.uStartLBA)},             {"track_size", code(t.uTrackSize)},
          {"free_blocks", code(t.uFreeBlocks)},         {"last_recorded_lba", code(t.uLastRecordedLBA)},
          {"next_writable_lba", code(t.uNextWritableLBA)}, {"track_flags", code(t.uTrackFlags)},
          {"packet_size", code(t.uPacketSize)},         {"track_state", code(t.uTrackState)}};
}

// The extra information decoded by its layout.
void extra_fields(const ODFS_MEDIUM_INFO& i, quarn::Dictionary* line) {
  // A range test, which relies on the BD types having adjacent values in the enumeration.
  const bool bd = i.eMediumType >= ODFS_MEDIUM_TYPE_BD_ROM && i.eMediumType <= ODFS_MEDIUM_TYPE_BD_RE;
  if (i.uExtraInfoSize == sizeof(ODFS_MEDIUM_EXTRA_INFO_DVD) && !bd) {
    ODFS_MEDIUM_EXTRA_INFO_DVD x{};
    std::memcpy(&x, i.abExtraInfo, sizeof x);
    (*line)["bg_format_status"] = code(x.bBGFormatStatus);
    (*line)["book_type"] = code(x.bBookType);
    (*line)["part_version"] = code(x.bPartVersion);
    return;
  }
  if (!bd || i.uExtraInfoSize < sizeof(ODFS_MEDIUM_EXTRA_INFO_BD)) return;
  ODFS_MEDIUM_EXTRA_INFO_BD_RE x{};
  // A record that holds only the BD part fills the start of x, and the rest stays zero. The size
  // test further down returns before those unfilled fields would be printed as if the drive had
  // reported them.
  std::memcpy(&x, i.abExtraInfo, std::min<size_t>(i.uExtraInfoSize, sizeof x));
  (*line)["disc_class"] = code(x.bd.bDiscClass);
  (*line)["disc_version"] = code(x.bd.bDiscVersion);
  (*line)["pow"] = code(x.bd.bPOW);
  (*line)["disc_kind"] = code(x.bd.bDiscKind);
  if (i.uExtraInfoSize < sizeof x) return;
  (*line)["free_spare_blocks"] = code(x.uFreeSpareBlocks);
  (*line)["allocated_spare_blocks"] = code(x.uAllocatedSpareBlocks);
  (*line)["defect_count"] = code(x.uDefectCount);
  (*line)["pac_control"] = code(x.bPACControl);
  (*line)["pow_replacements"] = code(x.uPOWReplacements);
  (*line)["pow_map_entries"] = code(x.uPOWMapEntries);
  (*line)["pow_updates"] = code(x.uPOWUpdates);
  (*line)["isa0_size"] = code(x.uISA0Size);
  (*line)["osa_size"] = code(x.uOSASize);
  (*line)["isa1_size"] = code(x.uISA1Size);
}

int info(IMedium* m) {
  ODFS_MEDIUM_INFO i{};
  const ODFS_ERROR err = m->GetMediumInfo(&i);
  if (err != ODFS_SUCCESS) return failed("info", err, true);
  quarn::Array layers, formats;
  // The loops read at most 8 layers and 32 formats however large the counts are. The line still
  // carries the counts as reported, so layer_count may exceed the length of layer_sizes.
  for (uint32_t l = 0; l < std::min<uint32_t>(i.uLayerCount, 8); ++l) layers.push_back(code(i.auLayerSize[l]));
  for (uint32_t f = 0; f < std::min<uint32_t>(i.uFormatCount, 32); ++f)
    formats.push_back(quarn::Dictionary{{"format_type", code(i.aFormats[f].bFormatType)},
                                        {"blocks", code(i.aFormats[f].uBlocks)},
                                        {"parameter", code(i.aFormats[f].uParameter)}});
  std::string extra;
  for (uint32_t b = 0; b < std::min<uint32_t>(i.uExtraInfoSize, sizeof i.abExtraInfo); ++b) {
    // Two hex digits and the terminator; the padding keeps each byte at two characters, so 0x0a
    // becomes 0a.
    char two[3];
    std::snprintf(two, sizeof two, "%02x", i.abExtraInfo[b]);
    extra += two;
  }
  quarn::Dictionary line = medium_fields(i);
  line["ok"] = true;
  line["layer_sizes"] = layers;
  line["formats"] = formats;
  line["extra_info_size"] = code(i.uExtraInfoSize);
  line["extra_info"] = extra;
  extra_fields(i, &line);
  emit(line);
  return 0;
}

int tracks(IMedium* m) {
  IMediumPacketAccess* access = nullptr;
  ODFS_ERROR err = m->GetMediumPacketAccess(&access);
  if (err != ODFS_SUCCESS) return failed("tracks", err, true);
  ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO> table;
  err = access->GetAllTrackInfo(table);
  // Released before the error test, so that both outcomes give the reference back.
  access->Release();
  if (err != ODFS_SUCCESS) return failed("tracks", err, true);
  quarn::Array list;
  for (uint32_t t = 0; t < table.GetSize(); ++t) list.push_back(track_line(table[t]));
  emit({{"ok", true}, {"count", code(table.GetSize())}, {"tracks", list}});
  return 0;
}

int defects(IMedium* m) {
  unsigned count = 0;
  // The first call passes no buffer and only asks for the count; the second fills a vector of that
  // size and is skipped when there are no entries.
  ODFS_ERROR err = m->GetBDDFLEntries(nullptr, 0, &count);
  std::vector<ODFS_MEDIUM_BD_DFL_ENTRY> entries(count);
  if (err == ODFS_SUCCESS && count) err = m->GetBDDFLEntries(entries.data(), count, &count);
  if (err != ODFS_SUCCESS) return failed("defects", err, true);
  IMediumPacketAccess* access = nullptr;
  ODFS::CMyArray<USB_SECTOR_BLOCK> runs;
  err = m->GetMediumPacketAccess(&access);
  if (err == ODFS_SUCCESS) {
    err = access->GetDefectiveBlocks(runs);
    access->Release();
  }
  if (err != ODFS_SUCCESS) return failed("defects", err, true);
  quarn::Array list, blocks;
  // The second call may change count, so the vector's size bounds the loop as well: with room for
  // 3 and a count of 5, 3 entries are read.
  for (unsigned e = 0; e < std::min<unsigned>(count, static_cast<unsigned>(entries.size())); ++e)
    list.push_back(quarn::Dictionary{{"defective_lba", code(entries[e].uDefectiveLBA)},
                                     {"replacement", code(entries[e].uReplacementLBA)},
                                     {"length", code(entries[e].uLength)}});
  for (uint32_t b = 0; b < runs.GetSize(); ++b)
    blocks.push_back(quarn::Dictionary{{"start", code(runs[b].uStart)}, {"count", code(runs[b].uCount)}});
  emit({{"ok", true}, {"count", code(count)}, {"entries", list}, {"blocks", blocks}});
  return 0;
}

int image(IMedium* m, const std::string& path) {
  IImageStream* made = nullptr;
  ODFS_ERROR err = m->GetImageStream(&made);
  if (err != ODFS_SUCCESS) return failed("image", err, true);
  CAutoRefPtr<IImageStream> stream;
  // The attached pointer carries the reference from here on, which is why no exit below releases
  // the stream by hand.
  stream.Attach(made);
  // Opened, and so truncated, only once the stream exists: a drive that offers no image leaves an
  // existing file untouched.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const unsigned size = stream->GetImageSize(), packet = stream->GetBufferSize();
  std::vector<unsigned char> buffer(static_cast<size_t>(packet) * 2048);
  uint64_t sectors = 0;
  for (;;) {
    unsigned got = 0;
    err = stream->GetImageData(buffer.data(), packet, &got);
    // The normal way out of the loop, so it is tested before the general error case.
    if (err == ODFS_E_END_OF_DATA) break;
    if (err != ODFS_SUCCESS) return failed("image", err, true);
    // The last packet is cut to the recorded size.
    const unsigned keep = static_cast<unsigned>(std::min<uint64_t>(got, size - sectors));
    out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(keep) * 2048);
    sectors += keep;
  }
  // A failed open or write sticks in the stream's state and is looked at here, after the loop.
  // Status 2 marks a local file problem, where a drive failure goes through failed().
  if (!out) {
    std::fprintf(stderr, "drive-probe: cannot write %s\n", path.c_str());
    return 2;
  }
  emit({{"ok", true}, {"sectors", code(static_cast<uint32_t>(sectors))}, {"tracks", code(stream->GetTrackCount())}});
  return 0;
}

// -1 for a wrong command line.
int burn(IMMDrive* drive, IMedium* m, const std::vector<std::string>& a) {
  std::string path;
  ODFS_MEDIUM_BURNING_PARAMS params{ODFS_MEDIUM_FORMAT_AUTO, 0, 0, 0};
  std::vector<ODFS_MEDIUM_TRACK_INFO> list;
  int64_t cancel_at = -1;
  // Options start after the command and the drive number. An option whose value is missing or does
  // not parse matches no branch and ends at the return of -1.
  for (size_t i = 2; i < a.size(); ++i) {
    uint32_t x = 0;
    const bool value = i + 1 < a.size();
    if (a[i] == "--image" && value) path = a[++i];
    else if (a[i] == "--tracks" && value && parse_tracks(a[i + 1], &list)) ++i;
    else if (a[i] == "--format" && value && number(a[i + 1], &x)) params.eFormatType = x, ++i;
    else if (a[i] == "--size" && value && number(a[i + 1], &x)) params.uFormatSize = x, ++i;
    else if (a[i] == "--cancel-at" && value && number(a[i + 1], &x) && x <= 100) cancel_at = x, ++i;
    else if (a[i] == "--test-write") params.bTestWrite = 1;
    else if (a[i] == "--skip-zero") params.bSkipZeroPackets = 1;
    else return -1;
  }
  if (path.empty()) return -1;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    // Until the stream below is built, the early exits have to close the descriptor themselves.
    if (fd >= 0) ::close(fd);
    std::fprintf(stderr, "drive-probe: cannot read %s\n", path.c_str());
    return 2;
  }
  if (list.empty()) {
    // Rounds up to whole sectors: 2049 bytes give 2, and the track text becomes 0:2:0. The stream
    // fills the missing bytes with zeros.
    const uint32_t sectors = static_cast<uint32_t>((static_cast<uint64_t>(st.st_size) + 2047) / 2048);
    if (!parse_tracks("0:" + std::to_string(sectors) + ":0", &list)) {
      ::close(fd);
      std::fprintf(stderr, "drive-probe: %s is empty\n", path.c_str());
      return 2;
    }
  }
  // The stream owns fd from here and closes it in its destructor, so later exits must not.
  CAutoRefPtr<IImageStream> stream(new FileImageStream(fd, list));
  IMediumBurning* burning = nullptr;
  ODFS_ERROR err = m->GetMediumBurning(&burning);
  if (err != ODFS_SUCCESS) return failed("burn", err, true);
  // The drive is polled beside the burn, as the disc writer does.
  drive->StartEventThread();
  ProgressLines listener(cancel_at);
  err = burning->Burn(stream, &params, &listener);
  // Stopped before the result is looked at, so a failed burn does not leave the polling running.
  drive->StopEventThread();
  burning->Release();
  if (err != ODFS_SUCCESS) return failed("burn", err, true);
  emit({{"ok", true}, {"result", hex_code(err)}});
  return 0;
}

// The result line of a long operation.
int done(const char* command, ODFS_ERROR err) {
  if (err != ODFS_SUCCESS) return failed(command, err, true);
  emit({{"ok", true}, {"result", hex_code(err)}});
  return 0;
}

}  // namespace

quarn::Dictionary medium_fields(const ODFS_MEDIUM_INFO& i) {
  return {{"medium_type", code(i.eMediumType)},
          {"status", code(i.eStatus)},
          {"recorded_size", code(i.uRecordedSize)},
          {"maximum_size", code(i.uMaximumSize)},
          {"disc_diameter", i.bDiscDiameter},
          {"writable", i.bWritable},
          {"erasable", i.bErasable},
          {"write_protection", i.bWriteProtection},
          {"speed_flags", code(i.uSpeedFlags)},
          {"layer_count", code(i.uLayerCount)},
          {"last_track_number", code(i.uLastTrackNumber)},
          {"format_count", code(i.uFormatCount)}};
}

int run_medium(const std::vector<std::string>& a, int drive_number) {
  const std::string& command = a[0];
  uint32_t x = 0, y = 0;
  const auto arg = [&a](size_t i, uint32_t* out) { return i < a.size() && number(a[i], out); };
  // Besides checking the word count, the chain parses the numbers into x and y, and the range
  // tests rely on arg having run first. An unknown name ends as false; burn passes here with any
  // arguments because it parses its own.
  const bool known = (command == "info" || command == "tracks" || command == "defects" || command == "reopen") ? a.size() == 2
                     : command == "image"   ? a.size() == 4 && a[2] == "--out"
                     : command == "close"   ? a.size() == 4 && arg(2, &x) && arg(3, &y) && x <= 0xFFFF
                     : command == "blank"   ? a.size() == 3 && arg(2, &x)
                     : command == "protect" ? (a.size() == 3 || (a.size() == 5 && a[3] == "--password")) && arg(2, &x) &&
                                                  x <= 0xFF
                     : command == "burn";
  // Returned before a drive object is made, so a wrong command line does not touch the drive; only
  // burn finds its mistakes later.
  if (!known) return -1;
  IMMDrive* drive = drive_object(drive_number, command.c_str());
  if (!drive) return 1;
  IMedium* medium = nullptr;
  // Not read-only: the information then says whether the disc itself is writable.
  ODFS_ERROR err = drive->GetMedium(0, &medium);
  int status = 0;
  if (err != ODFS_SUCCESS) {
    status = failed(command.c_str(), err, true);
  } else if (command == "info") {
    status = info(medium);
  } else if (command == "tracks") {
    status = tracks(medium);
  } else if (command == "defects") {
    status = defects(medium);
  } else if (command == "image") {
    status = image(medium, a[3]);
  } else if (command == "burn") {
    status = burn(drive, medium, a);
  } else if (command == "close") {
    ProgressLines listener;
    // The order is swapped: the first number on the command line is x but goes second, so "close 0
    // 5 2" gives {2, 5}.
    const ODFS_MEDIUM_CLOSE_PARAMS params{y, x};
    status = done("close", medium->Close(&params, &listener));
  } else if (command == "blank") {
    ProgressLines listener;
    const ODFS_MEDIUM_BLANK_PARAMS params{x};
    status = done("blank", medium->Blank(&params, &listener));
  } else if (command == "reopen") {
    ProgressLines listener;
    const ODFS_MEDIUM_REOPEN_PARAMS params{0xFFFFFFFFu};
    status = done("reopen", medium->Reopen(&params, &listener));
  } else if (command == "protect") {
    // The check above keeps x within 0xFF, so the cast loses nothing. Without --password a null
    // pointer is passed, which differs from an empty password.
    status = done("protect", medium->SetWriteProtectionStatus(static_cast<unsigned char>(x),
                                                              a.size() == 5 ? a[4].c_str() : nullptr));
  }
  // Every branch ends here, including a burn that returned -1. The medium may be null after a
  // failed GetMedium, and it is released before the drive it came from.
  if (medium) medium->Release();
  drive->Release();
  return status;
}

}  // namespace drive_probe
