// The burning engine: a whole disc image written onto the medium. The caller's thread reads the
// image into packet buffers and queues them; one writer thread per track with data writes them
// (burning_thread.h). The disc kind prepares the disc before the image and each track and
// finishes it after them; progress and cancellation go through the listener as task 2.
#include <cstring>
#include <memory>
#include <new>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/drive/burn/burning_thread.h"
#include "disc-writer/drive/media/medium_impl.h"

namespace {

constexpr ODFS_MEDIUM_TASK kBurnTask = 2;

// Reports the end of a burn that had started, and passes its result on.
ODFS_ERROR Finished(IProgressListener* listener, ODFS_ERROR err) {
  if (listener) listener->OnFinished(kBurnTask, err);
  return err;
}

bool AllZero(const unsigned char* data, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i)
    if (data[i]) return false;
  return true;
}

}  // namespace

ODFS_ERROR CMediumImpl::Burn(IImageStream* image, ODFS_MEDIUM_BURNING_PARAMS* params, IProgressListener* listener) {
  ODFS_ERROR err = CanBurn();
  if (err != ODFS_SUCCESS) return err;
  if (!image || !params) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMediumImpl::Burn()!!");
    return ODFS_E_INVALID_ARG;
  }
  ODFS_MEDIUM_INFO info{};
  err = GetMediumInfo(&info);
  if (err != ODFS_SUCCESS) return err;
  IImageStream* made = nullptr;
  err = CreateImageStreamFilterForBurning(image, params, info, &made);
  if (err != ODFS_SUCCESS) return err;
  CAutoRefPtr<IImageStream> stream;
  stream.Attach(made);
  err = CheckBurningCondition(stream, *params, info);
  if (err != ODFS_SUCCESS) return err;

  const unsigned count = stream->GetTrackCount();
  ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO> tracks(count);
  if (tracks.GetSize() != count) {
    CDebugLog::DebugLog(1, "No memory in CMediumImpl::Burn()!!");
    return ODFS_E_NO_MEMORY;
  }
  for (unsigned i = 0; i < count; ++i) {
    err = stream->GetTrackInfo(i + 1, &tracks[i]);
    if (err != ODFS_SUCCESS) return err;
  }
  err = PreBurningImage(stream, tracks, *params, listener);
  if (err != ODFS_SUCCESS) return err;

  if (listener && (!listener->OnStarted(kBurnTask, 1) || !listener->OnProgressed(kBurnTask, 0, 1)))
    return Finished(listener, ODFS_E_CANCELLED);

  const unsigned packet = GetPacketLength();
  uint64_t written = 0;
  const uint64_t total = GetActualWriteSize(tracks, *params);
  // False: the listener asked to stop.
  const auto report = [&](uint64_t done) {
    return !listener || listener->OnProgressed(kBurnTask, Percent(done, total), 1) != 0;
  };

  for (unsigned i = 0; i < count; ++i) {
    const ODFS_MEDIUM_TRACK_INFO& track = tracks[i];
    const unsigned char isLast = i + 1 == count;
    err = PreBurningTrack(track, *params);
    if (err != ODFS_SUCCESS) return Finished(listener, err);
    const uint32_t end = GetPreferedReadCapacity(track);
    if (end == track.uStartLBA) {
      err = PostBurningTrack(track, *params, isLast, written, total, listener);
      if (err != ODFS_SUCCESS) return Finished(listener, err);
      continue;
    }
    err = stream->SetCurrentLBA(track.uStartLBA);
    if (err != ODFS_SUCCESS) return Finished(listener, err);

    std::unique_ptr<BURNING_THREAD_ARG> arg(new (std::nothrow) BURNING_THREAD_ARG(this, packet));
    if (!arg || arg->buffers == 0) {
      CDebugLog::DebugLog(1, "No Memory in CMediumImpl::Burn()!!");
      return Finished(listener, ODFS_E_NO_MEMORY);
    }
    CBurningThread writer(arg.get());
    if (!writer.Run()) {
      CDebugLog::DebugLog(1, "Thread Start Failure in CMediumImpl::Burn()!!");
      return Finished(listener, ODFS_E_THREAD_START);
    }
    // Ends the track's burn early: the writer stopped and joined first.
    const auto stop = [&](ODFS_ERROR e) {
      writer.StopAndJoin();
      return Finished(listener, e);
    };
    for (uint32_t lba = track.uStartLBA; lba < end; lba += packet) {
      if (const ODFS_ERROR w = arg->result.load(); w != ODFS_SUCCESS) return stop(w);
      BURNING_BUFFER b;
      if (!arg->freeQueue.get(b, SharedBuffer<BURNING_BUFFER>::kForever) || !b.data || !b.data->GetData())
        return stop(ODFS_E_THREAD_START);
      unsigned got = 0;
      err = stream->GetImageData(b.data->GetData(), packet, &got);
      if (err != ODFS_SUCCESS) return stop(err);
      if (got > packet) got = packet;
      const size_t bytes = static_cast<size_t>(got) * ODFS_SECTOR_SIZE;
      uint64_t progress = 0;
      if (params->bSkipZeroPackets && AllZero(b.data->GetData(), bytes)) {
        arg->freeQueue.set(std::move(b));
        written += packet;
        progress = written;
      } else {
        // A short read is written as a whole packet padded with zeros.
        std::memset(b.data->GetData() + bytes, 0, static_cast<size_t>(packet) * ODFS_SECTOR_SIZE - bytes);
        b.uLBA = lba;
        arg->fillQueue.set(std::move(b));
        written += packet;
        const uint64_t queued = static_cast<uint64_t>(arg->fillQueue.count()) * packet;
        progress = written > queued ? written - queued : 0;
      }
      if (!report(progress)) return stop(ODFS_E_CANCELLED);
    }
    // The last packets drain while the progress follows them.
    while (!arg->fillQueue.IsDrained(arg->state) && arg->result.load() == ODFS_SUCCESS) {
      const uint64_t queued = static_cast<uint64_t>(arg->fillQueue.count()) * packet;
      if (!report(written > queued ? written - queued : 0)) return stop(ODFS_E_CANCELLED);
      tolva::sleep_for(std::chrono::microseconds(500));
    }
    // Everything of the track is written once the queue has drained: the progress says so,
    // whether or not a poll above saw the queue empty.
    if (arg->result.load() == ODFS_SUCCESS && !report(written)) return stop(ODFS_E_CANCELLED);
    writer.StopAndJoin();
    if (const ODFS_ERROR w = arg->result.load(); w != ODFS_SUCCESS) return Finished(listener, w);
    err = PostBurningTrack(track, *params, isLast, written, total, listener);
    if (err != ODFS_SUCCESS) return Finished(listener, err);
  }

  if (listener && !listener->OnProgressed(kBurnTask, 100, 1)) return Finished(listener, ODFS_E_CANCELLED);
  Finished(listener, ODFS_SUCCESS);
  err = PostBurningImage(stream, tracks, *params, listener);
  if (err == ODFS_SUCCESS) err = UpdateTrackInfo();
  return err;
}
