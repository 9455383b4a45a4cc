// The drive-independent half of the medium classes: the rules of the long operations, the track
// table and its splits, the medium's interfaces and file systems, and the default burning steps.
#include "disc-writer/drive/media/medium_impl.h"

#include <algorithm>
#include <new>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/drive/media/concatenated_image_stream.h"
#include "disc-writer/drive/media/medium_file_systems.h"
#include "disc-writer/drive/media/medium_image_stream.h"
#include "disc-writer/drive/media/track_search.h"

namespace {

// What an operation demands of the disc. ApplyRule turns each value into a test of the medium
// status; kReopenRW also looks at the format descriptors, and kRefused fails whatever the status
// is.
enum class Rule { kRefused, kAlways, kBlankOnly, kIncompleteOnly, kReopenRW, kBlankRW };

// RulesOf fills this by position, so the order burn, close, reopen, blank must match its
// initializers.
struct KindRules {
  Rule burn, close, reopen, blank;
};

// Which long operations a kind of disc allows (the ROM kinds never get this far: they are not
// writable).
KindRules RulesOf(ODFS_MEDIUM_TYPE type) {
  switch (type) {
    case ODFS_MEDIUM_TYPE_DVD_R:
    case ODFS_MEDIUM_TYPE_DVD_R_DL_SEQ:
    case ODFS_MEDIUM_TYPE_DVD_R_DL_JUMP:
    case ODFS_MEDIUM_TYPE_DVD_PLUS_R:
    case ODFS_MEDIUM_TYPE_DVD_PLUS_R_DL:
    case ODFS_MEDIUM_TYPE_BD_R_SRM:
      // Write-once discs: burning needs a blank disc and closing an incomplete one, so a DVD-R
      // that is already incomplete can be closed but not burned through these rules.
      return {Rule::kBlankOnly, Rule::kIncompleteOnly, Rule::kRefused, Rule::kRefused};
    case ODFS_MEDIUM_TYPE_DVD_RAM:
    case ODFS_MEDIUM_TYPE_BD_RE:
      // These kinds take a burn in whatever status they are, and have no close, reopen or blank
      // step.
      return {Rule::kAlways, Rule::kRefused, Rule::kRefused, Rule::kRefused};
    case ODFS_MEDIUM_TYPE_DVD_RW_RO:
    case ODFS_MEDIUM_TYPE_DVD_RW_SEQ:
    case ODFS_MEDIUM_TYPE_DVD_RW_DL:
      return {Rule::kAlways, Rule::kIncompleteOnly, Rule::kReopenRW, Rule::kBlankRW};
    case ODFS_MEDIUM_TYPE_DVD_PLUS_RW:
    case ODFS_MEDIUM_TYPE_DVD_PLUS_RW_DL:
      return {Rule::kAlways, Rule::kIncompleteOnly, Rule::kRefused, Rule::kRefused};
    default:
      // A type not listed above is refused every operation, so a new kind of disc needs its own
      // case before it can be burned.
      return {Rule::kRefused, Rule::kRefused, Rule::kRefused, Rule::kRefused};
  }
}

// A reopenable DVD-RW: its first grow (13h) or 11h format descriptor has blocks.
bool HasGrowDescriptor(const ODFS_MEDIUM_INFO& info) {
  // The count comes with the medium information and may exceed the array, so the loop is bounded
  // by the smaller of the two.
  const unsigned count = std::min<unsigned>(info.uFormatCount, sizeof info.aFormats / sizeof info.aFormats[0]);
  // The first descriptor of either type decides and the search stops there: an 11h entry with 0
  // blocks followed by a 13h entry with 500 gives false.
  for (unsigned i = 0; i < count; ++i)
    if (info.aFormats[i].bFormatType == 0x11 || info.aFormats[i].bFormatType == 0x13)
      return info.aFormats[i].uBlocks != 0;
  return false;
}

// The frame of Close, Reopen and Blank: the start report; the kind's rule, the parameters, the
// drive's step and a fresh track table; the finish report.
template <class Params, class Step>
ODFS_ERROR Framed(CMediumImpl& medium, ODFS_ERROR (CMediumImpl::*rule)(), IProgressListener* listener,
                  ODFS_MEDIUM_TASK task, const Params* params, const char* operation, Step step) {
  ODFS_ERROR err = ODFS_SUCCESS;
  // A listener that answers 0 to the start report cancels the operation before the disc is
  // checked; it still gets the finish report below, with ODFS_E_CANCELLED.
  if (listener && !listener->OnStarted(task, 1)) err = ODFS_E_CANCELLED;
  // The rule runs before the parameter check, so null parameters on a disc that does not allow the
  // operation give the rule's error, not ODFS_E_INVALID_ARG.
  if (err == ODFS_SUCCESS) err = (medium.*rule)();
  if (err == ODFS_SUCCESS && !params) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMediumImpl::%s()!!", operation);
    err = ODFS_E_INVALID_ARG;
  }
  if (err == ODFS_SUCCESS) err = step(*params);
  // The step has changed the disc, so the track table is read again before success is reported. If
  // that fails, its error becomes the result although the step itself succeeded.
  if (err == ODFS_SUCCESS) err = medium.UpdateTrackInfo();
  if (listener) listener->OnFinished(task, err);
  return err;
}

}  // namespace

CMediumImpl::CMediumImpl(unsigned char readOnly, ODFS_ERROR& err) : m_bReadOnly(readOnly) { err = ODFS_SUCCESS; }

CMediumImpl::~CMediumImpl() = default;

// ---- the rules of the long operations

ODFS_ERROR CMediumImpl::CheckWritable(ODFS_MEDIUM_INFO* info) {
  if (!info) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMediumImple::CheckWritable()!!");
    return ODFS_E_INVALID_ARG;
  }
  // The information is left in the caller's structure, so the Can... methods judge the kind and
  // status from the same answer that passed the write check.
  const ODFS_ERROR err = GetMediumInfo(info);
  if (err != ODFS_SUCCESS) return err;
  if (!IsWritable(info->eStatus, info->bWriteProtection)) {
    CDebugLog::DebugLog(1, "Read Only Medium in CMediumImple::CheckWritable()!!: type = 0x%02x, status = %d",
                        info->eMediumType, info->eStatus);
    return ODFS_E_READ_ONLY_MEDIUM;
  }
  return ODFS_SUCCESS;
}

// The status plays no part here: write protection or a medium opened read-only is enough to
// refuse. Whether the status suits an operation is left to ApplyRule.
unsigned char CMediumImpl::IsWritable(ODFS_MEDIUM_STATUS, unsigned char writeProtection) {
  return writeProtection == 0 && !m_bReadOnly;
}

namespace {

// A rule that is met returns from inside the switch; a break means the status did not fit and
// leads to the common status error at the end. A refused operation has its own error, so callers
// can tell "not on this kind of disc" from "not in this state".
ODFS_ERROR ApplyRule(Rule rule, const ODFS_MEDIUM_INFO& info, const char* operation) {
  const ODFS_MEDIUM_STATUS status = info.eStatus;
  switch (rule) {
    case Rule::kAlways: return ODFS_SUCCESS;
    case Rule::kBlankOnly:
      if (status == ODFS_MEDIUM_STATUS_BLANK) return ODFS_SUCCESS;
      break;
    case Rule::kIncompleteOnly:
      if (status == ODFS_MEDIUM_STATUS_INCOMPLETE) return ODFS_SUCCESS;
      break;
    case Rule::kBlankRW:
      if (status == ODFS_MEDIUM_STATUS_INCOMPLETE || status == ODFS_MEDIUM_STATUS_COMPLETE) return ODFS_SUCCESS;
      break;
    case Rule::kReopenRW:
      if (status == ODFS_MEDIUM_STATUS_COMPLETE) {
        // A complete disc can be reopened only if the drive offers a format to grow it with,
        // because Reopen is carried out as a grow format.
        if (HasGrowDescriptor(info)) return ODFS_SUCCESS;
        CDebugLog::DebugLog(1, "Invalid Status in CMediumImpl::CanReopen()!!: no grow format");
        return ODFS_E_INVALID_MEDIUM_STATUS;
      }
      break;
    case Rule::kRefused:
      CDebugLog::DebugLog(1, "Invalid Operation in CMediumImpl::%s()!!", operation);
      return ODFS_E_INVALID_MEDIUM_OPERATION;
  }
  CDebugLog::DebugLog(1, "Invalid Status in CMediumImpl::%s()!!: status = %d", operation, status);
  return ODFS_E_INVALID_MEDIUM_STATUS;
}

}  // namespace

ODFS_ERROR CMediumImpl::CanBurn() {
  ODFS_MEDIUM_INFO info{};
  const ODFS_ERROR err = CheckWritable(&info);
  // A failed write check is returned before the rule is looked up, since info may then be
  // unfilled. A blank DVD-R passes; an incomplete one gives ODFS_E_INVALID_MEDIUM_STATUS.
  return err != ODFS_SUCCESS ? err : ApplyRule(RulesOf(info.eMediumType).burn, info, "CanBurn");
}

ODFS_ERROR CMediumImpl::CanClose() {
  ODFS_MEDIUM_INFO info{};
  const ODFS_ERROR err = CheckWritable(&info);
  return err != ODFS_SUCCESS ? err : ApplyRule(RulesOf(info.eMediumType).close, info, "CanClose");
}

ODFS_ERROR CMediumImpl::CanReopen() {
  ODFS_MEDIUM_INFO info{};
  const ODFS_ERROR err = CheckWritable(&info);
  return err != ODFS_SUCCESS ? err : ApplyRule(RulesOf(info.eMediumType).reopen, info, "CanReopen");
}

ODFS_ERROR CMediumImpl::CanBlank() {
  ODFS_MEDIUM_INFO info{};
  const ODFS_ERROR err = CheckWritable(&info);
  return err != ODFS_SUCCESS ? err : ApplyRule(RulesOf(info.eMediumType).blank, info, "CanBlank");
}

ODFS_ERROR CMediumImpl::Close(const ODFS_MEDIUM_CLOSE_PARAMS* params, IProgressListener* listener) {
  return Framed(*this, &CMediumImpl::CanClose, listener, 3, params, "Close",
                [&](const ODFS_MEDIUM_CLOSE_PARAMS& p) { return CloseTRSB(p.uNumber, p.eCloseType, listener); });
}

ODFS_ERROR CMediumImpl::Reopen(const ODFS_MEDIUM_REOPEN_PARAMS* params, IProgressListener* listener) {
  return Framed(*this, &CMediumImpl::CanReopen, listener, 5, params, "Reopen", [&](const ODFS_MEDIUM_REOPEN_PARAMS& p) {
    // A size of 0xFFFFFFFF is replaced by 32; other sizes go to the format step unchanged. The
    // task number matches the one given to Framed, so the listener sees one task throughout.
    return PhysicalFormat(ODFS_MEDIUM_FORMAT_DVDRW_QUICK_GROW, p.uSize == 0xFFFFFFFFu ? 32 : p.uSize, 0, listener, 5);
  });
}

ODFS_ERROR CMediumImpl::Blank(const ODFS_MEDIUM_BLANK_PARAMS* params, IProgressListener* listener) {
  return Framed(*this, &CMediumImpl::CanBlank, listener, 4, params, "Blank",
                [&](const ODFS_MEDIUM_BLANK_PARAMS& p) { return BlankMedium(p.eBlankType, listener); });
}

// ---- the track table

ODFS_ERROR CMediumImpl::GetTrackInfo(unsigned number, ODFS_MEDIUM_TRACK_INFO* info) {
  // Answered by the drive-backed step, not from m_tracks; TrackAt, GetTrackInfoFromLBA and
  // GetAllTrackInfo are the ones that read the table.
  return ReadTrackRZoneInfo(number, info);
}

// The index counts from 0, so track 1 is at index 0. The entry is copied out under the lock, and a
// null out just asks whether the entry exists.
bool CMediumImpl::TrackAt(unsigned index, ODFS_MEDIUM_TRACK_INFO* out) {
  ODFS::CAutoLock hold(m_trackLock);
  if (index >= m_tracks.GetSize()) return false;
  if (out) *out = m_tracks[index];
  return true;
}

void CMediumImpl::SetTrackAt(unsigned index, const ODFS_MEDIUM_TRACK_INFO& track) {
  ODFS::CAutoLock hold(m_trackLock);
  // An index past the end is ignored without an error, as the table may have shrunk since the
  // caller looked at it.
  if (index < m_tracks.GetSize()) m_tracks[index] = track;
}

unsigned CMediumImpl::TrackCount() {
  ODFS::CAutoLock hold(m_trackLock);
  return m_tracks.GetSize();
}

bool CMediumImpl::ResizeTracks(unsigned count) {
  ODFS::CAutoLock hold(m_trackLock);
  const unsigned old = m_tracks.GetSize();
  m_tracks.Resize(count);
  // Resize gives no result that is checked here; a size other than the one asked for is how a
  // failed allocation shows.
  if (m_tracks.GetSize() != count) return false;
  // Clears just the entries that were added: growing from 3 to 5 resets indexes 3 and 4, and
  // shrinking skips the loop.
  for (unsigned i = old; i < count; ++i) m_tracks[i] = ODFS_MEDIUM_TRACK_INFO{};
  return true;
}

ODFS_ERROR CMediumImpl::GetTrackInfoFromLBA(unsigned lba, ODFS_MEDIUM_TRACK_INFO& info) {
  {
    // The entry is copied while the lock is held, so the caller's info stays whole even if the
    // table changes afterwards. The block ends the lock before the failure is logged.
    ODFS::CAutoLock hold(m_trackLock);
    uint32_t index = 0;
    if (FindTrackIndex(m_tracks, lba, &index)) {
      info = m_tracks[index];
      return ODFS_SUCCESS;
    }
  }
  CDebugLog::DebugLog(1, "Invalid Address in GetTrackInfoRecursive(0x%08x, ., %d)!!", lba, 0);
  return ODFS_E_INVALID_MEDIUM_ADDRESS;
}

// Records in the table that the track holding lba has been written up to, but not including, the
// address to. An lba outside the tracks changes nothing.
void CMediumImpl::AdvanceNextWritable(unsigned lba, unsigned to) {
  ODFS::CAutoLock hold(m_trackLock);
  uint32_t index = 0;
  if (!FindTrackIndex(m_tracks, lba, &index)) return;
  ODFS_MEDIUM_TRACK_INFO& t = m_tracks[index];
  // The address moves forward only, so a write to an earlier place does not undo it. With a next
  // writable address of 1000, a to of 1016 sets it to 1016 and the last recorded address to 1015;
  // a to of 900 is ignored. A track without a next writable address stays without one.
  if (t.uNextWritableLBA != ODFS_INVALID_LBA && t.uNextWritableLBA < to) {
    t.uNextWritableLBA = to;
    if (t.uLastRecordedLBA != ODFS_INVALID_LBA) t.uLastRecordedLBA = to - 1;
  }
}

ODFS_ERROR CMediumImpl::GetAllTrackInfo(ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks) {
  ODFS::CAutoLock hold(m_trackLock);
  tracks = m_tracks;
  // The assignment reports no failure itself, so a copy of a different size is taken as lack of
  // memory.
  if (tracks.GetSize() != m_tracks.GetSize()) {
    CDebugLog::DebugLog(1, "No Memory in CMediumImpl::GetAllTrackInfo()!!");
    return ODFS_E_NO_MEMORY;
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CMediumImpl::ReserveTrackLBA(unsigned lba) { return ReserveTrackRZoneLBA(lba); }

// This entry point splits without a link gap; code that needs the 16-sector gap calls the internal
// form with noGap false.
ODFS_ERROR CMediumImpl::SplitTrackInfoByLBA(unsigned lba) { return SplitTrackInfoByLBAInternal(lba, true); }

// Cuts the track holding lba in two in the table alone; no drive command is sent. For a track at 0
// of 1000 sectors with next writable address 100, a split at 500 without a gap leaves the old
// track 500 sectors, 400 of them free, and starts a new one at 500 with 500 free. With the gap the
// old track gets 484 sectors, 384 of them free.
ODFS_ERROR CMediumImpl::SplitTrackInfoByLBAInternal(unsigned lba, bool noGap) {
  ODFS_MEDIUM_TRACK_INFO t{};
  ODFS_ERROR err = GetTrackInfoFromLBA(lba, t);
  if (err != ODFS_SUCCESS) return err;
  // A track already starts here, so there is nothing to split and the call succeeds without a
  // change.
  if (lba == t.uStartLBA) return ODFS_SUCCESS;
  // Only the unwritten part of a track can be given to a new one. This also guarantees that lba
  // minus the next writable address does not wrap below zero in the unsigned arithmetic that
  // follows.
  if (t.uNextWritableLBA == ODFS_INVALID_LBA || lba < t.uNextWritableLBA) {
    CDebugLog::DebugLog(1, "Invalid Address in CMediumImple::SplitTrackInfoByLBA(0x%08x)(1)!!", lba);
    return ODFS_E_INVALID_MEDIUM_ADDRESS;
  }
  // The link gap of a DVD-R: 16 sectors between the old track's data and the new track, so a
  // split closer to the next writable address than that would leave the old track a negative
  // number of free blocks.
  const unsigned gap = noGap ? 0 : 16;
  // With a next writable address of 100, a split at 110 leaves 10 sectors and is refused, while
  // 116 leaves exactly 16 and passes with 0 free blocks.
  if (!noGap && ((t.uLastRecordedLBA != ODFS_INVALID_LBA && t.uLastRecordedLBA + 1 >= lba) ||
                 lba - t.uNextWritableLBA < gap)) {
    CDebugLog::DebugLog(1, "Invalid Address in CMediumImple::SplitTrackInfoByLBA(0x%08x)(2)!!", lba);
    return ODFS_E_INVALID_MEDIUM_ADDRESS;
  }
  ODFS::CAutoLock hold(m_trackLock);
  // The table keeps track n at index n - 1. The lookup above released the lock, so the entry is
  // compared with the copy again before it is changed; a track number of 0 would wrap to a huge
  // index and fail the bound.
  const uint32_t index = t.uTrackNumber - 1;
  if (index >= m_tracks.GetSize() || m_tracks[index].uStartLBA != t.uStartLBA) {
    CDebugLog::DebugLog(1, "Invalid Address in CMediumImple::SplitTrackInfoByLBA(0x%08x)(1)!!", lba);
    return ODFS_E_INVALID_MEDIUM_ADDRESS;
  }
  const uint32_t count = m_tracks.GetSize();
  m_tracks.Resize(count + 1);
  // The table has to have grown before entries are moved, or the loop below would write past its
  // end.
  if (m_tracks.GetSize() != count + 1) {
    CDebugLog::DebugLog(1, "No memory in CMediumImpl::SplitTrackInfoByLBA()!!");
    return ODFS_E_NO_MEMORY;
  }
  // Moves the later tracks up by one, starting at the end so that no entry is overwritten before
  // it is copied. With 3 tracks and a split of the first, index 2 goes to 3 and 1 to 2, each with
  // its number raised, which leaves index 1 for the new track.
  for (uint32_t i = count; i > index + 1; --i) {
    m_tracks[i] = m_tracks[i - 1];
    ++m_tracks[i].uTrackNumber;
  }
  // Taken from the copy t, because the table entry's own size is about to be cut.
  const uint32_t oldEnd = t.uStartLBA + t.uTrackSize;
  ODFS_MEDIUM_TRACK_INFO& cut = m_tracks[index];
  cut.uTrackSize = lba - t.uStartLBA - gap;
  cut.uFreeBlocks = lba - t.uNextWritableLBA - gap;
  // Nothing writable is left in the old track when the split falls exactly on its next writable
  // address. This arises only without a gap, as the gap check demands at least 16 sectors between
  // the two.
  if (lba == t.uNextWritableLBA) {
    cut.uNextWritableLBA = ODFS_INVALID_LBA;
    cut.uLastRecordedLBA = ODFS_INVALID_LBA;
    cut.uTrackState = 1;
  } else {
    // Free blocks equal to the whole size mean that nothing was written: a track at 0 with next
    // writable address 0, split at 500, has 500 of 500 free and gets 7. With next writable address
    // 100 it has 400 of 500 and gets 5.
    cut.uTrackState = cut.uFreeBlocks == cut.uTrackSize ? 7 : 5;
  }
  ODFS_MEDIUM_TRACK_INFO& next = m_tracks[index + 1];
  next = ODFS_MEDIUM_TRACK_INFO{};
  next.uTrackNumber = t.uTrackNumber + 1;
  next.uSessionNumber = t.uSessionNumber;
  next.uStartLBA = lba;
  // The new track takes everything from lba to the old end, all of it unwritten. The gap comes out
  // of the old track, not out of this one.
  next.uTrackSize = next.uFreeBlocks = oldEnd - lba;
  next.uNextWritableLBA = lba;
  next.uLastRecordedLBA = ODFS_INVALID_LBA;
  next.uTrackFlags = 0;
  next.uPacketSize = t.uPacketSize;
  // State 3 passes on to the new track; from other states it starts as 7.
  next.uTrackState = t.uTrackState == 3 ? 3 : 7;
  return ODFS_SUCCESS;
}

ODFS_ERROR CMediumImpl::GetDefectiveBlocks(ODFS::CMyArray<USB_SECTOR_BLOCK>& blocks) {
  // The base has no defect list to offer, and an empty one counts as success. GetBDDFLEntries
  // below instead refuses the call and leaves its outputs untouched.
  blocks.Resize(0);
  return ODFS_SUCCESS;
}

ODFS_ERROR CMediumImpl::GetBDDFLEntries(ODFS_MEDIUM_BD_DFL_ENTRY*, unsigned, unsigned*) {
  CDebugLog::DebugLog(1, "Invalid Operation in CMediumImpl::GetBDDFLEntries()!!");
  return ODFS_E_INVALID_MEDIUM_OPERATION;
}

// ---- the access listener

ODFS_ERROR CMediumImpl::SetMediumAccessListener(IMediumAccessListener* listener) {
  // Null removes the listener, after which the two Invoke methods simply return success. The lock
  // covers just the exchange of the pointer.
  ODFS::CAutoLock hold(m_listenerLock);
  m_listener = listener;
  return ODFS_SUCCESS;
}

ODFS_ERROR CMediumImpl::InvokeReadAccessListener(unsigned lba, const unsigned char* data, unsigned sectors) {
  IMediumAccessListener* listener = nullptr;
  {
    // The pointer is fetched under the lock but called after its release, so a slow listener does
    // not hold up SetMediumAccessListener, and one that calls it from its callback does not do so
    // under this lock.
    ODFS::CAutoLock hold(m_listenerLock);
    listener = m_listener;
  }
  // The listener's answer becomes the result, so it can make the access fail.
  return listener ? listener->OnMediumRead(lba, data, sectors) : ODFS_SUCCESS;
}

ODFS_ERROR CMediumImpl::InvokeWriteAccessListener(unsigned lba, const unsigned char* data, unsigned sectors) {
  IMediumAccessListener* listener = nullptr;
  {
    ODFS::CAutoLock hold(m_listenerLock);
    listener = m_listener;
  }
  // As for reads, an error from the listener is handed back to the caller, and no listener means
  // success.
  return listener ? listener->OnMediumWrite(lba, data, sectors) : ODFS_SUCCESS;
}

// ---- the interfaces

namespace {

// Gives out one of the medium's own interfaces with a reference that the caller must release. An
// invalidated device is reported before an ejected disc, and both before a null out; on failure
// *out is not written, so callers should set it to null first.
template <class I>
ODFS_ERROR HandOut(CMediumImpl* medium, I** out) {
  if (medium->IsDeviceInvalidated()) {
    CDebugLog::DebugLog(1, "Device is Invalidated in CMediumImpl::GetInterface()!!");
    return ODFS_E_DRIVE_INVALIDATED;
  }
  if (medium->IsMediumEjected()) {
    CDebugLog::DebugLog(1, "Medium is Ejected in CMediumImpl::GetInterface()!!");
    return ODFS_E_NO_MEDIUM;
  }
  if (!out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMediumImpl::GetInterface()!!");
    return ODFS_E_INVALID_ARG;
  }
  *out = medium;
  (*out)->AddRef();
  return ODFS_SUCCESS;
}

// A new stream with its first reference in *out, or its construction error (the stream gone).
template <class Stream>
ODFS_ERROR HandOutStream(Stream* stream, ODFS_ERROR err, const char* operation, IImageStream** out) {
  // This test has to come before err is looked at: when the allocation fails the constructor does
  // not run, and err still says success.
  if (!stream) {
    CDebugLog::DebugLog(1, "No memory in %s()!!", operation);
    return ODFS_E_NO_MEMORY;
  }
  // The reference is taken before the error check so that the Release below ends the count and
  // destroys a stream whose construction failed.
  stream->AddRef();
  if (err != ODFS_SUCCESS) {
    stream->Release();
    return err;
  }
  *out = stream;
  return ODFS_SUCCESS;
}

}  // namespace

ODFS_ERROR CMediumImpl::GetMediumPacketAccess(IMediumPacketAccess** out) {
  return HandOut<IMediumPacketAccess>(this, out);
}

ODFS_ERROR CMediumImpl::GetMediumRawAccess(IMediumRawAccess** out) { return HandOut<IMediumRawAccess>(this, out); }

ODFS_ERROR CMediumImpl::GetMediumBurning(IMediumBurning** out) {
  // Checked ahead of the device and disc state, so a read-only medium gives this error even after
  // its disc is ejected.
  if (m_bReadOnly) {
    CDebugLog::DebugLog(1, "CMediumImpl::GetMediumBurning()!! is invoked for readonly medium");
    return ODFS_E_READ_ONLY_MEDIUM;
  }
  return HandOut<IMediumBurning>(this, out);
}

ODFS_ERROR CMediumImpl::GetImageStream(IImageStream** out) {
  if (!out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMediumImpl::GetImageStream()!!");
    return ODFS_E_INVALID_ARG;
  }
  *out = nullptr;
  ODFS_ERROR err = ODFS_SUCCESS;
  // The constructor reports through err, so the stream is made in a statement of its own; inside
  // the argument list below, err could be copied before the constructor had set it.
  CMediumImageStream* stream = new (std::nothrow) CMediumImageStream(this, err);
  return HandOutStream(stream, err, "CMediumImpl::GetImageStream", out);
}

ODFS_ERROR CMediumImpl::GetFileSystem(unsigned char flag, IFileSystem** out) {
  if (!out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMediumImpl::GetFileSystem()!!");
    return ODFS_E_INVALID_ARG;
  }
  *out = nullptr;
  // The table is fetched on each call, so file systems installed after the medium was made are
  // still found.
  const ODFS_MEDIUM_FILE_SYSTEM_PEERS peers = GetMediumFileSystemPeers();
  if (!peers.CreateLogicalVolume) {
    CDebugLog::DebugLog(1, "Not Implemented in CMediumImpl::GetFileSystem()!!: no logical volume is installed");
    return ODFS_E_NOT_IMPLEMENTED;
  }
  // The medium is passed twice, once as the medium and once as its packet access. This path does
  // not go through HandOut, so neither the ejected nor the invalidated state is tested here.
  return peers.CreateLogicalVolume(this, this, flag, out);
}

ODFS_ERROR CMediumImpl::GetFileSystemForDAO(const wchar_t* folder, const ODFS_FILESYSTEM_VOLUME_INFO* volume,
                                            unsigned char flag, IFileSystem** out) {
  if (!folder || !volume || !out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMediumImpl::GetFileSystemForDAO()!!");
    return ODFS_E_INVALID_ARG;
  }
  *out = nullptr;
  const ODFS_MEDIUM_FILE_SYSTEM_PEERS peers = GetMediumFileSystemPeers();
  if (!peers.CreateDAOFileSystem) {
    CDebugLog::DebugLog(1, "Not Implemented in CMediumImpl::GetFileSystemForDAO()!!: no disc-at-once proxy is installed");
    return ODFS_E_NOT_IMPLEMENTED;
  }
  return peers.CreateDAOFileSystem(folder, volume, this, flag, out);
}

// ---- the default burning steps

ODFS_ERROR CMediumImpl::CreateImageStreamFilterForBurning(IImageStream* image, const ODFS_MEDIUM_BURNING_PARAMS*,
                                                          const ODFS_MEDIUM_INFO&, IImageStream** out) {
  if (!image || !out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMediumImple::CreateImageStreamFilterForBurning()!!");
    return ODFS_E_INVALID_ARG;
  }
  *out = image;
  // The default filter is the image itself. The extra reference lets the caller release *out in
  // the same way as a newly made stream.
  image->AddRef();
  return ODFS_SUCCESS;
}

ODFS_ERROR CMediumImpl::CreateImageStreamFilterForBurningConcat(IImageStream* image,
                                                                const ODFS_MEDIUM_BURNING_PARAMS* params,
                                                                const ODFS_MEDIUM_INFO& info, IImageStream** out) {
  if (!image || !params || !out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMediumImple::CreateImageStreamFilterForBurningConcat()!!");
    return ODFS_E_INVALID_ARG;
  }
  *out = nullptr;
  const ODFS_MEDIUM_TYPE type = info.eMediumType;
  const bool dvdr = type == ODFS_MEDIUM_TYPE_DVD_R || type == ODFS_MEDIUM_TYPE_DVD_R_DL_SEQ ||
                    type == ODFS_MEDIUM_TYPE_DVD_R_DL_JUMP;
  // Set when disc-at-once is asked for, or when the format is left automatic on one of the DVD-R
  // kinds. Automatic thus gives 1 on a DVD-R and 0 on a DVD+R, while an explicit disc-at-once
  // gives 1 on both.
  const unsigned char dao =
      params->eFormatType == ODFS_MEDIUM_FORMAT_DAO || (params->eFormatType == ODFS_MEDIUM_FORMAT_AUTO && dvdr);
  ODFS_ERROR err = ODFS_SUCCESS;
  CConcatenatedImageStream* stream = new (std::nothrow) CConcatenatedImageStream(image, dao, err);
  return HandOutStream(stream, err, "CMediumImple::CreateImageStreamFilterForBurningConcat", out);
}

uint64_t CMediumImpl::GetActualWriteSize(const ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks,
                                         const ODFS_MEDIUM_BURNING_PARAMS&) {
  uint64_t sum = 0;
  // A track counts with its used sectors: 1000 sectors with 400 free add 600. The sum is 64 bits
  // wide so that many large tracks do not overflow it.
  for (uint32_t i = 0; i < tracks.GetSize(); ++i) sum += tracks[i].uTrackSize - tracks[i].uFreeBlocks;
  return sum;
}

ODFS_ERROR CMediumImpl::CheckBurningCondition(IImageStream* stream, const ODFS_MEDIUM_BURNING_PARAMS&,
                                              const ODFS_MEDIUM_INFO& info) {
  if (m_bReadOnly) {
    CDebugLog::DebugLog(1, "CMediumImple::CheckBurningCondition() is invoked for readonly medium!!");
    return ODFS_E_READ_ONLY_MEDIUM;
  }
  if (info.bWriteProtection != 0) {
    CDebugLog::DebugLog(1, "Protected Medium in CMediumImple::CheckBurningCondition()!!: protection = %d",
                        info.bWriteProtection);
    return ODFS_E_PERMANENTLY_PROTECTED;
  }
  uint64_t capacity = 0;
  // At most eight layer sizes are added, whatever layer count the information gives. An image
  // exactly as large as the sum still passes.
  for (uint32_t i = 0; i < std::min<uint32_t>(info.uLayerCount, 8); ++i) capacity += info.auLayerSize[i];
  if (capacity < stream->GetImageSize()) {
    CDebugLog::DebugLog(1, "Too Large Image in CMediumImple::CheckBurningCondition()!!");
    return ODFS_E_TOO_LARGE_IMAGE;
  }
  return CheckBufferSize(stream);
}

ODFS_ERROR CMediumImpl::CheckBufferSize(IImageStream* stream) {
  // The stream has to deliver at least one whole packet at a time; a larger buffer is accepted,
  // such as 32 sectors for packets of 16.
  if (stream->GetBufferSize() < GetPacketLength()) {
    CDebugLog::DebugLog(1, "Too Few Buffer Size in CMediumImple::CheckBurningCondition()!!");
    return ODFS_E_BUFFER_TOO_SMALL;
  }
  return ODFS_SUCCESS;
}

namespace {

// The whole of the default pre- and post-burning steps: they succeed without touching the disc
// unless the medium is read-only. The step name serves the log.
ODFS_ERROR RefuseReadOnly(unsigned char readOnly, const char* step) {
  if (!readOnly) return ODFS_SUCCESS;
  CDebugLog::DebugLog(1, "CMediumImple::%s() is invoked for readonly medium!!", step);
  return ODFS_E_READ_ONLY_MEDIUM;
}

}  // namespace

ODFS_ERROR CMediumImpl::PreBurningImage(IImageStream*, const ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>&,
                                        const ODFS_MEDIUM_BURNING_PARAMS&, IProgressListener*) {
  return RefuseReadOnly(m_bReadOnly, "PreBurningImage");
}

ODFS_ERROR CMediumImpl::PostBurningImage(IImageStream*, const ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>&,
                                         const ODFS_MEDIUM_BURNING_PARAMS&, IProgressListener*) {
  return RefuseReadOnly(m_bReadOnly, "PostBurningImage");
}

ODFS_ERROR CMediumImpl::PreBurningTrack(const ODFS_MEDIUM_TRACK_INFO&, const ODFS_MEDIUM_BURNING_PARAMS&) {
  return RefuseReadOnly(m_bReadOnly, "PreBurningTrack");
}

ODFS_ERROR CMediumImpl::PostBurningTrack(const ODFS_MEDIUM_TRACK_INFO&, const ODFS_MEDIUM_BURNING_PARAMS&,
                                         unsigned char, uint64_t&, uint64_t, IProgressListener*) {
  // The written count is left as it was, so a kind that writes more at the end of a track has to
  // override this and advance it.
  return RefuseReadOnly(m_bReadOnly, "PostBurningTrack");
}
