#include "disc-writer/dvd/mux/multiplexer.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/dvd/mux/mpeg_headers.h"

namespace {

constexpr uint32_t kPackSize = 2048;
constexpr int64_t kOneSecond = 90000;

int64_t ceil_ticks(double v) { return static_cast<int64_t>(std::ceil(v - 1e-9)); }

bool is_video_kind(MPB_MPINPUT_TYPE k) { return k == MPB_MPINPUT_MPEG1VIDEO || k == MPB_MPINPUT_MPEG2VIDEO; }
bool is_audio_kind(MPB_MPINPUT_TYPE k) { return k >= MPB_MPINPUT_MPEGAUDIO && k <= MPB_MPINPUT_LPCM_BE; }

}  // namespace

// The working values of one candidate and, once chosen, of the slot.
struct CMultiPlexer::Choice {
  CFileUtil* u = nullptr;  // null: an empty slot
  PS_PACKET_DESC desc;
  uint64_t ratio = 0;
  bool gop_at_read = false;  // the video's next packet starts at a group's sequence header
};

CMultiPlexer::~CMultiPlexer() {
  // Utilities first: they are held by the arrays, which are held by the groups.
  utilities_.clear();
  arrays_.clear();
}

int32_t CMultiPlexer::Init(ETM_ENCTYP kind, stMultiPlexInputFile** descriptors, uint32_t count, CFileWriter* writer) {
  if (kind != ETM_ENCTYP_DVDVR) return kMuxParamErr;
  if (!descriptors && count) return kMuxParamErr;
  kind_ = kind;
  video_group_.reset(new (std::nothrow) CVideoArrayGroup());
  audio_group_.reset(new (std::nothrow) CAudioArrayGroup());
  subpic_group_.reset(new (std::nothrow) CSubpicArrayGroup());
  if (!video_group_ || !audio_group_ || !subpic_group_) return kMuxNoMemory;
  int64_t previous_number[3] = {-1, -1, -1};
  uint32_t numbers_seen = 0;
  for (uint32_t i = 0; i < count; ++i) {
    stMultiPlexInputFile* d = descriptors[i];
    if (!d) return kMuxParamErr;
    CFileArrayGroup* group = nullptr;
    int g = 0;
    if (is_video_kind(d->input_kind)) group = video_group_.get(), g = 0;
    else if (is_audio_kind(d->input_kind)) group = audio_group_.get(), g = 1;
    else if (d->input_kind == MPB_MPINPUT_SUBPICTURE) group = subpic_group_.get(), g = 2;
    else return kMuxParamErr;
    // A stream number that does not exceed the previous one starts the group's next array.
    if (group->GetSize() == 0 || static_cast<int64_t>(d->stream_number) <= previous_number[g]) {
      CFileUtilArray* array = nullptr;
      int32_t r = group->CreateArray(&array);
      if (r != kMuxOk) return r;
      try {
        arrays_.emplace_back(array);
      } catch (const std::bad_alloc&) {
        delete array;
        return kMuxNoMemory;
      }
      array->SetOwnerGroup(group);
      if ((r = group->Add(array)) != kMuxOk) return r;
    }
    previous_number[g] = d->stream_number;
    CFileUtilArray* array = (*group)[group->GetSize() - 1];
    const uint32_t position = array->GetSize();
    if (position >= CFileUtilArray::kMaxUtilities) return kMuxParamErr;
    CFileUtil* u = nullptr;
    int32_t r = array->CreateItem(d, group->CoreCounter(position), group->ConsumedIndex(position), &u);
    if (r != kMuxOk) return r;
    if (!u) return kMuxNoMemory;
    try {
      utilities_.emplace_back(u);
      StreamModel m;
      m.u = u;
      m.buffer = u->CFileUtil::PSTDBufferLimit();
      models_.push_back(m);
    } catch (const std::bad_alloc&) {
      if (utilities_.empty() || utilities_.back().get() != u) delete u;
      return kMuxNoMemory;
    }
    u->SetOwnerArray(array);
    if ((r = array->Add(u)) != kMuxOk) return r;
    if (d->presentation_start_given) array->SetPresentationTime(d->presentation_start, d->time_scale ? d->time_scale : 1000);
    if (g == 1) {
      ++audio_inputs_;
      if (d->stream_number < 8 && !(numbers_seen & (1u << d->stream_number))) {
        numbers_seen |= 1u << d->stream_number;
        ++audio_numbers_;
      }
      // Linear PCM at a rate that is not framed would never be consumed.
      auto* pcm = dynamic_cast<CAudioUtil*>(u);
      if (pcm && pcm->IsLinearPcm() && NAMESPACE_LINEARPCM::SamplesPerFrame(pcm->Params().fs) == 0)
        return kMuxParamErr;
    }
  }

  // High-rate mode by the largest byte rates of an array of each group.
  const uint64_t video_rate = video_group_->MaxOfSumByteRate();
  const uint64_t audio_rate = audio_group_->MaxOfSumByteRate();
  high_rate_ = 8 * (video_rate + 2 * audio_rate) >= 9800001;

  // The initial delay: one slot, one video frame, and the time each buffer takes to fill.
  double sum = kSlot;
  CVideoUtil* v = CurrentVideo();
  if (v) sum += static_cast<double>(v->TimePerSyncInfo(90000));
  for (CFileArrayGroup* group : {static_cast<CFileArrayGroup*>(video_group_.get()),
                                 static_cast<CFileArrayGroup*>(audio_group_.get())}) {
    const CFileUtilArray* array = group->CurrentArray();
    for (uint32_t i = 0; array && i < array->GetSize(); ++i) {
      const CFileUtil* u = (*array)[i];
      const uint32_t buffer = u->CFileUtil::PSTDBufferLimit();
      const uint32_t rate = u->ByteRate();
      if (rate != 0 && rate != UINT32_MAX) sum += static_cast<double>(buffer) * 90000 / rate;
      else sum += std::ceil(static_cast<double>(buffer) / (kPackSize - 30)) * kSlot;
    }
  }
  initial_delay_ = static_cast<uint64_t>(ceil_ticks(sum));
  const CFileUtilArray* va = video_group_->CurrentArray();
  const CFileUtilArray* aa = audio_group_->CurrentArray();
  const bool video_time = va && va->PresentationTimeSet(), audio_time = aa && aa->PresentationTimeSet();
  if (!video_time && !audio_time) return kMuxParamErr;
  for (const auto& array : arrays_) array->AddDeltaTime(static_cast<int64_t>(initial_delay_), 90000);
  for (const auto& u : utilities_) {
    const int32_t r = u->Active();
    if (r != kMuxOk) return r;
    if (u->Stream() && !u->Stream()->IsMemory()) file_mode_ = true;
  }
  writer_out_ = writer;
  return InitPackWriter(kind, writer);
}

CVideoUtil* CMultiPlexer::CurrentVideo() const {
  const CFileUtilArray* array = video_group_ ? video_group_->CurrentArray() : nullptr;
  return array && array->GetSize() ? static_cast<CVideoUtil*>((*array)[0]) : nullptr;
}

CAudioUtil* CMultiPlexer::CurrentAudio(uint32_t stream_number) const {
  const CFileUtilArray* array = audio_group_ ? audio_group_->CurrentArray() : nullptr;
  for (uint32_t i = 0; array && i < array->GetSize(); ++i) {
    auto* a = static_cast<CAudioUtil*>((*array)[i]);
    if ((a->IsMpegAudio() && a->StreamId() == 0x1C0 + stream_number) ||
        (!a->IsMpegAudio() && (a->SubStreamId() & 0x1F) == stream_number))
      return a;
  }
  return nullptr;
}

uint32_t CMultiPlexer::NumAudios() const {
  const CFileUtilArray* array = audio_group_ ? audio_group_->CurrentArray() : nullptr;
  return array ? array->GetSize() : 0;
}

std::vector<CFileUtil*> CMultiPlexer::Streams() const {
  std::vector<CFileUtil*> out;
  if (CVideoUtil* v = CurrentVideo()) out.push_back(v);
  const CFileUtilArray* array = audio_group_ ? audio_group_->CurrentArray() : nullptr;
  for (uint32_t i = 0; array && i < array->GetSize(); ++i) out.push_back((*array)[i]);
  return out;
}

std::vector<CFileUtil*> CMultiPlexer::Subpictures() const {
  std::vector<CFileUtil*> out;
  const CFileUtilArray* array = subpic_group_ ? subpic_group_->CurrentArray() : nullptr;
  for (uint32_t i = 0; array && i < array->GetSize(); ++i) out.push_back((*array)[i]);
  return out;
}

bool CMultiPlexer::SubpictureCandidate(CFileUtil* u, Choice* c) {
  if (u->ProcessFinished() == MPB_PROC_FINISHED) return false;
  StreamModel* model = Model(u);
  const _MPB_ST_SYNCINFO* unit = u->NumSyncInfos() ? u->GetSyncInfo(0) : nullptr;
  if (!model || !unit || unit->IsOpen()) return false;
  model->data_end = std::max(model->data_end, unit->end);
  const int64_t pos = u->FilePos();
  const int64_t available = std::min(model->data_end - pos, u->FileRemain());
  if (available <= 0) return false;
  *c = Choice();
  c->u = u;
  PS_PACKET_DESC& d = c->desc;
  d.stream = u;
  d.stream_id = u->StreamId() & 0xFF;
  d.sub_stream_id = u->SubStreamId();
  const int64_t extension = NeedsPSTDExtension(u) ? 3 : 0;
  const int64_t room = 2048 - 23 - u->PrivateDataAreaLen() - extension;
  if (unit->start >= pos && unit->has_pts) {
    if (static_cast<double>(unit->pts) > SCR() + 2 * kSlot) return false;
    d.has_pts = true;
    d.pts = unit->pts;
    d.payload_length = static_cast<uint32_t>(std::min(room - 5, available));
  } else {
    d.payload_length = static_cast<uint32_t>(std::min(room, available));
  }
  return true;
}

CMultiPlexer::StreamModel* CMultiPlexer::Model(CFileUtil* u) {
  for (StreamModel& m : models_)
    if (m.u == u) return &m;
  return nullptr;
}

int64_t CMultiPlexer::Occupancy(const StreamModel& m) const {
  const int64_t bytes = std::max<int64_t>(0, m.u->FilePos() - m.removed_end);
  return bytes + static_cast<int64_t>(m.packet_starts.size()) * m.u->PrivateDataAreaLen();
}

bool CMultiPlexer::IsFinishedProcessAllStreams() const {
  for (const auto& u : utilities_)
    if (!u->IsSubPictur() && u->ProcessFinished() != MPB_PROC_FINISHED) return false;
  return true;
}

int64_t CMultiPlexer::GetTotalProceed(int64_t scale) {
  int64_t read = 0, total = 0;
  for (const auto& u : utilities_) {
    read += u->FilePos();
    const int64_t size = u->FileSize();
    if (size == kMuxUnknownSize) return 0;
    total += size;
  }
  return total > 0 ? static_cast<int64_t>(static_cast<__int128>(read) * scale / total) : 0;
}

bool CMultiPlexer::VideoReady() const {
  const CVideoUtil* v = CurrentVideo();
  if (!v) return true;
  const _MPB_ST_SYNCINFO* tail = v->GetSyncInfoTail();
  return v->NumStockedGop() > 0 && tail && tail->start - v->FilePos() >= kPackSize;
}

bool CMultiPlexer::AudioReady() const {
  const CFileUtilArray* array = audio_group_ ? audio_group_->CurrentArray() : nullptr;
  if (!array || array->GetSize() == 0) return true;
  CFileUtil* a = (*array)[0];
  // A stream whose end is known waits for nothing more.
  if (a->ProcessFinished() == MPB_PROC_FINISHED || a->FileSize() != kMuxUnknownSize) return true;
  const _MPB_ST_SYNCINFO* tail = a->GetSyncInfoTail();
  return tail && tail->start - a->FilePos() >= kPackSize;
}

bool CMultiPlexer::CheckNaviPackSkip() const {
  const CVideoUtil* v = CurrentVideo();
  if (!v) return false;
  const uint32_t stocked = std::min<uint32_t>(2, v->NumStockedGop());
  const _PICTURE_INFO* first = nullptr;
  bool last_before_end = false;
  uint32_t found = 0;
  for (uint32_t i = 0; i < v->NumSyncInfos() && found <= stocked; ++i) {
    const auto* p = static_cast<const _PICTURE_INFO*>(v->GetSyncInfo(i));
    if (p->start < v->FilePos()) continue;
    if (p->kind == kGroupStartCode && p->gop_duration >= 0) {
      if (++found > stocked) break;
      if (!first) first = p;
      else break;
    } else if (first && p->sequence_end_follows) {
      last_before_end = true;
    }
  }
  if (!first) return false;
  const double f = static_cast<double>(first->gop_start_time) - last_rdi_time_;
  const double g = static_cast<double>(first->gop_duration);
  if (f < 0) return false;
  if (f == 0) return true;
  if (last_before_end && g <= 35999 && f + g <= 89999) return true;
  if (f > 44999) return false;
  return g <= 35999;
}

void CMultiPlexer::GetPacketProp(Choice* chosen, bool after_rdi) {
  *chosen = Choice();
  CVideoUtil* v = CurrentVideo();
  const int64_t scr_ceil = ceil_ticks(SCR());
  const bool whole_frames = !(high_rate_ && !split_permitted_);
  std::vector<Choice> candidates;
  std::vector<CFileUtil*> streams = Streams();
  for (CFileUtil* u : streams) {
    if (u->ProcessFinished() == MPB_PROC_FINISHED) continue;
    StreamModel* model = Model(u);
    if (!model || model->buffer == 0) continue;
    const _MPB_ST_SYNCINFO* tail = u->GetSyncInfoTail();
    if (tail && !tail->IsOpen()) model->data_end = std::max(model->data_end, tail->end);
    const int64_t pos = u->FilePos();
    // Only bytes of analysed units are in the stream (units that left the buffer included).
    const int64_t available = std::min(model->data_end - pos, u->FileRemain());
    if (available <= 0) continue;
    Choice c;
    c.u = u;
    PS_PACKET_DESC& d = c.desc;
    d.stream = u;
    d.stream_id = u->StreamId() & 0xFF;
    d.sub_stream_id = u->SubStreamId();
    const uint32_t priv = u->PrivateDataAreaLen();
    const int64_t extension = NeedsPSTDExtension(u) ? 3 : 0;
    const int64_t room = 2048 - 23 - priv;
    const int64_t align = u->IsLinearPcm() && u->Align() ? u->Align() : 1;
    const auto whole = [&](int64_t n) { return n - n % align; };
    int64_t payload = -1;
    uint32_t h = 0;
    bool dropped = false;
    if (u == v) {
      int64_t limit = 0;
      for (uint32_t i = 0; i < u->NumSyncInfos(); ++i) {
        const auto* s = static_cast<const _PICTURE_INFO*>(u->GetSyncInfo(i));
        if (s->start < pos) continue;
        const bool timed = s->kind == kPictureStartCode && s->picture_coding_type == 1 && s->has_pts;
        if (h == 0) {
          const uint32_t hh = timed ? (s->has_dts ? 10 : 5) : 0;
          if (s->start >= pos + room - (hh + extension)) {
            payload = std::min(whole(room - extension), s->start - pos);
            break;
          }
          if (s->kind == kGroupStartCode) {
            if (!d.gop_in_payload) d.vobu_start_time = s->gop_start_time, d.gop_duration = s->gop_duration;
            d.gop_in_payload = true;
          } else if (s->kind == kSequenceHeaderCode) {
            d.sequence_after_end = s->sequence_after_end;
            if (s->start > pos) {
              payload = s->start - pos;
              break;
            }
            ClearSequenceHeaderWritten();
            c.gop_at_read = true;
          } else if (timed) {
            const int64_t decode = s->has_dts ? s->dts : s->pts;
            // Nothing more than one second ahead of its decoding enters the buffer.
            if (decode > scr_ceil + 89999) {
              dropped = true;
              break;
            }
            h = hh;
            d.has_pts = true, d.pts = s->pts;
            d.has_dts = s->has_dts, d.dts = s->dts;
            limit = room - h - extension;
          }
          continue;
        }
        if (s->start >= pos + limit) break;
        if (s->kind == kSequenceHeaderCode) {
          payload = s->start - pos;
          break;
        }
        if (s->kind == kGroupStartCode) {
          if (!d.gop_in_payload) d.vobu_start_time = s->gop_start_time, d.gop_duration = s->gop_duration;
          d.gop_in_payload = true;
        } else if (s->has_pts && (s->has_dts ? s->dts : s->pts) > scr_ceil + 89999) {
          payload = s->start - pos;
          break;
        }
      }
      if (payload < 0) payload = h ? limit : whole(room - extension);
      if (d.has_pts) last_video_pts_ = std::max(last_video_pts_, d.pts);
    } else {
      // Audio: the frames that start at or after the read position.
      const int64_t timed_room = whole(room - 5 - extension);
      uint32_t first = UINT32_MAX;
      for (uint32_t i = 0; i < u->NumSyncInfos(); ++i)
        if (u->GetSyncInfo(i)->start >= pos) {
          first = i;
          break;
        }
      if (whole_frames) {
        int64_t end = -1;
        uint32_t frames = 0;
        for (uint32_t i = first; first != UINT32_MAX && i < u->NumSyncInfos(); ++i) {
          const _MPB_ST_SYNCINFO* s = u->GetSyncInfo(i);
          if (s->end - pos > timed_room) break;
          end = s->end;
          ++frames;
        }
        if (frames == 0 && first != UINT32_MAX &&
            u->GetSyncInfo(first)->end - u->GetSyncInfo(first)->start > room - 5) {
          // A frame larger than any packet could never go whole: it goes in parts.
          payload = timed_room;
          frames = 1;
          h = 5;
        } else if (frames == 0) {
          dropped = true;
        } else {
          payload = end - pos;
          h = 5;
        }
        d.frame_headers = frames;
      } else {
        payload = first != UINT32_MAX && u->GetSyncInfo(first)->start - pos < timed_room ? timed_room
                                                                                      : whole(room - extension);
        payload = std::min(payload, available);
        uint32_t frames = 0;
        for (uint32_t i = first; first != UINT32_MAX && i < u->NumSyncInfos(); ++i)
          if (u->GetSyncInfo(i)->start < pos + payload) ++frames;
        d.frame_headers = frames;
        if (frames) h = 5;
      }
      if (!dropped && d.frame_headers) {
        const auto* f = static_cast<const _FRAME_INFO*>(u->GetSyncInfo(first));
        d.has_pts = f->has_pts;
        d.pts = f->pts;
        if (!d.has_pts) h = 0;
        d.first_access_unit = static_cast<uint32_t>((u->IsLinearPcm() ? 4 : 1) + (f->start - pos));
        d.audio_frame_number = static_cast<uint32_t>(std::max<int64_t>(0, f->frame_index - 1));
      }
      if (v && !video_sent_) dropped = true;  // no audio before the first video
    }
    if (dropped) continue;
    payload = std::min(payload, available);
    if (payload <= 0) continue;
    d.payload_length = static_cast<uint32_t>(payload);
    if (h <= 4) d.has_pts = false;
    if (h <= 9) d.has_dts = false;
    // The buffer test.
    const StreamModel* m = model;
    const int64_t occupancy = Occupancy(*m);
    const int64_t bound = u == v ? static_cast<int64_t>(m->buffer) - 3 : static_cast<int64_t>(m->buffer);
    if (payload + occupancy + priv >= bound &&
        !(u->latest_entered_pts >= 0 && ceil_ticks(SCR() + kSlot) >= u->latest_entered_pts))
      continue;
    if (u == v && c.gop_at_read && high_rate_ && hold_back_) continue;
    c.ratio = static_cast<uint64_t>(std::max<int64_t>(0, occupancy)) * 2147483647ull / m->buffer;
    candidates.push_back(c);
  }
  for (const Choice& c : candidates)
    if (!chosen->u || c.ratio < chosen->ratio) *chosen = c;
  // A subpicture due within two slots goes alone.
  for (CFileUtil* u : Subpictures()) {
    Choice c;
    if (SubpictureCandidate(u, &c)) {
      *chosen = c;
      break;
    }
  }
  if (!chosen->u) return;
  if (!after_rdi && chosen->u == v && chosen->gop_at_read) {
    const bool new_vobu = chosen->desc.sequence_after_end || !CheckNaviPackSkip();
    if (PackCount() == 0 || new_vobu) {
      vobu_open_ = false;
      chosen->desc.opens_vobu = true;
      if (!chosen->desc.gop_in_payload) chosen->desc.vobu_start_time = chosen->desc.pts;
    } else {
      ++skipped_rdi_;
    }
  }
  if (first_pts_ < 0 && chosen->desc.has_pts) first_pts_ = chosen->desc.pts;
}

int32_t CMultiPlexer::MakeDVDInfoPack(const Choice&, uint32_t audio_count) {
  int32_t r = MakePack();
  if (r == kMuxOk) r = MakeSystem(1, audio_count);
  if (r != kMuxOk) return r;
  PS_PACKET_DESC rdi;
  rdi.stream_id = 0xBF;
  return MakePacket(rdi);
}

int32_t CMultiPlexer::MakeDVDPacket() {
  Choice c;
  GetPacketProp(&c, false);
  CVideoUtil* v = CurrentVideo();
  if (high_rate_) {
    const bool audio = c.u && c.u->IsAudio();
    if (rdi_count_ <= 1) split_permitted_ = true;
    if (split_permitted_ && audio) hold_back_ = false;
    if (!v) {
      split_permitted_ = true;
    } else if (!split_permitted_) {
      if (SCR() - scr_at_last_rdi_ > 27000 || last_video_pts_ - last_rdi_time_ >= 27000 ||
          (audio && c.desc.has_pts &&
           c.desc.pts + c.desc.frame_headers * c.u->TimePerSyncInfo(90000) - last_rdi_time_ > 27000))
        split_permitted_ = true;
    }
  }
  bool make_rdi = false;
  double base = SCR();
  if (c.u) {
    base = c.desc.opens_vobu ? static_cast<double>(c.desc.vobu_start_time)
                             : c.desc.has_pts ? static_cast<double>(c.desc.pts) : SCR();
    const double past = last_rdi_time_ < 0 ? 90000.0 : base - last_rdi_time_;
    if (!v) {
      // Without video no VOBU can open: the audio is given up after a second.
      if (past >= 90000) {
        for (CFileUtil* u : Streams()) u->SetProcessFinished(MPB_PROC_FINISHED);
        c.u = nullptr;
      }
    } else if (!vobu_open_) {
      // A GOP joins the VOBU only while the VOBU's video stays within one second: a VOBU the
      // audio opened ahead of the video (past < 0) would otherwise take every GOP left once the
      // audio has ended, and the management information cannot describe a VOBU that long.
      const bool fits = vobu_video_start_ < 0 || c.desc.gop_duration < 0 ||
                        c.desc.vobu_start_time + c.desc.gop_duration - vobu_video_start_ <= kOneSecond;
      if (past <= 35999 && !c.desc.sequence_after_end && rdi_count_ > 0 && fits) vobu_open_ = true;  // joins the VOBU
      else make_rdi = true;
    } else if (!SequenceHeaderWritten() && past >= 45000 && !c.desc.gop_in_payload) {
      // The first audio stream near its end keeps its last frames in this VOBU.
      bool near_end = false;
      const CFileUtilArray* array = audio_group_->CurrentArray();
      if (array && array->GetSize()) {
        CFileUtil* a = (*array)[0];
        const int64_t left = a->FileRemain();
        const uint32_t rate = a->ByteRate();
        near_end = a->FileSize() != kMuxUnknownSize && left < 131072 && rate && left * 90000 / rate < 36000;
      }
      make_rdi = !near_end && !(file_mode_ && IsAudioLastVOBU());
    }
  }
  if (c.u && c.u->IsAudio() && c.desc.has_pts) last_audio_pts_ = c.desc.pts;
  if (make_rdi) {
    const double scr = SCR();
    last_rdi_offset_ = MuxedOutputBytes();
    int32_t r = MakeDVDInfoPack(c, audio_inputs_ ? audio_inputs_ : audio_numbers_);
    if (r != kMuxOk) return r;
    vobu_open_ = true;
    last_rdi_time_ = base;
    vobu_video_start_ = -1;
    scr_at_last_rdi_ = scr;
    ++rdi_count_;
    if (last_audio_pts_ >= 0) audio_pts_at_rdi_ = last_audio_pts_;
    if (high_rate_) {
      hold_back_ = rdi_count_ > 1;
      split_permitted_ = rdi_count_ <= 1;
    }
    GetPacketProp(&c, true);  // the slot has moved on
  }
  if (!c.u) {
    // Nothing can go for this long: the streams' times cannot be met.
    if (++empty_run_ > 200000) return kMuxFailed;
    return ProceedSCR(kPackSize);
  }
  empty_run_ = 0;
  const int64_t offset = MuxedOutputBytes();
  int32_t r = MakePack();
  if (r == kMuxOk) r = MakePacket(c.desc);
  if (r != kMuxOk) return r;
  if (StreamModel* m = Model(c.u)) {
    try {
      m->packet_starts.push_back(c.u->FilePos() - c.desc.payload_length);
    } catch (const std::bad_alloc&) {
      return kMuxNoMemory;
    }
  }
  if (c.u == v) {
    video_sent_ = true;
    if (c.desc.gop_in_payload && vobu_video_start_ < 0) vobu_video_start_ = c.desc.vobu_start_time;
    if (time_map_ && c.desc.has_pts) {
      _STRUCT_TIMEMAP_BASE e;
      e.position = offset;
      e.time_stamp = c.desc.pts;
      e.SetDistanceFromNavi(static_cast<uint32_t>(std::min<int64_t>(offset - last_rdi_offset_, 0xFFFFFF)));
      if ((r = time_map_->AddItem(e)) != kMuxOk) return r;
    }
  }
  SetFinishAndNext(c.u);
  return kMuxOk;
}

int64_t CMultiPlexer::CheckLongestAudioTime() {
  if (longest_audio_ >= 0) return longest_audio_;
  int64_t longest = 0;
  const CFileUtilArray* array = audio_group_ ? audio_group_->CurrentArray() : nullptr;
  for (uint32_t i = 0; array && i < array->GetSize(); ++i) {
    CFileUtil* a = (*array)[i];
    const int64_t total = a->GetTotalTime();
    if (total > 0) longest = std::max(longest, total + std::max<int64_t>(0, a->InitialTimeStamp()));
  }
  longest_audio_ = longest;
  return longest;
}

bool CMultiPlexer::IsAudioLastVOBU() {
  const CVideoUtil* v = CurrentVideo();
  if (v && v->ProcessFinished() != MPB_PROC_FINISHED) return false;
  const int64_t longest = CheckLongestAudioTime();
  return longest > 0 && last_audio_pts_ >= 0 && last_audio_pts_ >= longest - 36000;
}

int32_t CMultiPlexer::Process(int64_t total, int64_t* done) {
  if (finished_) {
    if (done) *done = total;
    return kMuxOk;
  }
  const auto until = tolva::steady_now() + std::chrono::microseconds(1000000 / 60);
  do {
    std::vector<CFileUtil*> streams = Streams();
    for (CFileUtil* u : Subpictures()) streams.push_back(u);
    for (CFileUtil* u : streams) {
      if (u->ProcessFinished() == MPB_PROC_FINISHED) continue;
      const int32_t r = u->MakeSyncInfo();
      if (r != kMuxOk) return r;
      if (u->FileRemain() <= 0) SetFinishAndNext(u);
    }
    if (IsFinishedProcessAllStreams()) {
      finished_ = true;
      const int32_t r = writer_out_ ? writer_out_->Flush() : kMuxOk;
      if (done) *done = total;
      return r;
    }
    const int32_t r = MakeDVDPacket();
    if (r != kMuxOk) return r;
    RefreshSyncInfo();
  } while (tolva::steady_now() < until);
  if (done) *done = GetTotalProceed(total);
  return kMuxOk;
}

void CMultiPlexer::SetFinishAndNext(CFileUtil* u) {
  if (u->FileRemain() > 0) return;
  u->SetProcessFinished(MPB_PROC_FINISHED);
  if (u->IsMpegVideo()) ClearSequenceHeaderWritten();
  CFileUtilArray* array = u->OwnerArray();
  if (array && array->IsFinished() && array->OwnerGroup()) array->OwnerGroup()->NextArray();
}

void CMultiPlexer::RefreshSyncInfo() {
  const int64_t scr_ceil = ceil_ticks(SCR());
  for (StreamModel& m : models_) {
    CFileUtil* u = m.u;
    const int64_t pos = u->FilePos();
    int64_t remove = -1;
    for (uint32_t i = 0; i < u->NumSyncInfos(); ++i) {
      _MPB_ST_SYNCINFO* s = u->GetSyncInfo(i);
      if (s->start >= pos) break;
      if (!s->entered_buffer) {
        s->entered_buffer = 1;
        if (s->has_pts) u->latest_entered_pts = std::max(u->latest_entered_pts, s->pts);
      }
    }
    for (uint32_t i = 0; i < u->NumSyncInfos(); ++i) {
      const _MPB_ST_SYNCINFO* s = u->GetSyncInfo(i);
      if (!s->entered_buffer) break;
      if (!s->has_pts && !s->has_dts) continue;
      const int64_t decode = s->has_dts ? s->dts : s->pts;
      if (decode >= scr_ceil) break;
      remove = i;
    }
    if (remove < 0) continue;
    const _MPB_ST_SYNCINFO* last = u->GetSyncInfo(static_cast<uint32_t>(remove));
    m.removed_end = std::max(m.removed_end, last->end);
    u->RemoveSyncInfo(0, static_cast<uint32_t>(remove + 1));
    auto& starts = m.packet_starts;
    starts.erase(std::remove_if(starts.begin(), starts.end(), [&](int64_t p) { return p < m.removed_end; }),
                 starts.end());
  }
}

// ---- CMultiPlexerCore ----

CMultiPlexerCore::CMultiPlexerCore(ETM_ENCTYP kind, stMultiPlexInputFile** descriptors, uint32_t count,
                                   CMuxOutputFileWrapper* output, MultiPlexerCallBack callback, void* user,
                                   int32_t* error)
    : callback_(callback), user_(user) {
  int32_t r = kMuxOk;
  writer_.reset(new (std::nothrow) CMuxCoreFileWriter(output, &r));
  if (!writer_) r = kMuxNoMemory;
  if (r == kMuxOk) r = Init(kind, descriptors, count, writer_.get());
  for (uint32_t i = 0; r == kMuxOk && i < count; ++i) {
    if (is_video_kind(descriptors[i]->input_kind)) ++video_inputs_;
    if (is_audio_kind(descriptors[i]->input_kind)) ++audio_inputs_count_;
  }
  if (error) *error = r;
}

CMultiPlexerCore::~CMultiPlexerCore() = default;

int32_t CMultiPlexerCore::MakeDVDInfoPack(const Choice& chosen, uint32_t audio_count) {
  const CVideoUtil* v = CurrentVideo();
  try {
    boundaries_.push_back({MuxedOutputBytes(), v ? v->StockedGopDuration() : 0, SCR()});
  } catch (const std::bad_alloc&) {
    return kMuxNoMemory;
  }
  no_rdi_yet_ = false;
  return CMultiPlexer::MakeDVDInfoPack(chosen, audio_count);
}

int32_t CMultiPlexerCore::GetOutputableBytes(int64_t* bytes) {
  if (!bytes) return kMuxParamErr;
  *bytes = 0;
  if (closing_) {
    if (!boundaries_.empty()) *bytes = MuxedOutputBytes() - boundaries_.front().offset;
    return kMuxOk;
  }
  if (boundaries_.size() >= 2) {
    *bytes = boundaries_.back().offset - boundaries_.front().offset;
    boundaries_.erase(boundaries_.begin(), boundaries_.end() - 1);
  } else if (boundaries_.size() == 1 && SCR() - boundaries_.front().scr > 270000) {
    return kMuxFailed;  // an RDI pack must follow within 3 s of SCR
  }
  return kMuxOk;
}

int32_t CMultiPlexerCore::CheckOutputData() {
  int64_t bytes = 0;
  const int32_t r = GetOutputableBytes(&bytes);
  if (r != kMuxOk) return r;
  if (bytes <= 0) return kMuxOk;
  return callback_ ? callback_(this, bytes, user_) : kMuxInvalid;
}

int32_t CMultiPlexerCore::Process(bool closing) {
  CVideoUtil* v = CurrentVideo();
  for (;;) {
    v = CurrentVideo();
    if (!closing) {
      if (!VideoReady() || !AudioReady()) return kMuxOk;
    } else {
      // A stream with nothing left is finished (also one that ended without any data).
      for (CFileUtil* u : Streams())
        if (u->ProcessFinished() != MPB_PROC_FINISHED && u->FileRemain() <= 0) SetFinishAndNext(u);
      if (IsFinishedProcessAllStreams()) break;
      if (v && no_rdi_yet_ && v->NumStockedGop() == 0) return kMuxOk;
    }
    int32_t r = MakeDVDPacket();
    if (r != kMuxOk) return r;
    RefreshSyncInfo();
    if ((r = CheckOutputData()) != kMuxOk) return r;
    if (closing) {
      if (IsFinishedProcessAllStreams()) break;
    } else if (!v || v->NumStockedGop() == 0) {
      return CheckOutputData();
    }
  }
  closing_ = true;
  return CheckOutputData();
}
