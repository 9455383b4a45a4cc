// The AAC decoder's handle functions: creation, configuration items, the decode call's loop
// over frame steps with its output bound, flush and release.
#include "disc-writer/audio-codecs/aac/qvaacd.h"

#include <cstring>
#include <new>

#include "disc-writer/audio-codecs/aac/aacd_block.h"
#include "disc-writer/audio-codecs/aac/aacd_internal.h"
#include "disc-writer/audio-codecs/aac/aacd_limits.h"
#include "disc-writer/video-transcoder/threads/qvx_processor_info.h"

namespace tolva::aacd {

namespace {

// Runs a decoder handle through its life, with h->state deciding which calls are accepted. State 0
// takes configuration items; QVAACD_detectConfigure fixes the output bound and moves to 1;
// QVAACD_decode then sets 2, 3 or 4, from which facts about the stream can be read. Input bytes
// are held in h->sa between calls, and the adif, adts and latm flags record which framing was
// recognised. QVAACD_releaseConfigure returns to state 0, whereas QVAACD_flush drops input and
// framing but keeps the configuration.
constexpr uint32_t kVersion = 0x3000004;

void fill_mode_table(QvaacdDecoder* h) {
  // Filling with -1 sets all bytes to 0xFF, so a signed entry reads as -1, the value of
  // QVAACD_ACMT_NONE. Indices not assigned below therefore mean "no mode".
  std::memset(h->mode_table, -1, sizeof(h->mode_table));
  h->mode_table[24] = QVAACD_ACMT_1_0;
  h->mode_table[12] = QVAACD_ACMT_2_0;
  h->mode_table[36] = QVAACD_ACMT_3_0;
  h->mode_table[40] = QVAACD_ACMT_3_1;
  h->mode_table[38] = QVAACD_ACMT_3_2;
  h->mode_table[39] = QVAACD_ACMT_3_2LFE;
  h->mode_table[48] = QVAACD_ACMT_1_1;
  h->mode_table[16] = QVAACD_ACMT_2_1;
  h->mode_table[14] = QVAACD_ACMT_2_2;
}

// Shared by creation and QVAACD_releaseConfigure. It leaves mode_table, instruction_set and the
// allocated SBR instances alone; clearing sbr_initialised makes sbr_stage run initSBR on them
// again before their next use.
void InitDecoderHandle(QvaacdDecoder* h) {
  SA_Clear(h->sa);
  h->crc_enabled = false;
  h->crc = 0;
  h->frame_counter = 0;
  h->implicit_config = 1;
  h->selected_program = -1;
  h->pair_seen = 0;
  h->prog_config = {};
  h->mc = {};
  // Index 3 and 48000 Hz are the same rate in AAC's table, so the two fields agree before a stream
  // is read.
  h->mc.sampling_frequency_index = 3;
  h->mc.sampling_rate = 48000;
  h->audio_coding_mode = QVAACD_ACMT_NONE;
  h->order = {};
  h->channels_out = 0;
  InitStreamHeaderState(h);
  h->max_input = 0;
  h->max_output = 0;
  h->state = 0;
  h->mixdown = 1;
  h->pcm24 = 0;
  h->sbr_decode = 0;
  h->mpeg4_lc = 0;
  h->ssr_band = 4;
  h->drc_on = false;
  h->drc_cut = h->drc_boost = 0.0f;
  h->sbr_present = h->sbr_applied = h->sbr_initialised = h->sbr_doubled = 0;
  ResetBlockData(h->block);
  cleanDecoderHandle(h);
}

}  // namespace

QVAACD_ERR QVAACD_createHandle(QVAACD_HANDLE* handle) {
  if (!handle) return QVAACD_ERR_PARAMETER;
  auto* h = new (std::nothrow) QvaacdDecoder();
  if (!h) return QVAACD_ERR_NO_MEMORY;
  h->sa = SA_Create(6144);
  h->block = CreateBlockData();
  bool ok = h->sa && h->block;
  // The && stops calling openSBR after the first failure. QVAACD_deleteHandle then runs over a
  // partly built handle, so its release calls must cope with members that were not filled;
  // closeSBR does, being a plain free.
  for (auto& s : h->sbr) ok = ok && (s = openSBR()) != nullptr;
  if (!ok) {
    QVAACD_deleteHandle(h);
    return QVAACD_ERR_NO_MEMORY;
  }
  h->instruction_set = QVX_PI_InstructionSet();
  fill_mode_table(h);
  // Runs last because it clears the buffer and block data allocated above. The caller's pointer is
  // written after this, so a failed creation leaves it untouched.
  InitDecoderHandle(h);
  *handle = h;
  return QVAACD_ERR_NONE;
}

QVAACD_ERR QVAACD_deleteHandle(QVAACD_HANDLE h) {
  if (!h) return QVAACD_ERR_PARAMETER;
  SA_Destroy(h->sa);
  DestroyBlockData(h->block);
  for (auto* s : h->sbr) closeSBR(s);
  delete h;
  return QVAACD_ERR_NONE;
}

QVAACD_ERR QVAACD_setConfigure(QVAACD_HANDLE h, uintptr_t item, const uint32_t* value, const uint32_t* value2) {
  if (!h) return QVAACD_ERR_PARAMETER;
  // Settings are frozen once the output bound has been computed from them; a change needs
  // QVAACD_releaseConfigure, which also resets the settings to their defaults.
  if (h->state != 0) return QVAACD_ERR_DETECTED;
  // The item is checked before the pointers, so an unknown item gives BAD_ITEM even when value is
  // null.
  switch (item) {
    case QVAACD_MAX_INPUT_SIZE:
    case QVAACD_MIXDOWN_PCM:
    case QVAACD_SSR_BAND:
    case QVAACD_DRC_FACTORS:
    case QVAACD_PCM_24BIT:
    case QVAACD_SBR_DECODE:
    case QVAACD_MPEG4_LC:
      break;
    default:
      return QVAACD_ERR_BAD_ITEM;
  }
  if (!value || (item == QVAACD_DRC_FACTORS && !value2)) return QVAACD_ERR_PARAMETER;
  const uint32_t v = *value;
  switch (item) {
    case QVAACD_MAX_INPUT_SIZE:
      // Sizes from 0x80000000 up are negative as int32_t and are refused.
      if (int32_t(v) < 0) return QVAACD_ERR_PARAMETER;
      h->max_input = v;
      break;
    case QVAACD_MIXDOWN_PCM:
      h->mixdown = v != 0;
      break;
    case QVAACD_SSR_BAND:
      if (v < 1 || v > 4) return QVAACD_ERR_PARAMETER;
      h->ssr_band = v;
      break;
    case QVAACD_DRC_FACTORS: {
      float cut, boost;
      // The words carry float bit patterns, so they are copied rather than converted: 0x3F800000
      // becomes 1.0, the top of the accepted range. Both factors are checked before either is
      // stored.
      std::memcpy(&cut, value, 4);
      std::memcpy(&boost, value2, 4);
      // Written so that a NaN fails too.
      if (!(cut >= 0.0f && cut <= 1.0f) || !(boost >= 0.0f && boost <= 1.0f)) return QVAACD_ERR_PARAMETER;
      h->drc_cut = cut;
      h->drc_boost = boost;
      h->drc_on = true;
      break;
    }
    case QVAACD_PCM_24BIT:
      if (v > 1) return QVAACD_ERR_PARAMETER;
      h->pcm24 = v;
      break;
    case QVAACD_SBR_DECODE:
      h->sbr_decode = v != 0;
      break;
    case QVAACD_MPEG4_LC:
      h->mpeg4_lc = v != 0;
      break;
  }
  return QVAACD_ERR_NONE;
}

QVAACD_ERR QVAACD_detectConfigure(QVAACD_HANDLE h) {
  if (!h) return QVAACD_ERR_PARAMETER;
  // The bound depends on max_input and pcm24, which is why both must be set before this call.
  h->max_output = MaxOutputSize(h->max_input, h->pcm24);
  h->state = 1;
  return QVAACD_ERR_NONE;
}

QVAACD_ERR QVAACD_getConfigure(QVAACD_HANDLE h, uintptr_t item, uint32_t* value, void*) {
  if (!h) return QVAACD_ERR_PARAMETER;
  // The version is answered before the state check, so it can be read from a handle that is not
  // yet configured.
  if (item == QVAACD_VERSION) {
    if (!value) return QVAACD_ERR_NOT_AVAILABLE;
    *value = kVersion;
    return QVAACD_ERR_NONE;
  }
  if (h->state == 0) return QVAACD_ERR_NOT_DETECTED;
  if (!value) return QVAACD_ERR_NOT_AVAILABLE;
  // States 2 and up mean that decode has run; before that the items of the second switch give
  // NOT_AVAILABLE.
  const bool stream = h->state >= 2;
  switch (item) {
    case QVAACD_MAX_OUTPUT_SIZE: *value = h->max_output; return QVAACD_ERR_NONE;
    case QVAACD_MIXDOWN_PCM: *value = h->mixdown; return QVAACD_ERR_NONE;
    case QVAACD_PCM_24BIT: *value = h->pcm24; return QVAACD_ERR_NONE;
    case QVAACD_SBR_DECODE: *value = h->sbr_decode; return QVAACD_ERR_NONE;
    case QVAACD_MPEG4_LC: *value = h->mpeg4_lc; return QVAACD_ERR_NONE;
    default: break;
  }
  if (!stream) return QVAACD_ERR_NOT_AVAILABLE;
  switch (item) {
    case QVAACD_FREQ_HZ: *value = uint32_t(h->mc.sampling_rate); break;
    case QVAACD_CHANNEL_CONFIG: *value = h->adts ? h->adts_header.channel_configuration : uint32_t(h->mc.nch); break;
    case QVAACD_FRAME_COUNT: *value = uint32_t(h->frame_counter); break;
    case QVAACD_CHANNELS: *value = uint32_t(h->mc.nch); break;
    case QVAACD_CORE_FREQ_HZ: *value = SamplingRateOfIndex(uint32_t(h->mc.sampling_frequency_index)); break;
    case QVAACD_SBR_PRESENT: *value = uint32_t(h->sbr_present); break;
    // Any layout above one channel counts as 2 under mixdown: 6 channels give 2, while mono stays
    // 1.
    case QVAACD_OUTPUT_CHANNELS: *value = uint32_t(h->mc.nch > 1 && h->mixdown ? 2 : h->mc.nch); break;
    case QVAACD_AUDIO_CODING_MODE: *value = uint32_t(h->audio_coding_mode); break;
    default: return QVAACD_ERR_NOT_AVAILABLE;
  }
  return QVAACD_ERR_NONE;
}

QVAACD_ERR QVAACD_releaseConfigure(QVAACD_HANDLE h) {
  if (!h) return QVAACD_ERR_PARAMETER;
  InitDecoderHandle(h);
  return QVAACD_ERR_NONE;
}

QVAACD_ERR QVAACD_flush(QVAACD_HANDLE h) {
  if (!h) return QVAACD_ERR_PARAMETER;
  SA_Clear(h->sa);
  // With all three flags clear, the next decode call detects the format afresh. State, settings
  // and frame_counter are kept.
  h->adif = h->adts = h->latm = false;
  h->adif_header_read = h->adts_started = h->latm_started = false;
  return QVAACD_ERR_NONE;
}

QVAACD_ERR QVAACD_decode(QVAACD_HANDLE h, const uint8_t* data, size_t length, uint8_t* pcm, size_t* written) {
  if (!h) return QVAACD_ERR_PARAMETER;
  if (!h->adif && !h->adts && !h->latm) {
    // Detection reads the first bytes of the held and new input. Too few of them to tell the
    // format: 15, and the bytes stay held, so that a stream handed over a byte at a time is
    // still recognised once its second (or fourth) byte arrives.
    uint8_t head[4] = {};
    size_t have = 0;
    const SA* sa = h->sa;
    // position and end count bits, hence the division by 8. Held bytes come first: a held 0xFF
    // followed by a new 0xF1 is recognised as ADTS.
    for (uint64_t p = sa->position / 8; p < sa->end / 8 && have < 4; ++p) head[have++] = sa->buffer[p];
    for (size_t i = 0; data && i < length && have < 4; ++i) head[have++] = data[i];
    // These are the sync patterns at byte alignment: 11 bits 0x2B7 for LOAS and 12 bits 0xFFF for
    // ADTS. Anything else needs four bytes before it goes to PreprocessDecode.
    const bool latm = have >= 2 && head[0] == 0x56 && head[1] >= 0xE0;
    const bool adts = have >= 2 && head[0] == 0xFF && head[1] >= 0xF0;
    if (have < 2 || (!latm && !adts && have < 4)) {
      if (data && length && SA_Lock(h->sa, data, length) == 0) SA_Unlock(h->sa);
      return QVAACD_ERR_INPUT;
    }
    PreprocessDecode(h, head, have);
  }
  if (SA_Lock(h->sa, data, length) != 0) return QVAACD_ERR_INPUT;
  h->out = pcm;
  h->out_written = 0;
  h->out_limit_hit = false;
  h->frame_pending = false;
  bool error = false;
  bool decoded_any = false;
  bool started_frame = false;  // a frame start was found and waits for its rest
  for (;;) {
    const uint64_t frames_before = h->frame_counter;
    const Step s = Decode(h);
    // Progress is judged by the counter and not by the step, so a frame counts even if the step
    // that finished it reports something else.
    if (h->frame_counter != frames_before) {
      decoded_any = true;
      // A frame was counted but gave no PCM yet; state 4 already lets QVAACD_getConfigure report
      // the stream's rate and channels.
      if (h->out_written == 0 && h->state == 1) h->state = 4;
    }
    if (s == Step::decoded || s == Step::retry) continue;
    if (s == Step::wait) {
      started_frame = h->frame_pending;
      break;
    }
    if (s == Step::changed) return QVAACD_ERR_CONFIG_CHANGED;
    if (s == Step::unsupported) return QVAACD_ERR_UNSUPPORTED;
    error = true;
    break;
  }
  if (h->out_written > 0) {
    h->state = 2;
  } else if (length == 0) {
    h->state = 3;
  } else if (!decoded_any && !started_frame) {
    // Input that held no frame start at all; a call that ends waiting for the rest of a frame
    // whose start it found is no error, so the caller keeps the handle and its held bytes.
    error = true;
  }
  // The count is reported even when the call ends in an error, so PCM from frames before the
  // damage remains usable.
  if (written) *written = h->out_written;
  h->out = nullptr;
  // If the unread rest cannot be kept, input and framing are dropped as in QVAACD_flush, and this
  // error takes precedence over a decode error.
  if (SA_Unlock(h->sa) != 0) {
    SA_Clear(h->sa);
    h->adif = h->adts = h->latm = false;
    h->adif_header_read = h->adts_started = h->latm_started = false;
    return QVAACD_ERR_STREAM_BUFFER;
  }
  return error ? QVAACD_ERR_DECODE : QVAACD_ERR_NONE;
}

}  // namespace tolva::aacd
