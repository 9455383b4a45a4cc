// VideoDecoderTavrelCpu's MPEG-2 path: PES payloads into the picture window, one picture cut
// and decoded per call straight into a pooled picture buffer, times from the time-stamp table.
#include <numeric>

#include "tv-app/decoders/mpeg2/mvd.h"
#include "tv-app/stream/decode/video_decoder.h"

namespace {

StreamResult Err(int code) { return MakeStreamError(kModuleAvPlayer, code); }
constexpr StreamResult kDecodeFailed = MakeStreamError(kModuleAvPlayer, kCodeUnexpected);
constexpr StreamResult kDone = MakeStreamSuccess(kModuleAvPlayer, 0);
constexpr uint32_t kWindowCapacity = 0x200000;

// Scoped lock for the recursive wrapper mutexes. It lets go on every return path, and the same
// thread may take a mutex it already holds.
struct Hold {
  explicit Hold(QvxThreadLib::QvxRecursiveMutex& m) : m_(m) { m_.Lock(); }
  ~Hold() { m_.Unlock(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  QvxThreadLib::QvxRecursiveMutex& m_;
};

// The library receives the address of the by-value argument, which is valid only during the call.
// Items with one value pass null for the second.
int32_t set(MVD_HANDLE h, int32_t item, int32_t a) { return MVD_setConfigure(h, item, &a, nullptr); }
int32_t set(MVD_HANDLE h, int32_t item, int32_t a, int32_t b) { return MVD_setConfigure(h, item, &a, &b); }

}  // namespace

// Starts from a full release, so it can be called again on a live decoder. The handle goes into
// the member at once, so if a later allocation fails, releaseMpeg2 can still delete it.
StreamResult VideoDecoderTavrelCpu::initMpeg2() {
  releaseMpeg2();
  MVD_HANDLE handle = nullptr;
  if (MVD_createHandle(&handle) != 0 || !handle) return kDecodeFailed;
  mpeg2_handle_ = handle;
  mpeg2_window_.reset(Mpeg2BufferManager::CreateInstance(kWindowCapacity));
  if (!mpeg2_window_) return Err(kCodeOutOfMemory);
  mpeg2_times_.reset(new (std::nothrow) TimeStampManager());
  if (!mpeg2_times_) return Err(kCodeOutOfMemory);
  // Forgetting the old parameters makes the next sequence header register as a change, and only a
  // change triggers ConfigMpeg2VideoDecoder.
  mpeg2_param_ = {};
  latched_ = latched_valid_ = false;
  reference_count_ = 0;
  return kDone;
}

// The configuration is released before the handle it belongs to, and only if one was completed.
// Cleared members make a second call harmless.
void VideoDecoderTavrelCpu::releaseMpeg2() {
  if (mpeg2_handle_) {
    if (mpeg2_configured_) MVD_releaseConfigure(mpeg2_handle_);
    MVD_deleteHandle(mpeg2_handle_);
    mpeg2_handle_ = nullptr;
  }
  mpeg2_configured_ = false;
  mpeg2_window_.reset();
  mpeg2_times_.reset();
}

// Takes one PES and decodes at most one picture from the window, apart from the held frames
// flushed at an announced break. mutex_ is held throughout; skip_mutex_ is only ever taken inside
// it here, and that order must stay.
StreamResult VideoDecoderTavrelCpu::DecodeMPEG2(IMediaSample* sample) {
  if (!sample) return Err(kCodeInvalidArgument);
  Hold hold(mutex_);
  if (!mpeg2_window_ || !mpeg2_times_ || !mpeg2_handle_) return Err(kCodeWrongState);
  int64_t time = 0;
  // Validity is kept apart from the value because 0 is also a possible sample time.
  sample_time_valid_ = StreamSucceeded(sample->GetSampleTime(&time));
  sample_time_ = sample_time_valid_ ? time : 0;
  bool discontinuity = false;
  if (StreamFailed(sample->GetDiscontinuity(&discontinuity))) discontinuity = false;
  uint32_t announced = 0;
  if (discontinuity && StreamFailed(sample->GetUint32(kAnnouncedDiscontinuity, &announced))) announced = 0;
  // Data went missing: what was buffered before the gap is suspect and the decoding restarts at
  // the next GOP. An announced break (a stream that started again) ends the pictures before it
  // whole: they are decoded and shown (below) before the restart.
  if (discontinuity && !announced) {
    Hold skip(skip_mutex_);
    mpeg2_discontinuity_pending_ = true;
  }
  CComPtr<IMediaBuffer> buffer;
  StreamResult r = sample->GetBuffer(&buffer);
  if (StreamFailed(r)) return r;
  uint8_t* data = nullptr;
  size_t max = 0, current = 0;
  r = buffer->Lock(&data, &max, &current);
  if (StreamFailed(r)) return r;
  const uint8_t* payload = data;
  uint32_t payload_length = static_cast<uint32_t>(current);
  uint32_t has_header = 0;
  // Without the attribute, or with it set to zero, the whole buffer counts as payload. The buffer
  // stays locked until the window has taken the bytes, since the payload may lie inside it.
  if (StreamSucceeded(sample->GetUint32(kHasPesHeader, &has_header)) && has_header &&
      GetPayload(data, static_cast<uint32_t>(current), &payload, &payload_length) != 0) {
    buffer->Unlock();
    return kDecodeFailed;
  }
  if (!payload || payload_length == 0) {
    buffer->Unlock();
    return kDecodeFailed;
  }
  // A payload that does not fit drops what is buffered, and itself.
  if (mpeg2_window_->lock(payload, payload_length) != 0 || mpeg2_window_->unlock() != 0) {
    mpeg2_window_->unlock();
    mpeg2_window_->flush();
  }
  buffer->Unlock();

  const uint8_t* picture = nullptr;
  uint32_t length = 0, flags = 0;
  // A window that yields no picture state is emptied and the call still succeeds, so the caller
  // simply goes on with the next PES.
  if (mpeg2_window_->getPicture(&picture, &length, &flags) != 0) {
    mpeg2_window_->flush();
    return kDone;
  }
  if (announced) {
    // The picture this PES completes is the last before the break.
    StreamResult r = kDone;
    // A picture is decoded here only if it is complete and its time was latched. The flush comes
    // next because the decoder may still hold earlier frames; it is skipped if decoding failed,
    // but the restart below is armed either way.
    if ((flags & Mpeg2BufferManager::kComplete) && latched_)
      r = decodeMpeg2Picture(picture, length, latched_time_, latched_valid_);
    if (StreamSucceeded(r)) r = flushMpeg2Frames();
    {
      Hold skip(skip_mutex_);
      mpeg2_discontinuity_pending_ = true;
    }
    // This PES starts the stream after the break, so its time is latched for the next picture,
    // replacing the one just used.
    latched_ = true;
    latched_time_ = sample_time_;
    latched_valid_ = sample_time_valid_;
    return r;
  }
  // Applies only while nothing is latched, as after init. Later pictures get their time from the
  // hand-over below.
  if ((flags & Mpeg2BufferManager::kFirstHeader) && !latched_) {
    latched_ = true;
    latched_time_ = sample_time_;
    latched_valid_ = sample_time_valid_;
  }
  if (!(flags & Mpeg2BufferManager::kComplete)) return kDone;
  // A picture's time is that of the PES in which its first header arrived; the current PES
  // carries the next picture's first header.
  const int64_t picture_time = latched_time_;
  const bool picture_valid = latched_valid_;
  latched_ = true;
  latched_time_ = sample_time_;
  latched_valid_ = sample_time_valid_;
  return decodeMpeg2Picture(picture, length, picture_time, picture_valid);
}

// Filters the picture by skip level and restart state, records its time, reconfigures if the
// sequence changed, then decodes into a pooled buffer. Dropped pictures return success, and their
// times never enter the table.
StreamResult VideoDecoderTavrelCpu::decodeMpeg2Picture(const uint8_t* picture, uint32_t length, int64_t time,
                                                       bool timeValid) {
  SequenceHeader sequence;
  GopHeader gop;
  PictureHeader header;
  PictureCodingExtension coding;
  SequenceExtension extension;
  SequenceDisplayExtension display;
  ParsePicture(picture, length, &sequence, &gop, &header, &coding, &extension, &display);
  {
    Hold skip(skip_mutex_);
    if (header.present) {
      const uint32_t type = header.picture_coding_type;
      if (type == 3 && (skip_level_ == 1 || skip_level_ == 2)) return kDone;
      if (type == 2 && skip_level_ == 2) return kDone;
    }
    // Everything up to the next GOP header is dropped. Old table entries go too, because temporal
    // references start again with each GOP and could match pictures from before the gap.
    if (mpeg2_discontinuity_pending_) {
      if (!gop.present) return kDone;
      mpeg2_discontinuity_pending_ = false;
      reference_count_ = 0;
      // The time latched for the next picture came with this call's PES, after the gap: it stays.
      mpeg2_times_->ClearTable();
    }
    if (header.present) {
      if (header.picture_coding_type == 1 || header.picture_coding_type == 2) ++reference_count_;
      // The leading B pictures of an open GOP after a restart have no reference before them.
      if (header.picture_coding_type == 3 && reference_count_ < 2) return kDone;
    }
  }
  bool changed = false;
  SetMpeg2VideoPictureParam(&mpeg2_param_, &changed, sequence, extension, display);
  const int32_t tr = header.present ? static_cast<int32_t>(header.temporal_reference) : 0;
  const uint32_t field_code = FieldCode(coding);
  const int32_t rff = static_cast<int32_t>(coding.repeat_first_field);
  const int32_t progressive = static_cast<int32_t>(extension.progressive_sequence);
  // The time is filed under the temporal reference before decoding, because deliverMpeg2Frame
  // looks it up by that key, possibly several calls later.
  if (gop.present) {
    if (timeValid)
      mpeg2_times_->SetGopHead(tr, time, -1, field_code, rff, progressive);
    else
      mpeg2_times_->SetGopHead(tr, field_code, rff, progressive);
  } else if (timeValid) {
    mpeg2_times_->SetTime(tr, time, -1, field_code, rff, progressive);
  } else {
    mpeg2_times_->SetTime(tr, field_code, rff, progressive);
  }
  // The order matters: the output size is asked for only after the new configuration is accepted,
  // and the pool is rebuilt to that size before a buffer is taken from it.
  if (changed) {
    StreamResult r = ConfigMpeg2VideoDecoder(mpeg2_param_);
    if (StreamFailed(r)) return r;
    uint64_t size = 0;
    if (MVD_getConfigure(mpeg2_handle_, MVD_ITEM_OUT_BUF_SIZE, &size, nullptr) != 0 || size == 0) return kDecodeFailed;
    r = AllocatePictureBuffer(kPictureCount, static_cast<size_t>(size), 16);
    if (StreamFailed(r)) return r;
  }

  if (!mpeg2_configured_) return kDone;  // no sequence header yet

  IMediaBuffer* out = nullptr;
  StreamResult r = takePictureBuffer(&out);
  // A success status without a buffer also ends the call, and the picture is not decoded.
  if (StreamFailed(r) || !out) return r;
  uint8_t* pixels = nullptr;
  size_t max = 0, current = 0;
  r = out->Lock(&pixels, &max, &current);
  if (StreamFailed(r)) {
    out->Release();
    return r;
  }
  const int32_t decoded = MVD_decode(mpeg2_handle_, picture, length - 4, pixels);
  // The length is set only for a decoded picture, and to the full capacity, since the decoder
  // writes straight into the buffer.
  if (decoded == 0) out->SetCurrentLength(max);
  out->Unlock();
  if (decoded != 0) {
    // No picture out of this call (or a damaged one): the buffer goes back to the pool.
    out->Release();
    return kDone;
  }
  return deliverMpeg2Frame(out);
}

// Takes over the caller's reference to the buffer and drops it even when no sample could be
// created, so callers must not touch the buffer afterwards.
StreamResult VideoDecoderTavrelCpu::deliverMpeg2Frame(IMediaBuffer* out) {
  IMediaSample* sample = nullptr;
  StreamResult r = CreateMediaSample(&sample, out);
  out->Release();
  if (StreamFailed(r)) return r;
  int32_t output_tr = 0;
  uint32_t output_field_code = 0;
  // The frame coming out need not be the picture just put in, because the decoder holds references
  // back for display order. Its own temporal reference therefore selects the time; if the table
  // has none, the sample is stamped 0.
  if (MVD_getConfigure(mpeg2_handle_, MVD_ITEM_TEMPORAL_REFERENCE, &output_tr, nullptr) == 0) {
    int64_t pts = 0, dts = 0;
    int32_t reserved = 0, out_rff = 0, out_progressive = 0, reserved2 = 0;
    if (mpeg2_times_->GetTime(output_tr, &pts, &dts, &reserved, &output_field_code, &out_rff, &out_progressive,
                              &reserved2) != 0)
      pts = 0;
    sample->SetSampleTime(pts);
  }
  int32_t stride = 0;
  if (MVD_getConfigure(mpeg2_handle_, MVD_ITEM_TEXTURE_STRIDE, &stride, nullptr) == 0)
    sample->SetUint32(kQvxTextureStride, static_cast<uint32_t>(stride));
  sample->SetUint32(kQvxOriginalWidth, mpeg2_param_.width);
  sample->SetUint32(kQvxWidth, mpeg2_param_.width);
  sample->SetUint32(kQvxOriginalHeight, mpeg2_param_.height);
  // Must match the vertical downscale set in ConfigMpeg2VideoDecoder: 1080 coded lines are
  // reported as 540 unless full HD rendering is on. The original height stays 1080.
  sample->SetUint32(kQvxHeight, fullhd_rendering_ ? mpeg2_param_.height : mpeg2_param_.height / 2);
  sample->SetUint32(kQvxAspectRatio, mpeg2_param_.wide);
  uint32_t interlace = 0;
  // Field codes 3 and 4 become 1 and 3, everything else 0. Halved pictures always report 0.
  if (fullhd_rendering_) interlace = output_field_code == 3 ? 1 : output_field_code == 4 ? 3 : 0;
  sample->SetUint32(kQvxInterlaceInfo, interlace);
  {
    std::lock_guard<std::mutex> d(delivery_mutex_);
    // The list takes its own reference, which is why the local one is released afterwards. The
    // notification comes after the lock is dropped, so the woken thread need not wait for it.
    output_.emplace_back(sample);
  }
  sample->Release();
  delivery_cv_.notify_one();
  return kDone;
}


StreamResult VideoDecoderTavrelCpu::flushMpeg2Frames() {
  if (!mpeg2_configured_) return kDone;
  // Empty calls decode what the decoder holds: the last picture it was given, and a reference
  // picture it keeps back for display order; one frame each.
  set(mpeg2_handle_, MVD_ITEM_NO_DATA_INPUT, MVD_NO_DATA_FLUSH);
  StreamResult r = kDone;
  // With at most two frames held, the third call normally finds nothing and ends the loop; the
  // bound also stops a decoder that keeps returning frames.
  for (int held = 0; held < 3; ++held) {
    IMediaBuffer* out = nullptr;
    r = takePictureBuffer(&out);
    if (StreamFailed(r) || !out) break;
    uint8_t* pixels = nullptr;
    size_t max = 0, current = 0;
    r = out->Lock(&pixels, &max, &current);
    if (StreamFailed(r)) {
      out->Release();
      break;
    }
    const int32_t decoded = MVD_decode(mpeg2_handle_, nullptr, 0, pixels);
    if (decoded == 0) out->SetCurrentLength(max);
    out->Unlock();
    // Nothing left to output is the normal end, not an error. Every exit from the loop reaches the
    // line that restores the report mode for ordinary decoding.
    if (decoded != 0) {
      out->Release();
      r = kDone;
      break;
    }
    r = deliverMpeg2Frame(out);
    if (StreamFailed(r)) break;
  }
  set(mpeg2_handle_, MVD_ITEM_NO_DATA_INPUT, MVD_NO_DATA_REPORT);
  return r;
}

void VideoDecoderTavrelCpu::SetMpeg2VideoPictureParam(Mpeg2VideoPictureParam* param, bool* changed,
                                                      const SequenceHeader& sequence,
                                                      const SequenceExtension& extension,
                                                      const SequenceDisplayExtension& display) {
  // Pictures without a sequence header keep the current parameters and never cause a
  // reconfiguration.
  if (!sequence.present) return;
  uint32_t width = sequence.horizontal_size_value, height = sequence.vertical_size_value;
  if (extension.present) {
    // The header carries the low 12 bits and the extension the bits above: a value of 0 with
    // extension 1 gives 4096.
    width |= extension.horizontal_size_extension << 12;
    height |= extension.vertical_size_extension << 12;
  }
  if (width != param->width || height != param->height) *changed = true;
  param->width = width;
  param->height = height;
  const uint32_t dw = display.present ? display.display_horizontal_size : width;
  const uint32_t dh = display.present ? display.display_vertical_size : height;
  if (dw != param->display_width || dh != param->display_height) *changed = true;
  param->display_width = dw;
  param->display_height = dh;
  uint32_t wide = 1;
  // A zero size would make the divisor below zero, so such a header keeps the default of 1.
  if (width && height && dw && dh) {
    const uint64_t ax = sequence.aspect_ratio_information == 2 ? 4 : 16;
    const uint64_t ay = sequence.aspect_ratio_information == 2 ? 3 : 9;
    // The picture's shape: the display aspect scaled by the coded-to-display size ratio.
    uint64_t x = ax * dh * width, y = ay * dw * height;
    const uint64_t g = std::gcd(x, y);
    x /= g;
    y /= g;
    wide = (x == 4 && y == 3) ? 0 : 1;
  }
  if (wide != param->wide) {
    param->wide = wide;
    // The callback runs on the decoding thread with mutex_ held, and the flag it points to lives
    // only until it returns.
    if (event_cb_) {
      uint32_t flag = wide;
      event_cb_(event_ctx_, kVideoDecodeEventAspect, &flag);
    }
    *changed = true;
  }
  // Codes from 9 up are ignored and the previous rate stays. A new rate counts as a change because
  // the average frame time is set only during configuration.
  if (sequence.frame_rate_code < 9 && sequence.frame_rate_code != param->frame_rate_code) {
    param->frame_rate_code = sequence.frame_rate_code;
    *changed = true;
  }
}

// Drops the old configuration first and marks the decoder configured only at the very end, so
// after a failure decodeMpeg2Picture and flushMpeg2Frames leave it alone.
StreamResult VideoDecoderTavrelCpu::ConfigMpeg2VideoDecoder(const Mpeg2VideoPictureParam& param) {
  if (!mpeg2_handle_) return Err(kCodeWrongState);
  if (mpeg2_configured_) MVD_releaseConfigure(mpeg2_handle_);
  mpeg2_configured_ = false;
  const int32_t height = static_cast<int32_t>(fullhd_rendering_ ? param.height : param.height / 2);
  // The chain stops at the first refused item. MVD_detectConfigure comes last because it acts on
  // the items set before it.
  if (set(mpeg2_handle_, MVD_ITEM_NO_DATA_INPUT, MVD_NO_DATA_REPORT) != 0 ||
      set(mpeg2_handle_, MVD_ITEM_OUTPUT_PICT_TYPE, MVD_PICT_TYPE_ALL) != 0 ||
      set(mpeg2_handle_, MVD_ITEM_OUTPUT_FORMAT, MVD_FORMAT_YV12_TEXTURE) != 0 ||
      set(mpeg2_handle_, MVD_ITEM_DOWN_SCALE_HORI, 0) != 0 ||
      set(mpeg2_handle_, MVD_ITEM_DOWN_SCALE_VERT, fullhd_rendering_ ? 0 : 1) != 0 ||
      set(mpeg2_handle_, MVD_ITEM_PICTURE_SIZE, static_cast<int32_t>(param.width), height) != 0 ||
      MVD_detectConfigure(mpeg2_handle_) != 0)
    return kDecodeFailed;
  const FrameRate rate = kFrameRateTable[param.frame_rate_code < 9 ? param.frame_rate_code : 0];
  // Ticks of 27 MHz per frame: a rate of 30000/1001 gives 27000000 / 30000 * 1001 = 900900. The
  // division comes first and is an integer one, so a numerator that does not divide 27000000 loses
  // the remainder.
  mpeg2_times_->SetAvgTimePerFrame(int64_t{27000000} / rate.numerator * rate.denominator);
  mpeg2_configured_ = true;
  return kDone;
}
