/*
 * Serves a disc image file as an optical medium, with packet access, tracks and write failures on
 * demand. SetProfile and SetSizes set the medium's kind and extent and lay a single track over it;
 * ReserveTrackLBA and Close split that track later. ReadPacket and WritePacket check an address
 * against the track's state before they touch the file, and a successful write moves that state
 * on. m_info and m_tracks are shared by all of these, so a new profile or size discards earlier
 * splits.
 */
#include "disc-writer/udf/testing/file_medium.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "disc-writer/base/odfs/sector_buffer.h"

namespace udf_testing {

namespace {

// Relies on the BD profiles having consecutive values in the enumeration.
bool IsBD(ODFS_MEDIUM_TYPE profile) { return profile >= ODFS_MEDIUM_TYPE_BD_ROM && profile <= ODFS_MEDIUM_TYPE_BD_RE; }

}  // namespace

// A partial sector at the end is not counted. A missing file gives 0, just like an empty one.
unsigned ImageSectors(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<unsigned>(static_cast<uint64_t>(st.st_size) / ODFS_SECTOR_SIZE);
}

FileMedium::FileMedium(const std::string& path, bool create, ODFS_MEDIUM_TYPE profile, ODFS_ERROR& error) {
  error = ODFS_SUCCESS;
  m_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
  // An existing image that can't be opened for writing is opened for reading: ReadPacket works and
  // WritePacket answers ODFS_E_READ_ONLY_MEDIUM.
  if (m_fd < 0 && !create && (errno == EACCES || errno == EROFS)) {
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    m_readOnly = true;
  }
  if (m_fd < 0) {
    error = errno == ENOENT ? ODFS_E_NO_MEDIUM : ODFS_E_ACCESS_DENIED;
    return;
  }
  // A newly created file has 0 sectors, so reads and writes are refused until SetSizes gives the
  // medium a maximum.
  const unsigned sectors = ImageSectors(path);
  m_info.eStatus = ODFS_MEDIUM_STATUS_COMPLETE;
  m_info.bDiscDiameter = 12;
  m_info.uLayerCount = 1;
  m_info.uRecordedSize = m_info.uMaximumSize = sectors;
  SetProfile(profile);
}

FileMedium::~FileMedium() {
  if (m_fd >= 0) ::close(m_fd);
}

bool FileMedium::IsSequential() const {
  switch (m_info.eMediumType) {
    case ODFS_MEDIUM_TYPE_DVD_R:
    case ODFS_MEDIUM_TYPE_DVD_RW_SEQ:
    case ODFS_MEDIUM_TYPE_DVD_R_DL_SEQ:
    case ODFS_MEDIUM_TYPE_DVD_PLUS_R:
    case ODFS_MEDIUM_TYPE_DVD_PLUS_R_DL:
    case ODFS_MEDIUM_TYPE_BD_R_SRM:
      return true;
    default:
      return false;
  }
}

// The type must be stored first, since IsSequential and LayOneTrack read it. A packet is the error
// correction block of the medium, 32 sectors on BD and 16 on DVD. bWritable follows the profile
// alone, not the way the file was opened.
void FileMedium::SetProfile(ODFS_MEDIUM_TYPE profile) {
  m_info.eMediumType = profile;
  m_packet = IsBD(profile) ? 32 : 16;
  m_info.bWritable = profile != ODFS_MEDIUM_TYPE_DVD_ROM && profile != ODFS_MEDIUM_TYPE_BD_ROM;
  m_info.bErasable = m_info.bWritable && !IsSequential();
  LayOneTrack();
}

// Also resets the layers to a single one through LayOneTrack, so SetLayerSizes has to be called
// afterwards.
void FileMedium::SetSizes(unsigned recorded, unsigned maximum) {
  m_info.uRecordedSize = recorded;
  m_info.uMaximumSize = maximum;
  LayOneTrack();
}

// Sizes beyond the eighth are dropped, and unused places are set to 0 so that no earlier layout
// shows through.
void FileMedium::SetLayerSizes(const std::vector<unsigned>& sizes) {
  m_info.uLayerCount = static_cast<uint32_t>(std::min<size_t>(sizes.size(), 8));
  for (uint32_t i = 0; i < 8; ++i) m_info.auLayerSize[i] = i < m_info.uLayerCount ? sizes[i] : 0;
}

// Only a sequential medium with room left gets a next writable address. With 160 of 1600 sectors
// recorded, the last recorded address is 159, 1440 blocks are free and the next writable address
// is 160; on a rewritable medium that last one is ODFS_INVALID_LBA.
void FileMedium::LayOneTrack() {
  ODFS_MEDIUM_TRACK_INFO t{};
  t.uTrackNumber = 1;
  t.uSessionNumber = 1;
  t.uStartLBA = 0;
  t.uTrackSize = m_info.uMaximumSize;
  t.uFreeBlocks = m_info.uMaximumSize - std::min(m_info.uRecordedSize, m_info.uMaximumSize);
  t.uLastRecordedLBA = m_info.uRecordedSize ? m_info.uRecordedSize - 1 : ODFS_INVALID_LBA;
  t.uNextWritableLBA =
      IsSequential() && m_info.uRecordedSize < m_info.uMaximumSize ? m_info.uRecordedSize : ODFS_INVALID_LBA;
  t.uPacketSize = m_packet;
  m_tracks.assign(1, t);
  m_info.uLastTrackNumber = 1;
  SetLayerSizes({m_info.uMaximumSize});
}

ODFS_ERROR FileMedium::GetMediumInfo(ODFS_MEDIUM_INFO* info) {
  if (!info) return ODFS_E_INVALID_ARG;
  *info = m_info;
  // Counted afresh because ReserveTrackLBA adds tracks without updating m_info.
  info->uLastTrackNumber = static_cast<uint32_t>(m_tracks.size());
  return ODFS_SUCCESS;
}

ODFS_ERROR FileMedium::GetTrackInfo(unsigned number, ODFS_MEDIUM_TRACK_INFO* info) {
  if (!info || number == 0 || number > m_tracks.size()) return ODFS_E_INVALID_ARG;
  *info = m_tracks[number - 1];
  return ODFS_SUCCESS;
}

// The caller receives a reference of its own and has to release it.
ODFS_ERROR FileMedium::GetMediumPacketAccess(IMediumPacketAccess** out) {
  if (!out) return ODFS_E_INVALID_ARG;
  *out = this;
  AddRef();
  return ODFS_SUCCESS;
}

// The end is computed in 64 bits so that it can't wrap. The result points into m_tracks and is
// valid only until a track is inserted.
ODFS_MEDIUM_TRACK_INFO* FileMedium::TrackOf(unsigned lba) {
  for (ODFS_MEDIUM_TRACK_INFO& t : m_tracks)
    if (lba >= t.uStartLBA && static_cast<uint64_t>(lba) < static_cast<uint64_t>(t.uStartLBA) + t.uTrackSize)
      return &t;
  return nullptr;
}

// Reads one whole packet, so lba must be a multiple of the packet size. On a sequential medium,
// addresses from the next writable one on give kUnwrittenRead; other media return zeros for what
// was never written.
ODFS_ERROR FileMedium::ReadPacket(unsigned lba, unsigned char* data, unsigned) {
  if (!data || m_packet == 0 || lba % m_packet) return ODFS_E_INVALID_ARG;
  if (static_cast<uint64_t>(lba) + m_packet > m_info.uMaximumSize) return ODFS_E_INVALID_MEDIUM_ADDRESS;
  if (IsSequential()) {
    const ODFS_MEDIUM_TRACK_INFO* t = TrackOf(lba);
    if (!t) return ODFS_E_INVALID_MEDIUM_ADDRESS;
    if (t->uNextWritableLBA != ODFS_INVALID_LBA && lba >= t->uNextWritableLBA) return kUnwrittenRead;
  }
  const size_t length = static_cast<size_t>(m_packet) * ODFS_SECTOR_SIZE;
  const off_t at = static_cast<off_t>(lba) * ODFS_SECTOR_SIZE;
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(m_fd, data + done, length - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ODFS_E_COMMAND_FAILURE;
    if (n == 0) break;  // past the file's end: unwritten, zeros
    done += static_cast<size_t>(n);
  }
  std::memset(data + done, 0, length - done);
  return ODFS_SUCCESS;
}

// With the next writable address at 160, a sequential medium accepts only 160. Pseudo-overwrite
// accepts 160 and also 144, which counts as overwriting, but refuses 176. Other media accept any
// aligned packet within the maximum size.
ODFS_ERROR FileMedium::WritePacket(unsigned lba, const unsigned char* data, unsigned, unsigned char) {
  if (!data || m_packet == 0 || lba % m_packet) return ODFS_E_INVALID_ARG;
  if (m_readOnly) return ODFS_E_READ_ONLY_MEDIUM;
  if (static_cast<uint64_t>(lba) + m_packet > m_info.uMaximumSize) return ODFS_E_INVALID_MEDIUM_ADDRESS;
  ODFS_MEDIUM_TRACK_INFO* t = TrackOf(lba);
  if (m_pseudoOverwrite) {
    if (!t || (t->uNextWritableLBA != ODFS_INVALID_LBA && lba > t->uNextWritableLBA)) return ODFS_E_INVALID_MEDIUM_ADDRESS;
    if (t->uNextWritableLBA == ODFS_INVALID_LBA || lba < t->uNextWritableLBA) m_overwritten = 1;
  } else if (IsSequential()) {
    if (!t || t->uNextWritableLBA == ODFS_INVALID_LBA || lba != t->uNextWritableLBA)
      return ODFS_E_INVALID_MEDIUM_ADDRESS;
  } else if (t && t->uNextWritableLBA != ODFS_INVALID_LBA && lba < t->uNextWritableLBA) {
    m_overwritten = 1;
  }
  // Logged before the failures below, so m_writes holds failed attempts as well.
  m_writes.push_back(lba);
  if (m_failing.count(lba)) return ODFS_E_WRITE_ERROR;
  // An address in m_failing fails every time, whereas these defects strike each address once. With
  // two left from 64 on, the first writes at 64 and 80 fail and a repeat at either goes through to
  // the file.
  if (m_defectsLeft && lba >= m_defectsFrom &&
      std::find(m_injected.begin(), m_injected.end(), lba) == m_injected.end()) {
    --m_defectsLeft;
    m_injected.push_back(lba);
    return ODFS_E_WRITE_ERROR;
  }
  const size_t length = static_cast<size_t>(m_packet) * ODFS_SECTOR_SIZE;
  const off_t at = static_cast<off_t>(lba) * ODFS_SECTOR_SIZE;
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pwrite(m_fd, data + done, length - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ODFS_E_WRITE_ERROR;
    done += static_cast<size_t>(n);
  }
  const uint32_t end = lba + m_packet;
  if (t && m_pseudoOverwrite) {
    const uint64_t trackEnd = static_cast<uint64_t>(t->uStartLBA) + t->uTrackSize;
    // Rewriting older packets must not move the track's state back. Writing 144 ends at 160 and
    // changes nothing; writing 160 ends at 176, which becomes the next writable address. A track
    // that is now full gets ODFS_INVALID_LBA.
    if (t->uNextWritableLBA != ODFS_INVALID_LBA && end > t->uNextWritableLBA) {
      t->uLastRecordedLBA = end - 1;
      t->uNextWritableLBA = end < trackEnd ? end : ODFS_INVALID_LBA;
      t->uFreeBlocks = static_cast<uint32_t>(trackEnd - end);
    }
  } else if (t && IsSequential()) {
    t->uLastRecordedLBA = end - 1;
    const uint64_t trackEnd = static_cast<uint64_t>(t->uStartLBA) + t->uTrackSize;
    t->uNextWritableLBA = end < trackEnd ? end : ODFS_INVALID_LBA;
    t->uFreeBlocks = static_cast<uint32_t>(trackEnd - end);
  }
  if (end > m_info.uRecordedSize) m_info.uRecordedSize = end;
  return ODFS_SUCCESS;
}

ODFS_ERROR FileMedium::GetTrackInfoFromLBA(unsigned lba, ODFS_MEDIUM_TRACK_INFO& info) {
  const ODFS_MEDIUM_TRACK_INFO* t = TrackOf(lba);
  if (!t) return ODFS_E_INVALID_MEDIUM_ADDRESS;
  info = *t;
  return ODFS_SUCCESS;
}

// Splits the track that holds lba; a track's own start is no split and is refused. For a track of
// 1600 sectors with next address 160, a split at 800 leaves 800 sectors in front with no writable
// address, and a new track at 800 with 800 free.
ODFS_ERROR FileMedium::ReserveTrackLBA(unsigned lba) {
  for (size_t i = 0; i < m_tracks.size(); ++i) {
    ODFS_MEDIUM_TRACK_INFO& t = m_tracks[i];
    const uint64_t end = static_cast<uint64_t>(t.uStartLBA) + t.uTrackSize;
    if (lba <= t.uStartLBA || lba >= end) continue;
    ODFS_MEDIUM_TRACK_INFO next = t;
    next.uTrackNumber = t.uTrackNumber + 1;
    next.uStartLBA = lba;
    next.uTrackSize = static_cast<uint32_t>(end - lba);
    next.uNextWritableLBA = t.uNextWritableLBA != ODFS_INVALID_LBA && t.uNextWritableLBA > lba ? t.uNextWritableLBA : lba;
    next.uFreeBlocks = static_cast<uint32_t>(end - next.uNextWritableLBA);
    t.uTrackSize = lba - t.uStartLBA;
    t.uNextWritableLBA = ODFS_INVALID_LBA;
    t.uFreeBlocks = 0;
    // The front part is edited before the insert, because the insert can move the elements and
    // leave t dangling.
    m_tracks.insert(m_tracks.begin() + static_cast<std::ptrdiff_t>(i) + 1, next);
    for (size_t k = i + 2; k < m_tracks.size(); ++k) ++m_tracks[k].uTrackNumber;
    return ODFS_SUCCESS;
  }
  return ODFS_E_INVALID_MEDIUM_ADDRESS;
}

// Closes a track by cutting it at its next writable address. Track 1 with 1600 sectors and next
// address 160 keeps 0 to 159, and the rest becomes track 2 with 1440 free blocks. A track without
// a writable address, or with nothing written, is refused before the listener hears of it.
ODFS_ERROR FileMedium::Close(const ODFS_MEDIUM_CLOSE_PARAMS* params, IProgressListener* listener) {
  if (!params) return ODFS_E_INVALID_ARG;
  if (params->eCloseType != 1) return ODFS_E_NOT_IMPLEMENTED;
  for (const ODFS_MEDIUM_TRACK_INFO& t : m_tracks) {
    if (t.uTrackNumber != params->uNumber) continue;
    if (t.uNextWritableLBA == ODFS_INVALID_LBA || t.uNextWritableLBA <= t.uStartLBA)
      return ODFS_E_INVALID_MEDIUM_STATUS;
    if (listener) listener->OnStarted(3, 0);
    const unsigned at = t.uNextWritableLBA;
    const uint64_t end = static_cast<uint64_t>(t.uStartLBA) + t.uTrackSize;
    ODFS_ERROR err = ODFS_SUCCESS;
    if (at < end) {
      err = ReserveTrackLBA(at);
    } else {
      for (ODFS_MEDIUM_TRACK_INFO& u : m_tracks)
        if (u.uTrackNumber == params->uNumber) u.uNextWritableLBA = ODFS_INVALID_LBA;
    }
    if (err == ODFS_SUCCESS) {
      // The track is looked up again by number, since ReserveTrackLBA may have moved the elements
      // that t refers to; at was copied out beforehand for the same reason.
      for (ODFS_MEDIUM_TRACK_INFO& u : m_tracks)
        if (u.uTrackNumber == params->uNumber) u.uLastRecordedLBA = at - 1;
      m_info.uLastTrackNumber = static_cast<uint32_t>(m_tracks.size());
      m_closed.push_back(params->uNumber);
    }
    if (listener) {
      if (err == ODFS_SUCCESS) listener->OnProgressed(3, 100, 0);
      listener->OnFinished(3, err);
    }
    return err;
  }
  return ODFS_E_INVALID_MEDIUM_STATUS;
}

ODFS_ERROR FileMedium::GetAllTrackInfo(ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks) {
  tracks.Resize(static_cast<uint32_t>(m_tracks.size()));
  if (tracks.GetSize() != m_tracks.size()) return ODFS_E_NO_MEMORY;
  for (size_t i = 0; i < m_tracks.size(); ++i) tracks[static_cast<uint32_t>(i)] = m_tracks[i];
  return ODFS_SUCCESS;
}

// Reports no defects, even when writes were made to fail; relocated packets are listed by
// CSparingTable.
ODFS_ERROR FileMedium::GetDefectiveBlocks(ODFS::CMyArray<USB_SECTOR_BLOCK>& blocks) {
  blocks.Resize(0);
  return ODFS_SUCCESS;
}

}  // namespace udf_testing
