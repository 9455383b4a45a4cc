// The medium classes' tests: the drive module over one simulated drive of every writable kind,
// on the fake clock, with the disc library's log collected. A test may plant a disc state
// before the drives start (plant()), script answers (filter()) and read what each drive received.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/drive/controller/tests/controller_fixture.h"
#include "disc-writer/drive/media/medium.h"
#include "disc-writer/drive/mmdrive/mm_drive.h"
#include "platform/scsi/sim_drive.h"
#include "tools/testing/testing.h"

namespace media_test {

using drive_test::LogLines;
using quarn::scsi::ScsiRequest;
using quarn::scsi::ScsiResult;
using quarn::scsi::SimDrive;

// The drives in the order QUARN_SIM_DRIVES declares them.
enum Kind { kDvdR, kDvdRw, kDvdPlusR, kDvdPlusRw, kDvdRam, kBdR, kBdRe, kKinds };
inline const char* const kKindNames[kKinds] = {"dvd-r", "dvd-rw", "dvd+r", "dvd+rw", "dvd-ram", "bd-r", "bd-re"};

inline uint32_t be32(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
inline void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Records the listener calls of long operations.
class Events : public IProgressListener {
 public:
  struct Event {
    char what;  // 's'tarted, 'p'rogressed, 'f'inished
    ODFS_MEDIUM_TASK task;
    uint32_t value;  // percent or result
  };
  // answer(task, percent): the answer to a progress report (true unless set).
  std::function<bool(ODFS_MEDIUM_TASK, unsigned)> answer;
  bool start_answer = true;

  unsigned char OnStarted(ODFS_MEDIUM_TASK task, unsigned char) override {
    add({'s', task, 0});
    return start_answer;
  }
  unsigned char OnProgressed(ODFS_MEDIUM_TASK task, unsigned percent, unsigned char) override {
    add({'p', task, percent});
    return answer ? answer(task, percent) : true;
  }
  void OnFinished(ODFS_MEDIUM_TASK task, ODFS_ERROR result) override { add({'f', task, result}); }

  std::vector<Event> all() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }
  // The percentages reported for a task, in order.
  std::vector<uint32_t> percents(ODFS_MEDIUM_TASK task) {
    std::vector<uint32_t> out;
    for (const Event& e : all())
      if (e.what == 'p' && e.task == task) out.push_back(e.value);
    return out;
  }
  // The finish results of a task.
  std::vector<uint32_t> finished(ODFS_MEDIUM_TASK task) {
    std::vector<uint32_t> out;
    for (const Event& e : all())
      if (e.what == 'f' && e.task == task) out.push_back(e.value);
    return out;
  }

 private:
  void add(const Event& e) {
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(e);
  }
  std::mutex lock_;
  std::vector<Event> events_;
};

// An image held in memory: sectors filled with their own number (sector n's bytes are n + i,
// so every sector differs), tracks as given, zeros where `zero` says.
class MemoryImage : public CRefCountImpl, public IImageStream {
 public:
  MemoryImage(std::vector<ODFS_MEDIUM_TRACK_INFO> tracks, unsigned buffer = 32) : tracks_(std::move(tracks)), buffer_(buffer) {
    for (const ODFS_MEDIUM_TRACK_INFO& t : tracks_) size_ = std::max(size_, t.uStartLBA + t.uTrackSize - t.uFreeBlocks);
  }
  ODFS_REFCOUNT_FORWARDS
  // One track [0, sectors) without free blocks.
  static MemoryImage* Of(unsigned sectors) { return new MemoryImage({Track(1, 0, sectors, 0)}); }
  static ODFS_MEDIUM_TRACK_INFO Track(unsigned number, unsigned start, unsigned size, unsigned free) {
    ODFS_MEDIUM_TRACK_INFO t{};
    t.uTrackNumber = number;
    t.uSessionNumber = 1;
    t.uStartLBA = start;
    t.uTrackSize = size;
    t.uFreeBlocks = free;
    t.uLastRecordedLBA = size > free ? start + size - free - 1 : ODFS_INVALID_LBA;
    t.uNextWritableLBA = free ? start + size - free : ODFS_INVALID_LBA;
    return t;
  }
  static uint8_t Byte(uint32_t lba, size_t i) { return static_cast<uint8_t>(lba * 7 + i / 2048 + i); }
  std::function<bool(uint32_t lba)> zero;  // sectors that read as zeros

  unsigned GetImageSize() override { return size_; }
  unsigned GetTrackCount() override { return static_cast<unsigned>(tracks_.size()); }
  ODFS_ERROR GetTrackInfo(unsigned n, ODFS_MEDIUM_TRACK_INFO* out) override {
    if (n < 1 || n > tracks_.size() || !out) return ODFS_E_INVALID_ARG;
    *out = tracks_[n - 1];
    return ODFS_SUCCESS;
  }
  unsigned GetBufferSize() override { return buffer_; }
  ODFS_ERROR GetImageData(unsigned char* buffer, unsigned count, unsigned* delivered) override {
    if (position_ >= size_) return ODFS_E_END_OF_DATA;
    count = std::min(count, size_ - position_);
    for (unsigned s = 0; s < count; ++s) {
      const uint32_t lba = position_ + s;
      for (size_t i = 0; i < 2048; ++i) buffer[s * 2048 + i] = zero && zero(lba) ? 0 : Byte(lba, i);
    }
    position_ += count;
    if (delivered) *delivered = count;
    return ODFS_SUCCESS;
  }
  ODFS_ERROR SetCurrentLBA(unsigned lba) override {
    if (lba > size_) return ODFS_E_INVALID_ARG;
    position_ = lba;
    return ODFS_SUCCESS;
  }

 private:
  std::vector<ODFS_MEDIUM_TRACK_INFO> tracks_;
  unsigned buffer_;
  uint32_t size_ = 0, position_ = 0;
};

class MediaTest : public drive_test::DriveModule {
 protected:
  std::string declare() override {
    std::string declared;
    for (int k = 0; k < kKinds; ++k) {
      const std::string path = image(static_cast<Kind>(k));
      if (planted_.count(k)) std::ofstream(path + ".state") << planted_[k];
      declared += std::string(declared.empty() ? "" : ",") + kKindNames[k] + ":" + path;
    }
    return declared;
  }
  void TearDown() override {
    for (IMedium*& m : media_)
      if (m) m->Release();
    for (IMMDrive*& d : drives_)
      if (d) d->Release();
    for (auto& s : sims_) s->set_answer_filter(nullptr);
    DriveModule::TearDown();
  }

  // A disc state for a drive, written before the drives start (call it in the test's
  // constructor): the "disc" member of the simulator's state file.
  void plant(Kind k, const std::string& disc_json) { planted_[k] = R"({"drive":{},"disc":)" + disc_json + "}"; }
  std::string image(Kind k) { return home_ + "/" + kKindNames[k]; }
  SimDrive& sim(Kind k) { return *sims_[static_cast<size_t>(k)]; }
  std::string id(Kind k) { return DevCtrl::GuidString(*DevCtrl::GetDeviceGuidData(k)); }
  // The drive object of a kind's drive (released by the fixture).
  IMMDrive* drive(Kind k) {
    IMMDrive*& d = drives_[k];
    if (!d) EXPECT_EQ(IMMDrive::CreateInstance(id(k).c_str(), &d), ODFS_SUCCESS);
    return d;
  }
  // A new medium of the disc in the drive (released by the fixture), its creation's commands
  // taken from the drive's list.
  IMedium* medium(Kind k, unsigned char readOnly = 0) {
    IMedium* m = nullptr;
    EXPECT_EQ(drive(k)->GetMedium(readOnly, &m), ODFS_SUCCESS) << kKindNames[k];
    media_.push_back(m);
    sim(k).take_received();
    return m;
  }
  template <class I>
  CAutoRefPtr<I> as(IMedium* m) {
    CAutoRefPtr<I> out(dynamic_cast<I*>(m));
    return out;
  }
  void script(Kind k, const std::string& line) { ASSERT_TRUE(sim(k).apply(line)) << line; }
  // The sectors [lba, lba + count) of a drive's image file.
  std::string sectors(Kind k, uint32_t lba, uint32_t count) {
    std::ifstream in(image(k), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(lba) * 2048);
    std::string s(static_cast<size_t>(count) * 2048, '\0');
    in.read(s.data(), static_cast<std::streamsize>(s.size()));
    return s;
  }
  // The commands of one opcode since the last take.
  static std::vector<SimDrive::Received> of(const std::vector<SimDrive::Received>& got, uint8_t op) {
    std::vector<SimDrive::Received> out;
    for (const auto& r : got)
      if (!r.cdb.empty() && r.cdb[0] == op) out.push_back(r);
    return out;
  }
  // The LBAs of the WRITE(12) commands that completed with GOOD.
  static std::vector<uint32_t> writes(const std::vector<SimDrive::Received>& got) {
    std::vector<uint32_t> out;
    for (const auto& r : of(got, 0xAA))
      if (r.completed && r.answer.ok()) out.push_back(be32(r.cdb.data() + 2));
    return out;
  }
  static bool all_zero(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == 0; });
  }
  std::chrono::nanoseconds slept() { return clock_.slept(); }

  tolva::FakeClock clock_;
  tolva::ScopedClock use_clock_{clock_};
  LogLines log_;
  std::map<int, std::string> planted_;
  IMMDrive* drives_[kKinds] = {};
  std::vector<IMedium*> media_;
};

// Opcodes the medium classes send.
namespace op {
inline constexpr uint8_t kFormatUnit = 0x04, kSynchronizeCache = 0x35, kReadDiscInformation = 0x51,
                         kReadTrackInformation = 0x52, kReserveTrack = 0x53, kModeSelect = 0x55, kRepairTrack = 0x58,
                         kCloseTrackSession = 0x5B, kBlank = 0xA1, kWrite12 = 0xAA, kReadDiscStructure = 0xAD,
                         kSendDiscStructure = 0xBF, kTestUnitReady = 0x00, kReadFormatCapacities = 0x23,
                         kGetConfiguration = 0x46;
}  // namespace op

// Fills a command's answer as a failure with that sense.
inline void fail_with(ScsiResult* result, uint8_t key, uint8_t asc, uint8_t ascq) {
  result->status = quarn::scsi::kStatusCheckCondition;
  std::memset(result->sense, 0, sizeof result->sense);
  result->sense[0] = 0x70;
  result->sense[2] = key;
  result->sense[7] = 10;
  result->sense[12] = asc;
  result->sense[13] = ascq;
}

}  // namespace media_test
