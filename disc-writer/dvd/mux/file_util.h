// CFileUtil: the stream utility base of the multiplexer core, one per input. It owns two
// readers over the input's stream (the mux reader, through which the core takes payload, and
// the analysis reader, through which the derived classes find access units ahead), the list of
// sync infos, and answers the core's questions while it schedules packets. The stream and the
// two counters are not owned; they must outlive the utility.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "disc-writer/dvd/mux/buffer_util.h"
#include "disc-writer/dvd/mux/file_io.h"
#include "disc-writer/dvd/mux/file_wrapper.h"
#include "disc-writer/dvd/mux/mux_types.h"
#include "disc-writer/dvd/mux/sync_info.h"

class CFileUtilArray;
class CFileArrayGroup;

class CFileUtil {
 public:
  // Builds the utility over stream and activates it; *status the first failure of the
  // activation, the size query or a reader.
  CFileUtil(CFileWrapper* stream, ETM_ENCTYP mux_kind, uint32_t stream_id, uint8_t sub_stream_id, uint32_t pack_size,
            int32_t* core_counter, uint32_t* consumed_index, int32_t* status);
  virtual ~CFileUtil();
  CFileUtil(const CFileUtil&) = delete;
  CFileUtil& operator=(const CFileUtil&) = delete;

  // Payload for a packet through the mux reader, cut to the file size.
  virtual int32_t ReadFile(void* destination, uint32_t length, uint32_t* read);
  virtual int64_t FilePos() const { return mux_position_; }
  // The stream's size (0 when it cannot tell) minus the mux position.
  virtual int64_t FileRemain();
  virtual int32_t ResetFilePos();
  // The stream's current size, 0 when it cannot tell.
  virtual int64_t FileSize();
  virtual uint32_t NumSyncInfos() const { return static_cast<uint32_t>(sync_infos_.size()); }
  // Appends the record and takes it over; -108 (the record stays the caller's) when the list
  // cannot grow.
  virtual int32_t AddSyncInfo(_MPB_ST_SYNCINFO* record);
  // index below NumSyncInfos(); the record stays the utility's.
  virtual _MPB_ST_SYNCINFO* GetSyncInfo(uint32_t index) const;
  virtual _MPB_ST_SYNCINFO* GetSyncInfoTail() const;
  // Destroys count records from index on (index + count at most the number held).
  virtual int32_t RemoveSyncInfo(uint32_t index, uint32_t count);
  // Removes the record from the list and hands it to the caller.
  virtual _MPB_ST_SYNCINFO* PopSyncInfo(uint32_t index);
  // Analyses ahead and appends sync infos.
  virtual int32_t MakeSyncInfo() = 0;
  // The duration of one unit in ticks of clock.
  virtual int64_t TimePerSyncInfo(uint32_t clock) = 0;
  // The P-STD buffer size in bytes.
  virtual uint32_t PSTDBufferLimit() const;
  virtual uint32_t Align() const = 0;
  virtual uint32_t PrivateDataAreaLen() const = 0;
  virtual uint32_t ByteRate() const = 0;
  virtual bool IsMpegVideo() const { return false; }
  virtual bool IsMpegAudio() const { return false; }
  virtual bool IsDolbyAC3() const { return false; }
  virtual bool IsLinearPcm() const { return IsWave() || IsAiff(); }
  virtual bool IsSubPictur() const { return false; }
  virtual bool IsWave() const { return false; }
  virtual bool IsAiff() const { return false; }
  virtual void SetInitialTimeStamp(int64_t time) { initial_time_stamp_ = time; }
  // 90 kHz; -1 here.
  virtual int64_t GetTotalTime() { return -1; }
  // Asks the stream to drop bytes from its end (a memory stream ignores it); positions past the
  // new end move to it and the readers follow.
  virtual int32_t ShortenFileFromEnd(int64_t bytes);
  // The last sync info's end minus the mux position; 0 without one or while it is open.
  virtual int64_t GetBytesProceeded();

  int32_t Active();
  int32_t Inactive();
  bool IsActive() const { return active_; }
  // Frees the buffer, the readers and every sync info and deactivates the stream.
  int32_t DisposeAll();
  bool IsAudio() const { return IsMpegAudio() || IsDolbyAC3() || IsLinearPcm(); }
  CFileUtilArray* OwnerArray() const { return owner_array_; }
  void SetOwnerArray(CFileUtilArray* array) { owner_array_ = array; }
  // The owner array's group, or null.
  CFileArrayGroup* OwnerGroup() const;
  // State 2 also frees the buffer and both readers' buffers.
  void SetProcessFinished(MPB_MPPROCFINISH_FLAGS state);
  MPB_MPPROCFINISH_FLAGS ProcessFinished() const { return finish_; }

  // The analysis reader: reads, moves (origin 1 start, 2 end, 3 current) and rewinds.
  int32_t ReadFileInternal(void* destination, uint32_t length, uint32_t* read);
  int32_t SetFilePosInternal(int64_t offset, int32_t origin);
  int32_t ResetFilePosInternal();

  uint32_t StreamId() const { return stream_id_; }
  uint8_t SubStreamId() const { return sub_stream_id_; }
  uint32_t PackSize() const { return pack_size_; }
  ETM_ENCTYP MuxKind() const { return mux_kind_; }
  CFileWrapper* Stream() const { return stream_; }
  int64_t CachedFileSize() const { return file_size_; }
  int64_t AnalysisPosition() const { return analysis_position_; }
  int64_t InitialTimeStamp() const { return initial_time_stamp_; }
  bool EndOfData() const { return end_of_data_; }
  uint32_t AnalysisStep() const { return analysis_step_; }
  int32_t* CoreCounter() const { return core_counter_; }
  uint32_t* ConsumedIndex() const { return consumed_index_; }

 protected:
  int32_t Open();

  CFileUtilArray* owner_array_ = nullptr;
  CBufferUtil buffer_;  // the derived classes' analysis window
  uint32_t pstd_scale_ = 0;
  uint32_t pstd_bound_ = 0;
  int64_t initial_time_stamp_ = -1;
  bool end_of_data_ = false;
  int64_t total_time_ = -1;
  std::vector<std::unique_ptr<_MPB_ST_SYNCINFO>> sync_infos_;
  uint32_t analysis_step_ = 0;
  uint32_t* consumed_index_ = nullptr;
  int32_t* core_counter_ = nullptr;
  CFileWrapper* stream_ = nullptr;
  int64_t file_size_ = 0;
  int64_t mux_position_ = 0;
  int64_t analysis_position_ = 0;
  std::unique_ptr<CFileReader> mux_reader_;
  std::unique_ptr<CFileReader> analysis_reader_;
  MPB_MPPROCFINISH_FLAGS finish_ = MPB_PROC_RUNNING;
  bool continued_ = false;
  ETM_ENCTYP mux_kind_ = 0;
  uint32_t stream_id_ = 0;
  uint8_t sub_stream_id_ = 0;
  uint32_t pack_size_ = 0;

 public:
  // Packet state the core keeps per stream.
  int64_t time_offset = -1;
  int64_t packet_time_stamps[2] = {-1, -1};
  int32_t packet_payload_capacity = 0;  // 0 = not computed yet
  uint32_t pes_header_data_length = 0;
  // The scheduler's buffer model of the stream: bytes in its P-STD buffer, the latest PTS that
  // entered it (-1 before), and the stream offset up to which units have left it.
  int64_t buffer_occupancy = 0;
  int64_t latest_entered_pts = -1;
  int64_t removed_end = 0;
  bool continued() const { return continued_; }
  void set_continued(bool on) { continued_ = on; }

 protected:
  bool active_ = false;
};
