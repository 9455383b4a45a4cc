/*
 * Turns pieces of caption PES packets into decoded captions on a worker thread, and loops the WAV
 * sounds that captions ask for. ReceivePesPacket joins the pieces in a heap buffer and queues the
 * whole packet; RunThread takes one message at a time, serves due wake-ups and flashing, then
 * decodes the packet. The guard covers the decoder and the timing and language state it shares
 * with callers on other threads. Sound requests take another way: the view posts notifications,
 * the delegate passes them to the installed observer functions, and those can lead to a
 * CaptionSound. Finalize must end the thread before the destructor frees what it uses.
 */
#include "tv-app/ui/player/caption_output.h"

#include <cstdlib>
#include <cstring>

#include "platform/audio/audio_queue.h"
#include "platform/broadcast/eight_unit_converters.h"
#include "platform/broadcast/special_char.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/paths.h"
#include "tv-app/receiver/runtime/pes_packet.h"

// Carries the view's sound notifications to the observer functions and a change of the viewed
// segment to the decoder, as long as the view is shown.
class SubtitleViewDelegate {
 public:
  SubtitleViewDelegate(CBaseRunnableQvxySubtitleOutput* output, SubtitleView* view, quarn::ui::Scheduler* scheduler,
                       quarn::NotificationCenter* center)
      : output_(output), view_(view), center_(center) {
    ids_.push_back(center_->add_observer(kSubtitlePlaySoundNotification, view_, [this](const quarn::Notification& n) {
      // Stays -1 when the notification carries no "Index"; the observer is still called and has to
      // cope with it.
      int index = -1;
      if (const auto* d = n.user_info.dictionary()) {
        auto it = d->find("Index");
        if (it != d->end()) index = static_cast<int>(it->second.to_integer());
      }
      // Function and refcon are read under one lock so that setObserver cannot swap them halfway.
      // The observer runs with the lock held, so it must not call setObserver itself.
      std::lock_guard<std::mutex> hold(lock_);
      if (!view_->isHidden() && observer_.PlayInternalSound) observer_.PlayInternalSound(refcon_, index);
    }));
    ids_.push_back(center_->add_observer(kSubtitleStopSoundNotification, view_, [this](const quarn::Notification&) {
      std::lock_guard<std::mutex> hold(lock_);
      if (!view_->isHidden() && observer_.StopInternalSound) observer_.StopInternalSound(refcon_);
    }));
    // The posted task may run after the delegate has gone. alive_ holds the only lasting strong
    // reference, so lock() then fails and output_ is not touched.
    std::weak_ptr<bool> alive = alive_;
    ids_.push_back(center_->add_observer(
        kDidChangeSegmentNotification, nullptr, [this, scheduler, alive](const quarn::Notification& n) {
          int64_t change = 0;
          if (const auto* d = n.user_info.dictionary()) {
            auto it = d->find("NewViewSegmentIsChange");
            if (it != d->end()) change = it->second.to_integer();
          }
          // The notification may come on another thread; the clearing is left to the scheduler,
          // where the aliveness check is made as well.
          scheduler->post([this, alive, change] {
            if (alive.lock() && change != 0) output_->DecoderClear();
          });
        }));
  }
  ~SubtitleViewDelegate() {
    for (auto id : ids_) center_->remove_observer(id);
  }
  void setObserver(const ISubtitleOutputObserver& observer, void* refcon) {
    std::lock_guard<std::mutex> hold(lock_);
    observer_ = observer;
    refcon_ = refcon;
  }

 private:
  CBaseRunnableQvxySubtitleOutput* output_;
  SubtitleView* view_;
  quarn::NotificationCenter* center_;
  std::vector<quarn::NotificationCenter::ObserverId> ids_;
  std::mutex lock_;
  ISubtitleOutputObserver observer_;
  void* refcon_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

namespace {

const SubtitleOnesegLayoutInfo kOnesegLayout = {640, 480, 36, 36, 4, 4, 640, 480, 0, 300};

}  // namespace

CBaseRunnableQvxySubtitleOutput::CBaseRunnableQvxySubtitleOutput(CaptionPcrSource pcr, quarn::ui::Scheduler* scheduler,
                                                                 quarn::NotificationCenter* center)
    : pcr_(std::move(pcr)) {
  quarn::ui::Scheduler* s = scheduler ? scheduler : &quarn::ui::Scheduler::main();
  quarn::NotificationCenter* c = center ? center : &quarn::NotificationCenter::default_center();
  // The view comes before the delegate, which keeps its raw pointer and filters the sound
  // notifications by it.
  view_ = std::make_unique<SubtitleView>(nullptr, s, c);
  view_->setClock(this);
  delegate_ = std::make_unique<SubtitleViewDelegate>(this, view_.get(), s, c);
  QyGuardCreate(&guard_, "CBaseRunnableQvxySubtitleOutput");
  converter_ = Utf16EightUnitCodeConverter_create(Arib_JisX0213_2004_Compatible_Utf16EightUnitCodeConverter_convertSpecial);
  decoder_.Initialize(this, view_->interface(), converter_, 0);
  view_->hide();
  decoder_.SetOnesegLayoutInfo(kOnesegLayout);
  queue_ = cmc_queue_create(static_cast<int>(sizeof(CaptionQueueMessage)), kQueueCapacity);
}

// Nothing here stops the thread, so it must have ended already: RunThread uses the queue, the
// decoder, the guard and the view, all released below.
CBaseRunnableQvxySubtitleOutput::~CBaseRunnableQvxySubtitleOutput() {
  if (queue_) {
    // Packets still queued belong to nobody else now.
    CaptionQueueMessage m{};
    // A wait of 0 drains the queue without blocking. Only packet messages own memory.
    while (cmc_queue_receive(queue_, &m, 0) == 0)
      if (m.type == kCaptionMessagePacket) std::free(m.pointer);
    cmc_queue_destroy(queue_);
  }
  // A packet whose last piece has not arrived is still owned here, not by the queue.
  std::free(packetStart_);
  // The decoder was given the converter and the view at Initialize, so it is finalized before
  // either is released.
  decoder_.Finalize();
  if (converter_) EightUnitCodeConverterInterface_delete(converter_);
  if (guard_) QyGuardDestroy(guard_);
  // The delegate goes before the view because its observers use the view's raw pointer.
  delegate_.reset();
  view_.reset();
}

// The observer is kept twice: the copy here serves LanguageCountChanged, the delegate's copy
// serves the sound notifications under the delegate's own lock.
int CBaseRunnableQvxySubtitleOutput::SetObserver(const ISubtitleOutputObserver& observer, void* refcon) {
  observer_ = observer;
  refcon_ = refcon;
  delegate_->setObserver(observer, refcon);
  return 0;
}

int CBaseRunnableQvxySubtitleOutput::GetView(void** out) {
  // The caller borrows the pointer; the output goes on owning the view.
  if (out) *out = view_.get();
  return 0;
}

int CBaseRunnableQvxySubtitleOutput::Finalize() {
  // Without a queue or a running thread there is nothing to end, so a repeated call after the
  // thread has stopped does nothing.
  if (!queue_) return 0;
  const CaptionQueueMessage end{kCaptionMessageEnd, 0, 0, nullptr};
  if (isRunning()) {
    cmc_queue_send(queue_, &end);
    terminate(0);
  }
  return 0;
}

int CBaseRunnableQvxySubtitleOutput::DecoderClear() {
  CQyAutoLock hold(guard_);
  decoder_.Clear();
  return 0;
}

int CBaseRunnableQvxySubtitleOutput::Notify(ActionType action, unsigned value) {
  switch (action) {
    case kWake:
    case kErase: {
      if (!queue_) return -1;
      // Only a message is sent here; the erasing happens on the decoding thread. A wake has no
      // case of its own in RunThread: it just cuts the wait short, so that timing and flashing are
      // looked at immediately.
      const CaptionQueueMessage m{action == kWake ? kCaptionMessageWake : kCaptionMessageErase, 0, 0, nullptr};
      return cmc_queue_send(queue_, &m);
    }
    case kShow:
      if (!view_) return 1;
      view_->setVisible(value != 0);
      return 0;
    case kLanguage: {
      {
        CQyAutoLock hold(guard_);
        // The notified value counts from 1, the stored one from 0: 1 becomes 0, 2 becomes 1, and
        // anything else becomes -1.
        userLanguage_ = value == 1 ? 0 : value == 2 ? 1 : -1;
      }
      ApplyOutputLanguage();
      return 0;
    }
    default:
      return -1;
  }
}

int CBaseRunnableQvxySubtitleOutput::ReceivePesPacket(unsigned char* data, unsigned length, PesInfo info) {
  if (length == 0 || !queue_ || !data) return 0;
  if (info.flags & 1) {
    // A new first piece discards a packet that never got its last one.
    std::free(packetStart_);
    packetStart_ = writePosition_ = nullptr;
    packetCapacity_ = 0;
    packetDropped_ = false;
    uint32_t pesLength = 0;
    // After a failure packetStart_ stays null, so the remaining pieces of this packet are ignored
    // until the next first piece.
    if (PES_getPacketLength(data, length, &pesLength) != 0) return -1;
    // The PES length field does not count the 6 bytes up to and including itself: a length of 994
    // needs 1000 bytes.
    const unsigned capacity = pesLength + 6;
    // Zeroed, so nothing uninitialised is ever read.
    packetStart_ = static_cast<uint8_t*>(std::calloc(capacity, 1));
    if (!packetStart_) return -1;
    writePosition_ = packetStart_;
    packetCapacity_ = capacity;
  }
  if (!packetStart_) return 0;  // a piece without its first piece
  const size_t written = static_cast<size_t>(writePosition_ - packetStart_);
  // With a capacity of 1000 and 600 bytes written, a piece of 500 is not copied at all. The
  // dropped mark then stays until the packet ends, even if a later, smaller piece fits.
  if (written + length <= packetCapacity_) {
    std::memcpy(writePosition_, data, length);
    writePosition_ += length;
  } else {
    packetDropped_ = true;
  }
  if (!(info.flags & 4)) return 0;
  // The members are cleared before the hand-over, so the buffer has one owner and a stray later
  // piece finds no packet to join.
  uint8_t* buffer = packetStart_;
  const int64_t size = writePosition_ - packetStart_;
  const bool dropped = packetDropped_;
  packetStart_ = writePosition_ = nullptr;
  packetCapacity_ = 0;
  packetDropped_ = false;
  // A packet missing a piece is incomplete: the decoder never sees it.
  if (dropped) {
    std::free(buffer);
    return -1;
  }
  const CaptionQueueMessage m{kCaptionMessagePacket, 0, size, buffer};
  // Once sent, the buffer belongs to the decoding thread; if sending fails it is still ours and is
  // freed here.
  const int sent = cmc_queue_send(queue_, &m);
  if (sent != 0) std::free(buffer);
  return sent;
}

unsigned CBaseRunnableQvxySubtitleOutput::task() { return static_cast<unsigned>(RunThread(this, 0)); }

// The caller holds the guard. The pending wake-up is dropped too, or it would trigger a
// RenderInterrupt for the caption just erased.
void CBaseRunnableQvxySubtitleOutput::EraseLocked() {
  awakePending_ = 0;
  decoder_.Clear();
  const SubtitleTiming now{kSubtitleTimingNow, 0};
  decoder_.Update(&now);
}

int CBaseRunnableQvxySubtitleOutput::RunThread(void* self, int) {
  // `self` is only tested for null; the work is done on `this`.
  if (!self) return static_cast<int>(0x80000005u);
  {
    CQyAutoLock hold(guard_);
    // A wake-up left from an earlier run must not fire in this one.
    awakePending_ = 0;
  }
  view_->initTime();
  for (;;) {
    CaptionQueueMessage m{};
    // Type 0 matches no case, so a time-out still reaches the timing and flashing below. These are
    // therefore looked at about every 50 ms on an idle queue.
    if (cmc_queue_receive(queue_, &m, kQueueWaitMs) != 0) m.type = 0;  // time-out
    switch (m.type) {
      case kCaptionMessageErase: {
        CQyAutoLock hold(guard_);
        EraseLocked();
        // A plain erase goes straight back to the queue, while the two "and go" kinds run the
        // timing step first.
        continue;
      }
      case kCaptionMessageEraseAndGo:
      case kCaptionMessageEraseAndGo2: {
        CQyAutoLock hold(guard_);
        EraseLocked();
        break;
      }
      case kCaptionMessageEnd: {
        CQyAutoLock hold(guard_);
        decoder_.Clear();
        const SubtitleTiming now{kSubtitleTimingNow, 0};
        decoder_.Update(&now);
        // Messages queued behind the end message stay there; the destructor frees their packets.
        return 0;
      }
      default:
        break;
    }
    {
      // The decoder's callbacks set the awake time and the flashing under the guard, from this
      // thread's decoding and from the main thread's (a cleared decoder stops flashing).
      CQyAutoLock hold(guard_);
      if (awakePending_) {
        // The request is cleared before RenderInterrupt, because the decoder may call SetAwakeTime
        // again from inside it; clearing afterwards would lose the new request. The time is not
        // compared with the clock here, only passed on.
        const int64_t t = awakeTime_;
        awakeTime_ = -1;
        awakePending_ = 0;
        const SubtitleTiming timing{kSubtitleTimingClock, t};
        decoder_.RenderInterrupt(&timing);
      }
      if (flashing_) {
        long long clock = -1;
        GetViewClock(&clock);
        // The period must be exceeded: after an update at 1000000, a clock of 1500000 does nothing
        // and 1500001 updates. With no readable PCR the clock is -1, so after a last update at 0
        // or later the flashing stands still.
        if (clock - lastFlashingUpdate_ > kFlashingPeriodUs) {
          lastFlashingUpdate_ = clock;
          const SubtitleTiming timing{kSubtitleTimingClock, clock};
          decoder_.UpdateFlashing(&timing);
        }
      }
    }
    // Decoding comes after the timing step, so a wake-up set for the previous caption is served
    // before the new packet is rendered.
    if (m.type == kCaptionMessagePacket) {
      auto* packet = static_cast<uint8_t*>(m.pointer);
      const uint32_t size = static_cast<uint32_t>(m.size);
      uint64_t pts = 0;
      // A packet without a readable PTS is still decoded, with time 0; SetAwakeTime then counts
      // from the view clock, which is the later of the two.
      if (PES_getPTS(packet, size, &pts) != 0) pts = 0;
      // Converts 90 kHz ticks to microseconds: 90000 becomes 1000000. Multiplying first keeps the
      // precision, and a 33-bit PTS times 100 fits easily in 64 bits.
      const int64_t ptsUs = static_cast<int64_t>(pts * 100 / 9);
      const uint8_t* payload = nullptr;
      uint32_t payloadSize = 0;
      if (PES_getPayload(packet, size, &payload, &payloadSize) == 0 && payload && payloadSize > 0) {
        CQyAutoLock hold(guard_);
        const SubtitleTiming timing{kSubtitleTimingClock, ptsUs};
        decoder_.Render(payload, payloadSize, &timing, false, false);
      }
      std::memset(packet, 0, size);
      std::free(packet);
    }
  }
}

// Keeps a single request for RunThread: a newer one replaces an older one not yet served.
void CBaseRunnableQvxySubtitleOutput::SetAwakeTime(const SubtitleTiming* timing, int milliseconds) {
  if (!timing) return;
  long long clock = -1;
  GetViewClock(&clock);
  int64_t at = -1;
  switch (timing->type) {
    case kSubtitleTimingNow:
      at = clock + static_cast<int64_t>(milliseconds) * 1000;
      break;
    case kSubtitleTimingClock:
      // Counts from the later of caption time and clock. For a caption at 5000000 and 200 ms, a
      // clock of 4800000 gives 5200000, but a clock of 5100000 gives 5300000.
      at = std::max<int64_t>(timing->time, clock) + static_cast<int64_t>(milliseconds) * 1000;
      break;
    case kSubtitleTimingTimeOfDay:
      return;  // time-of-day timings are not converted to a date, so nothing is scheduled
    default:
      // An unknown type still leaves a request pending, with time -1.
      at = -1;
      break;
  }
  awakeTime_ = at;
  awakePending_ = 1;
}

void CBaseRunnableQvxySubtitleOutput::StartFlashing(const SubtitleTiming* timing) {
  // Scrolling only blocks a new start; flashing already under way goes on.
  if (scrolling_ || !timing) return;
  if (timing->type == kSubtitleTimingNow) {
    long long clock = -1;
    GetViewClock(&clock);
    flashing_ = true;
    lastFlashingUpdate_ = clock;
  } else if (timing->type == kSubtitleTimingClock) {
    flashing_ = true;
    // The first period runs from the caption's own time, so a caption timed ahead of the clock
    // starts flashing later.
    lastFlashingUpdate_ = timing->time;
  } else if (timing->type == kSubtitleTimingTimeOfDay) {
    // lastFlashingUpdate_ keeps its old value, so the first update may come on the next pass.
    flashing_ = true;
  }
}

void CBaseRunnableQvxySubtitleOutput::StopFlashing() { flashing_ = false; }
void CBaseRunnableQvxySubtitleOutput::StartScroll(const SubtitleTiming*) { scrolling_ = true; }
void CBaseRunnableQvxySubtitleOutput::StopScroll() { scrolling_ = false; }

void CBaseRunnableQvxySubtitleOutput::LanguageCountChanged(int count) {
  // The observer is told before the count is stored, so GetLanguageCount called from inside it
  // still gives the old value.
  if (observer_.LanguageCountChanged) observer_.LanguageCountChanged(refcon_, count);
  {
    // When the decoder calls this from Render, the thread already holds the guard, so this lock is
    // a nested one.
    CQyAutoLock hold(guard_);
    languageCount_ = count;
  }
  ApplyOutputLanguage();
}

void CBaseRunnableQvxySubtitleOutput::ApplyOutputLanguage() {
  CQyAutoLock hold(guard_);
  // The second language falls back to the first when there are fewer than two: count 1 with choice
  // 1 gives 0. userLanguage_ itself is kept, so the choice returns with the second language.
  const int language = (languageCount_ < 2 && userLanguage_ == 1) ? 0 : userLanguage_;
  decoder_.SetOutputLanguage(language);
}

// An unreadable PCR is reported as a clock of -1 with result 0; only a null `out` gives -1. A PCR
// of 450000 gives 5000000 microseconds.
int CBaseRunnableQvxySubtitleOutput::GetViewClock(long long* out) const {
  if (!out) return -1;
  uint64_t pcr = 0;
  *out = (pcr_ && pcr_(&pcr)) ? static_cast<long long>(pcr * 100 / 9) : -1;
  return 0;
}

int CBaseRunnableQvxySubtitleOutput::SetEnabled(int enabled) {
  if (!view_) return 1;
  // Only the visibility changes. Packets are still decoded while hidden, but the delegate passes
  // on no sound requests.
  view_->setVisible(enabled != 0);
  return 0;
}

int CBaseRunnableQvxySubtitleOutput::GetEnabled(int* enabled) {
  if (!view_) return 1;
  if (enabled) *enabled = view_->isHidden() ? 0 : 1;
  return 0;
}

int CBaseRunnableQvxySubtitleOutput::SetOutputLanguage(int language) {
  CQyAutoLock hold(guard_);
  // Goes straight to the decoder and leaves userLanguage_ alone, so the next ApplyOutputLanguage
  // replaces it.
  return decoder_.SetOutputLanguage(language);
}

int CBaseRunnableQvxySubtitleOutput::GetOutputLanguage(int* language) {
  CQyAutoLock hold(guard_);
  if (language) *language = decoder_.GetOutputLanguage();
  return 0;
}

int CBaseRunnableQvxySubtitleOutput::SetLanguageByUser(int language) {
  CQyAutoLock hold(guard_);
  // Only stored: it reaches the decoder at the next LanguageCountChanged. Unlike the value given
  // to Notify, it is already in the decoder's numbering.
  userLanguage_ = language;
  return 0;
}

int CBaseRunnableQvxySubtitleOutput::GetLanguageByUser(int* language) {
  CQyAutoLock hold(guard_);
  if (language) *language = userLanguage_;
  return 0;
}

int CBaseRunnableQvxySubtitleOutput::SetLanguageCount(int count) {
  CQyAutoLock hold(guard_);
  languageCount_ = count;
  return 0;
}

int CBaseRunnableQvxySubtitleOutput::GetLanguageCount(int* count) {
  CQyAutoLock hold(guard_);
  if (count) *count = languageCount_;
  return 0;
}

int CBaseRunnableQvxySubtitleOutput::SetIsLive(int live) {
  live_ = live != 0;
  view_->setIsLive(live_);
  return 0;
}

int CBaseRunnableQvxySubtitleOutput::UpdateTOT(double seconds) {
  view_->updateTOTTime(seconds);
  return 0;
}

int CBaseRunnableQvxySubtitleOutput::GetLanguageInfo(quarn::Value* out) {
  if (!out) return -1;
  int32_t count = 0;
  SubtitleManagementLanguage languages[2];
  {
    CQyAutoLock hold(guard_);
    // Copied under the guard; the list is then built without holding up the decoding thread.
    decoder_.GetLanguageInfo(&count, languages);
  }
  quarn::Array list;
  // Bounded by the array as well as by the decoder's count. With no valid language the result is
  // an empty array.
  for (int32_t i = 0; i < count && i < 2; ++i) {
    const SubtitleManagementLanguage& l = languages[i];
    if (!l.valid) continue;
    list.push_back(quarn::Dictionary{{"Index", int64_t{l.index}},
                                     {"DMF", int64_t{l.dmf}},
                                     {"LanguageCode", static_cast<int64_t>(static_cast<uint32_t>(l.iso639))},
                                     {"LanguageTag", int64_t{l.languageTag}},
                                     {"TMD", int64_t{l.tmd}},
                                     {"TCS", int64_t{l.tcs}},
                                     {"Format", int64_t{l.format}},
                                     {"RollupMode", int64_t{l.rollupMode}}});
  }
  *out = quarn::Value(std::move(list));
  return 0;
}

// ---- caption sound -------------------------------------------------------------------------

namespace {

std::string& sound_dir_override() {
  static std::string dir;
  return dir;
}

std::string sound_path(int index) {
  const std::string dir =
      sound_dir_override().empty() ? quarn::install::resources_dir() + "/sounds" : sound_dir_override();
  // The index is not checked: -1 asks for rom-1.wav, and if there is no such file read_wav fails
  // and nothing plays.
  return dir + "/rom" + std::to_string(index) + ".wav";
}

// The top byte is widened to unsigned first; as a promoted int, a value of 0x80 or more would be
// shifted into the sign bit.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The PCM of a 16-bit WAV file; false when it is missing or of another kind.
bool read_wav(const std::string& path, quarn::audio::AudioStreamFormat* format, std::vector<uint8_t>* pcm) {
  std::vector<uint8_t> b;
  if (!quarn::paths::read_file(path, b)) return false;
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) return false;
  bool haveFormat = false;
  size_t at = 12;
  while (at + 8 <= b.size()) {
    const uint32_t size = le32(b.data() + at + 4);
    // Compared with what is left rather than added to `at`; the loop condition guarantees that the
    // subtraction cannot wrap.
    if (size > b.size() - at - 8) return false;
    const uint8_t* body = b.data() + at + 8;
    if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16) {
      // Format tag 1 is plain PCM; the bits per sample are at offset 14 of the chunk.
      if (le16(body) != 1 || le16(body + 14) != 16) return false;
      format->channels = le16(body + 2);
      format->sample_rate = le32(body + 4);
      format->bits_per_channel = 16;
      haveFormat = format->channels > 0 && format->sample_rate > 0;
    } else if (std::memcmp(b.data() + at, "data", 4) == 0 && haveFormat) {
      // Reached only after a valid "fmt " chunk; a "data" chunk ahead of it is skipped like an
      // unknown one.
      pcm->assign(body, body + size);
      return !pcm->empty();
    }
    // RIFF chunks are padded to an even length: a body of 5 bytes moves on by 14.
    at += 8 + size + (size & 1);
  }
  return false;
}

}  // namespace

// State of one playing sound, used by the audio queue through a raw pointer, so it must outlive
// the queue. The PCM must not be empty: refill takes a remainder by its size and would otherwise
// make no progress.
struct CaptionSound::Player {
  int index = -1;
  std::vector<uint8_t> pcm;
  size_t at = 0;
  quarn::audio::AudioQueue* queue = nullptr;
  std::mutex fill;

  static void refill(void* user, quarn::audio::AudioQueue* q, quarn::audio::AudioQueueBuffer* buffer) {
    auto* self = static_cast<Player*>(user);
    std::lock_guard<std::mutex> hold(self->fill);
    auto* out = static_cast<uint8_t*>(buffer->audio_data);
    uint32_t n = 0;
    // The sound loops without end: the buffer wraps round to the start of the PCM.
    while (n < buffer->audio_data_bytes_capacity) {
      // With 10 bytes of PCM, `at` 6 and a buffer of 8, the first round copies 4 and wraps to 0,
      // and the second copies 4 and leaves `at` at 4.
      const size_t take = std::min<size_t>(buffer->audio_data_bytes_capacity - n, self->pcm.size() - self->at);
      std::memcpy(out + n, self->pcm.data() + self->at, take);
      n += static_cast<uint32_t>(take);
      self->at = (self->at + take) % self->pcm.size();
    }
    buffer->audio_data_byte_size = n;
    // Handing the buffer back keeps the loop going until the queue is stopped.
    q->EnqueueBuffer(buffer);
  }
};

void CaptionSound::setSoundDirectoryForTesting(const std::string& dir) { sound_dir_override() = dir; }

CaptionSound::CaptionSound() = default;

CaptionSound::~CaptionSound() { stopSound(); }

void CaptionSound::playSound(int index) {
  std::lock_guard<std::mutex> hold(lock_);
  if (player_) return;
  auto player = std::make_unique<Player>();
  quarn::audio::AudioStreamFormat format;
  if (!read_wav(sound_path(index), &format, &player->pcm)) return;
  const uint32_t frame = format.bytes_per_frame();
  if (frame == 0 || player->pcm.size() < frame) return;
  // Cut to whole frames, or the wrap would shift the channels: with 4-byte frames, 1003 bytes
  // become 1000. The check above leaves at least one frame.
  player->pcm.resize(player->pcm.size() - player->pcm.size() % frame);
  player->index = index;
  if (quarn::audio::AudioQueue::NewOutput(format, &Player::refill, player.get(), &player->queue) != 0) return;
  // At 48000 Hz in 16-bit stereo this is 4800 frames of 4 bytes, 19200 bytes.
  const uint32_t bytes = static_cast<uint32_t>(format.sample_rate / 10) * frame;  // 100 ms buffers
  // The buffers are filled before Start so that sound is ready at once; if an allocation fails,
  // the ones already queued are used.
  for (int i = 0; i < 3; ++i) {
    quarn::audio::AudioQueueBuffer* buffer = nullptr;
    if (player->queue->AllocateBuffer(bytes, &buffer) != 0) break;
    Player::refill(player.get(), player->queue, buffer);
  }
  if (player->queue->Start() != 0) {
    // Player holds the queue as a raw pointer and would not release it on its own.
    player->queue->Dispose();
    return;
  }
  // Set only after a successful start, so every failure above leaves nothing playing. The move
  // does not relocate the Player, and the queue's pointer stays valid.
  player_ = std::move(player);
}

void CaptionSound::stopSound() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!player_) return;
  // The queue is stopped and disposed of before the Player it reads from is freed. refill takes
  // only the Player's own mutex, so holding lock_ here cannot block it.
  player_->queue->Stop(true);
  player_->queue->Dispose();
  player_.reset();
}

bool CaptionSound::playing() const {
  std::lock_guard<std::mutex> hold(lock_);
  return player_ != nullptr;
}

int CaptionSound::playingIndex() const {
  std::lock_guard<std::mutex> hold(lock_);
  return player_ ? player_->index : -1;
}

void playCaptionSound(void* refcon, int index) {
  // The refcon must be the CaptionSound itself, since the cast is unchecked; null is ignored.
  if (refcon) static_cast<CaptionSound*>(refcon)->playSound(index);
}

void stopCaptionSound(void* refcon) {
  if (refcon) static_cast<CaptionSound*>(refcon)->stopSound();
}
