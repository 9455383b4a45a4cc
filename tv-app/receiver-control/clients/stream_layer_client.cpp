/*
 * Adapts one stream player to the receiver's client interface: requests are checked, converted and
 * passed to the player, and most results come back through the builder's code mapping. Starts,
 * stops and segment changes go to the shared builder instead, since they act on the root that a
 * pair of receivers has in common. In the other direction, player events enter through a static
 * callback, are filtered and renumbered, and reach the observer as notes, while section data goes
 * straight to its filter. The stored receiver parameters and the streaming flag decide whether
 * some requests are skipped or their refusals reported.
 */
#include "tv-app/receiver-control/clients/stream_layer_client.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "tv-app/receiver-control/clients/sl_client_builder.h"
#include "tv-app/receiver/platform/pd_layer.h"

namespace {

constexpr uint32_t kBadArgument = 0xC0110004u;
constexpr uint32_t kNoPlayer = 0xC0110005u;
constexpr uint32_t kWrongState = 0xC0110008u;
constexpr uint32_t kPidRefused = 0xC0010101u;
constexpr uint16_t kNoPid = 0xFFFF;

uint32_t map(StreamResult r) { return SLClientBuilder::GetVantorErrorCode(static_cast<int>(r)); }

QvRect toRect(const RectPoint& r) { return QvRect{r.left, r.top, r.right, r.bottom}; }

// Packs the last two decimal digits with the tens in the high nibble: 59 gives 0x59, and 123 gives
// 0x23.
uint8_t bcd(unsigned v) { return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10)); }

// The copy has to come from malloc because post releases it with free when there is no observer.
// Null when memory ran out.
void* copyOut(const void* from, size_t length) {
  void* buffer = malloc(length);
  if (buffer) memcpy(buffer, from, length);
  return buffer;
}

}  // namespace

StreamLayerClient::StreamLayerClient(IStreamPlayer* player, ReceiverInitParam& param) {
  {
    // lock_ guards param_ alone. Each user copies or sets a field and lets go before calling the
    // builder or the player, so lock_ is never held while the builder's own lock is being taken.
    Lock hold(lock_);
    param_ = param;
  }
  if (player) {
    player_ = player;
    // Registered last, because from here on the player can call staticEvent with this object.
    player_->SetCallBack(&StreamLayerClient::staticEvent, this);
  }
}

StreamLayerClient::~StreamLayerClient() {
  // The player outlives the client, so the callback must be removed before the object goes; a
  // later event would otherwise reach a destroyed client.
  if (player_) player_->SetCallBack(nullptr, nullptr);
  player_ = nullptr;
}

uint32_t StreamLayerClient::GetVantorErrorCode(int result) { return SLClientBuilder::GetVantorErrorCode(result); }

// Types 0-30 pass unchanged, 31-34 share 31, and everything else, negative values included,
// becomes 32: 33 gives 31 and 35 gives 32.
int32_t StreamLayerClient::ConvertSectionType(VantorSectionType v) {
  if (v >= 0 && v <= 30) return v;
  if (v >= 31 && v <= 34) return 31;
  return 32;
}

uint32_t StreamLayerClient::StartStreaming() {
  SLClientBuilder* builder = SLClientBuilder::getInstance();
  if (!builder) return kWrongState;
  const uint32_t r = map(builder->StartStreaming());
  // This flag belongs to one client, unlike the builder's count of users. It gates Pause, Play and
  // FastForward, and decides whether a refused PID is reported.
  streaming_.store(true);
  return r;
}

uint32_t StreamLayerClient::StopStreaming() {
  SLClientBuilder* builder = SLClientBuilder::getInstance();
  if (!builder) return kWrongState;
  const uint32_t r = map(builder->StopStreaming());
  streaming_.store(false);
  return r;
}

// With hold set, only the stored isSub flag changes and the builder keeps its segment state.
// Without it the flag is cleared and the new state goes on to the root.
uint32_t StreamLayerClient::setSegmentState(SegmentStateValue s, bool hold) {
  {
    Lock guard(lock_);
    param_.isSub = hold ? 1 : 0;
  }
  if (hold) return 0;
  SLClientBuilder* builder = SLClientBuilder::getInstance();
  if (!builder) return kWrongState;
  return map(builder->SetSegmentChangeMode(static_cast<SegmentState>(s)));
}

bool StreamLayerClient::isDecodeOn() {
  SLClientBuilder* builder = SLClientBuilder::getInstance();
  if (!builder) return false;
  int32_t m = builder->GetSegmentChangeMode();
  int32_t fullseg;
  {
    Lock hold(lock_);
    fullseg = param_.isFullseg;
  }
  if (fullseg != 0) m -= 1;
  // The mask 0x1C01 has bits 0, 10, 11 and 12 set. Those are the states in which a one-segment
  // client decodes; a full-segment client is shifted down by one first, so its states are 1, 11,
  // 12 and 13. The range test comes first because shifting by a negative or too large count is
  // undefined.
  return m >= 0 && m < 13 && ((0x1C01u >> m) & 1u) != 0;
}

uint32_t StreamLayerClient::SetPidToStreamLayer(PidType t, uint16_t pid) {
  if (!player_) return kNoPlayer;
  switch (t) {
    case 0: return map(player_->SetAudioPid(pid));
    case 1: return map(player_->SetVideoPid(pid));
    case 2: return map(player_->SetSubtitlePid(pid));
    case 3: return map(player_->SetTextSuperPid(pid));
    // The fifth PID type has no player call: it answers 0, and SetPesPid then just remembers the
    // PID.
    default: return 0;
  }
}

uint32_t StreamLayerClient::SetPesPid(PidType t, uint16_t pid) {
  // The PID table has five entries; any other type would index past it.
  if (t < 0 || t >= kPidTypeCount) return kBadArgument;
  if (!player_) return kNoPlayer;
  // pids_ holds the last PID accepted for each type, so repeating it costs no player call.
  if (pids_[t] == pid) return 0;
  // A change between two real PIDs first clears the old one: going from 0x100 to 0x200 sends
  // 0xFFFF and then 0x200. The result of the clearing call is not looked at.
  if (pid != kNoPid && pids_[t] != kNoPid) SetPidToStreamLayer(t, kNoPid);
  const uint32_t r = SetPidToStreamLayer(t, pid);
  if (r == 0) {
    pids_[t] = pid;
    return 0;
  }
  // A refusal matters only while this client is streaming and decoding. At other times the PID is
  // recorded as set and the caller gets 0.
  if (!(streaming_.load() && isDecodeOn())) {
    pids_[t] = pid;
    return 0;
  }
  return kPidRefused;
}

uint32_t StreamLayerClient::SetPcrPid(uint16_t pid) {
  if (!player_) return kNoPlayer;
  const uint32_t r = map(player_->SetPcrPid(pid));
  // The same leniency as in SetPesPid, but a reported refusal keeps the player's mapped code, and
  // the PID is not remembered.
  if (r != 0 && streaming_.load() && isDecodeOn()) return r;
  return 0;
}

uint32_t StreamLayerClient::CreateFilter() {
  if (!player_) return kNoPlayer;
  return map(player_->CreateSectionFilter());
}

uint32_t StreamLayerClient::TerminateFilter() {
  if (!player_) return kNoPlayer;
  return map(player_->TerminateSectionFilter());
}

uint32_t StreamLayerClient::SetSectionFilter(CPDSectionFilter* f, bool enable) {
  if (!player_) return kNoPlayer;
  if (!f) return kBadArgument;
  int32_t fullseg;
  {
    Lock hold(lock_);
    fullseg = param_.isFullseg;
  }
  // The one-segment receiver never filters the PAT: the full-segment one reads it.
  if (f->pid() == 0 && fullseg == 0) return 0;
  IsdbDemuxerSectionHandlerInfo info{};
  info.enable = enable ? 1 : 0;
  info.pid = f->pid();
  info.type = static_cast<IsdbDemuxerSectionType>(ConvertSectionType(f->sectionType()));
  memcpy(info.value, f->filterBytes(), 16);
  memcpy(info.mask, f->maskBytes(), 16);
  memcpy(info.mode, f->modeBytes(), 16);
  info.callback = fullseg == 1 ? &StreamLayerClient::staticSectionNotify : &StreamLayerClient::staticSectionNotifySub;
  // The filter itself is the callback's user pointer and is dereferenced for each section
  // delivered, so it must stay alive until the player no longer calls this handler.
  info.user = f;
  info.label = "";
  const IsdbDemuxerSectionHandlerInfoList list{1, &info};
  return map(player_->SetSectionFilter(list));
}

void StreamLayerClient::staticSectionNotify(uint16_t pid, const uint8_t* data, uint32_t length, void* user) {
  if (!user || !data || length == 0) return;
  static_cast<CPDSectionFilter*>(user)->notify(pid, data, length);
}

void StreamLayerClient::staticSectionNotifySub(uint16_t pid, const uint8_t* data, uint32_t length, void* user) {
  staticSectionNotify(pid, data, length, user);
}

// The kind picks the player call and the arguments that count. Kinds 1 and 5 use all three
// rectangles and the rotation; kinds 2, 3 and 6 use only r2 and the layout, and a and b matter to
// kind 6 alone.
uint32_t StreamLayerClient::SetSurface(SurfaceType kind, void* target, const RectPoint& r1, const RectPoint& r2,
                                       const RectPoint& r3, uint16_t rotation, CaptionLayout layout, uint32_t a,
                                       uint32_t b) {
  if (!player_) return kNoPlayer;
  switch (kind) {
    case 1:
    case 5: {
      int32_t angle;
      // Only quarter turns are accepted, passed on as 0-3: 270 gives 3, while 45 is refused before
      // the player is called.
      switch (rotation) {
        case 0: angle = 0; break;
        case 90: angle = 1; break;
        case 180: angle = 2; break;
        case 270: angle = 3; break;
        default: return kBadArgument;
      }
      return map(player_->SetVideoOutputPosition(target, toRect(r1), toRect(r2), toRect(r3),
                                                 static_cast<VideoAngle>(angle)));
    }
    case 2:
    case 3: {
      // Layouts 1 and 2 pass through and any other becomes 0. Kind 6 has its own rule: layout 4
      // gives 1, the rest 0.
      const FullsegCaptionLayout l = layout == 2 ? 2 : layout == 1 ? 1 : 0;
      return kind == 2 ? map(player_->SetFullsegSubtitleOutputPosition(target, toRect(r2), l))
                       : map(player_->SetFullsegTextSuperOutputPosition(target, toRect(r2), l));
    }
    case 6:
      return map(player_->SetOnesegSubtitleOutputPosition(target, toRect(r2), layout == 4 ? 1 : 0, a, b));
    default:
      return 2;
  }
}

uint32_t StreamLayerClient::RepaintVideo() { return player_ ? map(player_->RepaintVideo()) : kNoPlayer; }
uint32_t StreamLayerClient::SetAudioDelay(int ms) {
  return player_ ? map(player_->SetAudioDelay(static_cast<int64_t>(ms))) : kNoPlayer;
}
uint32_t StreamLayerClient::EnableSubtitle(bool on) { return player_ ? map(player_->EnableSubtitle(on)) : kNoPlayer; }
uint32_t StreamLayerClient::EnableTextSuper(bool on) {
  return player_ ? map(player_->EnableTextSuper(on)) : kNoPlayer;
}
uint32_t StreamLayerClient::SetTsId(uint16_t id) { return player_ ? map(player_->SetTsId(id)) : kNoPlayer; }
uint32_t StreamLayerClient::SetAudioStereoMode(uint32_t mode) {
  return player_ ? map(player_->SetStereoMode(static_cast<AudioStereoMode>(mode))) : kNoPlayer;
}
uint32_t StreamLayerClient::SetFullhdRendering(bool on) {
  return player_ ? map(player_->SetFullhdRendering(on)) : kNoPlayer;
}
uint32_t StreamLayerClient::GetStopStreamingPosition(int64_t* out) {
  return player_ ? map(player_->GetStopStreamingPosition(out)) : kNoPlayer;
}
uint32_t StreamLayerClient::SetFullsegInitializePath(const char*) {
  // The player takes no initialisation path.
  return player_ ? 0 : kNoPlayer;
}
uint32_t StreamLayerClient::SetStartStreamingState(int64_t, bool) {
  // The player keeps no start position.
  return player_ ? 0 : kNoPlayer;
}
uint32_t StreamLayerClient::GetCurrentPosition(int64_t* out) {
  return player_ ? map(player_->GetCurrentPosition(out)) : kNoPlayer;
}
uint32_t StreamLayerClient::Seek(SeekReferencePosition reference, int64_t position) {
  return player_ ? map(player_->Seek(reference, position)) : kNoPlayer;
}
uint32_t StreamLayerClient::SetPlayRate(int rate) {
  return player_ ? map(player_->SetPlayRate(static_cast<uint32_t>(rate))) : kNoPlayer;
}

uint32_t StreamLayerClient::FastForward(int speed) {
  if (!player_) return kNoPlayer;
  // The player call is the one SetPlayRate makes, but here it is refused unless this client is
  // streaming.
  if (!streaming_.load()) return kWrongState;
  return map(player_->SetPlayRate(static_cast<uint32_t>(speed)));
}

uint32_t StreamLayerClient::Pause() {
  if (!player_) return kNoPlayer;
  if (!streaming_.load()) return kWrongState;
  return map(player_->Pause());
}

uint32_t StreamLayerClient::Play() {
  if (!player_) return kNoPlayer;
  if (!streaming_.load()) return kWrongState;
  return map(player_->Play());
}

uint32_t StreamLayerClient::SetDualMonoMode(DualMonoType d) {
  if (!player_) return kNoPlayer;
  DualMonoMode mode;
  // The receiver's numbers are 1 for sub, 2 for both and 3 for main. GetDualMonoMode translates
  // them back, so the two switches have to change together.
  switch (d) {
    case 1: mode = kDualMonoSub; break;
    case 2: mode = kDualMonoBoth; break;
    case 3: mode = kDualMonoMain; break;
    default: return 0xC0010004u;
  }
  return map(player_->SetDualMonoMode(mode));
}

uint32_t StreamLayerClient::GetDualMonoMode(DualMonoType& d) {
  if (!player_) return kNoPlayer;
  DualMonoMode mode = kDualMonoMain;
  const StreamResult r = player_->GetDualMonoMode(&mode);
  if (StreamFailed(r)) return map(r);
  switch (mode) {
    case kDualMonoMain: d = 3; break;
    case kDualMonoSub: d = 1; break;
    case kDualMonoBoth: d = 2; break;
    default: return 7;
  }
  return 0;
}

uint32_t StreamLayerClient::SetMovieQualityImprovement(bool a, bool b) {
  if (!player_) return kNoPlayer;
  int32_t fullseg;
  {
    Lock hold(lock_);
    fullseg = param_.isFullseg;
  }
  // The quality option goes only to a one-segment player; a full-segment client answers 0 without
  // calling it.
  if (fullseg != 0) return 0;
  return map(player_->SetVideoQualityOption(a, b));
}

uint32_t StreamLayerClient::SetSubtitleLanguage(uint32_t l) {
  if (!player_) return kNoPlayer;
  // A language other than 1 or 2 is ignored with 0 and leaves the player's setting alone, as in
  // SetTextSuperLanguage.
  if (l != 1 && l != 2) return 0;
  return map(player_->SetSubtitleLanguage(static_cast<LanguageTag>(l)));
}

uint32_t StreamLayerClient::SetTextSuperLanguage(uint32_t l) {
  if (!player_) return kNoPlayer;
  if (l != 1 && l != 2) return 0;
  return map(player_->SetTextSuperLanguage(static_cast<LanguageTag>(l)));
}

uint32_t StreamLayerClient::GetCaptionInfo(RDefs_CaptionType t, RDefs_CaptionInfo& info) {
  if (!player_) return kNoPlayer;
  CaptionInfo c{};
  // Type 0 asks for the subtitle and any other type for the text super. The caller's record is
  // written only on success.
  const StreamResult r = t == 0 ? player_->GetSubtitleInfo(&c) : player_->GetTextSuperInfo(&c);
  if (StreamSucceeded(r)) {
    info.info = c.info;
    info.count = c.count;
    // An index of 3 or more, or any index with type 2, is given to the receiver as -1.
    info.currentIndex = (c.type == 2 || c.index >= 3) ? -1 : c.index;
  }
  return map(r);
}

uint32_t StreamLayerClient::SetFontData(FontType f, uint8_t* data, size_t length) {
  if (!player_) return kNoPlayer;
  if (f != 0) return kBadArgument;
  return map(player_->SetFontData(0, data, length));
}

bool StreamLayerClient::TotBcd(uint32_t t, TotData* out) {
  // t is already on the Japan-time scale: split it as UTC so the host's zone plays no part.
  const time_t seconds = static_cast<time_t>(t);
  struct tm parts;
  if (!gmtime_r(&seconds, &parts)) return false;
  const unsigned year = static_cast<unsigned>(parts.tm_year + 1900);
  // The year fills the low 16 bits with its century in the higher byte; month, day, hour, minute
  // and second follow in one byte each going up. For t = 86399, which is 1970-01-01 23:59:59, the
  // result is 0x59592301011970.
  const uint64_t yearBcd = static_cast<uint64_t>(bcd(year / 100)) << 8 | bcd(year % 100);
  *out = yearBcd | static_cast<uint64_t>(bcd(parts.tm_mon + 1)) << 16 | static_cast<uint64_t>(bcd(parts.tm_mday)) << 24 |
         static_cast<uint64_t>(bcd(parts.tm_hour)) << 32 | static_cast<uint64_t>(bcd(parts.tm_min)) << 40 |
         static_cast<uint64_t>(bcd(parts.tm_sec)) << 48;
  return true;
}

uint32_t StreamLayerClient::SetTOT(uint32_t t) {
  if (!player_) return kNoPlayer;
  TotData tot = 0;
  if (!TotBcd(t, &tot)) return 0x80000004u;
  return map(player_->SetTotBcd(tot));
}

uint32_t StreamLayerClient::GetPcr(uint64_t* out) {
  if (!out) return kBadArgument;
  if (!player_) return kNoPlayer;
  return map(player_->GetPreviewingPcr(out));
}

uint32_t StreamLayerClient::GetCurrentPMTPID(uint16_t& pid) {
  if (!player_) return kNoPlayer;
  // Preset so that the caller reads 0xFFFF when the player writes nothing; pid is assigned even
  // when the call fails.
  uint16_t value = kNoPid;
  const StreamResult r = player_->GetCurrentPMTPID(&value);
  pid = value;
  return map(r);
}

void StreamLayerClient::staticEvent(void* user, int code, void* param) {
  if (user) static_cast<StreamLayerClient*>(user)->NotifyStreamLayerEvent(code, param);
}

// Takes over the buffer: it is freed here when there is no observer, and otherwise leaves with the
// note in pointer2. word1 carries the kind unless useWord1 is set.
void StreamLayerClient::post(uint32_t kind, uint32_t word2, uint32_t count, void* buffer, int32_t type,
                             uint32_t word1, bool useWord1) {
  // Loaded once into a local, so the null test and the call use the same observer even if it is
  // replaced meanwhile.
  IReceiverObserver* observer = observer_.load();
  if (!observer) {
    free(buffer);
    return;
  }
  note_msg_t note{};
  note.type = type;
  note.sub = 100;
  note.word1 = useWord1 ? word1 : kind;
  note.word2 = word2;
  note.count = count;
  note.pointer2 = buffer;
  observer->notify(&note);
}

void StreamLayerClient::NotifyStreamLayerEvent(StreamLayerEvenType e, void* param) {
  // Spares the copying when nobody listens. post tests again, since the observer can be cleared in
  // between.
  if (!observer_.load()) return;
  const auto* words = static_cast<const int32_t*>(param);
  // Event codes and note kinds part after 8: event 9 has no case and is dropped, and events 10-15
  // become kinds 9-14. Values outside the ranges tested below are dropped without a note.
  switch (e) {
    case 0: post(0, 0, 0, nullptr); break;
    case 1:
      if (!param) return;
      // The 24 bytes are six 32-bit words, which is the count of 6 in the note; the two numbers
      // must change together.
      post(1, 0, 6, copyOut(param, 24));
      break;
    case 2: {
      if (!param) return;
      const int32_t v = words[0];
      // A value of -1 reaches the observer as 0xFFFFFFFF, because word2 is unsigned.
      if (v == -1 || (v >= 1 && v <= 6) || (v >= 16 && v <= 18)) post(2, static_cast<uint32_t>(v), 0, nullptr);
      break;
    }
    case 3: {
      if (!param) return;
      const int32_t v = words[0];
      // This event alone is sent as a type 1 note, with 32 or 512 in word1 in place of a kind.
      if (v == 0 || v == 1) post(0, 0, 0, nullptr, 1, v == 0 ? 32u : 512u, true);
      break;
    }
    case 4:
      if (!param) return;
      if (words[0] == 0 || words[0] == 1) post(4, static_cast<uint32_t>(words[0]), 0, nullptr);
      break;
    case 5: {
      if (!param) return;
      // The index is the player's value: 2 becomes 3, 3 becomes 100 and 4 stays 4.
      static const uint32_t kMapped[5] = {1, 2, 3, 100, 4};
      if (words[0] >= 0 && words[0] <= 4) post(5, kMapped[words[0]], 0, nullptr);
      break;
    }
    case 6: {
      if (!param) return;
      const int32_t kind = words[0];
      // The copied value is the third word and the second is skipped, whereas event 15 copies the
      // second.
      if (kind >= 0 && kind <= 2) post(6, static_cast<uint32_t>(kind), 1, copyOut(&words[2], sizeof(int32_t)));
      break;
    }
    case 7: post(7, 0, 0, nullptr); break;
    case 8: post(8, 0, 0, nullptr); break;
    case 10:
      if (!param) return;
      post(9, static_cast<uint32_t>(words[0]), 0, nullptr);
      break;
    case 11: {
      if (!param) return;
      // Only the first byte of the first word counts and becomes the note's count; the second word
      // goes into word2.
      const uint8_t first = *static_cast<const uint8_t*>(param);
      post(10, static_cast<uint32_t>(words[1]), first, nullptr);
      break;
    }
    case 12: post(11, 0, 0, nullptr); break;
    case 13: post(12, 0, 0, nullptr); break;
    case 14: post(13, 0, 0, nullptr); break;
    case 15: {
      if (!param) return;
      const int32_t kind = words[0];
      if (kind >= 0 && kind <= 2) post(14, static_cast<uint32_t>(kind), 1, copyOut(&words[1], sizeof(int32_t)));
      break;
    }
    default: break;
  }
}
