// Receive-stream threads: one thread per started stream index reads fixed blocks of 192-byte
// timestamped units from the platform layer's preview stream, hands every block to the device
// demux (when one is attached) and, while the HTTP transfer gate is open and a reader has
// asked, hands the block to one reader (the streaming device) and waits until it is taken.
// An empty read is followed by a short wait instead of another read at once; when no data has
// come for STREAM_THREAD_SILENCE_FILL_MS the reader gets a block of timestamped null units.
//
// The reader calls ReadStreamThreadData under the streaming device's mutex; start and stop go
// through the same mutex, so a stop never meets a waiting reader. Each index's record has its
// own mutex and conditions; the gate is shared by all indices.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    eIndex_ReceiveTSOut1 = 0,
    eIndex_ReceiveThumbnail = 1,
    eIndex_SendTSIn = 2,
} eStreamIndex;

#define STREAM_THREAD_UNIT_SIZE 192
#define STREAM_THREAD_READ_LENGTH 196608  // 1,024 units
// Silence, in ms, after which a waiting reader is given a block of null units.
#define STREAM_THREAD_SILENCE_FILL_MS 200
// Longest wait, in ms, after an empty preview read before the next read.
#define STREAM_THREAD_EMPTY_READ_WAIT_MS 40
#define BLKSCR_TS_BUFFER_SIZE 311040

typedef void (*StreamThreadCallback)(void *user);
typedef int32_t (*StreamThreadWriteCallback)(void *user, const uint8_t *data, int64_t length);
// Where the receive loop reads: 0 with *count bytes (0 = nothing yet), else a failure (an empty
// read). The platform layer's preview stream unless a test or benchmark installs its own.
typedef int32_t (*StreamThreadPreviewSource)(uint8_t *buffer, uint64_t length, uint64_t *count);
// The device demux: called for every block read, once per demux (0 and 1), with whole units.
typedef void (*StreamThreadDemuxSink)(int32_t demux, const uint8_t *units, uint32_t unit_count,
                                      void *user);

// Copy-path description of the recorder's TTS buffer: ring, its size and segment count, the
// segment callback, the event log with its size in the flag word, and the copy routine.
typedef struct _RecordStreamBuffer {
    uint8_t *data;
    uint8_t *second;
    uint32_t total_size;
    uint32_t unit_count;
    void *tts_buffer;
    void *tts_second;
    uint32_t flags;
    void *tts_index;
    void *tts_index_second;
} RecordStreamBuffer;

int32_t StartStreamThread(int32_t index, int32_t transfer_unit, int32_t flag1, int32_t flag2);
int32_t StopStreamThread(int32_t index);
// Waits for the next block (not while the gate is closed or the index is stopped); returns its
// length and its address, which stays valid during the next read (two hand-over buffers).
int64_t ReadStreamThreadData(int32_t index, uint8_t **data, uint8_t **second, int64_t *length);
// Drops a block waiting for the reader without waiting for another one.
int32_t DropStreamThreadData(int32_t index);
int32_t StartHttpTransfer(int32_t ignored);
int32_t StopHttpTransfer(int32_t index);
int32_t WakeStreamThread(int32_t index);
int32_t SetStreamThreadStallCallback(int32_t index, StreamThreadCallback cb, void *user);
int32_t SetStreamThreadResumeCallback(int32_t index, StreamThreadCallback cb, void *user);
int32_t SetStreamThreadWriteCallback(int32_t index, StreamThreadWriteCallback cb, void *user);
int32_t SetStreamThreadReadCallback(int32_t index, void *cb, void *user);
int32_t StartReadStreamThreadData(int32_t index);
int32_t StopReadStreamThreadData(int32_t index);
int32_t ShowStreamBuferInfo(int32_t index);
uint32_t GetStreamThreadDataAudioPid(uint32_t *pid, uint32_t *last_pid);
void GetStreamThreadDataVideoPid(uint32_t *pid, uint32_t *last_pid);
// The black-screen buffer (allocated by the first start), no second address, its size.
int32_t GetBlkScrTsDataBuffer(uint8_t **address, uint8_t **second, uint32_t *size);
int32_t SetCopyStreamThreadDataBuffer(int32_t index, const RecordStreamBuffer *buffer,
                                      uint32_t unit_size);
int32_t StartCopyStreamThreadData(void);
int32_t StopCopyStreamThreadData(void);
int32_t StopStreamThreadPrepare(void);
// Copy state of an index: 0 idle, 1 start requested, 2 copying, 3 stop requested.
int32_t GetRecordStreamCopyState(int32_t index);
int32_t TessimTsOutputIsStop(void);
int32_t DEBUG_start_rec(void);
int32_t DEBUG_stop_rec(void);

// Stops and joins the recording copy thread (started by the first copy start of a description
// with an event log); a later start creates it again.
void StreamThreadStopCopyThread(void);

// 1 while a receive thread of the index runs.
int32_t StreamThreadIsRunning(int32_t index);

void SetStreamThreadPreviewSource(StreamThreadPreviewSource source);  // null = platform layer
void SetStreamThreadDemuxSink(StreamThreadDemuxSink sink, void *user);
// Stops every thread, closes the gate and forgets sources, sinks and copy-path records (tests).
void StreamThreadResetForTests(void);

#ifdef __cplusplus
}
#endif
