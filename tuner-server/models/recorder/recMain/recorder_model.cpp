/*
 * Runs the recorder model around one task and one message queue: control calls pack their
 * arguments into events, and the task serves them one at a time under the model's recursive mutex.
 * Handlers pass the work to the contents index, the storage, the scheduler adaptor or the playback
 * and playout code, and answer through the model queue. The volume state in g_recorder links these
 * parts, as mounting, formatting and detection write it while state queries and one-touch checks
 * read it. Many other entries are plain forwards that run on the caller's own thread. Initialize
 * has to come first, and Finalize joins the task before it takes the shared state down.
 */
#include "tuner-server/models/recorder/recMain/recorder_model.h"
#include "tuner-server/models/recorder/recThumbnail/rec_thumbnail.h"

#include "tuner-server/models/recorder/recErrNotify/rec_err_notify.h"
#include "tuner-server/models/recorder/recSchedulerAdaptor/rec_tot_observer.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "tuner-server/broadcast/demux/demux.h"
#include "tuner-server/device/av/pd_small.h"
#include "tuner-server/device/live/transcode_quality.h"
#include "tuner-server/device/submicom/submicom_board.h"
#include "tuner-server/entry/startup_registry.h"
#include "tuner-server/models/core/model_common.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/live/model/dtv/dtvPlayer/dtv_player.h"
#include "tuner-server/models/live/model/dtv/tuner/tuner_manager.h"
#include "tuner-server/models/recorder/hddPlayTsOut/hdd_play_ts_out.h"
#include "tuner-server/models/recorder/recContents/rec_contents.h"
#include "tuner-server/models/recorder/recMain/recorder_model_internal.h"
#include "tuner-server/models/recorder/recMain/recorder_hddplay.h"
#include "tuner-server/models/recorder/recMain/recorder_playout.h"
#include "tuner-server/models/recorder/recGlue/rec_storage.h"
#include "tuner-server/models/recorder/recSchedulerAdaptor/rec_scheduler_adaptor.h"
#include "tuner-server/models/recorder/recScheduler/rec_log.h"
#include "tuner-server/models/recorder/recScheduler/rec_scheduler.h"
#include "tuner-server/models/recorder/recScheduler/rec_util.h"
#include "tuner-server/proxy/models/model_services.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

// Results the model makes itself. kState mostly means that there is no model or no queue to post
// to, kNoMemory that an allocation or a post failed, and kBad that an argument was null or a
// lookup failed. Codes of the storage, the index and the scheduler are passed through beside
// these.
constexpr uint32_t kOk = 0;
constexpr uint32_t kBad = 0x80000001;
constexpr uint32_t kState = 0x80000002;
constexpr uint32_t kNoMemory = 0x80000004;
constexpr uint32_t kNotSupported = 0x8000003F;

// The first parameter of an M_RECORDER_INTERNAL_REQUEST event. The kinds 0 and 2, posted by the
// storage callbacks, belong to the same number range without a name here. Kinds the switch in
// handle_internal doesn't list go to the playback code, so a new number must not be one the
// playback already uses.
enum InternalRequest : uint32_t {
  kReqMount = 3,
  kReqPrepare = 10,
  kReqStart = 11,
  kReqStop = 12,
  kReqStartTot = 13,
  kReqStopTot = 14,
  kReqStartOtr = 30,
  kReqStopImmediately = 31,
  kReqPlayTsOutClose = 99,
};

// The volume fields and startedNotified are written under the mutex. The stop and disabled flags
// are atomic because they are read without it.
struct Recorder {
  int32_t taskId = -1;
  pthread_mutex_t mutex;
  // Set together with mounted by set_volume_state. The value 1 with mounted 0 stands for a disk
  // that is there but can't be recorded to.
  uint32_t connection = 0;
  uint32_t mounted = 0;
  // Starts as 1, so a query that comes before the task's first mount attempt hears "still
  // detecting" and not "no disk".
  uint32_t detecting = 1;
  uint32_t detectionStarted = 0;
  std::atomic<bool> stop{false};
  std::atomic<bool> disabled{false};
  // Cleared by each prepare and set by the first start that really records, so the scheduler hears
  // of one start for each prepared recording, however many start requests arrive.
  bool startedNotified = false;
};

// Null before Initialize and after Finalize. Entries that take the lock test it first and then
// either answer a fixed value or go to the index or storage without a lock.
Recorder* g_recorder = nullptr;
// Set while the reservation scheduler is initialised (its lists may be asked for).
std::atomic<bool> g_scheduler_up{false};

// Needs an existing g_recorder. The mutex is recursive, so code already running under it on the
// recorder task may call an entry that locks again.
struct ModelLock {
  ModelLock() { pthread_mutex_lock(&g_recorder->mutex); }
  ~ModelLock() { pthread_mutex_unlock(&g_recorder->mutex); }
};

// Success means only that the event is in the queue; what the work itself gives is not returned.
// When the post fails no event exists, so anything a parameter points to still belongs to the
// caller.
uint32_t post_internal(uint64_t p0, uint64_t p1 = 0, uint64_t p2 = 0, uint64_t p3 = 0, uint64_t p4 = 0) {
  const int32_t q = gRecorderQueue.load();
  if (!model_queue_routable(static_cast<uint32_t>(q))) return kState;
  _event_t e;
  drtpfevent_initialize(&e, M_RECORDER_INTERNAL_REQUEST, 0, 0, p0, p1, p2, p3, p4);
  return drtpfevent_post(q, e) == 0 ? kOk : kNoMemory;
}

// Notifications are best effort: without a routable model queue, or when the post fails, they are
// dropped and the caller isn't told.
void post_model(uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0) {
  const int32_t q = gModelQueue.load();
  if (!model_queue_routable(static_cast<uint32_t>(q))) return;
  _event_t e;
  drtpfevent_initialize(&e, type, 0, 0, p0, p1, 0, 0, 0);
  drtpfevent_post(q, e);
}

void reply(const _event_t& request, uint32_t result) {
  _event_t r;
  drtpfevent_make_reply(&r, request, result);
  const int32_t q = gModelQueue.load();
  if (model_queue_routable(static_cast<uint32_t>(q))) drtpfevent_post(q, r);
}

// Call it with the model lock held. The arguments run in the order mounted, then connection: (1,
// 1) is a usable volume, (0, 1) a disk that can't be used and (0, 0) no disk. Each call also ends
// the detecting phase, and the fields are set before the list message goes out. The contents index
// is called for all three states, not only after a successful mount.
void set_volume_state(uint32_t mounted, uint32_t value) {
  g_recorder->connection = value;
  g_recorder->mounted = mounted;
  g_recorder->detecting = 0;
  post_model(M_NOTIFY_RECLIST_MESSAGE, 0, mounted);
  DRTPF_Model_RecContents_RcvHddMounted();
}

// Both storage callbacks only post. The work is then done on the recorder task under the model
// lock, so the storage may call them from any thread, even while mount_volume holds that lock.
void notify_from_storage(uint32_t, uint32_t) { post_internal(0); }
void notify_detecting(uint32_t detecting) { post_internal(2, detecting); }

// Recording errors of the contents index: cached on the recording and handed to the
// scheduler through the own queue.
void notify_err_from_hdd_rec(uint32_t kind, uint32_t fatal, uint32_t during) {
  // The error is cached before the queue is looked at, so the recording keeps it even when the
  // event can't be posted.
  DRTPF_Model_RecContents_CacheError(kind);
  const int32_t q = gRecorderQueue.load();
  if (!model_queue_routable(static_cast<uint32_t>(q))) return;
  _event_t e;
  drtpfevent_initialize(&e, NOTIFY_RECORDER_INTERNAL_ERROR, 0, 0, kind, fatal, during, 0, 0);
  drtpfevent_post(q, e);
}

// Frees what a prepare request carries (its copied title text).
void release_request(const _event_t& e) {
  // Prepare is the one kind whose fifth parameter is heap memory; for other kinds that parameter
  // must not be freed. A new request that carries an allocation needs its own case here, because
  // the task calls this for handled and refused events alike.
  if (e.header.type == M_RECORDER_INTERNAL_REQUEST && e.params[0] == kReqPrepare)
    delete[] reinterpret_cast<char*>(static_cast<uintptr_t>(e.params[4]));
}

void handle_internal(const _event_t& e) {
  const uint32_t kind = static_cast<uint32_t>(e.params[0]);
  switch (kind) {
    case 0:
      DRTPF_Model_RecStorage_CheckConnection(0, 0);
      break;
    case 2: {
      const uint32_t detecting = static_cast<uint32_t>(e.params[1]);
      // Once a volume is mounted, later detection notices no longer change the state or reach the
      // list. When detection ends with nothing mounted, the contents index is still called, so
      // that it learns the wait is over.
      if (!g_recorder->mounted) {
        post_model(M_NOTIFY_RECLIST_MESSAGE, 1, detecting);
        g_recorder->detecting = detecting;
        if (detecting == 0) DRTPF_Model_RecContents_RcvHddMounted();
      }
      // The first detection notice, whatever its value, is turned into a single event on the own
      // queue. handle_event has no case for it, so it reaches the scheduler adaptor through the
      // default branch.
      if (!g_recorder->detectionStarted) {
        g_recorder->detectionStarted = 1;
        _event_t n;
        drtpfevent_initialize(&n, NOTIFY_REC_USB_DETECTION_STARTED, 0, 0, 0, 0, 0, 0, 0);
        drtpfevent_post(gRecorderQueue.load(), n);
      }
      break;
    }
    case kReqMount:
      // Mounting late needs all of this: detection over, nothing mounted, a disk known to be
      // present (connection 1) and a storage that accepts the selection. Otherwise the request
      // ends without effect, and the poster, who was told only that it was queued, doesn't hear of
      // it.
      if (!g_recorder->detecting && !g_recorder->mounted && g_recorder->connection == 1 &&
          DRTPF_Model_RecStorage_SelectStorageWithStorageId(DRTPF_Model_RecStorage_GetSelectedStorageId()) == 0) {
        REC_INFO("録画用HDDを検出＆マウント");
        set_volume_state(1, 1);
        RecSchedAdaptor_NotifyHddMounted();
      }
      break;
    case kReqPrepare: {
      // The bit positions mirror the packing in DRTPF_Model_Recorder_PrepareRec; the two places
      // have to change together.
      const uint64_t a = e.params[1], b = e.params[2];
      const char* title = reinterpret_cast<const char*>(static_cast<uintptr_t>(e.params[4]));
      // The length travels as one byte, so it is capped at 255 before the cast; a length of 256
      // would otherwise become 0. A null title gives length 0.
      const uint8_t length = title ? static_cast<uint8_t>(std::min<size_t>(std::strlen(title), 255)) : 0;
      g_recorder->startedNotified = false;
      const uint32_t r = DRTPF_Model_RecContents_Prepare(
          static_cast<uint8_t>(a & 0xFF), static_cast<uint16_t>((a >> 8) & 0xFFFF),
          static_cast<uint16_t>((a >> 24) & 0xFFFF), static_cast<uint32_t>(b & 0xFF),
          static_cast<int32_t>(e.params[3]), static_cast<uint32_t>((b >> 8) & 0xFF), title, length,
          static_cast<uint32_t>((b >> 16) & 0xF), static_cast<uint8_t>((b >> 24) & 0xFF));
      if (r != 0) {
        // The recording unit was never asked for: the process ends as a fatal service error.
        REC_ERR("prepare failed (0x%08x)", r);
        notify_err_from_hdd_rec(REC_ERR_NOTIFY_TYPE_SERVICE, 1, 0);
      }
      break;
    }
    case kReqStart:
      DRTPF_Model_RecContents_Start(0, notify_err_from_hdd_rec);
      // The scheduler hears "started" only once the index records.
      if (!g_recorder->startedNotified && DRTPF_Model_RecContents_GetRecStatus() == 4) {
        g_recorder->startedNotified = true;
        RecSchedAdaptor_NotifyRecStarted();
      }
      break;
    case kReqStop:
      DRTPF_Model_RecContents_Stop();
      break;
    case kReqStartTot:
      REC_INFO("TOT filter start (source=%u, service_id=0x%04x)", static_cast<unsigned>(e.params[1]),
               static_cast<unsigned>(e.params[2]));
      DRTPF_Model_RecContents_StartTotFilter(static_cast<uint8_t>(e.params[1]), static_cast<uint16_t>(e.params[2]));
      break;
    case kReqStopTot:
      REC_INFO("TOT filter stop");
      DRTPF_Model_RecContents_StopTotFilter();
      break;
    case kReqStartOtr:
      RecSchedAdaptor_StartRecImmediately();
      break;
    case kReqStopImmediately:
      RecSchedAdaptor_StopRecImmediately();
      break;
    // The closing itself happens in recorder_task, which looks for a due close on each pass before
    // it handles the event it read.
    case kReqPlayTsOutClose:
      break;  // wakes the task, which closes the output when its delay is over
    default:
      if (!recorder_hddplay_handle_internal(e)) REC_WARN("recieve unknown msg 0x%08x", kind);
  }
}

void handle_event(const _event_t& e) {
  switch (e.header.type) {
    case M_NOTIFY_ERROR_EVENT: {
      // Each code arrives both when the error occurs and when it is over, and the two flags run in
      // opposite directions: E201 occurring sets the low-hierarchy flag to 1, while E202 occurring
      // sets the locked flag to 0. Recovery reverses each.
      const uint32_t recovered = static_cast<uint32_t>(e.params[0]);
      const uint32_t code = static_cast<uint32_t>(e.params[1]);
      REC_INFO("%s", recovered ? "DRTPF_ERROR_EVENT_RECOVERED" : "DRTPF_ERROR_EVENT_OCCURRED");
      if (code == ERR_REC_E201) {
        REC_INFO("Rec Tuner E201");
        DRTPF_Model_RecContents_ChgTunerHierarchyLow(recovered ? 0 : 1);
      } else if (code == ERR_REC_E202) {
        REC_INFO("Rec Tuner E202");
        DRTPF_Model_RecContents_ChgTunerLocked(recovered ? 1 : 0);
      }
      return;
    }
    case TUNER_REPLY_START_TRANSFER:
      // A result of 0 means that the transfer started, and it is handed on as locked = 1; any
      // other result becomes 0.
      DRTPF_Model_RecContents_RcvTunerLocked(e.params[0] == 0 ? 1 : 0);
      return;
    case TUNER_REPLY_STOP_TRANSFER:
      REC_INFO("TUNER_REPLY_STOP_TRANSFER");
      return;
    case M_RECORDER_REQUEST_SELECT_AUDIO:
    case M_RECORDER_REQUEST_CANCEL_PARENTAL:
    case M_RECORDER_REQUEST_FORCE_CANCEL_PARENTAL:
    case M_RECORDER_REQUEST_CLOSE:
    case RECORDER_REQUEST_START_FILTER:
    case RECORDER_REQUEST_STOP_FILTER:
      recorder_hddplay_handle_event(e);
      return;
    case M_RECORDER_REQUEST_FORMAT_HDD:
    case M_RECORDER_REQUEST_FORMAT_HDD_FOR_DMS: {
      // This call runs under the model lock, so threads that want the lock wait until it returns.
      const uint32_t r = DRTPF_Model_RecStorage_FormatHdd();
      // The general failure code stays for every answer that the branches don't replace. An answer
      // of 0x80000002 leaves the volume state as it was and gets this code, 0x80000004 marks the
      // disk as gone and has its own code, and other failures leave a disk that is present but not
      // mounted.
      uint32_t result = 0x800202BE;
      if (r == 0) {
        set_volume_state(1, 1);
        result = 0x000202BC;
      } else if (r == 0x80000004) {
        set_volume_state(0, 0);
        result = 0x800202BD;
      } else if (r != 0x80000002) {
        set_volume_state(0, 1);
        REC_WARN("HDDの録画用HDDへのフォーマットに失敗");
      }
      reply(e, result);
      return;
    }
    case M_RECORDER_INTERNAL_REQUEST:
      handle_internal(e);
      return;
    default:
      // Events not named above are offered to the scheduler adaptor, including the recording
      // errors and the detection notice this model posts to itself. A result other than 0 means it
      // didn't take the event.
      if (RecSchedAdaptor_ReceiveEvent(&e) != 0) REC_WARN("recieve unknown msg 0x%08x", e.header.type);
  }
}

// Makes the first mount attempt and hands the two callbacks to the storage. An unsupported disk is
// recorded as present but unusable. Any other failure only ends the detecting phase: the
// connection keeps its value and no list message is sent.
void mount_volume() {
  ModelLock l;
  uint32_t detecting = 0;
  const uint32_t r = DRTPF_Model_RecStorage_MountHdd(DRTPF_Model_RecStorage_GetSelectedStorageId(),
                                                     notify_from_storage, notify_detecting, &detecting);
  if (r == kNotSupported) {
    REC_INFO("録画用でないHDDを検出");
    set_volume_state(0, 1);
  } else if (r == 0) {
    REC_INFO("録画用HDDを検出＆マウント");
    set_volume_state(1, 1);
  } else {
    g_recorder->detecting = 0;
  }
}

// The task's loop waits for events without the lock and takes it for each event, so calls from
// other threads can get in between two events.
void recorder_task(_pmo_taskinfo_t* task) {
  Recorder& g = *g_recorder;
  // Read once when the task starts; a later change of the setting has no effect until the model is
  // initialised again.
  const bool disabled = DRTPF_PD_Player_isWatchTvWithRecTunerUnit() != 0;
  if (disabled) {
    REC_ERR("!! \"録画系統による視聴\"になっているため、録画タスク無効　！！");
    g.disabled = true;
  }
  // The task is created held and stays here until its state changes. The stop flag is tested too,
  // so that a model stopped before it ever ran can still be joined.
  while (task->state.load() == 0 && !g.stop.load())
      pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
  if (!disabled) {
    mount_volume();
    // The driver goes on recording when this process dies: what a previous run left
    // recording is stopped first, so its title is finished before anything else records.
    DRTPF_Model_RecContents_StopLeftoverRecording();
  }
  while (!g.stop.load()) {
    _event_t e;
    // The 100 ms limit has two uses: a stop is noticed without an event having to arrive, and a
    // delayed close of the playout falls due even while the queue is empty.
    const bool got = pmo_msgq_read_timed(gRecorderQueue.load(), &e, 100) == 1;
    if (!disabled) {
      ModelLock l;
      recorder_playout_close_if_due();
    }
    if (!got) continue;
    if (disabled) {
      // Disabled, the task still drains its queue: requests are refused at once, so no
      // poster waits on the ten slots.
      if (drtpfevent_kind(e.header.type) == kEventKindRequest && e.header.type != M_RECORDER_INTERNAL_REQUEST)
        reply(e, kState);
      // A refused prepare request still carries its copied title, which would leak if the event
      // were just dropped.
      release_request(e);
      continue;
    }
    {
      ModelLock l;
      handle_event(e);
    }
    // Freed only after handling, since the prepare step passes the pointer itself on to the
    // contents index.
    release_request(e);
  }
}

}  // namespace

// The lock for the model's other files. Without a model it does nothing, and held remembers that
// choice so that the destructor unlocks only what was locked.
RecorderModelLock::RecorderModelLock() : held(g_recorder != nullptr) {
  if (held) pthread_mutex_lock(&g_recorder->mutex);
}
RecorderModelLock::~RecorderModelLock() {
  if (held) pthread_mutex_unlock(&g_recorder->mutex);
}
// Lets the other files queue a request by its number, with the same results as the control calls
// here, and kState without a model.
uint32_t recorder_model_post_internal(uint64_t kind) { return g_recorder ? post_internal(kind) : kState; }
uint32_t recorder_model_post_internal_params(uint64_t kind, uint64_t p1, uint64_t p2) {
  return g_recorder ? post_internal(kind, p1, p2) : kState;
}
uint32_t recorder_model_mounted() { return g_recorder ? g_recorder->mounted : 0; }

namespace {

uint32_t recorder_finalize_registered() { return DRTPF_Model_Recorder_Finalize(); }
int recorder_on_recording_process(uint32_t which) {
  return g_recorder && DRTPF_Model_Recorder_IsNowOnRecordingProcess(which) ? 1 : 0;
}
uint32_t recorder_clear_registered(uint32_t) { return DRTPF_Model_Recorder_Clear(); }

}  // namespace

// ---- life cycle ----

uint32_t DRTPF_Model_Recorder_Initialize() {
  // A second call reports success and changes nothing.
  if (g_recorder) return 0;
  g_recorder = new (std::nothrow) Recorder();
  if (!g_recorder) {
    REC_ERR("can't malloc");
    return kNoMemory;
  }
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  // Recursive because handlers run with the mutex held and may reach entries that lock it again;
  // with a normal mutex the task would block on itself.
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&g_recorder->mutex, &a);
  pthread_mutexattr_destroy(&a);
  const int32_t q = pmo_msgq_create(kModelEventSize, kRecorderQueueSlots, kRecorderQueueName);
  if (q <= 0) return kNoMemory;
  gRecorderQueue = q;
  // Created held, because the storage and the contents index that its first steps use are only
  // initialised below.
  g_recorder->taskId = pmo_task_create("Recorder", recorder_task, PMO_TASK_STATE_HELD, 0, 1024);
  if (g_recorder->taskId < 0) return kNoMemory;
  DRTPF_Model_RecStorage_Initialize();
  DRTPF_Model_RecContents_Initialize();
  DRTPF_Model_HddPlayTsOut_Initialize();
  // Recorded playback to the TV output: its engine and the caption manager's playback sources.
  recorder_hddplay_initialize();
  recorder_hddplay_register_caption_sources();
  // The thumbnail task waits for a command (the store's "all titles" or the finish of a
  // recording) for the life of the model.
  DRTPF_Model_RecThumbnail_Initialize();
  // The scheduler adaptor comes last and is given the queue id. Its result is the result of the
  // whole initialisation, and the scheduler counts as up only when that is 0.
  const uint32_t r = RecSchedAdaptor_Initialize(q);
  g_scheduler_up = r == 0;
  return r;
}

uint32_t DRTPF_Model_Recorder_Spawn() {
  if (!g_recorder) return kState;
  // Both parts are spawned even if the first fails. The results are combined bit by bit, so test
  // the sum only for 0: 0x80000002 and 0x80000004 together give 0x80000006, which is neither code.
  uint32_t r = RecSchedAdaptor_Spawn();
  r |= DRTPF_Model_RecContents_Spawn();
  return r;
}

void DRTPF_Model_Recorder_Stop() {
  if (!g_recorder) return;
  // The flag is set before the state changes, so a task still held wakes up and finds it. A
  // running task finishes the event in hand and leaves after at most one queue wait.
  g_recorder->stop = true;
  if (g_recorder->taskId >= 0) {
    pmo_task_setstat(g_recorder->taskId, PMO_TASK_STATE_RUNNING);
    // The caller must not hold the model lock here, as the task may need it to finish its pass and
    // the join would then never return. Setting taskId to -1 lets Finalize call Stop again after
    // an earlier stop.
    pmo_task_join(g_recorder->taskId);
    g_recorder->taskId = -1;
  }
  DRTPF_Model_RecContents_Stop_Task();
  RecSchedAdaptor_Stop();
}

uint32_t DRTPF_Model_Recorder_Finalize() {
  if (!g_recorder) return 0;
  // Stopping comes first: once the task is joined, no event is handled while the parts below are
  // taken down.
  DRTPF_Model_Recorder_Stop();
  {
    // The lock has its own scope, so it is released well before the mutex is destroyed.
    ModelLock l;
    recorder_playout_reset();
  }
  DRTPF_Model_RecThumbnail_Finalize();
  recorder_hddplay_finalize();
  DRTPF_Model_RecStorage_Finalize();
  DRTPF_Model_RecContents_Finalize();
  // Cleared before the adaptor goes, so that nobody who tests the flag asks for lists that are
  // being torn down.
  g_scheduler_up = false;
  RecSchedAdaptor_Finalize();
  pthread_mutex_destroy(&g_recorder->mutex);
  delete g_recorder;
  g_recorder = nullptr;
  gRecorderQueue = 0;
  return 0;
}

uint32_t DRTPF_Model_Recorder_Clear() {
  RecSchedAdaptor_Clear();
  return 0;
}

void DRTPF_Model_Recorder_Register() {
  Brisca_RegisterModel({"Recorder", DRTPF_Model_Recorder_Initialize, DRTPF_Model_Recorder_Spawn,
                        DRTPF_Model_Recorder_Stop, recorder_finalize_registered,
                        recorder_clear_registered});
  // What the system model and the media-server back end ask of the recorder.
  model_peers_t peers{};
  peers.recorder_get_status = DRTPF_Model_Recorder_GetStatus;
  peers.recorder_is_on_recording_process = recorder_on_recording_process;
  peers.recorder_update_reservations = DRTPF_Model_Recorder_UpdateReservations;
  peers.recorder_cancel_non_existing_service_reservation =
      DRTPF_Model_Recorder_CancelNonExistingServiceReservation;
  // The lambdas fit the entries to the callback types: these two drop the result, and the playing
  // query below turns a bool into an int.
  peers.recorder_start_tot_observing = [] { DRTPF_Model_Recorder_StartTotObservingTask(); };
  peers.recorder_stop_tot_observing = [] { DRTPF_Model_Recorder_StopTotObservingTask(); };
  // The schedule model's EPG timer leaves the standby collection out while a title streams.
  peers.recorder_is_playing_tsout = [] { return int(DRTPF_Model_Recorder_IsPlayingTsOut()); };
  DRTPF_Model_SetPeers(peers);
  recorder_install_dms_peers();
}

bool recorder_scheduler_up() { return g_scheduler_up.load(); }

uint32_t recorder_model_disabled() { return g_recorder && g_recorder->disabled.load() ? 1 : 0; }

// ---- recording control ----

uint32_t DRTPF_Model_Recorder_PrepareRec(uint8_t source, uint16_t service_id, uint16_t event_id,
                                         uint32_t one_touch, int32_t start, uint32_t reservation_flag,
                                         const char* title, uint32_t value_a, uint32_t value_b) {
  // The text is copied into the request: the reservation it comes from may change or go
  // before the recording's title is made.
  char* copy = nullptr;
  if (title) {
    // At most 255 bytes are copied, the same limit the handler puts on the length. A null title
    // sends a null pointer, which the handler reads as an empty title.
    const size_t n = strnlen(title, 255);
    copy = new (std::nothrow) char[n + 1];
    if (!copy) return kNoMemory;
    std::memcpy(copy, title, n);
    copy[n] = '\0';
  }
  // Source takes bits 0 to 7, service bits 8 to 23 and event bits 24 to 39. Source 1, service
  // 0x0400 and event 0x1234 give 0x1234040001; the handler shifts right by 8 and 24 and masks 16
  // bits to get the last two back.
  const uint64_t a = uint64_t(source) | uint64_t(service_id) << 8 | uint64_t(event_id) << 24;
  // One byte each for one_touch and the reservation flag, four bits for value_a, and value_b from
  // bit 24. The values 1, 2, 3 and 4 give 0x04030201. Higher bits of an argument are cut off, so a
  // value_a of 16 arrives as 0.
  const uint64_t b = uint64_t(one_touch & 0xFF) | uint64_t(reservation_flag & 0xFF) << 8 |
                     uint64_t(value_a & 0xF) << 16 | uint64_t(value_b & 0xFF) << 24;
  const uint32_t r = post_internal(kReqPrepare, a, b, static_cast<uint64_t>(static_cast<int64_t>(start)),
                                   reinterpret_cast<uintptr_t>(copy));
  // Once posted, the copy belongs to the event and the task frees it. If the post failed, nobody
  // else knows of it and it is freed here.
  if (r != 0) delete[] copy;
  return r;
}

uint32_t DRTPF_Model_Recorder_StartTotFilter(uint8_t source, uint16_t service_id) {
  return post_internal(kReqStartTot, source, service_id);
}
uint32_t DRTPF_Model_Recorder_StopTotFilter() { return post_internal(kReqStopTot); }
uint32_t DRTPF_Model_Recorder_StartTotObservingTask() { return RecSchedAdaptor_StartTotObservingTask(); }
uint32_t DRTPF_Model_Recorder_StopTotObservingTask() { return RecSchedAdaptor_StopTotObservingTask(); }
uint32_t DRTPF_Model_Recorder_TypeOfErrSituation(uint32_t code) {
  return DRTPF_Model_RecErrNotify_TypeOfErrSituation(code);
}

// The result tells only whether the request was queued. The work runs later on the recorder task,
// in the order in which the requests were posted.
uint32_t DRTPF_Model_Recorder_StartRec() { return post_internal(kReqStart); }
uint32_t DRTPF_Model_Recorder_StopRec() { return post_internal(kReqStop); }

// Picks one reason for refusing, by rank. With a volume it is lost video first, then the title
// count, then space; without one it depends on whether detection still runs. The service is looked
// at only if nothing else stands in the way: with no volume, detecting set and an unknown service,
// the answer is HDD_DETECTING.
uint32_t recorder_otr_error_kind(const RecorderOtrCheck& c) {
  uint32_t kind = REC_ERR_NOTIFY_TYPE_NOERR;
  if (c.mounted) {
    if (c.videoMute) kind = REC_ERR_NOTIFY_TYPE_NO_SYNC;
    else if (c.titleCount > kRecorderMaxTitles) kind = REC_ERR_NOTIFY_TYPE_TITLE_NUM_MAX;
    // Only a definite "not enough" refuses: a volume that cannot be measured may record.
    else if (c.space == 0) kind = REC_ERR_NOTIFY_TYPE_HDD_FULL;
  } else {
    kind = c.detecting ? REC_ERR_NOTIFY_TYPE_HDD_DETECTING : REC_ERR_NOTIFY_TYPE_NO_HDD;
  }
  if (kind == REC_ERR_NOTIFY_TYPE_NOERR &&
      (!c.serviceKnown || DRTPF_Model_Recorder_IsRecordableServiceType(c.serviceType) == 0))
    kind = REC_ERR_NOTIFY_TYPE_SERVICE;
  return kind;
}

uint32_t DRTPF_Model_Recorder_StartOtr(uint16_t event_id, uint32_t reservation_flag, const char* title,
                                       uint32_t value_a, uint32_t value_b) {
  RecorderOtrCheck check;
  // An uninitialised model counts as its start state: no volume yet, still detecting.
  check.detecting = 1;
  check.mounted = DRTPF_Model_Recorder_HddConnectedNoLock(&check.detecting);
  if (check.mounted) {
    // Gathered only for a mounted volume, since the decision reads these three values in that case
    // alone.
    check.videoMute = Demux_GetVideoMute();
    check.titleCount = DRTPF_Model_RecContents_GetTitleCount();
    check.space = DRTPF_Model_Recorder_HaveEnoughSpace();
  }
  // The watched service, its wave and its record in the channel list.
  uint16_t service = 0;
  // Service id 0 counts as watching nothing, which is also what the lookup leaves behind when it
  // fails.
  const bool watched = DRTPF_Model_Recorder_GetWatchCurrentServiceId(&service) == 0 && service != 0;
  uint8_t source = 0;
  const bool wave = drtpf_model_peers().system_get_input_source(&source) == 0;
  const uint8_t* svc = nullptr;
  const uint8_t* ch = nullptr;
  const bool listed = DRTPF_Model_SearchServiceAndChannelInfo(service, source, &svc, &ch) == 0 && svc && ch;
  if (!listed) REC_WARN("can't get service info. Probably CH list is empty! Please scan first.");
  // All three lookups must succeed. If one fails, the attempt ends as a service error, unless the
  // volume already gave a reason to refuse.
  check.serviceKnown = watched && wave && listed;
  // The service type is the ninth byte of a service list entry.
  if (listed) check.serviceType = svc[8];
  const uint32_t kind = recorder_otr_error_kind(check);

  // Every attempt is reported, a successful one with the no-error code.
  RecErrNotifyInfo info;
  DRTPF_Model_RecErrNotify_InitRecErrNotifyInfo(&info);
  info.errorType = kind;
  info.errorSituation = REC_ERR_SITUATION_START;
  info.suppress = 0;
  // A one-touch recording has no reservation and no planned end, so the report carries the markers
  // for both and the present system time as its start.
  info.mail.reservationId = kRecErrReservationNone;
  info.mail.startTime = static_cast<uint32_t>(pmo_time_getsystem());
  info.mail.endTime = kRecErrNoEndTime;
  info.mail.inputSource = watched ? source : 0;
  info.mail.serviceId = watched ? service : 0;
  DRTPF_Model_RecErrNotify_NotifyRecErrorEvent(info);
  if (kind != REC_ERR_NOTIFY_TYPE_NOERR) {
    REC_WARN("one-touch recording refused (%s)", RecErrNotifyType_toStr(kind));
    return kState;
  }

  // The watched service is recorded: prepared as a one-touch recording, which the contents
  // index starts as soon as the tuner is locked.
  return DRTPF_Model_Recorder_PrepareRec(source, service, event_id, 1, 0, reservation_flag, title, value_a,
                                         value_b);
}

// These three types pass; any other, for example 0x02, gives 0, and a one-touch start then ends as
// a service error.
uint32_t DRTPF_Model_Recorder_IsRecordableServiceType(uint8_t type) {
  return type == 0x01 || type == 0xA1 || type == 0xA5 ? 1 : 0;
}

uint32_t DRTPF_Model_Recorder_MountHdd_Internal() { return post_internal(kReqMount); }

uint32_t DRTPF_Model_Recorder_RequestStartOtr() { return post_internal(kReqStartOtr); }
uint32_t DRTPF_Model_Recorder_RequestStopRec() { return post_internal(kReqStopImmediately); }

// The volume is given up: marked absent, then the storage's invalidate, whose answer (on this
// host 0x8000003F, not supported) is the result.
uint32_t DRTPF_Model_Recorder_InvalidHdd() {
  if (!g_recorder) return DRTPF_Model_RecStorage_InvalidHdd();
  ModelLock l;
  set_volume_state(0, 0);
  return DRTPF_Model_RecStorage_InvalidHdd();
}

// Posted with response queue 0. The caller learns only that the request was queued; the outcome
// shows in the volume state and in the reply event sent to the model queue.
uint32_t DRTPF_Model_Recorder_FormatHdd() {
  const int32_t q = gRecorderQueue.load();
  if (!model_queue_routable(static_cast<uint32_t>(q))) return kState;
  _event_t e;
  drtpfevent_initialize(&e, M_RECORDER_REQUEST_FORMAT_HDD, 0, 0, 0, 0, 0, 0, 0);
  return drtpfevent_post(q, e) == 0 ? kOk : kNoMemory;
}

// ---- volume ----

uint32_t DRTPF_Model_Recorder_HddConnected(uint32_t* detecting) {
  if (!g_recorder) return 0;
  ModelLock l;
  return DRTPF_Model_Recorder_HddConnectedNoLock(detecting);
}
// Takes no lock of its own. Without a model it returns 0 and leaves *detecting as it was, so a
// caller that reads it afterwards must preset it, as the one-touch start does.
uint32_t DRTPF_Model_Recorder_HddConnectedNoLock(uint32_t* detecting) {
  if (!g_recorder) return 0;
  if (detecting) *detecting = g_recorder->detecting;
  return g_recorder->mounted;
}

uint32_t DRTPF_Model_Recorder_Hdd_StateInfo(uint32_t* state) {
  if (!state) {
    REC_ERR("argumet error");
    return kBad;
  }
  if (!g_recorder) return kState;
  ModelLock l;
  // Detecting is tested before mounted. After detection, a mounted volume gives 3, no disk 0 and a
  // disk that is present but unusable 2: set_volume_state(0, 1) leaves connection 1 and mounted 0,
  // which ends in 2. Any other connection value gives 255.
  if (g_recorder->detecting) *state = 1;
  else if (g_recorder->mounted) *state = 3;
  else *state = g_recorder->connection == 0 ? 0 : g_recorder->connection == 1 ? 2 : 255;
  return kOk;
}

uint32_t DRTPF_Model_Recorder_HaveEnoughSpace() {
  return DRTPF_Model_RecStorage_HaveEnoughSpace(DRTPF_Model_RecStorage_GetSelectedStorageId());
}
uint32_t DRTPF_Model_Recorder_GetHddSize(uint64_t* total, uint64_t* free_bytes) {
  return DRTPF_Model_RecStorage_GetHddSize(DRTPF_Model_RecStorage_GetSelectedStorageId(), total, free_bytes);
}
uint32_t DRTPF_Model_Recorder_GetHddSizeByte(uint64_t* total, uint64_t* free_bytes) {
  return DRTPF_Model_Recorder_GetHddSize(total, free_bytes);
}
// Decimal megabytes, rounded down: 500,107,862,016 bytes give 500,107. If the storage fails, its
// code is returned and both outputs stay untouched; either pointer may be null.
uint32_t DRTPF_Model_Recorder_GetHddSizeMb(uint32_t* total, uint32_t* free_mb) {
  uint64_t t = 0, f = 0;
  const uint32_t r = DRTPF_Model_Recorder_GetHddSize(&t, &f);
  if (r != 0) return r;
  if (total) *total = static_cast<uint32_t>(t / 1000000);
  if (free_mb) *free_mb = static_cast<uint32_t>(f / 1000000);
  return kOk;
}
uint32_t DRTPF_Model_Recorder_GetMaxRecTime() { return DRTPF_Model_RecStorage_GetMaxRecTime(); }
// The count is widened to 64 bits before the multiplication: 30,000,000 packets are 5,760,000,000
// bytes, which 32 bits can't hold.
uint32_t DRTPF_Model_Recorder_Packet2Byte(uint32_t packets, uint64_t* bytes) {
  if (!bytes) return kBad;
  *bytes = uint64_t{packets} * 192;
  return kOk;
}
uint32_t DRTPF_Model_Recorder_Cluster2Byte(uint32_t clusters, uint64_t* bytes) {
  if (!bytes) return kBad;
  *bytes = uint64_t{clusters} * kRecorderClusterBytes;
  return kOk;
}

namespace {
// Decimal megabytes of a cluster count, truncated.
uint64_t cluster_megabytes(uint64_t clusters) { return clusters * kRecorderClusterBytes / 1000000; }
}  // namespace

// Rounded down twice, first to whole megabytes and then to whole minutes: 18,000 MB give 100
// minutes and 179 MB give 0.
uint32_t DRTPF_Model_Recorder_GetStorageRemainTime(uint32_t clusters, int32_t* minutes) {
  if (!minutes) return kBad;
  // 180 MB a minute: the stream rate of a recording as broadcast.
  *minutes = static_cast<int32_t>(cluster_megabytes(clusters) / 180);
  return kOk;
}

uint32_t DRTPF_Model_Recorder_GetStorageRemainTimeWithRecQuality(uint32_t quality, uint64_t clusters,
                                                                 int32_t* minutes) {
  if (!minutes) return kBad;
  // The products megabytes x 60 are 32-bit, as the formulas were made for.
  const uint32_t mb60 = static_cast<uint32_t>(cluster_megabytes(clusters)) * 60u;
  switch (quality) {
    case 0: *minutes = static_cast<int32_t>(clusters * 26317 / 100000); break;  // DR
    case 1: *minutes = static_cast<int32_t>(mb60 / 3560); break;                // AVC_HI_RES
    case 2: *minutes = static_cast<int32_t>(mb60 / 2610); break;                // AVC_MID_RES
    case 3: *minutes = static_cast<int32_t>(mb60 / 2 / 835); break;             // AVC_LOW_RES
    default: *minutes = 0; break;
  }
  return kOk;
}

// ---- titles ----

uint32_t DRTPF_Model_Recorder_GetTitleInfoByUid(uint32_t uid, rec_event_t* out) {
  return DRTPF_Model_RecContents_GetTitle(uid, out);
}
uint32_t DRTPF_Model_Recorder_DeleteTitleByUid(uint32_t uid) {
  if (!g_recorder) return DRTPF_Model_RecContents_DeleteTitle(uid);
  // One lock covers both steps, so no event handled by the recorder task can come between closing
  // the playout and deleting the title.
  ModelLock l;
  // A title being played out is stopped and closed before it goes.
  recorder_playout_release_title(uid);
  return DRTPF_Model_RecContents_DeleteTitle(uid);
}
uint32_t DRTPF_Model_Recorder_GetTitleNum(uint32_t* count) {
  if (!count) return kBad;
  *count = DRTPF_Model_RecContents_GetTitleCount();
  return kOk;
}
namespace {
// A text field of the title record taken from another record: cut to `cap` bytes and ended.
template <uint32_t Cap, size_t N>
void copy_capped(char (&dst)[N], uint32_t* dst_length, const char (&src)[N], uint32_t src_length) {
  // With a cap of 160, a source length of 200 is stored as 160 and byte 160 becomes the end, while
  // a length of 20 stays 20. The whole array is copied, so bytes may remain behind the end byte.
  // Without the check, a cap as large as the field would put the end byte outside it.
  static_assert(Cap < N, "the end byte lies inside the field");
  std::memcpy(dst, src, N);
  dst[Cap] = '\0';
  *dst_length = std::min<uint32_t>(src_length, Cap);
}

// Reads the stored record, overlays the fields listed here and writes it back, so what isn't
// listed, such as the title's length, keeps its stored value. If the title can't be read, its code
// is returned and nothing is written.
uint32_t update_title(uint32_t uid, const rec_event_t& in) {
  auto stored = std::make_unique<rec_event_t>();
  const uint32_t r = DRTPF_Model_RecContents_GetTitle(uid, stored.get());
  if (r != 0) return r;
  rec_event_t& t = *stored;
  std::memcpy(t.name, in.name, sizeof t.name);
  t.nameLength = in.nameLength;
  t.protect = in.protect;
  t.unviewed = in.unviewed;
  copy_capped<160>(t.label, &t.labelLength, in.label, in.labelLength);
  copy_capped<160>(t.title, &t.titleLength, in.title, in.titleLength);
  t.resumeOffset = in.resumeOffset;
  copy_capped<800>(t.twitterHashTag, &t.twitterHashTagLength, in.twitterHashTag, in.twitterHashTagLength);
  copy_capped<1024>(t.relationSiteUri, &t.relationSiteUriLength, in.relationSiteUri, in.relationSiteUriLength);
  return DRTPF_Model_RecContents_ModifyTitle(uid, t);
}
}  // namespace

uint32_t DRTPF_Model_Recorder_UpdateTitleInfoByUidWithoutCopycnt(uint32_t uid, const rec_event_t* title) {
  if (!title) return kBad;
  if (!g_recorder) return update_title(uid, *title);
  ModelLock l;
  return update_title(uid, *title);
}
// The largest resume offset is the title's length. A missing title or a length of 0 or less gives
// 0, and the call still answers kOk, so the result code doesn't tell whether the title exists.
uint32_t DRTPF_Model_Recorder_Get_ResumeOffsetMax(uint32_t uid, uint32_t* out) {
  if (!out) return kBad;
  auto title = std::make_unique<rec_event_t>();
  *out = DRTPF_Model_RecContents_GetTitle(uid, title.get()) == 0 && title->length > 0
             ? static_cast<uint32_t>(title->length)
             : 0;
  return kOk;
}
uint32_t DRTPF_Model_Recorder_GetRecList(rec_event_t* out, uint32_t* count, uint32_t capacity,
                                         const char* date) {
  if (!out || !count) return kBad;
  // Bounds the indexes looked at by both the caller's room and the number of titles, so the writes
  // below stay inside the array.
  const uint32_t n = std::min(capacity, DRTPF_Model_RecContents_GetTitleCount());
  uint32_t copied = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t id = 0;
    const uint32_t r = DRTPF_Model_RecContents_GetContentIdFromIndex(i, &id);
    if (r != 0) return r;
    // Only a record that was taken moves the write position, so the output has no gaps: if 3 of 10
    // titles match the date, they fill entries 0 to 2 and the count is 3. A failing index lookup
    // returns earlier and leaves *count unset.
    if (DRTPF_Model_RecContents_GetTitleNoLock_withDate(id, &out[copied], date) == 0) ++copied;
  }
  *count = copied;
  return kOk;
}
uint32_t DRTPF_Model_Recorder_GetRecDateList(RecDateListEntry* out, uint32_t* count, uint32_t capacity) {
  if (!out || !count) return kBad;
  const uint32_t n = std::min(capacity, DRTPF_Model_RecContents_GetRecDateCount());
  for (uint32_t i = 0; i < n; ++i) {
    RecDateListEntry& e = out[i];
    // Cleared first, so that fields the lookup doesn't fill are 0 and not left over from the
    // caller's memory.
    std::memset(&e, 0, sizeof e);
    const uint32_t r = DRTPF_Model_RecContents_GetRecDateFromIndex(i, &e.year, &e.month, &e.day);
    if (r != 0) return r;
  }
  *count = n;
  return kOk;
}

// Nothing changes a title through this entry: always "not supported".
uint32_t DRTPF_Model_Recorder_UpdateTitleInfoByUid() { return kNotSupported; }

// The title at that index gets the given record's two status bytes (protection and viewed
// flags); the rest of the stored record stays.
uint32_t DRTPF_Model_Recorder_UpdateTitleInfo(uint32_t index, const rec_event_t* title) {
  if (!title) return kBad;
  // Kept as a lambda so that the same steps run with the lock when there is a model and without it
  // when there is none. Whichever step fails, the caller gets kBad.
  auto update = [&]() -> uint32_t {
    uint32_t id = 0;
    auto stored = std::make_unique<rec_event_t>();
    if (DRTPF_Model_RecContents_GetContentIdFromIndex(index, &id) != 0 ||
        DRTPF_Model_RecContents_GetTitle(id, stored.get()) != 0) {
      REC_ERR("タイトル情報更新失敗");
      return kBad;
    }
    stored->protect = title->protect;
    stored->unviewed = title->unviewed;
    if (DRTPF_Model_RecContents_ModifyTitle(id, *stored) != 0) {
      REC_ERR("タイトル情報更新失敗");
      return kBad;
    }
    return kOk;
  };
  if (!g_recorder) return update();
  ModelLock l;
  return update();
}

uint32_t DRTPF_Model_Recorder_GetTotInfo(psi_analyze_tot_t* out) { return DRTPF_Model_RecContents_GetTotInfo(out); }
uint32_t DRTPF_Model_Recorder_SetTotInfo(const psi_analyze_tot_t* in) {
  if (!in) return kBad;
  DRTPF_Model_RecContents_SetTotInfo(in);
  return kOk;
}

uint32_t DRTPF_Model_Recorder_SetEndTimeDetection(uint32_t on) {
  DRTPF_Model_RecContents_SetEndTimeDetection(on);
  return kOk;
}
uint32_t DRTPF_Model_Recorder_CacheError(uint32_t kind) { return DRTPF_Model_RecContents_CacheError(kind); }
uint32_t DRTPF_Model_Recorder_GetRecordingServiceInfo(uint8_t* source, uint16_t* service_id) {
  return DRTPF_Model_RecContents_GetRecordingServiceInfo(source, service_id);
}

uint32_t DRTPF_Model_Recorder_GetStatus() { return DRTPF_Model_RecContents_GetRecStatus(); }
uint32_t DRTPF_Model_Recorder_GetStatusWithServiceInfo(uint8_t* source, uint16_t* service_id, uint32_t* quality) {
  return DRTPF_Model_RecContents_GetRecStatusWithServiceInfo(source, service_id, quality);
}
uint32_t DRTPF_Model_Recorder_GetRecordingEitInfo(psi_analyze_eit_t* title, psi_analyze_eit_t* present) {
  return DRTPF_Model_RecContents_GetEitInfo(title, present);
}
uint32_t DRTPF_Model_Recorder_GetLatestRecordingEitPfInfo(psi_analyze_eit_t* present, psi_analyze_eit_t* following) {
  return DRTPF_Model_RecContents_GetLatestEitPfInfo(present, following);
}
// The index keeps no last-played title: both answer its fixed 0.
uint32_t DRTPF_Model_Recorder_GetLastPlayTitleUid() { return 0; }
uint32_t DRTPF_Model_Recorder_GetLastPlayTitleNum() { return 0; }

uint32_t DRTPF_Model_Recorder_GetAssumedBitrate(double* kbps) {
  if (!kbps) return kBad;
  // The default is set beforehand because the result of the quality lookup isn't checked; if the
  // lookup writes nothing, the default is what gets used.
  uint32_t quality = TRANSCODE_QUALITY_DEFAULT;
  TranscodeQuality_GetRecQuality(&quality);
  trascode_setting_t_ values{};
  const int32_t r = TranscodeQuality_GetRecTranscodeValue(quality, &values);
  if (r != 0) return kBad;
  *kbps = static_cast<double>(values.bitrate) / 1000.0;
  return kOk;
}

// ---- reservations ----

bool DRTPF_Model_Recorder_IsNowOnOtrProcess() { return RecSchedAdaptor_IsNowOnOtrProcess(); }
bool DRTPF_Model_Recorder_IsNowOnRecordingProcess(uint32_t kind) { return RecSchedAdaptor_IsNowOnRecordingProcess(kind); }
bool DRTPF_Model_Recorder_IsSecondNearestOnRecordingProcessAfterSelectChannel() {
  return RecSchedulerAdaptor_IsSecondNearestOnRecordingProcessAfterSelectChannel();
}
uint32_t DRTPF_Model_Recorder_GetStateUpdateId(uint32_t* out) { return RecSchedAdaptor_GetStateUpdateId(out); }
uint32_t DRTPF_Model_Recorder_GetRecReservationStateNoLock(uint32_t id, uint32_t* state) {
  return RecSchedAdaptor_GetRecReservationStateNoLock(id, state);
}
// The adaptor takes the service id before the event id, the reverse of the order here. The two
// pointers have different types, so a mix-up wouldn't compile.
int DRTPF_Model_Recorder_GetEventIdAndServiceId(uint32_t id, uint32_t* event_id, uint16_t* service_id) {
  return RecSchedAdaptor_GetEventIdAndServiceId(id, service_id, event_id);
}
uint32_t DRTPF_Model_Recorder_GetOtrTimer(int32_t* timer_type, uint32_t* remaining, uint32_t* stopping) {
  return RecSchedAdaptor_GetOtrTimer(timer_type, remaining, stopping);
}
// The acquire and release entries from here on only pass the call on. They don't take the model
// lock, so the model adds no ordering of its own between them.
uint32_t DRTPF_Model_Recorder_AcquireOtrInfo(const OtrInfo** info) { return RecSchedAdaptor_AcquireOtrInfo(info); }
void DRTPF_Model_Recorder_ReleaseOtrInfo() { RecSchedAdaptor_ReleaseOtrInfo(); }
void DRTPF_Model_Recorder_RaiseStateChange() { RecScheduler_RaiseStateChange(); }
uint32_t DRTPF_Model_Recorder_GetListCount(uint32_t* out) { return RecSchedAdaptor_GetListCount(out); }
uint32_t DRTPF_Model_Recorder_GetErrListCount(uint32_t* out) { return RecSchedAdaptor_GetErrListCount(out); }
uint32_t DRTPF_Model_Recorder_AcquireList(ReservationList** list) { return RecSchedAdaptor_AcquireList(list); }
void DRTPF_Model_Recorder_ReleaseList() { RecSchedAdaptor_ReleaseList(); }
uint32_t DRTPF_Model_Recorder_AcquireErrList(ReservationList** list) { return RecSchedAdaptor_AcquireErrList(list); }
void DRTPF_Model_Recorder_ReleaseErrList() { RecSchedAdaptor_ReleaseErrList(); }
bool DRTPF_Model_Recorder_CanCancelReservations(const uint32_t* ids, uint32_t count) {
  return RecSchedAdaptor_CanCancelReservations(ids, count);
}
uint32_t DRTPF_Model_Recorder_GetRecReservationState(uint32_t id, uint32_t* state) {
  return RecSchedAdaptor_GetRecReservationState(id, state);
}
uint32_t DRTPF_Model_Recorder_CreateCopiedReservationList(ReservationInfo** out, uint32_t* count) {
  return RecSchedAdaptor_CreateCopiedReservationList(out, count);
}
uint32_t DRTPF_Model_Recorder_SetReservationIdsForCancel(const uint32_t* ids, uint32_t count) {
  return RecSchedAdaptor_SetReservationIdsForCancel(ids, count);
}
uint32_t DRTPF_Model_Recorder_UpdateReservations(uint8_t source) {
  return RecSchedAdaptor_UpdateReservations(source);
}
uint32_t DRTPF_Model_Recorder_CancelNonExistingServiceReservation(uint8_t source) {
  return RecSchedAdaptor_CancelNonExistingServiceReservation(source);
}

namespace {
// Posts to the model queue, not to the recorder's own, and names the queue the reply should go to.
// Unlike post_internal, it answers kNoMemory even when the queue can't be routed to.
uint32_t post_to_dispatcher(uint32_t type, uint64_t p0, uint16_t response_queue) {
  const int32_t q = gModelQueue.load();
  if (!model_queue_routable(static_cast<uint32_t>(q))) return kNoMemory;
  _event_t e;
  drtpfevent_initialize(&e, type, 0, response_queue, p0, 0, 0, 0, 0);
  return drtpfevent_post(q, e) == 0 ? kOk : kNoMemory;
}
}  // namespace

// The pointer itself travels in the event and nothing is copied, so the request has to stay alive
// until it has been served. If the post fails, it is still the caller's.
uint32_t DRTPF_Model_Recorder_AsyncAddReservationEx(RecRequest* request, uint16_t response_queue) {
  return post_to_dispatcher(M_RECORDER_REQUEST_ADD_RESERVATION_EX, reinterpret_cast<uintptr_t>(request),
                            response_queue);
}
uint32_t DRTPF_Model_Recorder_AsyncCancelReservationEx(uint32_t id, uint16_t response_queue) {
  return post_to_dispatcher(M_RECORDER_REQUEST_CANCEL_RESERVATION_EX, id, response_queue);
}
uint32_t DRTPF_Model_Recorder_AsyncSetMultipleReservationsSyncedState(const uint32_t* ids, uint32_t count,
                                                                     uint16_t response_queue) {
  // The list is handed to the adaptor first because the event carries no ids, and they must be in
  // place before the event can be served. If that step fails, nothing is posted.
  if (RecSchedAdaptor_SetReservationIdsForSetSyncedState(ids, count) != 0) return kBad;
  return post_to_dispatcher(M_RECORDER_REQUEST_SET_MULTIPLE_SYNCED_STATE, 0, response_queue);
}

uint32_t DRTPF_Model_Recorder_GetWatchCurrentServiceId(uint16_t* out) {
  return DRTPF_Model_RecGlue_GetWatchCurrentServiceId(out);
}

// The watched service: that of the live player's current event; the player's result.
uint32_t DRTPF_Model_RecGlue_GetWatchCurrentServiceId(uint16_t* out) {
  // Zeroed before anything can fail, so a caller that ignores the result sees service 0, which the
  // one-touch start treats as not watching.
  if (out) *out = 0;
  const DtvCurrentEventInfo* info = nullptr;
  const uint32_t r = DRTPF_Model_DtvPlayer_GetCurrentEventInfo(&info);
  if (r != 0) return r;  // the player let go of its lock itself
  // Read before the release, because the record may be used only while the player's lock is held.
  // The release follows even if the player gave no record.
  if (out && info) *out = info->service_id;
  DRTPF_Model_DtvPlayer_ReleaseCurrentEventInfo();
  return 0;
}

// Zero-filled memory from calloc, or null when there is none left. It must go back through
// DRTPF_Model_Recorder_FreeRecRequest, as delete doesn't fit this allocation.
RecRequest* DRTPF_Model_Recorder_AllocateRecRequest() {
  auto* r = static_cast<RecRequest*>(std::calloc(1, sizeof(RecRequest)));
  return r;
}
void DRTPF_Model_Recorder_FreeRecRequest(RecRequest* request) { std::free(request); }

uint32_t RecRequest_Initialize(RecRequest* r, uint32_t id, uint32_t rec_class, uint8_t source,
                               uint16_t service_id, int32_t event_id, int32_t start, int32_t end,
                               uint32_t tracks_epg, uint32_t repeat, uint16_t network_id,
                               uint16_t ts_id, const char* title, uint32_t title_length,
                               const char* label, uint32_t label_length, uint32_t protects,
                               uint32_t quality, uint32_t max_record_count, const char* cuid,
                               uint32_t cuid_kind, uint8_t detachable) {
  if (!r) return kBad;
  // Clears the whole request before the fields are set, so nothing from an earlier use remains.
  std::memset(r, 0, sizeof *r);
  r->reservationId = id;
  r->recClass = rec_class;
  r->inputSource = source;
  r->serviceId = service_id;
  r->eventId = event_id;
  r->startTime = start;
  r->endTime = end;
  r->tracksEpg = tracks_epg;
  r->repeat = repeat;
  ReservationXSrsInfo_Initialize(&r->xsrsInfo, network_id, ts_id, title, title_length, label,
                                 label_length, protects, quality, max_record_count);
  uint32_t result = 0;
  // The cuid is stored only when its kind is 19 and the pointer isn't null; otherwise that part is
  // set up without one and the result is 0. A failure here is the only error besides a null
  // request, and the rest of the request is still filled in.
  if (cuid_kind == 19 && cuid) {
    result = ReservationOmbrelInfo_Initialize(&r->ombrelInfo, cuid, 19);
  } else {
    ReservationOmbrelInfo_InitializeWithoutCUID(&r->ombrelInfo);
  }
  r->detachable = detachable;
  return result;
}

// Compose(3, 5) gives 196,613, or 0x00030005, and Decompose returns 3 and 5. Both values must be
// below 65,536: a larger b carries into a, so (1, 65,536) comes back as 2 and 0.
uint32_t DRTPF_Model_Recorder_Compose(uint32_t a, uint32_t b) { return a * 65536 + b; }
void DRTPF_Model_Recorder_Decompose(uint32_t value, uint32_t* a, uint32_t* b) {
  if (a) *a = value >> 16;
  if (b) *b = value & 0xFFFF;
}
// Bit 19 holds tracks_epg, bits 16 to 18 the repeat value and bit 0 the conflict flag. The values
// 1, 5 and 1 give 0xD0001. Repeat keeps three bits, so 9 is stored as 1.
uint32_t DRTPF_Model_Recorder_ComposeAdditionalInfo(uint32_t tracks_epg, uint32_t repeat, uint32_t conflict) {
  return (tracks_epg ? 1u << 19 : 0) | (repeat & 7) << 16 | (conflict ? 1u : 0);
}
void DRTPF_Model_Recorder_DecomposeAdditionalInfo(uint32_t value, uint32_t* tracks_epg, uint32_t* repeat,
                                                  uint32_t* conflict) {
  if (tracks_epg) *tracks_epg = (value >> 19) & 1;
  if (repeat) *repeat = (value >> 16) & 7;
  // Any bit set in the lower half counts as a conflict, though composing sets bit 0 alone.
  if (conflict) *conflict = (value & 0xFFFF) != 0 ? 1 : 0;
}

// ---- the proxy's entries ----

extern "C" {
// Only queues the request, so the volume may still be unmounted when this returns.
uint32_t DRTPF_Model_Recorder_MountHdd(void) { return DRTPF_Model_Recorder_MountHdd_Internal(); }
// Answers kOk in every case; what the scheduler found comes back only through the two pointers.
uint32_t DRTPF_Model_Recorder_NearestStatus(uint32_t* inout, uint32_t* status) {
  RecScheduler_NearestStatus(inout, status);
  return kOk;
}
// This entry and the two that set results call the scheduler directly, past the adaptor and
// without the model lock, and return its answer unchanged.
uint32_t DRTPF_Model_Recorder_HasNearestReservation(uint32_t value, uint32_t* has_value) {
  return RecScheduler_HasNearestReservation(value, has_value);
}
uint32_t DRTPF_Model_Recorder_SetReservationResult(uint32_t id, uint32_t instance, uint32_t rec_err,
                                                  RESERVATION_INFO_T* record) {
  return RecScheduler_SetReservationResult(id, instance, rec_err, record);
}
uint32_t DRTPF_Model_Recorder_SetReservationErrResult(const RESERVATION_INFO_T* record) {
  return RecScheduler_SetReservationErrResult(record);
}
uint32_t DRTPF_Model_Recorder_SyncTitleInfoWithDB(uint32_t value) {
  return DRTPF_Model_RecContents_TitleInfoSyncWithDB(value);
}
}
