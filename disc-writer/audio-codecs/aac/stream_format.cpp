// The AAC decoder's stream formats: format detection, the ADTS, ADIF and LOAS/LATM frame steps
// with their header readers, the program config element and the assignment of syntax elements
// to the nine channel slots, from which the channel order and the audio coding mode follow.
#include <cstring>

#include "disc-writer/audio-codecs/aac/aacd_internal.h"

namespace tolva::aacd {

namespace {

// The last three entries are 0, so a 4-bit index, or one masked with 15, stays inside the table
// and yields 0 where no rate is defined.
constexpr uint32_t kRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                 16000, 12000, 11025, 8000,  7350,  0,     0,     0};

// Callers set ok to true once, read a run of fields and test it at the end, so a failed read has
// to leave the flag false through the reads that follow.
inline uint32_t get(SA* sa, int n, bool* ok) { return SA_GetBitsChecked(sa, n, ok); }

// Six matches the slots enter_chn fills: three front, two back and one LFE.
int32_t output_channels_bound(const QvaacdDecoder* h) { return h->mixdown ? 2 : 6; }

// Worst-case PCM bytes of blocks raw data blocks.
size_t worst_case_pcm(const QvaacdDecoder* h, uint32_t blocks) {
  // Example: one block of 16-bit PCM without SBR or mixdown needs 1024 * 6 * 2 = 12288 bytes; with
  // SBR and 24-bit samples it needs 2048 * 6 * 3 = 36864.
  const size_t samples = h->sbr_decode ? 2048 : 1024;
  return blocks * samples * size_t(output_channels_bound(h)) * (h->pcm24 ? 3 : 2);
}

// Asked before a block is decoded, because a frame can be put back only while the decoder state is
// untouched. On refusal the two flags record that output space, not input, stopped the call.
bool output_fits(QvaacdDecoder* h, uint32_t blocks) {
  if (h->frame_counter == 0 && blocks == 1) return true;  // the first frame writes nothing
  if (h->out_written + worst_case_pcm(h, blocks) <= h->max_output) return true;
  h->out_limit_hit = true;
  h->frame_pending = true;
  return false;
}

// A sampling-frequency index that changes after the start of the stream changes the output
// rate the caller resamples from: reported as a changed configuration.
bool rate_changed(QvaacdDecoder* h, uint32_t sfi) {
  // stream_sfi is negative until start_stream stores an index, so the first header of a stream
  // does not count as a change.
  return h->stream_sfi >= 0 && uint32_t(h->stream_sfi) != sfi;
}

// The index is taken from each accepted header, but the output rate is fixed once the first block
// has been decoded.
void take_sampling_index(QvaacdDecoder* h, uint32_t sfi, uint32_t output_rate) {
  h->mc.sampling_frequency_index = int32_t(sfi);
  if (h->frame_counter == 0) h->mc.sampling_rate = int32_t(output_rate);
}

// The index is stored after the cleaning, so it holds whatever the cleaning resets.
void start_stream(QvaacdDecoder* h, uint32_t sfi) {
  cleanDecoderHandle(h);
  h->stream_sfi = int32_t(sfi);
}

// Decodes one raw data block ending at end (0: unknown) and writes its PCM.
Step decode_block(QvaacdDecoder* h, uint64_t end) {
  h->block_end = end;
  // Has to precede Decode1Frame: without a program config the slots must be empty before the
  // block's elements are assigned to them again.
  reset_mc_info(h, &h->mc);
  const int32_t r = Decode1Frame(h);
  if (r < 0) return Step::broken;
  if (!GetChannelOrder(h, &h->order)) return Step::unsupported;
  // The first frame counts its leading single elements one by one, so its first one went to
  // the centre slot; later frames must place it there too, or two single channels (dual mono)
  // would trade slots, and overlaps, after the first frame.
  if (h->frame_counter == 0 && h->implicit_config) h->mc.nfsce = h->mc.ch_info[0].present ? 1 : 0;
  const ChannelOrder& o = h->order;
  // Side elements are folded into the front pair count. As enter_chn admits three front channels
  // and no side ones, f2 stays 0 or 1 and fits its place in the index below.
  const int f2 = o.num_front_pair + o.num_side_single + o.num_side_pair;
  // The weights give each speaker layout its own index. Mono is 24, a front pair alone is 12, and
  // centre, front pair, back pair and LFE together give 24 + 12 + 2 + 1 = 39.
  const int idx = 24 * o.num_front_single + 12 * f2 + 4 * o.num_back_single + 2 * o.num_back_pair + o.num_lfe;
  h->audio_coding_mode = (idx >= 0 && idx < 96) ? h->mode_table[idx] : QVAACD_ACMT_NONE;
  // The counter goes up after this test, so the first block sets up channels and decoder state
  // without writing PCM.
  if (h->frame_counter > 0 && h->out) GetOutputData(h);
  h->frame_counter++;
  return Step::decoded;
}

// After a failed syncword search: whether the bytes kept at the end may begin a syncword, so
// the call waits for a frame start rather than having found none.
bool tail_may_start(const SA* sa, bool loas) {
  // Both end and position count bits; the division turns them into byte offsets.
  const size_t last = sa->end / 8, first = sa->position / 8;
  if (last <= first) return false;
  const uint8_t* b = sa->buffer;
  if (!loas) return b[last - 1] == 0xFF;
  if (b[last - 1] == 0x56) return true;
  // The LOAS syncword is 11 bits: 0x56 and the top three bits of the next byte. Two such bytes at
  // the end hold a full syncword but not yet the whole length field, so they are kept too.
  if (last - first >= 2 && b[last - 2] == 0x56 && b[last - 1] >= 0xE0) return true;
  return false;
}

// ---- ADTS ----

// 0, or 1 wrong syncword, 2 changed channel configuration, 3 layer, 4 profile, 5 index,
// 6 input ended, 7 ID 0 refused, 9 changed sampling-frequency index.
int32_t get_adts_header(QvaacdDecoder* h) {
  SA* sa = h->sa;
  bool ok = true;
  // The header is read into a local and copied to the handle only after the checks pass, so a
  // refused header leaves the previous one in place for the comparisons with later frames.
  AdtsHeader a = {};
  a.syncword = get(sa, 12, &ok);
  a.id = get(sa, 1, &ok);
  a.layer = get(sa, 2, &ok);
  a.protection_absent = get(sa, 1, &ok);
  a.profile = get(sa, 2, &ok);
  a.sampling_frequency_index = get(sa, 4, &ok);
  a.private_bit = get(sa, 1, &ok);
  a.channel_configuration = get(sa, 3, &ok);
  a.original_copy = get(sa, 1, &ok);
  a.home = get(sa, 1, &ok);
  a.copyright_id_bit = get(sa, 1, &ok);
  a.copyright_id_start = get(sa, 1, &ok);
  a.aac_frame_length = get(sa, 13, &ok);
  a.adts_buffer_fullness = get(sa, 11, &ok);
  a.number_of_raw_data_blocks_in_frame = get(sa, 2, &ok);
  // The fields above take 56 bits, 7 bytes; the checksum brings the header to 9.
  if (!a.protection_absent) a.crc_check = get(sa, 16, &ok);
  if (!ok) return 6;
  if (a.syncword != 0xFFF) return 1;
  if (a.layer != 0) return 3;
  if (a.profile > 2) return 4;
  if (a.sampling_frequency_index > 11) return 5;
  if (a.id == 0 && !h->mpeg4_lc) return 7;
  // Compared only once a stream has started; before that adts_header holds no configuration to
  // keep to.
  if (h->adts_started && a.channel_configuration != h->adts_header.channel_configuration) return 2;
  if (h->adts_started && rate_changed(h, a.sampling_frequency_index)) return 9;
  h->adts_header = a;
  return 0;
}

Step adts_step(QvaacdDecoder* h) {
  SA* sa = h->sa;
  SAHelper_ByteAlign(sa);
  if (SAHelper_SkipToSyncword(sa) != 0) {
    h->frame_pending = tail_may_start(sa, false);
    return Step::wait;
  }
  const uint64_t start = sa->position;
  // Nine bytes is the longest header, so the header read cannot run out of input halfway.
  if (SA_GetAvailableLength(sa) < 9) {
    h->frame_pending = true;
    return Step::wait;
  }
  const int32_t r = get_adts_header(h);
  if (r == 2 || r == 9) return Step::changed;
  if (r != 0) {
    // Only one byte is skipped, since the real syncword may lie within the bytes just read as a
    // header.
    sa->position = start + 8;
    return Step::retry;
  }
  const AdtsHeader& a = h->adts_header;
  h->mc.profile = int32_t(a.profile);
  take_sampling_index(h, a.sampling_frequency_index, kRates[a.sampling_frequency_index]);
  // The frame length counts the header as well, so a length that is no greater leaves no payload
  // and marks a false syncword.
  const uint32_t header_len = a.protection_absent ? 7 : 9;
  if (a.aac_frame_length <= header_len) {
    sa->position = start + 8;
    return Step::retry;
  }
  if ((sa->end - start) / 8 < a.aac_frame_length) {
    // The rest of the frame comes with a later call: the read position stays on the syncword.
    sa->position = start;
    h->frame_pending = true;
    return Step::wait;
  }
  // The field holds the number of blocks minus one: 0 means one block, 3 means four.
  const uint32_t blocks = a.number_of_raw_data_blocks_in_frame + 1;
  if (!output_fits(h, blocks)) {
    // Back to the syncword, so that the next call reads the header again and decodes the frame
    // from its start.
    sa->position = start;
    return Step::wait;
  }
  const uint64_t frame_end = start + uint64_t(a.aac_frame_length) * 8;
  h->crc_enabled = !a.protection_absent;
  if (h->crc_enabled) {
    // The bit reader has already passed the header, so its bytes are copied for the checksum,
    // which starts from all ones. The start is byte-aligned, which makes start / 8 exact.
    std::memcpy(h->adts_header_bytes, sa->buffer + start / 8, 9);
    h->crc = 0xFFFF;
  }
  // Reached only with a whole frame in the buffer and room for its output, so a call that has to
  // wait does not start the stream.
  if (!h->adts_started) {
    start_stream(h, a.sampling_frequency_index);
    h->adts_started = true;
    if (a.channel_configuration > 6) return Step::unsupported;
  }
  if (!a.protection_absent && blocks > 1) {
    // Several blocks with CRC carry a different header error check: a broken frame.
    sa->position = frame_end;
    return Step::broken;
  }
  for (uint32_t b = 0; b < blocks; ++b) {
    // Each block of a multi-block frame ends byte-aligned; the last ends with the frame.
    const Step s = decode_block(h, b + 1 == blocks ? frame_end : 0);
    // A block that fails gives up the rest of the frame, because the start of the following block
    // is known only from the end of this one. Moving to the frame end lets the next step begin at
    // the next header.
    if (s != Step::decoded) {
      if (sa->position < frame_end || s == Step::broken) sa->position = frame_end;
      return s;
    }
    SAHelper_ByteAlign(sa);
    // A block that ran past the frame has consumed bits of the next one; the position goes back so
    // that the next frame is not lost.
    if (sa->position > frame_end) {
      sa->position = frame_end;
      return Step::broken;
    }
  }
  sa->position = frame_end;
  return Step::decoded;
}

// ---- ADIF and program config element ----

bool get_ele_list(SA* sa, EleList* list, int count, bool with_cpe) {
  bool ok = true;
  list->num_ele = count;
  for (int i = 0; i < count; ++i) {
    // LFE and data lists carry a bare 4-bit tag for each element; the others put a pair flag
    // before it.
    list->ele_is_cpe[i] = with_cpe ? int32_t(get(sa, 1, &ok)) : 0;
    list->ele_tag[i] = int32_t(get(sa, 4, &ok));
  }
  return ok;
}

// The order counts: the same elements listed in another order are a different layout, as slots are
// handed out in list order.
bool same_list(const EleList& a, const EleList& b) {
  if (a.num_ele != b.num_ele) return false;
  for (int i = 0; i < a.num_ele; ++i)
    if (a.ele_is_cpe[i] != b.ele_is_cpe[i] || a.ele_tag[i] != b.ele_tag[i]) return false;
  return true;
}

// Returns 1 if the selected program was among the elements, 0 if not, -1 on a failed read or
// refused element, and -2 when an element contradicts the layout in force.
int32_t get_adif_header(QvaacdDecoder* h) {
  SA* sa = h->sa;
  bool ok = true;
  AdifHeader& a = h->adif_header;
  a = {};
  for (int i = 0; i < 4; ++i) a.adif_id[i] = char(get(sa, 8, &ok));
  if (!ok || std::memcmp(a.adif_id, "ADIF", 4) != 0) return -1;
  a.copyright_id_present = get(sa, 1, &ok);
  if (a.copyright_id_present)
    for (int i = 0; i < 9; ++i) a.copyright_id[i] = char(get(sa, 8, &ok));
  a.original_copy = get(sa, 1, &ok);
  a.home = get(sa, 1, &ok);
  a.bitstream_type = get(sa, 1, &ok);
  a.bitrate = get(sa, 23, &ok);
  a.num_program_config_elements = get(sa, 4, &ok) + 1;
  if (!ok) return -1;
  int32_t found = 0;
  for (uint32_t i = 0; i < a.num_program_config_elements; ++i) {
    // The fullness field precedes each program config element, but only when bitstream_type is 0.
    a.adif_buffer_fullness = a.bitstream_type == 0 ? get(sa, 20, &ok) : 0;
    if (!ok) return -1;
    // Each element is parsed into a temporary; get_prog_config copies the selected one into the
    // handle.
    ProgConfig pce = {};
    const int32_t tag = get_prog_config(h, &pce);
    if (tag == -2) return -2;
    if (tag < 0) return -1;
    if (tag == h->selected_program) found = 1;
  }
  return found;
}

// The first step reads the file header and asks for another step through frame_pending. Later
// steps decode one block each, starting where the previous one stopped, as ADIF has no syncwords
// or frame lengths.
Step adif_step(QvaacdDecoder* h) {
  SA* sa = h->sa;
  if (!h->adif_header_read) {
    start_stream(h, uint32_t(h->mc.sampling_frequency_index));
    h->mc = {};
    // Index 3 (48000 Hz) and the implicit channel assignment hold until a program config element
    // replaces them.
    h->mc.sampling_frequency_index = 3;
    h->implicit_config = 1;
    // A negative value makes get_prog_config select the first program it reads.
    h->selected_program = -1;
    const int32_t r = get_adif_header(h);
    if (r == -2) return Step::changed;
    // Stored again because the program config element may have replaced the index given to
    // start_stream.
    h->stream_sfi = h->mc.sampling_frequency_index;
    h->mc.sampling_rate = int32_t(kRates[h->mc.sampling_frequency_index & 15]);
    SAHelper_ByteAlign(sa);
    if (h->mc.nch > 6) return Step::unsupported;
    h->adif_header_read = true;
    h->frame_pending = true;
    return Step::wait;
  }
  if (SA_GetAvailableLength(sa) == 0) return Step::wait;
  if (!output_fits(h, 1)) return Step::wait;
  const Step s = decode_block(h, 0);
  // With no frame length to check against, reading beyond the input is the sign of a damaged
  // block.
  if (s == Step::decoded && sa->position > sa->end) return Step::broken;
  return s;
}

// ---- LOAS/LATM ----

uint32_t sampling_frequency(SA* sa, bool* ok, uint32_t* index) {
  uint32_t i = get(sa, 4, ok);
  if (i == 15) {
    const uint32_t rate = get(sa, 24, ok);
    static constexpr uint32_t kThresholds[11] = {92016, 75131, 55425, 46008, 37565, 27712,
                                                 23003, 18782, 13855, 11501, 9390};
    // k counts the thresholds the rate does not exceed, which gives the index of the nearest
    // standard rate. 44100 is at or below the first four but above 37565, so k is 4; 50000 gives
    // 3, the index of 48000.
    uint32_t k = 0;
    while (k < 11 && rate <= kThresholds[k]) ++k;
    *index = k;
    return rate;
  }
  // 7350 Hz shares index 11 with 8000 Hz, while the true rate is still returned.
  if (i == 12) {
    *index = 11;
    return 7350;
  }
  *index = i;
  // Indices 13 and 14 return 0, which DecodeAudioSpecificConfig refuses with 5.
  return kRates[i];
}

uint32_t audio_object_type(SA* sa, bool* ok) {
  const uint32_t t = get(sa, 5, ok);
  // 31 is an escape: six more bits follow, so 31 and then 10 gives type 42.
  return t == 31 ? 32 + get(sa, 6, ok) : t;
}

// Types 1 to 3 less one give the same 0 to 2 that ADTS carries as its profile; latm_step relies on
// this.
bool is_core_type(uint32_t t) { return t == 1 || t == 2 || t == 3; }

// 0, 6 input ended, 8 unsupported syntax.
int32_t DecodeAudioSpecificConfig(SA* sa, AudioSpecificConfig* asc) {
  bool ok = true;
  *asc = {};
  asc->audio_object_type = audio_object_type(sa, &ok);
  asc->sampling_frequency = sampling_frequency(sa, &ok, &asc->sampling_frequency_index);
  asc->channel_configuration = get(sa, 4, &ok);
  // The extension fields start as copies of the core ones, so a caller can use them whether or not
  // SBR is signalled.
  asc->extension_sampling_frequency = asc->sampling_frequency;
  asc->extension_sampling_frequency_index = asc->sampling_frequency_index;
  // Type 5 announces SBR explicitly: the extension rate comes next, and then the type of the core
  // stream, which replaces the 5.
  if (asc->audio_object_type == 5) {
    asc->sbr_signalling = 5;
    asc->extension_sampling_frequency = sampling_frequency(sa, &ok, &asc->extension_sampling_frequency_index);
    asc->audio_object_type = audio_object_type(sa, &ok);
  }
  // Tested before the type, so that ended input returns 6 and not 8: latm_step skips the whole
  // frame on 8 but searches on from the next byte on 6.
  if (!ok) return 6;
  // Only Main, LC and SSR (also inside explicit SBR) have the syntax this decoder reads.
  if (!is_core_type(asc->audio_object_type)) return 8;
  asc->frame_length_flag = get(sa, 1, &ok);
  asc->depends_on_core_coder = get(sa, 1, &ok);
  if (asc->depends_on_core_coder) asc->core_coder_delay = get(sa, 14, &ok);
  const uint32_t extension_flag = get(sa, 1, &ok);
  if (!ok) return 6;
  if (asc->channel_configuration == 0 || extension_flag) return 8;
  if (asc->sampling_frequency == 0) return 5;
  return 0;
}

int32_t DecodeStreamMuxConfig(SA* sa, LatmState* l) {
  bool ok = true;
  l->audio_mux_version = get(sa, 1, &ok);
  if (l->audio_mux_version == 1) {
    get(sa, 1, &ok);  // audioMuxVersionA
    return ok ? 8 : 6;
  }
  if (l->stored_mux_version == 1) return 8;
  l->all_streams_same_time_framing = get(sa, 1, &ok);
  l->num_sub_frames = get(sa, 6, &ok);
  l->num_program = get(sa, 4, &ok) + 1;
  uint32_t stream = 0;
  for (uint32_t p = 0; p < l->num_program && ok; ++p) {
    l->num_layer[p] = get(sa, 3, &ok) + 1;
    for (uint32_t y = 0; y < l->num_layer[p] && ok; ++y) {
      // Streams are numbered across programs: if program 0 has two layers, the first layer of
      // program 1 is stream 2.
      l->stream_index[p][y] = stream;
      // The first layer has no such bit in the stream, as there is no earlier configuration it
      // could repeat.
      const bool use_same = (p == 0 && y == 0) ? false : get(sa, 1, &ok) != 0;
      if (!use_same) {
        const int32_t r = DecodeAudioSpecificConfig(sa, &l->asc);
        if (r) return r;
      }
      l->frame_length_type[stream] = get(sa, 3, &ok);
      if (ok && l->frame_length_type[stream] != 0) return 8;
      l->latm_buffer_fullness[stream] = get(sa, 8, &ok);
      if (ok && !l->all_streams_same_time_framing) return 8;
      ++stream;
    }
  }
  l->other_data_present = get(sa, 1, &ok);
  if (l->other_data_present) {
    uint32_t bits = 0, escape = 1;
    while (escape && ok) {
      escape = get(sa, 1, &ok);
      // The length comes in 8-bit groups, high group first, each after a flag telling whether
      // another follows: groups 2 and 16 give 2 * 256 + 16 = 528 bits.
      bits = bits * 256 + get(sa, 8, &ok);
    }
    l->other_data_len_bits = bits;
  }
  l->crc_check_present = get(sa, 1, &ok);
  if (l->crc_check_present) l->crc_check_sum = get(sa, 8, &ok);
  if (!ok) return 6;
  l->stored_mux_version = int32_t(l->audio_mux_version);
  // Set only after the whole configuration was read; it lets later frames that refer to the
  // previous configuration be decoded.
  l->config_stored = true;
  return 0;
}

int32_t DecodePayloadLengthInfo(SA* sa, LatmState* l) {
  bool ok = true;
  if (!l->all_streams_same_time_framing) return 8;
  for (uint32_t p = 0; p < l->num_program; ++p) {
    for (uint32_t y = 0; y < l->num_layer[p]; ++y) {
      const uint32_t s = l->stream_index[p][y];
      if (l->frame_length_type[s] != 0) return 8;
      uint32_t len = 0, b;
      // A byte of 255 means that another one follows: 255, 255, 10 gives 520 bytes, and a length
      // of exactly 255 is sent as 255, 0.
      do {
        b = get(sa, 8, &ok);
        len += b;
      } while (ok && b == 255);
      l->mux_slot_length_bytes[s] = len;
    }
  }
  return ok ? 0 : 6;
}

Step latm_step(QvaacdDecoder* h) {
  SA* sa = h->sa;
  SAHelper_ByteAlign(sa);
  uint32_t frame_len = 0;
  if (SAHelper_SkipToSyncwordAudioSyncStream(sa, &frame_len) != 0) {
    h->frame_pending = tail_may_start(sa, true);
    return Step::wait;
  }
  const uint64_t start = sa->position;
  if (SA_GetAvailableLength(sa) < frame_len) {
    h->frame_pending = true;
    return Step::wait;
  }
  if (!output_fits(h, 1)) {
    sa->position = start;
    return Step::wait;
  }
  // frame_len is counted from the first byte of the syncword, not from the end of the header.
  const uint64_t frame_end = start + uint64_t(frame_len) * 8;
  bool ok = true;
  LatmState& l = h->latm_state;
  // Saved first, because DecodeStreamMuxConfig writes straight into l.asc and would leave nothing
  // to compare with.
  const uint32_t previous_channels = l.asc.channel_configuration;
  const uint32_t previous_sfi = l.asc.sampling_frequency_index;
  l.syncword = get(sa, 11, &ok);
  l.audio_mux_length_bytes = get(sa, 13, &ok);
  l.use_same_stream_mux = get(sa, 1, &ok);
  int32_t r = ok ? 0 : 6;
  if (!r && !l.use_same_stream_mux) r = DecodeStreamMuxConfig(sa, &l);
  if (!r && !l.config_stored) r = 8;  // nothing to decode the payload with yet
  // The field holds the number of subframes minus one, so only frames with a single payload pass.
  if (!r && l.num_sub_frames != 0) r = 8;
  if (!r) r = DecodePayloadLengthInfo(sa, &l);
  if (r) {
    // A well-formed frame of syntax this decoder does not read is passed over whole; after any
    // other failure the syncword may have been false, so the search resumes at the next byte.
    sa->position = r == 8 ? frame_end : start + 8;
    return Step::retry;
  }
  if (h->latm_started && (l.asc.channel_configuration != previous_channels ||
                          l.asc.sampling_frequency_index != previous_sfi ||
                          rate_changed(h, l.asc.sampling_frequency_index)))
    return Step::changed;
  h->mc.profile = int32_t(l.asc.audio_object_type) - 1;
  // With SBR decoding on, the output runs at the extension rate, while the core decoder still
  // works with the core index.
  take_sampling_index(h, l.asc.sampling_frequency_index,
                      h->sbr_decode ? l.asc.extension_sampling_frequency : l.asc.sampling_frequency);
  if (!h->latm_started) {
    // A stream starts only on a frame that carries its own configuration. An earlier frame may
    // have stored one and still been refused, so config_stored alone is not enough.
    if (l.use_same_stream_mux) {
      sa->position = frame_end;
      return Step::retry;
    }
    start_stream(h, l.asc.sampling_frequency_index);
    h->latm_started = true;
  }
  // The payload begins at the current bit, not necessarily on a byte boundary. Slot 0 is the first
  // layer of the first program.
  const uint64_t payload_end = sa->position + uint64_t(l.mux_slot_length_bytes[0]) * 8;
  const Step s = decode_block(h, payload_end > frame_end ? frame_end : payload_end);
  // Passes over whatever follows the payload in the frame, and also recovers from a block that
  // stopped early or late.
  sa->position = frame_end;
  return s;
}

}  // namespace

uint32_t SamplingRateOfIndex(uint32_t index) { return kRates[index & 15]; }

// Clears the format flags too, so PreprocessDecode has to choose the format again afterwards; with
// no flag set, Decode takes the ADTS path.
void InitStreamHeaderState(QvaacdDecoder* h) {
  h->adif = h->adts = h->latm = false;
  h->adif_header = {};
  h->adif_header_read = false;
  h->adts_header = {};
  h->adts_started = false;
  h->latm_state = {};
  h->latm_state.stored_mux_version = -1;
  h->latm_started = false;
  h->stream_sfi = -1;
}

void PreprocessDecode(QvaacdDecoder* h, const uint8_t* data, size_t length) {
  if (length >= 2 && data[0] == 0x56 && data[1] >= 0xE0) {
    h->latm = true;
  } else if (length >= 2 && data[0] == 0xFF && data[1] >= 0xF0) {
    h->adts = true;
  } else if (length >= 4 && std::memcmp(data, "ADIF", 4) == 0) {
    h->adif = true;
  } else {
    // Data that starts with no known mark is treated as ADTS, whose step searches forward for a
    // syncword.
    h->adts = true;
  }
}

Step Decode(QvaacdDecoder* h) {
  if (h->latm) return latm_step(h);
  if (h->adif) return adif_step(h);
  return adts_step(h);
}

// Returns the element's tag, 0 to 15, or -1 for a refused or incomplete element and -2 for a
// layout that differs from the one in use.
int32_t get_prog_config(QvaacdDecoder* h, ProgConfig* p) {
  SA* sa = h->sa;
  bool ok = true;
  const int32_t tag = int32_t(get(sa, 4, &ok));
  p->object_type = int32_t(get(sa, 2, &ok));
  p->sampling_frequency_index = int32_t(get(sa, 4, &ok));
  if (!ok) return -1;
  if (h->adts && (uint32_t(p->object_type) != h->adts_header.profile ||
                  uint32_t(p->sampling_frequency_index) != h->adts_header.sampling_frequency_index))
    return -1;
  // Declarators are initialised from left to right, so these reads follow the order of the fields
  // in the stream.
  const int nf = int(get(sa, 4, &ok)), ns = int(get(sa, 4, &ok)), nb = int(get(sa, 4, &ok));
  const int nl = int(get(sa, 2, &ok)), na = int(get(sa, 3, &ok)), nc = int(get(sa, 4, &ok));
  p->mono_mixdown_present = int32_t(get(sa, 1, &ok));
  // The mixdown element number is read only to keep the bit position right.
  if (p->mono_mixdown_present) get(sa, 4, &ok);
  p->stereo_mixdown_present = int32_t(get(sa, 1, &ok));
  if (p->stereo_mixdown_present) get(sa, 4, &ok);
  p->matrix_mixdown_idx_present = int32_t(get(sa, 1, &ok));
  if (p->matrix_mixdown_idx_present) {
    p->matrix_mixdown_idx = int32_t(get(sa, 2, &ok));
    p->pseudo_surround_enable = int32_t(get(sa, 1, &ok));
  }
  // Checked before the lists are read, so the side and coupling lists below are empty.
  if (!ok || ns != 0 || nc != 0 || p->mono_mixdown_present || p->stereo_mixdown_present) return -1;
  if (!get_ele_list(sa, &p->front, nf, true) || !get_ele_list(sa, &p->side, ns, true) ||
      !get_ele_list(sa, &p->back, nb, true) || !get_ele_list(sa, &p->lfe, nl, false) ||
      !get_ele_list(sa, &p->data, na, false) || !get_ele_list(sa, &p->coupling, nc, true))
    return -1;
  // Once a program config is in force, a later element may only repeat its layout. The side lists
  // need no comparison, as both are empty.
  if (!h->implicit_config && (!same_list(p->front, h->prog_config.front) ||
                              !same_list(p->back, h->prog_config.back) || !same_list(p->lfe, h->prog_config.lfe)))
    return -2;
  // The comment field starts on a byte boundary, so the padding has to be skipped first.
  SAHelper_ByteAlign(sa);
  p->comment_field_bytes = int32_t(get(sa, 8, &ok));
  for (int i = 0; i < p->comment_field_bytes; ++i) p->comment[i] = char(get(sa, 8, &ok));
  // The count has 8 bits, so the text needs room for 255 characters and this closing zero.
  p->comment[p->comment_field_bytes] = 0;
  if (!ok) return -1;
  if (h->selected_program < 0) h->selected_program = tag;
  if (tag == h->selected_program) {
    h->prog_config = *p;
    if (enter_mc_info(h, &h->mc, p) < 0) return -1;
    // Cleared only after the slots were filled; from here on chn_config looks elements up instead
    // of assigning them in order of arrival.
    h->implicit_config = 0;
  }
  return tag;
}

int32_t enter_mc_info(QvaacdDecoder* h, MC_Info* mip, const ProgConfig* p) {
  // The rate is saved here because the whole structure is cleared next, and after the first block
  // it must not change.
  const int32_t profile = p->object_type, sfi = p->sampling_frequency_index, rate = mip->sampling_rate;
  *mip = {};
  mip->profile = profile;
  mip->sampling_frequency_index = sfi;
  mip->sampling_rate = h->frame_counter == 0 ? int32_t(kRates[sfi & 15]) : rate;
  // Counts the single elements ahead of the first pair. It must be complete before the first
  // enter_chn call, which uses its parity to decide whether the centre slot is taken.
  for (int i = 0; i < p->front.num_ele && !p->front.ele_is_cpe[i]; ++i) mip->nfsce++;
  for (int i = 0; i < p->front.num_ele; ++i)
    if (enter_chn(mip, p->front.ele_is_cpe[i], p->front.ele_tag[i], POS_FRONT, 0) < 0) return -1;
  for (int i = 0; i < p->side.num_ele; ++i)
    if (enter_chn(mip, p->side.ele_is_cpe[i], p->side.ele_tag[i], POS_SIDE, 0) < 0) return -1;
  for (int i = 0; i < p->back.num_ele; ++i)
    if (enter_chn(mip, p->back.ele_is_cpe[i], p->back.ele_tag[i], POS_BACK, 0) < 0) return -1;
  for (int i = 0; i < p->lfe.num_ele; ++i)
    if (enter_chn(mip, 0, p->lfe.ele_tag[i], POS_LFE, 0) < 0) return -1;
  mip->ncch = p->coupling.num_ele;
  for (int i = 0; i < p->coupling.num_ele; ++i) {
    mip->cc_tag[i] = p->coupling.ele_tag[i];
    mip->cc_ind[i] = p->coupling.ele_is_cpe[i];
  }
  return 0;
}

int32_t ch_index(MC_Info* mip, int32_t is_cpe, int32_t tag) {
  for (int i = 0; i < kSlots; ++i) {
    const ChInfo& c = mip->ch_info[i];
    if (c.present && c.cpe == is_cpe && c.tag == tag) return i;
  }
  // An element with no slot of its own goes to the spare slots 7 and 8. They stay marked as not
  // present, so the element can be parsed without appearing in the channel order.
  ChInfo& s = mip->ch_info[7];
  s = {};
  s.cpe = is_cpe;
  s.ch_is_left = 1;
  s.widx = 7;
  if (is_cpe) {
    s.paired_ch = 8;
    ChInfo& r = mip->ch_info[8];
    r = {};
    r.cpe = 1;
    r.paired_ch = 7;
    r.widx = 8;
  }
  return 7;
}

// Hands out fixed slots: 0 for the centre, 1 and 2 for the front pair, 3 and 4 for the back and 5
// for LFE. Returns the first slot used, or -1 if the position is full. POS_NONE only looks up an
// existing slot and leaves the counts alone.
int32_t enter_chn(MC_Info* mip, int32_t is_cpe, int32_t tag, int32_t position, int32_t common_window) {
  const int n = is_cpe ? 2 : 1;
  int first;
  switch (position) {
    case POS_NONE: {
      first = ch_index(mip, is_cpe, tag);
      if (first > 8 || (is_cpe && first >= 8)) return -1;
      if (is_cpe) mip->ch_info[first + 1].widx = common_window ? first : first + 1;
      mip->ch_info[first].common_window = common_window;
      return first;
    }
    case POS_FRONT:
      if (mip->nfch + n > 3) return -1;
      if (mip->nfch == 0) {
        // An odd number of leading singles means the first is the centre. Otherwise slot 0 is left
        // empty but still counted: a lone front pair takes slots 1 and 2 and sets nfch to 3, which
        // marks the front as full.
        if (!is_cpe && (mip->nfsce & 1)) {
          first = 0;
          mip->nfch = 1;
        } else {
          first = 1;
          mip->nfch = 1 + n;
        }
      } else {
        first = mip->nfch;
        mip->nfch += n;
      }
      break;
    case POS_BACK:
      if (mip->nbch + n > 2) return -1;
      first = 3 + mip->nbch;
      mip->nbch += n;
      break;
    case POS_LFE:
      if (mip->nlch + 1 > 1 || is_cpe) return -1;
      first = 5;
      mip->nlch += 1;
      break;
    default:
      return -1;  // no side channel is entered
  }
  if (first + n > kSlots) return -1;
  for (int k = 0; k < n; ++k) {
    ChInfo& c = mip->ch_info[first + k];
    c.present = 1;
    c.tag = tag;
    c.cpe = is_cpe;
    c.common_window = common_window;
    c.position = position;
    c.widx = first + k;
    c.ch_is_left = k == 0;
    // Points each half at the other: with first = 1, slot 1 gets 2 and slot 2 gets 1.
    c.paired_ch = is_cpe ? first + 1 - k : 0;
  }
  // With a common window the right channel uses the window data of the left one, so its widx names
  // the left slot.
  if (is_cpe) mip->ch_info[first + 1].widx = common_window ? first : first + 1;
  mip->nch += n;
  return first;
}

void reset_mc_info(QvaacdDecoder* h, MC_Info* mip) {
  for (auto& c : mip->ch_info) c.ncch = 0;
  // Slots that came from a program config are kept from block to block; only their ncch is
  // cleared.
  if (!h->implicit_config) return;
  mip->nch = mip->nfch = mip->nsch = mip->nbch = mip->nlch = mip->ncch = 0;
  // Kept after the first block, since later blocks need the parity before their own elements have
  // been read.
  if (h->frame_counter == 0) mip->nfsce = 0;
  for (auto& c : mip->ch_info) c = {};
  h->pair_seen = 0;
}

int32_t chn_config(QvaacdDecoder* h, int32_t element, int32_t tag, int32_t common_window) {
  MC_Info* mip = &h->mc;
  const int32_t is_cpe = element == 1;
  if (!h->implicit_config) {
    // ch_index compares only the pair flag and the tag, so an LFE element with the same tag as the
    // centre would find slot 0. The LFE slot is returned directly instead.
    if (element == 3 && mip->ch_info[0].present && mip->ch_info[0].tag == tag && mip->ch_info[0].cpe == 0)
      return 5;
    return enter_chn(mip, is_cpe, tag, POS_NONE, common_window);
  }
  if (element == 3) return enter_chn(mip, 0, tag, POS_LFE, 0);
  if (is_cpe) h->pair_seen = 1;
  if (!is_cpe && h->frame_counter == 0 && !h->pair_seen) mip->nfsce++;
  // Elements fill the front first and then the back. For single, pair, pair and LFE this gives
  // slot 0, slots 1 and 2, slots 3 and 4, and slot 5.
  if (mip->nfch <= 2) return enter_chn(mip, is_cpe, tag, POS_FRONT, common_window);
  if (mip->nbch > 1) return -1;
  return enter_chn(mip, is_cpe, tag, POS_BACK, common_window);
}

int32_t GetChannelOrder(QvaacdDecoder* h, ChannelOrder* o) {
  *o = {};
  const MC_Info& m = h->mc;
  int seen = 0;
  // Stops as soon as nch present channels were met; going by slot number puts the centre ahead of
  // the other front channels.
  for (int i = 0; i < kSlots && seen < m.nch; ++i) {
    const ChInfo& c = m.ch_info[i];
    if (!c.present) continue;
    ++seen;
    if (c.position < POS_FRONT || c.position > POS_LFE) return 0;
    // The left half records both channels of a pair, so the right half is only counted.
    if (c.cpe && !c.ch_is_left) continue;
    const int r = c.paired_ch;
    switch (c.position) {
      case POS_FRONT:
        if (c.cpe) {
          // The comma orders the two assignments, and the count goes up in the second one, so both
          // sides land in the same entry.
          if (o->num_front_pair < 2) o->front_left[o->num_front_pair] = i, o->front_right[o->num_front_pair++] = r;
        } else if (o->num_front_single < 4) {
          o->front_single[o->num_front_single++] = i;
        }
        break;
      case POS_SIDE:
        if (c.cpe) {
          if (o->num_side_pair < 1) o->side_left[0] = i, o->side_right[0] = r, o->num_side_pair++;
        } else if (o->num_side_single < 2) {
          o->side_single[o->num_side_single++] = i;
        }
        break;
      case POS_BACK:
        if (c.cpe) {
          if (o->num_back_pair < 2) o->back_left[o->num_back_pair] = i, o->back_right[o->num_back_pair++] = r;
        } else if (o->num_back_single < 3) {
          o->back_single[o->num_back_single++] = i;
        }
        break;
      case POS_LFE:
        if (o->num_lfe < 2) o->lfe[o->num_lfe++] = i;
        break;
    }
  }
  return 1;
}

}  // namespace tolva::aacd
