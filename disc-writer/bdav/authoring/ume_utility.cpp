/*
 * Manages the raw buffers, names, digit fields and files that the authoring code works with. Data
 * containers own memory of the malloc family; the copy modes, MallocMem and the release calls all
 * stay within that family, so a buffer may pass between them. Failures come back as kBdav codes or
 * through an error pointer that is written on failure alone, so a caller sets it beforehand. No
 * function keeps state between calls, and the release calls accept null.
 */
#include "disc-writer/bdav/authoring/ume_utility.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "disc-writer/bdav/authoring/authoring_codes.h"
#include "disc-writer/bdav/authoring/file_api.h"

// Whatever is put in data must come from malloc, calloc or realloc, since it ends in free here and
// in the release calls.
_dataCONTAINTER::~_dataCONTAINTER() { std::free(data); }

_dataCONTAINTER::_dataCONTAINTER(_dataCONTAINTER&& other) noexcept
    : data(other.data), capacity(other.capacity), length(other.length) {
  // The source must forget the buffer, or both destructors would free it.
  other.data = nullptr;
  other.capacity = other.length = 0;
}

_dataCONTAINTER& _dataCONTAINTER::operator=(_dataCONTAINTER&& other) noexcept {
  // Moving a container onto itself would otherwise free the buffer it is about to keep.
  if (this != &other) {
    std::free(data);
    data = other.data;
    capacity = other.capacity;
    length = other.length;
    other.data = nullptr;
    other.capacity = other.length = 0;
  }
  return *this;
}

namespace _BDAV_AUTHORING_LIB {

namespace {

// A zeroed buffer of `size` bytes in place of the container's (its contents dropped).
bool fresh(_dataCONTAINTER* c, uint32_t size) {
  // The new buffer is allocated before the old one is freed, so a failure leaves the container as
  // it was. A size of 0 still gets one byte: data is then non-null while capacity is 0. The length
  // is left for the caller to set.
  uint8_t* p = static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
  if (!p) return false;
  std::free(c->data);
  c->data = p;
  c->capacity = size;
  return true;
}

}  // namespace

// The source must not point into the container's own buffer, because a fresh or grown buffer frees
// the old one before the copy. A null source sets or advances the length without copying anything.
int32_t CUMEUtility::CheckAndCopyData(_dataCONTAINTER* c, uint32_t length, const void* source, int mode) {
  if (!c) return kBdavInvalid;
  switch (mode) {
    case 1:
      if ((!c->data || c->capacity < length) && !fresh(c, length)) return kBdavNoMemory;
      if (source && length) std::memcpy(c->data, source, length);
      c->length = length;
      return kBdavOk;
    case 2: {
      // Without a buffer an old length means nothing, so appending starts at 0.
      if (!c->data) {
        if (!fresh(c, length)) return kBdavNoMemory;
        c->length = 0;
      }
      // The sum is formed in 64 bits, as two 32-bit lengths can overflow 32 bits. With 10 bytes in
      // use, a capacity of 16 and 8 more to append, need is 18 and the buffer grows to exactly 18.
      const uint64_t need = uint64_t{c->length} + length;
      if (need > 0xFFFFFFFFu) return kBdavNoMemory;
      if (c->capacity < need) {
        int32_t error = 0;
        void* grown = MallocMem(c->data, static_cast<size_t>(need), &error);
        if (!grown) return error;
        // The container's pointer is replaced only after success; after a failure it still owns
        // its old buffer and contents.
        c->data = static_cast<uint8_t*>(grown);
        c->capacity = static_cast<uint32_t>(need);
      }
      if (source && length) std::memcpy(c->data + c->length, source, length);
      c->length = static_cast<uint32_t>(need);
      return kBdavOk;
    }
    case 3:
      if (!c->data || c->capacity < length) {
        if (!fresh(c, length)) return kBdavNoMemory;
      } else {
        // The whole capacity is cleared, not just the length asked for, so no earlier contents
        // show through in a larger buffer.
        std::memset(c->data, 0, c->capacity);
      }
      c->length = 0;
      return kBdavOk;
    default:
      return kBdavInvalid;
  }
}

void CUMEUtility::DestroyBufManager(_dataCONTAINTER* c) {
  if (!c) return;
  std::free(c->data);
  c->data = nullptr;
  c->capacity = c->length = 0;
}

void* CUMEUtility::MallocMem(void* pointer, size_t size, int32_t* error) {
  // A size of 0 is raised to 1, because realloc or calloc with 0 may return null, which would read
  // as a lack of memory.
  void* p = pointer ? std::realloc(pointer, size ? size : 1) : std::calloc(size ? size : 1, 1);
  if (!p && error) *error = kBdavNoMemory;
  return p;
}

// Null means either no text or no memory; the error value alone tells them apart. The caller
// releases the copy with free.
char* CUMEUtility::CopyName(const char* text, int32_t* error) {
  if (!text || !*text) return nullptr;
  const size_t n = std::strlen(text);
  char* copy = static_cast<char*>(std::malloc(n + 1));
  if (!copy) {
    if (error) *error = kBdavNoMemory;
    return nullptr;
  }
  std::memcpy(copy, text, n + 1);
  return copy;
}

void CUMEUtility::CreateInfoNameISO646(char* target, uint32_t number, const char* extension) {
  static const char kDigits[] = "0123456789";
  // Larger numbers keep their last five digits: 100123 gives "00123". With ".clpi" the target then
  // reads "00123.clpi" and a zero byte.
  number %= 100000;
  for (int i = 4; i >= 0; --i, number /= 10) target[i] = kDigits[number % 10];
  size_t i = 0;
  for (; extension && i < 5 && extension[i]; ++i) target[5 + i] = extension[i];
  // Fills up to the eleventh byte, so a short or null extension still ends in zeros.
  for (; i < 6; ++i) target[5 + i] = 0;
}

uint32_t CUMEUtility::Change_ISO646_to_ul(const char* text) {
  uint32_t value = 0;
  // Once the text has ended, no further character is read, but the remaining places still count.
  // "00123.clpi" gives 123, while "12" gives 12000.
  bool ended = !text;
  for (int i = 0; i < 5; ++i) {
    const char c = ended ? 0 : text[i];
    if (!c) ended = true;
    value = value * 10 + (c >= '0' && c <= '9' ? static_cast<uint32_t>(c - '0') : 0);
  }
  return value;
}

// The digits are plain values 0 to 9, not characters: the year 2024 becomes 2, 0, 2, 4.
void CUMEUtility::SetRecordTimeAndDateBCD(const _BDAV_DATE_TIME& d, uint8_t* digits) {
  digits[0] = static_cast<uint8_t>(d.year / 1000 % 10);
  digits[1] = static_cast<uint8_t>(d.year / 100 % 10);
  digits[2] = static_cast<uint8_t>(d.year / 10 % 10);
  digits[3] = static_cast<uint8_t>(d.year % 10);
  const uint8_t two[5] = {d.month, d.day, d.hour, d.minute, d.second};
  for (int i = 0; i < 5; ++i) {
    digits[4 + 2 * i] = static_cast<uint8_t>(two[i] / 10 % 10);
    digits[5 + 2 * i] = static_cast<uint8_t>(two[i] % 10);
  }
}

void CUMEUtility::DurationBCD(uint8_t* digits, uint64_t seconds) {
  // Two digits of hours hold at most 99 of them.
  if (seconds > 99 * 3600 + 59 * 60 + 59) seconds = 99 * 3600 + 59 * 60 + 59;
  const uint64_t hours = seconds / 3600;
  // Dividing by 36000 gives the tens of hours, at most 9 after the limit above. 3725 seconds,
  // which is 1:02:05, become 0, 1, 0, 2, 0, 5.
  digits[0] = static_cast<uint8_t>(seconds / 36000);
  digits[1] = static_cast<uint8_t>(hours % 10);
  digits[2] = static_cast<uint8_t>(seconds % 3600 / 60 / 10);
  digits[3] = static_cast<uint8_t>(seconds % 3600 / 60 % 10);
  digits[4] = static_cast<uint8_t>(seconds % 60 / 10);
  // 60 is a multiple of 10, so the last digit of the total is also the last digit of the seconds.
  digits[5] = static_cast<uint8_t>(seconds % 10);
}

void CUMEUtility::SetOtherInfo(_BDAV_OTHER_INFO* target, const _BDAV_OTHER_INFO* source) {
  if (target && source) *target = *source;
}

// Only the two folder names are emptied; the other fields keep their values.
void CUMEUtility::ReleaseOtherInfo(_BDAV_OTHER_INFO* info) {
  if (!info) return;
  info->output_folder.clear();
  info->existing_folder.clear();
}

// When the file can't be opened, *size is not written.
int32_t CUMEUtility::FileSize(const char* path, uint64_t* size) {
  CFileApi file;
  int32_t r = file.OpenFile(path, CFileApi::kRead);
  if (r == kBdavOk) r = file.ObtainFileSize(size);
  return r;
}

int32_t CUMEUtility::EmptyFile(const char* path) {
  CFileApi file;
  return file.OpenFile(path, CFileApi::kWrite);
}

int32_t CUMEUtility::QvCopyFile(const char* target, const char* source) {
  CFileApi in;
  int32_t r = in.OpenFile(source, CFileApi::kRead);
  if (r != kBdavOk) return r;
  uint64_t size = 0;
  if ((r = in.ObtainFileSize(&size)) != kBdavOk) return r;
  if (size == 0) return kBdavOk;  // the target stays as it is
  int32_t error = kBdavOk;
  uint8_t* buffer = static_cast<uint8_t*>(MallocMem(nullptr, kCopyChunk, &error));
  if (!buffer) return error;
  CFileApi out;
  r = out.OpenFile(target, CFileApi::kReadWrite);
  // A failed open or transfer ends the loop through r, so the buffer is freed on every path. A
  // file of 700,000 bytes moves as 307,200, 307,200 and 85,600.
  for (uint64_t done = 0; r == kBdavOk && done < size;) {
    const uint32_t n = size - done < kCopyChunk ? static_cast<uint32_t>(size - done) : kCopyChunk;
    if ((r = in.ReadFromFile(buffer, n)) == kBdavOk) r = out.WriteToFile(buffer, n);
    done += n;
  }
  std::free(buffer);
  return r;
}

// The picture path wins over the container; with neither, a block of zeros is appended. The
// picture is read before the target is opened, so a failed read appends nothing.
int32_t CUMEUtility::InsertTnBlock(const char* target, const char* picture_path, const _dataCONTAINTER* container) {
  std::vector<uint8_t> block;
  try {
    // Starting from zeros pads a short picture, and the last four bytes stay zero even for a
    // picture that is cut at the limit.
    block.assign(kBlockBytes, 0);
  } catch (const std::bad_alloc&) {
    return kBdavNoMemory;
  }
  int32_t r = kBdavOk;
  if (picture_path) {
    CFileApi picture;
    uint64_t size = 0;
    if ((r = picture.OpenFile(picture_path, CFileApi::kRead)) != kBdavOk) return r;
    if ((r = picture.ObtainFileSize(&size)) != kBdavOk) return r;
    const uint32_t n = size < kPictureBytes ? static_cast<uint32_t>(size) : kPictureBytes;
    if ((r = picture.ReadFromFile(block.data(), n)) != kBdavOk) return r;
  } else if (container && container->data) {
    std::memcpy(block.data(), container->data, container->length < kPictureBytes ? container->length : kPictureBytes);
  }
  CFileApi out;
  if ((r = out.OpenFile(target, CFileApi::kAppend)) != kBdavOk) return r;
  return out.WriteToFile(block.data(), kBlockBytes);
}

// The target must not own a picture on entry: its pointer is overwritten, not freed.
int32_t CUMEUtility::CopyStreamInfo(_BDAVS_ATC_STREAM_INFO* target, const _BDAVS_ATC_STREAM_INFO* source) {
  if (!target || !source) return kBdavInvalid;
  try {
    *target = *source;
  } catch (const std::bad_alloc&) {
    *target = {};
    return kBdavNoMemory;
  }
  // The assignment copied the source's pointer; dropping it here keeps two records from freeing
  // one picture. Should the allocation below fail, the target holds null and length 0 and can
  // still be released.
  target->first_picture = nullptr;
  target->first_picture_length = 0;
  if (source->first_picture && source->first_picture_length) {
    int32_t error = kBdavOk;
    target->first_picture = static_cast<uint8_t*>(MallocMem(nullptr, source->first_picture_length, &error));
    if (!target->first_picture) return error;
    std::memcpy(target->first_picture, source->first_picture, source->first_picture_length);
    target->first_picture_length = source->first_picture_length;
  }
  return kBdavOk;
}

void CUMEUtility::ReleaseStreamInfo(_BDAVS_ATC_STREAM_INFO* info) {
  if (!info) return;
  // The picture is a raw pointer, so it must be freed before the reset loses it.
  std::free(info->first_picture);
  *info = {};
}

// This and the following releases assign an empty record, so a released record can be filled again
// or released twice.
void CUMEUtility::ReleaseInfoBdav(_BDAV_INFO_TBL* table) {
  if (table) *table = {};
}
void CUMEUtility::ReleasePlayList(_BDAV_PLAYLIST_FILE* file) {
  if (file) *file = {};
}
void CUMEUtility::ReleaseClpi(_BDAV_CLPI* clpi) {
  if (clpi) *clpi = {};
}
void CUMEUtility::ReleaseDVClpi(_BDAV_DV_CLPI* clpi) {
  if (clpi) *clpi = {};
}
void CUMEUtility::ReleaseTidx(_BDAV_MENU_OR_MARK_TIDX* tidx) {
  if (tidx) *tidx = {};
}
void CUMEUtility::ReleaseCreatedDiscInfo(_BDAV_CREATED_DISC_INFO* info) {
  if (info) *info = {};
}
void CUMEUtility::ReleaseCreatedDiscInfo(std::vector<bdav_INFO_CTN>* list) {
  if (list) list->clear();
}
void CUMEUtility::ReleaseClipNameList(_BDAV_USE_CLIP_NAME_LIST* list) {
  if (list) list->entries.clear();
}

// Reading at most 16 characters bounds the scan, and a null name counts as empty: it gives 1, 4 or
// 6 by field. The first character is not looked at.
int CUMEUtility::DecideType(const char* name, int field) {
  const size_t n = name ? strnlen(name, 16) : 0;
  const bool ark = n >= 4 && std::memcmp(name + 1, "ark", 3) == 0;
  switch (field) {
    case 0:
      return n >= 7 && name[6] == 'v' ? 2 : 1;
    case 1:
      return ark ? 5 : 4;
    case 2:
      return ark ? 7 : 6;
    default:
      return -1;
  }
}

// Characters two to four choose the pair and the ninth chooses within it: "mark.tdt2" starts from
// 2 and returns 3.
int CUMEUtility::DecideNameType(const char* name) {
  if (!name || strnlen(name, 16) < 9) return -1;
  int kind = -1;
  if (std::memcmp(name + 1, "enu", 3) == 0) kind = 0;
  else if (std::memcmp(name + 1, "ark", 3) == 0) kind = 2;
  if (kind < 0) return -1;
  if (name[8] == '1') return kind;
  if (name[8] == '2') return kind + 1;
  return -1;
}

// Uses the numbering of DecideNameType: the second file of the mark thumbnails is 2 + 1 = 3.
int CUMEUtility::DecideTdtType(int field, bool second) { return (field == THUMBNAIL_MARK ? 2 : 0) + (second ? 1 : 0); }

}  // namespace _BDAV_AUTHORING_LIB
