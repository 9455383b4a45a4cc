// Internals of the disc writer's AAC decoder: the handle, its bit reader over the held input,
// the stream header state and the channel records that the stream parsers fill and the raw data
// block decoder and PCM writers read. The handle owns every buffer it points to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "disc-writer/audio-codecs/aac/qvaacd.h"

namespace tolva::aacd {

// Bit reader over the held input, most significant bit first. The buffer keeps four bytes of
// room past the held data.
struct SA {
  uint32_t cache = 0;
  uint32_t cache_bits = 0;
  uint8_t* buffer = nullptr;
  uint64_t position = 0;  // bits
  uint64_t end = 0;       // bits
  size_t capacity = 0;    // bytes
  bool locked = false;
};

SA* SA_Create(size_t capacity);
void SA_Destroy(SA* sa);
int SA_Lock(SA* sa, const uint8_t* data, size_t length);
int SA_Unlock(SA* sa);
void SA_Clear(SA* sa);
uint32_t SA_GetBits(SA* sa, int n, bool* ok);
uint32_t SA_ShowBits(SA* sa, int n, bool* ok);
int SA_SeekBits(SA* sa, uint64_t n);
// Up to 32 bits in reads of at most 16; once *ok is false (a read failed) it reads nothing more
// and returns 0, so a run of fields is checked once at its end.
uint32_t SA_GetBitsChecked(SA* sa, int n, bool* ok);
size_t SA_GetAvailableLength(const SA* sa);
uint64_t SA_GetCurrentSpentBits(const SA* sa);
const uint8_t* SA_GetStreamBuffer(const SA* sa);
int SAHelper_ByteAlign(SA* sa);
int SAHelper_TrailingOnes(SA* sa, int max);
int SAHelper_TrailingSigns(SA* sa, int n, int32_t* values);
int SAHelper_SkipToSyncword(SA* sa);
int SAHelper_SkipToSyncwordAudioSyncStream(SA* sa, uint32_t* length);

// Outcomes of one frame step.
enum class Step { decoded, retry, wait, changed, unsupported, broken };

struct AdtsHeader {
  uint32_t syncword, id, layer, protection_absent, profile, sampling_frequency_index, private_bit,
      channel_configuration, original_copy, home, copyright_id_bit, copyright_id_start, aac_frame_length,
      adts_buffer_fullness, number_of_raw_data_blocks_in_frame, crc_check;
};

struct AdifHeader {
  char adif_id[5];
  uint32_t copyright_id_present;
  char copyright_id[10];
  uint32_t original_copy, home, bitstream_type, bitrate, num_program_config_elements;
  uint32_t adif_buffer_fullness;
};

struct AudioSpecificConfig {
  uint32_t sampling_frequency_index, sampling_frequency, channel_configuration;
  uint32_t extension_sampling_frequency_index, extension_sampling_frequency;
  uint32_t audio_object_type, sbr_signalling;
  uint32_t frame_length_flag, depends_on_core_coder, core_coder_delay, extension_flag;
};

struct LatmState {
  uint32_t syncword, audio_mux_length_bytes;
  uint32_t use_same_stream_mux, audio_mux_version, all_streams_same_time_framing, num_sub_frames, num_program;
  uint32_t num_layer[16];
  uint32_t stream_index[16][8];
  uint32_t frame_length_type[128], latm_buffer_fullness[128];
  uint32_t other_data_present, other_data_len_bits, crc_check_present, crc_check_sum;
  AudioSpecificConfig asc;
  uint32_t mux_slot_length_bytes[128];
  bool config_stored;  // a StreamMuxConfig has been read
  int32_t stored_mux_version;
};

struct EleList {
  int32_t num_ele;
  int32_t ele_is_cpe[16];
  int32_t ele_tag[16];
};

struct ProgConfig {
  int32_t object_type, sampling_frequency_index;
  EleList front, side, back, lfe, data, coupling;
  int32_t mono_mixdown_present, stereo_mixdown_present;
  int32_t matrix_mixdown_idx_present, matrix_mixdown_idx, pseudo_surround_enable;
  int32_t comment_field_bytes;
  char comment[257];
};

struct ChInfo {
  int32_t present, tag, cpe, common_window, ch_is_left, paired_ch, widx, is_present, ncch, position;
  int32_t cch[8], cc_dom[8], cc_ind[8];
};

enum Position : int32_t { POS_NONE = 0, POS_FRONT = 1, POS_SIDE = 2, POS_BACK = 3, POS_LFE = 4 };
constexpr int kSlots = 9;

struct MC_Info {
  int32_t nch, nfsce, nfch, nsch, nbch, nlch, ncch;
  int32_t cc_tag[16], cc_ind[16];
  int32_t profile, sampling_frequency_index, sampling_rate;
  ChInfo ch_info[kSlots];
};

// Channel slots in PCM order per position; the PCM writers read the time outputs of these slots.
struct ChannelOrder {
  int32_t num_front_single, front_single[4];
  int32_t num_front_pair, front_left[2], front_right[2];
  int32_t num_back_single, back_single[3];
  int32_t num_back_pair, back_left[2], back_right[2];
  int32_t num_lfe, lfe[2];
  int32_t num_side_single, side_single[2];
  int32_t num_side_pair, side_left[1], side_right[1];
};

struct BlockData;
struct SbrInstance;

struct QvaacdDecoder {
  SA* sa = nullptr;
  BlockData* block = nullptr;
  SbrInstance* sbr[kSlots] = {};

  // CRC state.
  bool crc_enabled = false;
  uint16_t crc = 0;
  uint8_t adts_header_bytes[9] = {};

  // General information.
  uint64_t frame_counter = 0;
  int32_t implicit_config = 1;
  int32_t selected_program = -1;
  int32_t pair_seen = 0;
  ProgConfig prog_config = {};
  MC_Info mc = {};
  int32_t audio_coding_mode = QVAACD_ACMT_NONE;
  ChannelOrder order = {};
  int32_t channels_out = 0;  // item 15 of the last frame

  // Stream header state.
  bool adif = false, adts = false, latm = false;
  AdifHeader adif_header = {};
  bool adif_header_read = false;
  AdtsHeader adts_header = {};
  bool adts_started = false;
  LatmState latm_state = {};
  bool latm_started = false;
  int32_t stream_sfi = -1;  // sampling-frequency index the stream started with

  // Where the raw data block being decoded ends, in bits of the reader (0: not known, ADIF).
  uint64_t block_end = 0;

  // Configuration words.
  uint32_t max_input = 0, max_output = 0;
  int32_t state = 0;
  uint32_t mixdown = 1, pcm24 = 0, sbr_decode = 0, mpeg4_lc = 0;
  uint32_t ssr_band = 4;
  bool drc_on = false;
  float drc_cut = 0.0f, drc_boost = 0.0f;
  uint32_t instruction_set = 0;

  // SBR: whether the last frame carried an extension payload, and whether it was applied.
  int32_t sbr_present = 0, sbr_applied = 0, sbr_initialised = 0;
  int32_t sbr_doubled = 0;  // the last frame's SBR stage left 2048 samples per channel

  int8_t mode_table[96] = {};

  // Output of the decode call in progress.
  uint8_t* out = nullptr;
  size_t out_written = 0;
  bool out_limit_hit = false;
  // The last wait of the frame step found a frame start (or hit the output bound).
  bool frame_pending = false;
};

// Stream formats and configuration.
void PreprocessDecode(QvaacdDecoder* h, const uint8_t* data, size_t length);
Step Decode(QvaacdDecoder* h);
void InitStreamHeaderState(QvaacdDecoder* h);
int32_t get_prog_config(QvaacdDecoder* h, ProgConfig* pce);
int32_t enter_mc_info(QvaacdDecoder* h, MC_Info* mip, const ProgConfig* pce);
int32_t enter_chn(MC_Info* mip, int32_t is_cpe, int32_t tag, int32_t position, int32_t common_window);
int32_t ch_index(MC_Info* mip, int32_t is_cpe, int32_t tag);
void reset_mc_info(QvaacdDecoder* h, MC_Info* mip);
// element: 0 SCE, 1 CPE, 3 LFE. Returns the slot, or -1 for a refused entry.
int32_t chn_config(QvaacdDecoder* h, int32_t element, int32_t tag, int32_t common_window);
int32_t GetChannelOrder(QvaacdDecoder* h, ChannelOrder* order);
uint32_t SamplingRateOfIndex(uint32_t index);

// Raw data block decoding: one block from the reader's position; 0, or negative for a broken
// block. Stream-level reset of the block decoder's state.
int32_t Decode1Frame(QvaacdDecoder* h);
void cleanDecoderHandle(QvaacdDecoder* h);
// PCM output: appends the block's PCM at h->out + h->out_written.
void GetOutputData(QvaacdDecoder* h);

}  // namespace tolva::aacd
