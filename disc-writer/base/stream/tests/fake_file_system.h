// A file system of the disc in memory for the tests of the move chain's stages: GetFileObject
// opens (flag 1: creates) files kept by path, whose objects read, write, size and position as
// the disc's would; LockDrive is counted; every other operation answers E_NOTIMPL. Tests
// override what they need.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disc-writer/base/stream/file_system.h"

namespace tolva::testing {

// Stands in for a disc by keeping file contents in a map and handing out objects that work on
// them. GetFileObject looks a path up, creates an empty entry if the flags allow it, and returns a
// new FakeFile that shares the entry's bytes but has a position of its own. Data written through
// one object is therefore seen by others on the same path and stays in `files` after the object is
// released. A test can fill `files` beforehand or inspect it afterwards, along with the recorded
// flags and lock calls.
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);

// A COM object of a test: its count starts at 1 (the test's reference) and it is deleted by
// the release that takes it to 0.
template <class Interface>
class FakeObject : public Interface {
 public:
  // Refuses whatever interface is asked for, IUnknown included, and adds no reference; a null
  // `out` is tolerated.
  HRESULT QueryInterface(CFUUIDBytes, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++count_; }
  ULONG Release() override {
    // The new count is kept in a local because `count_` no longer exists once the object has
    // deleted itself.
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  ULONG count() const { return count_; }

 protected:
  virtual ~FakeObject() = default;

 private:
  ULONG count_ = 1;
};

class FakeFile : public FakeObject<IQvFileObject> {
 public:
  explicit FakeFile(std::shared_ptr<std::vector<uint8_t>> bytes) : bytes_(std::move(bytes)) {}
  HRESULT GetSize(uint64_t* size) override {
    if (!size) return E_POINTER;
    *size = bytes_->size();
    return S_OK;
  }
  HRESULT SetSize(uint64_t size) override {
    // Growing fills with zeros and shrinking drops the tail. The position stays where it was, even
    // if it now lies past the end.
    bytes_->resize(size);
    return S_OK;
  }
  HRESULT Read(uint8_t* buffer, uint32_t length, uint32_t* read) override {
    // Testing the position first keeps the unsigned subtraction from wrapping. With 100 bytes and
    // the position at 90, a request for 20 gives 10; at or past the end it gives 0, still with
    // S_OK, so callers detect the end by the count.
    const uint64_t n = position_ < bytes_->size() ? std::min<uint64_t>(length, bytes_->size() - position_) : 0;
    std::copy_n(bytes_->begin() + static_cast<long>(position_), n, buffer);
    position_ += n;
    if (read) *read = static_cast<uint32_t>(n);
    return S_OK;
  }
  HRESULT Write(const uint8_t* buffer, uint32_t length, uint32_t* written) override {
    // Overwrites in place and grows only when the block reaches past the end. With 8 bytes stored
    // and the position at 10, writing 5 makes the size 15 and leaves zeros in bytes 8 and 9.
    if (bytes_->size() < position_ + length) bytes_->resize(position_ + length);
    std::copy_n(buffer, length, bytes_->begin() + static_cast<long>(position_));
    position_ += length;
    if (written) *written = length;
    return S_OK;
  }
  HRESULT SetPosition(int64_t offset, int32_t origin, uint64_t* position) override {
    if (!position) return E_POINTER;
    // An origin other than QV_SEEK_SET and QV_SEEK_CUR counts from the end: with 100 bytes, offset
    // -20 gives 80. A result below 0 becomes 0, while one past the end is kept and the file grows
    // only at the next write.
    const int64_t base = origin == QV_SEEK_SET ? 0 : origin == QV_SEEK_CUR ? static_cast<int64_t>(position_)
                                                                            : static_cast<int64_t>(bytes_->size());
    position_ = static_cast<uint64_t>(std::max<int64_t>(0, base + offset));
    *position = position_;
    return S_OK;
  }

 private:
  std::shared_ptr<std::vector<uint8_t>> bytes_;
  uint64_t position_ = 0;
};

class FakeFileSystem : public FakeObject<IQvFileSystem> {
 public:
  // The files by path, and the flags each was last opened with.
  std::map<std::string, std::shared_ptr<std::vector<uint8_t>>> files;
  std::map<std::string, uint32_t> opened_with;
  std::vector<int32_t> lock_calls;

  HRESULT GetFileObject(const char* path, uint32_t flags, IQvFileObject** out) override {
    if (!path || !out) return E_POINTER;
    auto it = files.find(path);
    if (it == files.end()) {
      // A missing file without the create flag fails before anything is recorded, and `*out` is
      // left as it was. An existing file opened with the flag keeps its contents.
      if (!(flags & QV_FILE_CREATE)) return E_FAIL;
      it = files.emplace(path, std::make_shared<std::vector<uint8_t>>()).first;
    }
    opened_with[path] = flags;
    *out = new FakeFile(it->second);
    // The new object's initial count of 1 is the caller's reference, so the caller must release
    // it.
    return S_OK;
  }
  HRESULT LockDrive(int32_t lock) override {
    lock_calls.push_back(lock);
    return S_OK;
  }

  HRESULT GetAvailableDrives(uint8_t, uint32_t*) override { return E_NOTIMPL; }
  HRESULT GetDriveName(uint8_t, uint32_t, char*, uint32_t) override { return E_NOTIMPL; }
  HRESULT SelectDrive(uint8_t, uint32_t, uint32_t, uint32_t*, uint32_t*) override { return E_NOTIMPL; }
  HRESULT SetEventSink(IQvBurningEvent*) override { return E_NOTIMPL; }
  HRESULT GetCurrentDiscInfo(uint32_t*, uint32_t*, uint32_t*, uint16_t*, uint8_t*) override { return E_NOTIMPL; }
  HRESULT CheckFormatStatus(int32_t*, int32_t*) override { return E_NOTIMPL; }
  HRESULT GetFormatType(uint32_t*) override { return E_NOTIMPL; }
  HRESULT CheckAndPrepareDirectories(uint32_t) override { return E_NOTIMPL; }
  HRESULT GetAVFormatType(uint32_t*) override { return E_NOTIMPL; }
  HRESULT GetDirObject(const char*, uint32_t, IQvDirObject**) override { return E_NOTIMPL; }
  HRESULT GetTotalSize(uint64_t*) override { return E_NOTIMPL; }
  HRESULT GetFreeSize(uint64_t*) override { return E_NOTIMPL; }
  HRESULT FormatMedium(uint32_t) override { return E_NOTIMPL; }
  HRESULT FixupVolume(uint32_t) override { return E_NOTIMPL; }
  HRESULT LoadEjectMedium(int32_t) override { return E_NOTIMPL; }
  HRESULT SetDrivePollingInterval(uint32_t) override { return E_NOTIMPL; }
  HRESULT Rename(const char*, const char*) override { return E_NOTIMPL; }
  HRESULT Remove(const char*) override { return E_NOTIMPL; }
  HRESULT SetEventThreadPriority(int32_t) override { return E_NOTIMPL; }
  HRESULT GetAvailableWriteSpeeds(uint32_t*) override { return E_NOTIMPL; }
  HRESULT GetWritingSpeedInfo(uint32_t, uint32_t*, uint32_t*, uint32_t*) override { return E_NOTIMPL; }
  HRESULT PrepareWriting() override { return E_NOTIMPL; }
  HRESULT FinishWriting(uint32_t) override { return E_NOTIMPL; }
  HRESULT BeginStreamWriting() override { return E_NOTIMPL; }
  HRESULT EndStreamWriting() override { return E_NOTIMPL; }
  HRESULT GetExtendedFileEntry(const char*, int32_t*) override { return E_NOTIMPL; }
  HRESULT RemountMedium(uint32_t*) override { return E_NOTIMPL; }
  HRESULT SetDiscCloseType(uint8_t) override { return E_NOTIMPL; }
  HRESULT SetDVDRTempPath(const char*) override { return E_NOTIMPL; }
  HRESULT GetDVDRTempPath(char*, uint32_t, uint32_t*) override { return E_NOTIMPL; }
  HRESULT GetCurrentDiscInfo3(uint32_t*, uint32_t*, uint32_t*) override { return E_NOTIMPL; }
};

}  // namespace tolva::testing
