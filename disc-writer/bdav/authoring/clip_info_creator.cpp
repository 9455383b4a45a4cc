/*
 * Derives the clip information record of one clip from its stream-analysis result and serialises
 * that record as big-field binary data. CreateClpiInfo fills m_clpi section by section: clip,
 * sequence, program and CPI data first, then the start addresses, which are sums of the section
 * lengths those steps stored. WriteClip takes a record, not necessarily m_clpi, and lays it out
 * into m_out, padding up to each stored address. Each length formula in the Create methods must
 * therefore agree with the bytes its Write counterpart puts out. The loader in clip_loader.cpp
 * reads the same layout back, so a change of format has to be made on both sides.
 */
#include "disc-writer/bdav/authoring/clip_info_creator.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "disc-writer/bdav/authoring/authoring_codes.h"
#include "disc-writer/bdav/authoring/ume_utility.h"

namespace _BDAV_AUTHORING_LIB {

namespace {

using Bits = CBitOperator;

constexpr uint8_t kH264 = 0x1B;
constexpr uint8_t kAc3 = 0x81;
constexpr uint8_t kVideoOther = 0x20;  // a video stream that a PMT lists among the other streams
// 27,000,000 bits divided by 8 give 3,375,000. CreateClipInfo uses it as a floor for clips flagged
// mpeg4_avc, so a lower measured rate is raised to it.
constexpr uint32_t kAvcLeastRate = 3375000;  // 27 Mbit/s in bytes a second
// Compared with the PTS distance between neighbouring entry points. It catches long gaps after
// which the fine PTS has wrapped round and happens to be larger again, which a plain comparison of
// fine values would miss.
constexpr int64_t kCoarseStep = 522000;  // 90 kHz: just below 2^19, one coarse PTS step

// Copies exactly four characters and no terminator, so the text needs at least four and the target
// is a fixed tag field, not a C string.
void four(uint8_t* out, const char* text) { std::memcpy(out, text, 4); }

// StreamCodingInfo of a video stream (coding type given, for 0x20 streams described as video).
_BDAV_STREAM_CODING_INFO video_coding(const _BDAVS_VIDEO_STREAM_INFO& v, uint8_t type) {
  _BDAV_STREAM_CODING_INFO c;
  c.stream_coding_type = type;
  // A format given by the analysis wins if it lies in 1 to 15; otherwise it is derived from the
  // picture height and scanning. With video_format 0, 1080 lines and progressive set, the result
  // is 6.
  c.video_format = v.video_format >= 1 && v.video_format <= 15
                       ? v.video_format
                       : CClipInfoCreator::DecideVideoFormat(v.vertical_size, v.progressive);
  // Zero means unknown in the analysis result here and is written as 15, the highest value of the
  // 4-bit field.
  c.frame_rate = v.frame_rate ? v.frame_rate : 15;
  c.aspect_ratio = v.aspect_ratio ? v.aspect_ratio : 15;
  c.user_data_flag = v.user_data ? 1 : 0;
  c.transcode_info_flag = v.transcode_info ? 1 : 0;
  if (c.transcode_info_flag) {
    c.transcode_values[0] = v.transcode_values[0];
    c.transcode_values[1] = v.transcode_values[1];
  }
  // The length counts the bytes after the length byte: the type and two bytes of video fields make
  // 3, and the transcode values with their filler byte add 2. WriteProgramInfo relies on these
  // numbers.
  c.length = c.transcode_info_flag ? 5 : 3;
  return c;
}

_BDAV_STREAM_CODING_INFO audio_coding(uint8_t type, uint8_t channels, uint32_t frequency) {
  _BDAV_STREAM_CODING_INFO c;
  c.length = 3;
  c.stream_coding_type = type;
  // This test must come first: no channels and no frequency means nothing is known and gives 15,
  // whereas 0 channels with a frequency, such as 48000, falls through to dual mono.
  if (channels == 0 && frequency == 0) c.audio_presentation_type = 15;
  else if (channels == 1) c.audio_presentation_type = 1;
  else if (channels == 0) c.audio_presentation_type = 2;  // dual mono
  else if (channels == 2) c.audio_presentation_type = 3;
  else c.audio_presentation_type = 6;
  // Only these three frequencies have a code here; another one, for example 96000, becomes 15.
  c.sampling_frequency = frequency == 48000 ? 1 : frequency == 44100 ? 2 : frequency == 32000 ? 3 : 15;
  return c;
}

_BDAV_STREAM_CODING_INFO other_coding(uint8_t type) {
  _BDAV_STREAM_CODING_INFO c;
  // Only the type byte follows the length byte, so a stream described this way takes 4 bytes in
  // ProgramInfo, its PID included.
  c.length = 1;
  c.stream_coding_type = type;
  return c;
}

// Converts a byte position into a source packet number. A source packet is 192 bytes, and the
// division rounds down to the packet that holds the position: 19201920 gives 100010.
uint32_t spn(int64_t position) { return static_cast<uint32_t>(position / 192); }
// Turns 90 kHz ticks into the 45 kHz ticks of the file. Halving also brings a 33-bit PTS into the
// 32-bit field.
uint32_t t45(int64_t pts) { return static_cast<uint32_t>(pts / 2); }

uint32_t program_info_length(const _BDAV_PROGRAMINFO& pi) {
  // Starts with the reserved byte and the program count. Each program adds 8 fixed bytes, each
  // stream its 2-byte PID, the length byte and the coding bytes. One program with a video and an
  // audio stream of length 3 gives 2 + 8 + 6 + 6 = 22. Program groups are not counted, which fits
  // the builders here because they set number_of_groups to 1.
  uint32_t n = 2;
  for (const _BDAV_PROGRAM_SEQUENCE& p : pi.programs) {
    n += 8;
    for (const _BDAV_PROGRAM_STREAM& st : p.streams) n += 3 + st.coding.length;
  }
  return n;
}

// One stream-PID entry of the EP map while it is built.
struct _mapITEMINFO {
  // Type and PID together are the key by which CreateEP_map finds the entry again in later STC
  // sequences.
  uint16_t stream_type = 0;
  uint16_t PID = 0;
  _BDAV_EP_MAP_FOR_ONE_STREAM_PID block;
};

// Appends the entry points of one video stream of one STC sequence to its entry.
void CreateEP_map_for_one_stream_PID(const std::vector<_BDAVS_ELEMENTARY_STREAM_NODE>& nodes, _mapITEMINFO& item) {
  std::vector<_BDAV_EP_COARSE>& coarse = item.block.coarse;
  std::vector<_BDAV_EP_FINE>& fine = item.block.fine;
  // The entry may already hold points of earlier STC sequences. first_coarse marks where this
  // call's coarse entries begin, and f is the index its first fine entry will get.
  const size_t first_coarse = coarse.size();
  const uint32_t f = static_cast<uint32_t>(fine.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    const _BDAVS_ELEMENTARY_STREAM_NODE& n = nodes[i];
    _BDAV_EP_FINE e;
    e.I_end_position_offset = CClipInfoCreator::DecideI_end_position_offset(n.I_end_all);
    // Keeps PTS bits 9 to 19, so the fine value wraps every 2^20 ticks. The coarse value below
    // starts at bit 19, so the two share one bit.
    e.PTS_EP_fine = static_cast<uint16_t>(n.PTS >> 9 & 0x7FF);
    // Keeps the low 17 bits of the packet number. Packet 131080 is stored as 8, and the coarse
    // entry in force supplies the upper part.
    e.SPN_EP_fine = static_cast<uint32_t>(n.SPN) % 0x20000;
    // The first point of a call opens a coarse entry regardless of its values, because a new STC
    // sequence restarts the time base and must not lean on the previous sequence's coarse entry.
    bool starts = i == 0;
    if (!starts) {
      const _BDAV_EP_FINE& prev = fine.back();
      // A fine value that falls means it has wrapped, so the entries from here on need a new
      // coarse reference. For example, fine SPN 131000 followed by 20 starts one.
      starts = e.PTS_EP_fine < prev.PTS_EP_fine || e.SPN_EP_fine < prev.SPN_EP_fine ||
               n.PTS - nodes[i - 1].PTS > kCoarseStep;
    }
    if (starts) {
      const uint32_t whole = static_cast<uint32_t>(n.SPN);
      // Within one call, a point at the same packet as the last coarse entry adds no second one.
      // The entry itself stores the index of the fine entry pushed just after it, so the fine push
      // has to stay behind this step.
      if (coarse.size() == first_coarse || coarse.back().SPN_EP_coarse != whole)
        coarse.push_back({f + static_cast<uint32_t>(i), static_cast<uint16_t>(n.PTS >> 19 & 0x3FFF), whole});
    }
    fine.push_back(e);
  }
}

}  // namespace

// WriteProgramInfo and the loader both pick the field layout with these two tests, so a type added
// here changes what is written and how existing files are read. The length is tested as well: a
// 0x20 stream of length 1 has no video fields.
bool IsVideoCodingType(uint8_t t) { return t == 0x01 || t == 0x02 || t == kH264 || t == kVideoOther; }
bool IsAudioCodingType(uint8_t t) { return t == 0x03 || t == 0x04 || t == 0x0F || t == 0x80 || t == kAc3; }

bool CClipInfoCreator::IsVer0111Contents(const _BDAVS_ATC_STREAM_INFO& info) {
  for (const _BDAVS_STC_STREAM_INFO& s : info.stc)
    for (const _BDAVS_VIDEO_STREAM_INFO& v : s.video) {
      // The scan ends at the first stream that is not H.264. H.264 in 720p followed by H.264 in
      // 1080p at rate code 6 gives true, but the same 1080p stream after an MPEG-2 stream gives
      // false.
      if (v.stream_coding_type != kH264) return false;
      if (v.video_format == 6 && (v.frame_rate == 6 || v.frame_rate == 7)) return true;
    }
  return false;
}

uint8_t CClipInfoCreator::DecideVideoFormat(uint16_t lines, uint8_t progressive) {
  // The height must match exactly; 1088 lines, for example, give 15.
  switch (lines) {
    case 480: return progressive ? 3 : 1;
    case 576: return progressive ? 7 : 2;
    case 720: return progressive ? 5 : 15;
    case 1080: return progressive ? 6 : 4;
    default: return 15;
  }
}

uint8_t CClipInfoCreator::DecideI_end_position_offset(uint32_t d) {
  // The classes are half-open ranges in bytes with limits at 131072, 262144, 393216, 589824,
  // 917504 and 1310720. A distance of 300000 falls into class 3, and one of exactly 1310720 into
  // class 7.
  if (d < 0x20000) return 1;
  if (d <= 262143) return 2;
  if (d <= 393215) return 3;
  if (d <= 589823) return 4;
  if (d <= 917503) return 5;
  if (d < 0x140000) return 6;
  return 7;
}

int32_t CClipInfoCreator::CreateClpiInfo(const _BDAV_TITLE_INFO* title, uint32_t clip_index, uint32_t record_map_type) {
  // Clears what the previous clip left, because the steps below append to vectors and set several
  // fields only for certain stream types.
  CUMEUtility::ReleaseClpi(&m_clpi);
  if (!title || clip_index >= title->files.size()) return kBdavNothing;
  const _BDAV_FILE_INFO& clip = title->files[clip_index];
  // Tested before the analysis result, so a DV clip succeeds even without one. WriteClip matches
  // this by giving a length of 0 for the DV type.
  if (clip.stream_type == BDAV_STREAM_DV) return kBdavOk;
  const _BDAVS_ATC_STREAM_INFO* info = clip.stream_info;
  if (!info || info->stc.empty()) return kBdavNothing;
  // The file's counts are 8 bits wide (sequences, streams of a program).
  if (info->stc.size() > 255) return kBdavNothing;
  try {
    // The order matters: CreateTU_map needs the ATC sequences built by the sequence step, and
    // CreateCommonPart needs all lengths. After a failure the record is only partly filled and
    // must not be written.
    int32_t r = CreateClipInfo(*title, clip);
    if (r == kBdavOk)
      r = clip.mpeg4_avc || clip.stream_type == BDAV_STREAM_HDMV ? CreateSequenceInfoForMPEG4AVC(*info)
                                                                  : CreateSequenceInfo(*info);
    // Several program map versions get a program sequence each only when the title is one file
    // with one STC sequence. In the other cases there is one program sequence per STC sequence.
    if (r == kBdavOk)
      r = title->files.size() == 1 && info->stc.size() == 1 && info->stc[0].program_maps.size() > 1
              ? CreateProgramInfoForOneSTCMultiPG(*info)
              : CreateProgramInfo(*info);
    if (r == kBdavOk) r = CreateCPI(*info, record_map_type);
    if (r != kBdavOk) return r;
  } catch (const std::bad_alloc&) {
    // Allocation failures of the vectors end here as a return code, so no bad_alloc from these
    // steps reaches the caller.
    return kBdavNoMemory;
  }
  CreateClipMark();
  CreateMakersPrivateData(&m_clpi.makers_private_data);
  CreateCommonPart(clip, IsVer0111Contents(*info));
  return kBdavOk;
}

int32_t CClipInfoCreator::CreateClipInfo(const _BDAV_TITLE_INFO& title, const _BDAV_FILE_INFO& clip) {
  const _BDAVS_ATC_STREAM_INFO& info = *clip.stream_info;
  const bool bridge = clip.stream_type == BDAV_STREAM_BRIDGE;
  const bool ver0111 = IsVer0111Contents(info);
  _BDAV_CLIPINFO& ci = m_clpi.clip_info;
  // Bytes after the length word as WriteClipInfo puts them: 16 of flags and numbers, 128 reserved
  // and 32 for the TS type block make 176. A bridge clip adds two 14-byte halves, 28 bytes, hence
  // 204.
  ci.length = bridge ? 204 : 176;
  ci.HDMV_compatibility_flag = clip.stream_type == BDAV_STREAM_HDMV && !ver0111 ? 1 : 0;
  ci.Clip_stream_type = bridge ? 2 : 1;
  if (clip.stream_type == BDAV_STREAM_BROADCAST) {
    if (clip.mpeg4_avc) {
      ci.AVC_or_AC3_flag = 1;
    } else {
      // The last audio stream of the title's last STC sequence that has audio.
      const _BDAVS_STC_STREAM_INFO* last = nullptr;
      // Looks through all files of the title, not just this clip, so the broadcast clips of a
      // title that are not flagged mpeg4_avc share one value. Without any audio the flag is 0.
      for (const _BDAV_FILE_INFO& f : title.files)
        if (f.stream_info)
          for (const _BDAVS_STC_STREAM_INFO& s : f.stream_info->stc)
            if (!s.audio.empty()) last = &s;
      ci.AVC_or_AC3_flag = last && last->audio.back().stream_coding_type == kAc3 ? 1 : 0;
    }
  }
  // For a bridge clip the rate and the packet count are left as the release of the record set
  // them.
  if (!bridge) {
    uint32_t rate = 0;
    // The clip's rate is that of its fastest STC sequence: 2000000 and 3000000 give 3000000, which
    // the floor then raises to 3375000 for an mpeg4_avc clip.
    for (const _BDAVS_STC_STREAM_INFO& s : info.stc) rate = std::max(rate, s.recording_rate);
    if (clip.mpeg4_avc && rate < kAvcLeastRate) rate = kAvcLeastRate;
    ci.TS_recording_rate = rate;
    ci.number_of_source_packets = info.packet_count;
  }
  _BDAV_TS_TYPE_INFO_BLOCK& ts = ci.TS_type_info_block;
  // The block's length covers the flags byte, the 4-byte identifier, 9 bytes of network
  // information and the 16-byte name, but not its own two bytes.
  ts.length = 30;
  ts.Validity_flags = clip.stream_type == BDAV_STREAM_BROADCAST ? 0x7C : 0x80;
  switch (clip.stream_type) {
    case BDAV_STREAM_SESF: four(ts.Format_identifier, "SESF"); break;
    case BDAV_STREAM_TSHV: four(ts.Format_identifier, info.TSHV ? "TSHV" : "MTRM"); break;
    case BDAV_STREAM_HDMV: four(ts.Format_identifier, ver0111 ? "HDPR" : "HDMV"); break;
    default: break;
  }
  if (clip.stream_type == BDAV_STREAM_BROADCAST) {
    uint16_t tsid = 0, program = 0;
    for (const _BDAVS_STC_STREAM_INFO& s : info.stc) {
      // The first non-zero value counts, and the two identifiers are searched separately, so they
      // may come from different STC sequences. If none is set, zeros are written.
      if (!tsid) tsid = s.transport_stream_id;
      if (!program) program = s.program_number;
    }
    const uint8_t network[9] = {0, 4, static_cast<uint8_t>(tsid >> 8), static_cast<uint8_t>(tsid),
                                static_cast<uint8_t>(program >> 8), static_cast<uint8_t>(program), 'J', 'P', 'N'};
    std::memcpy(ts.Network_information, network, 9);
  }
  // Depends on the identifier set above, so it applies to HDMV clips except those marked HDPR. The
  // text fills the 16-byte field exactly, without a terminator.
  if (std::memcmp(ts.Format_identifier, "HDMV", 4) == 0) std::memcpy(ts.Stream_format_name, "HDMVcompatibleTS", 16);
  return kBdavOk;
}

int32_t CClipInfoCreator::CreateSequenceInfo(const _BDAVS_ATC_STREAM_INFO& info) {
  _BDAV_SEQUENCEINFO& si = m_clpi.sequence_info;
  si.number_of_ATC_sequences = 1;
  _BDAV_ATC_SEQUENCE& atc = si.atc.emplace_back();
  // The count fits into 8 bits because CreateClpiInfo has refused more than 255 STC sequences.
  atc.number_of_STC_sequences = static_cast<uint8_t>(info.stc.size());
  for (const _BDAVS_STC_STREAM_INFO& s : info.stc)
    atc.stc.push_back({s.PCR_PID, spn(s.start_position), t45(s.presentation_start), t45(s.presentation_end)});
  // Two bytes for the reserved byte and ATC count, 6 for the single ATC header and 14 for each STC
  // entry: three STC sequences give 50.
  si.length = 14 * static_cast<uint32_t>(info.stc.size()) + 8;
  return kBdavOk;
}

int32_t CClipInfoCreator::CreateSequenceInfoForMPEG4AVC(const _BDAVS_ATC_STREAM_INFO& info) {
  _BDAV_SEQUENCEINFO& si = m_clpi.sequence_info;
  // Unlike CreateSequenceInfo, each STC sequence gets an ATC sequence of its own, which also
  // splits the TU map into that many parts.
  si.number_of_ATC_sequences = static_cast<uint8_t>(info.stc.size());
  for (size_t i = 0; i < info.stc.size(); ++i) {
    const _BDAVS_STC_STREAM_INFO& s = info.stc[i];
    _BDAV_ATC_SEQUENCE& atc = si.atc.emplace_back();
    // Later ATC sequences start at the aligned unit (32 source packets) that holds their STC start.
    atc.SPN_ATC_start = i == 0 ? 0 : spn(s.start_position) / 32 * 32;
    atc.number_of_STC_sequences = 1;
    // STC ids keep counting through the clip although each ATC sequence holds just one, so the
    // offset equals the index.
    atc.offset_STC_id = static_cast<uint8_t>(i);
    atc.stc.push_back({s.PCR_PID, spn(s.start_position), t45(s.presentation_start), t45(s.presentation_end)});
  }
  // Each pair of a 6-byte ATC header and a 14-byte STC entry takes 20 bytes, and the 2 are the
  // reserved byte and the count.
  si.length = 20 * static_cast<uint32_t>(info.stc.size()) + 2;
  return kBdavOk;
}

int32_t CClipInfoCreator::CreateProgramInfo(const _BDAVS_ATC_STREAM_INFO& info) {
  _BDAV_PROGRAMINFO& pi = m_clpi.program_info;
  for (const _BDAVS_STC_STREAM_INFO& s : info.stc) {
    _BDAV_PROGRAM_SEQUENCE& p = pi.programs.emplace_back();
    p.SPN_program_sequence_start = spn(s.start_position);
    p.program_map_PID = s.PMT_PID;
    p.number_of_groups = 1;
    // Streams are listed as video, then audio, then the others, and this order is the order in the
    // file.
    for (const _BDAVS_VIDEO_STREAM_INFO& v : s.video)
      p.streams.push_back({v.PID, video_coding(v, static_cast<uint8_t>(v.stream_coding_type))});
    for (const _BDAVS_AUDIO_STREAM_INFO& a : s.audio)
      p.streams.push_back({a.PID, audio_coding(static_cast<uint8_t>(a.stream_coding_type), a.channels, a.sampling_frequency)});
    for (const _BDAVS_OTHER_STREAM_INFO& o : s.other) {
      const uint8_t type = static_cast<uint8_t>(o.stream_coding_type);
      // A 0x20 stream has no picture data of its own in the analysis list, so it borrows that of
      // the first video stream. Without a video stream only its type is recorded.
      p.streams.push_back({o.PID, type == kVideoOther && !s.video.empty() ? video_coding(s.video.front(), type)
                                                                           : other_coding(type)});
    }
    // The stream count is one byte in the file, so a 256th stream fails the clip instead of
    // wrapping to 0.
    if (p.streams.size() > 255) return kBdavNothing;
    p.number_of_streams_in_ps = static_cast<uint8_t>(p.streams.size());
  }
  pi.number_of_program_sequences = static_cast<uint8_t>(pi.programs.size());
  pi.length = program_info_length(pi);
  return kBdavOk;
}

int32_t CClipInfoCreator::CreateProgramInfoForOneSTCMultiPG(const _BDAVS_ATC_STREAM_INFO& info) {
  const _BDAVS_STC_STREAM_INFO& s = info.stc[0];
  if (s.program_maps.size() > 255) return kBdavNothing;
  _BDAV_PROGRAMINFO& pi = m_clpi.program_info;
  for (size_t k = 0; k < s.program_maps.size(); ++k) {
    const _BDAVS_STC_PMT_INFO& version = s.program_maps[k];
    _BDAV_PROGRAM_SEQUENCE& p = pi.programs.emplace_back();
    // The first version counts from the STC start rather than from where its table was found, so
    // no packets at the start are left without a program sequence. Later versions begin at their
    // own position.
    p.SPN_program_sequence_start = k == 0 ? spn(s.start_position) : spn(static_cast<int64_t>(version.position));
    p.program_map_PID = s.PMT_PID;
    p.number_of_groups = 1;
    for (const _BDAVS_VIDEO_STREAM_INFO& v : s.video)
      p.streams.push_back({v.PID, video_coding(v, static_cast<uint8_t>(v.stream_coding_type))});
    // Each version lists its own audio PIDs, but their details come from the analysis of the whole
    // sequence. If a PID occurs twice there, the last match is used; a PID it does not know is
    // described as 48 kHz stereo.
    for (const _BDAVS_idTAG& tag : version.audio) {
      const _BDAVS_AUDIO_STREAM_INFO* known = nullptr;
      for (const _BDAVS_AUDIO_STREAM_INFO& a : s.audio)
        if (a.PID == tag.PID) known = &a;
      p.streams.push_back({tag.PID, known ? audio_coding(static_cast<uint8_t>(known->stream_coding_type), known->channels,
                                                         known->sampling_frequency)
                                          : audio_coding(static_cast<uint8_t>(tag.stream_type), 2, 48000)});
    }
    for (const _BDAVS_idTAG& tag : version.other) p.streams.push_back({tag.PID, other_coding(static_cast<uint8_t>(tag.stream_type))});
    if (p.streams.size() > 255) return kBdavNothing;
    p.number_of_streams_in_ps = static_cast<uint8_t>(p.streams.size());
  }
  pi.number_of_program_sequences = static_cast<uint8_t>(pi.programs.size());
  pi.length = program_info_length(pi);
  return kBdavOk;
}

int32_t CClipInfoCreator::CreateCPI(const _BDAVS_ATC_STREAM_INFO& info, uint32_t record_map_type) {
  _BDAV_CPI& cpi = m_clpi.cpi;
  if (record_map_type == BDAV_RECORDMAP_EP) {
    cpi.CPI_type = BDAV_CPI_EP_MAP;
    return CreateEP_map(info);
  }
  cpi.CPI_type = BDAV_CPI_TU_MAP;
  return CreateTU_map(info);
}

int32_t CClipInfoCreator::CreateEP_map(const _BDAVS_ATC_STREAM_INFO& info) {
  // Streams are gathered across STC sequences, so a video stream that runs through several of them
  // ends up with one entry holding all its points in clip order.
  std::vector<_mapITEMINFO> items;
  for (const _BDAVS_STC_STREAM_INFO& s : info.stc)
    for (const _BDAVS_VIDEO_STREAM_INFO& v : s.video) {
      // A stream without entry points has nothing to map.
      if (v.entries.empty()) continue;
      // The pointer is looked up anew for each stream because emplace_back may move the vector's
      // elements.
      _mapITEMINFO* item = nullptr;
      for (_mapITEMINFO& i : items)
        if (i.stream_type == v.stream_type && i.PID == v.PID) item = &i;
      if (!item) {
        item = &items.emplace_back();
        item->stream_type = v.stream_type;
        item->PID = v.PID;
      }
      CreateEP_map_for_one_stream_PID(v.entries, *item);
    }
  if (items.size() > 255) return kBdavNothing;
  _BDAV_EP_MAP& map = m_clpi.cpi.ep_map;
  map.number_of_stream_PID_entries = static_cast<uint8_t>(items.size());
  // Addresses count from the start of the EP map, which is the reserved byte before the entry
  // count. The first block follows those 2 bytes and 12 bytes per stream.
  uint32_t address = 2 + 12 * static_cast<uint32_t>(items.size());
  for (_mapITEMINFO& item : items) {
    // The counts are 16 and 18 bits wide.
    if (item.block.coarse.size() > 0xFFFF || item.block.fine.size() > 0x3FFFF) return kBdavNothing;
    _BDAV_EP_MAP_ENTRY_INFO e;
    e.stream_PID = item.PID;
    e.EP_stream_type = 1;
    e.number_of_EP_coarse_entries = static_cast<uint16_t>(item.block.coarse.size());
    e.number_of_EP_fine_entries = static_cast<uint32_t>(item.block.fine.size());
    e.EP_map_for_one_stream_PID_start_address = address;
    // A block is a 4-byte address, 8 bytes per coarse entry and 4 per fine entry. One stream with
    // 2 coarse and 100 fine entries: the block is at 14, its fine table 20 bytes into it, the end
    // at 434 and the CPI length 436.
    item.block.EP_fine_table_start_address = 4 + 8 * e.number_of_EP_coarse_entries;
    address += item.block.EP_fine_table_start_address + 4 * e.number_of_EP_fine_entries;
    map.entries.push_back(e);
    // The block is moved out of the item, so its counts and addresses have to be taken before this
    // line.
    map.maps.push_back(std::move(item.block));
  }
  // The added 2 bytes hold the reserved bits and the CPI type that precede the map.
  m_clpi.cpi.length = 2 + address;
  return kBdavOk;
}

int32_t CClipInfoCreator::CreateTU_map(const _BDAVS_ATC_STREAM_INFO& info) {
  _BDAV_TU_MAP& tu = m_clpi.cpi.tu_map;
  // The interval is stored halved, and an odd value loses its last unit.
  tu.time_unit_size = info.tu_interval / 2;
  const std::vector<_BDAV_ATC_SEQUENCE>& atc = m_clpi.sequence_info.atc;
  tu.atc.resize(atc.size());
  // Each time-unit note goes to the ATC sequence that holds its source packet.
  for (const _BDAVS_TU_NOTE& note : info.tu_notes) {
    // The search starts at the first sequence for each note, so the notes need not be sorted. With
    // ATC starts at 0 and 100000, note 99999 goes to the first and 100000 to the second.
    size_t k = 0;
    while (k + 1 < atc.size() && note.SPN >= atc[k + 1].SPN_ATC_start) ++k;
    if (!tu.atc.empty()) tu.atc[k].SPN.push_back(note.SPN);
  }
  // Four bytes for the time unit size, a pair of words for each ATC sequence and one word for each
  // entry.
  uint32_t size = 4 + 8 * static_cast<uint32_t>(tu.atc.size());
  for (_BDAV_TU_MAP_ATC& a : tu.atc) {
    a.number_of_entries = static_cast<uint32_t>(a.SPN.size());
    size += 4 * a.number_of_entries;
  }
  m_clpi.cpi.length = 2 + size;
  return kBdavOk;
}

void CClipInfoCreator::CreateCommonPart(const _BDAV_FILE_INFO& clip, bool ver0111) {
  four(m_clpi.type_indicator, "M2TS");
  // The same test as in CreateClpiInfo selects the AVC sequence layout, so the version number and
  // the number of ATC sequences go together.
  const bool avc = clip.mpeg4_avc || clip.stream_type == BDAV_STREAM_HDMV;
  four(m_clpi.version_number, !avc ? "0100" : ver0111 ? "0111" : "0110");
  const uint32_t ci = m_clpi.clip_info.length, si = m_clpi.sequence_info.length, pi = m_clpi.program_info.length;
  // The header is 40 bytes, and each section has a 4-byte length word that its length leaves out.
  // With lengths 176, 22, 22 and 436 the sections start at 220, 246, 272 and 712.
  m_clpi.SequenceInfo_start_address = 44 + ci;
  m_clpi.ProgramInfo_start_address = 48 + ci + si;
  m_clpi.CPI_start_address = 52 + ci + si + pi;
  m_clpi.ClipMark_start_address = 56 + ci + si + pi + m_clpi.cpi.length;
  // Zero stands for no maker's block, and WriteClip then leaves that section out.
  m_clpi.MakersPrivateData_start_address = 0;
}

// ---- writing ----

int32_t CClipInfoCreator::WriteClip(const _BDAV_CLPI* clpi, uint32_t stream_type) {
  if (!clpi) return kBdavInvalid;
  if (stream_type == BDAV_STREAM_DV) {
    m_out.length = 0;
    return kBdavOk;
  }
  _QV_BIT_STREAM_STRUC s;
  // The size is worked out before a byte is written, and a refusal is passed on without writing
  // any section.
  int32_t r = BeginOutput(&m_out, CalClpiSize(clpi), &s);
  if (r != kBdavOk) return r;
  PutBytes(&s, clpi->type_indicator, 4);
  PutBytes(&s, clpi->version_number, 4);
  Bits::Putbits(&s, 32, clpi->SequenceInfo_start_address);
  Bits::Putbits(&s, 32, clpi->ProgramInfo_start_address);
  Bits::Putbits(&s, 32, clpi->CPI_start_address);
  Bits::Putbits(&s, 32, clpi->ClipMark_start_address);
  Bits::Putbits(&s, 32, clpi->MakersPrivateData_start_address);
  // These zeros fill the header up to byte 40, where ClipInfo starts without an address of its
  // own.
  PutZeros(&s, 12);
  WriteClipInfo(clpi->clip_info, &s);
  // Sections are placed by the addresses in the record, so whoever edits a record must keep its
  // lengths and addresses in step with its contents.
  PadTo(&s, clpi->SequenceInfo_start_address);
  WriteSequenceInfo(clpi->sequence_info, &s);
  PadTo(&s, clpi->ProgramInfo_start_address);
  WriteProgramInfo(clpi->program_info, &s);
  PadTo(&s, clpi->CPI_start_address);
  WriteCPI(clpi->cpi, &s);
  PadTo(&s, clpi->ClipMark_start_address);
  WriteClipMark(clpi->clip_mark, &s);
  if (clpi->MakersPrivateData_start_address) {
    PadTo(&s, clpi->MakersPrivateData_start_address);
    WriteMakersPrivateData(&clpi->makers_private_data, &s);
  }
  return EndOutput(&m_out, &s);
}

void CClipInfoCreator::WriteClipInfo(const _BDAV_CLIPINFO& ci, _QV_BIT_STREAM_STRUC* s) {
  Bits::Putbits(s, 32, ci.length);
  Bits::Putbits(s, 8, 0);
  Bits::Putbits(s, 8, ci.HDMV_compatibility_flag);
  Bits::Putbits(s, 8, ci.Clip_stream_type);
  Bits::Putbits(s, 4, 0);
  Bits::Putbits(s, 2, ci.two_bit_field);
  Bits::Putbits(s, 1, ci.AVC_or_AC3_flag);
  Bits::Putbits(s, 1, ci.one_bit_field);
  Bits::Putbits(s, 32, ci.reserved_word);
  Bits::Putbits(s, 32, ci.TS_recording_rate);
  Bits::Putbits(s, 32, ci.number_of_source_packets);
  PutBytes(s, ci.reserved, 128);
  const _BDAV_TS_TYPE_INFO_BLOCK& ts = ci.TS_type_info_block;
  Bits::Putbits(s, 16, ts.length);
  Bits::Putbits(s, 8, ts.Validity_flags);
  PutBytes(s, ts.Format_identifier, 4);
  PutBytes(s, ts.Network_information, 9);
  PutBytes(s, ts.Stream_format_name, 16);
  // These 28 bytes are present for Clip_stream_type 2 only, which is what the loader tests as
  // well.
  if (ci.Clip_stream_type == 2) {
    const _BDAV_BRIDGECLIP_INFO& b = ci.bridge_clip;
    PutBytes(s, b.first_clip_name, 5);
    Bits::Putbits(s, 32, b.first_value1);
    Bits::Putbits(s, 8, 0);
    Bits::Putbits(s, 32, b.first_value2);
    PutBytes(s, b.second_clip_name, 5);
    Bits::Putbits(s, 32, b.second_value1);
    Bits::Putbits(s, 8, 0);
    Bits::Putbits(s, 32, b.second_value2);
  }
}

void CClipInfoCreator::WriteSequenceInfo(const _BDAV_SEQUENCEINFO& si, _QV_BIT_STREAM_STRUC* s) {
  Bits::Putbits(s, 32, si.length);
  Bits::Putbits(s, 8, 0);
  // Counts are taken from the vectors here and in the later sections, not from the number_of
  // fields, so the count written matches the entries that follow it.
  Bits::Putbits(s, 8, static_cast<uint32_t>(si.atc.size()));
  for (const _BDAV_ATC_SEQUENCE& a : si.atc) {
    Bits::Putbits(s, 32, a.SPN_ATC_start);
    Bits::Putbits(s, 8, static_cast<uint32_t>(a.stc.size()));
    Bits::Putbits(s, 8, a.offset_STC_id);
    for (const _BDAV_STC_SEQUENCE& q : a.stc) {
      Bits::Putbits(s, 16, q.PCR_PID);
      Bits::Putbits(s, 32, q.SPN_STC_start);
      Bits::Putbits(s, 32, q.presentation_start_time);
      Bits::Putbits(s, 32, q.presentation_end_time);
    }
  }
}

void CClipInfoCreator::WriteProgramInfo(const _BDAV_PROGRAMINFO& pi, _QV_BIT_STREAM_STRUC* s) {
  Bits::Putbits(s, 32, pi.length);
  Bits::Putbits(s, 8, 0);
  Bits::Putbits(s, 8, static_cast<uint32_t>(pi.programs.size()));
  for (const _BDAV_PROGRAM_SEQUENCE& p : pi.programs) {
    Bits::Putbits(s, 32, p.SPN_program_sequence_start);
    Bits::Putbits(s, 16, p.program_map_PID);
    Bits::Putbits(s, 8, static_cast<uint32_t>(p.streams.size()));
    Bits::Putbits(s, 8, p.number_of_groups);
    for (const _BDAV_PROGRAM_STREAM& st : p.streams) {
      Bits::Putbits(s, 16, st.stream_PID);
      const _BDAV_STREAM_CODING_INFO& c = st.coding;
      // Remembers where the length byte sits, so the padding after the fields can end the block at
      // exactly 1 + length bytes, however many fields the type has.
      const int64_t at = WriteIndex(s);
      Bits::Putbits(s, 8, c.length);
      // The type's fields as far as the length holds them; the rest of the length stays zero.
      if (c.length >= 1) Bits::Putbits(s, 8, c.stream_coding_type);
      if (c.length >= 3 && IsVideoCodingType(c.stream_coding_type)) {
        Bits::Putbits(s, 4, c.video_format);
        Bits::Putbits(s, 4, c.frame_rate);
        Bits::Putbits(s, 4, c.aspect_ratio);
        Bits::Putbits(s, 2, 0);
        Bits::Putbits(s, 1, c.user_data_flag);
        Bits::Putbits(s, 1, c.transcode_info_flag);
        if (c.transcode_info_flag && c.length >= 5) {
          Bits::Putbits(s, 4, c.transcode_values[0]);
          Bits::Putbits(s, 4, c.transcode_values[1]);
          Bits::Putbits(s, 8, 0);
        }
      } else if (c.length >= 3 && IsAudioCodingType(c.stream_coding_type)) {
        Bits::Putbits(s, 4, c.audio_presentation_type);
        Bits::Putbits(s, 4, c.sampling_frequency);
        Bits::Putbits(s, 8, 0);
      }
      PadTo(s, at + 1 + c.length);
    }
    // Groups are written only from two upwards. Each is padded to an even size: 3 indexes take 1 +
    // 3 bytes, 2 indexes take 1 + 2 + 1.
    if (p.number_of_groups >= 2)
      for (const _BDAV_PROGRAM_GROUP& g : p.groups) {
        Bits::Putbits(s, 8, static_cast<uint32_t>(g.stream_index.size()));
        PutBytes(s, g.stream_index.data(), static_cast<int32_t>(g.stream_index.size()));
        if (g.stream_index.size() % 2 == 0) Bits::Putbits(s, 8, 0);
      }
  }
}

void CClipInfoCreator::WriteCPI(const _BDAV_CPI& cpi, _QV_BIT_STREAM_STRUC* s) {
  Bits::Putbits(s, 32, cpi.length);
  Bits::Putbits(s, 12, 0);
  Bits::Putbits(s, 4, cpi.CPI_type);
  if (cpi.CPI_type == BDAV_CPI_EP_MAP) {
    const _BDAV_EP_MAP& m = cpi.ep_map;
    // Block addresses count from this point, behind the length word and the type bits.
    const int64_t map_at = WriteIndex(s);
    // Entries and blocks are paired by index, and the smaller count keeps a record with unequal
    // lists from being read past its end.
    const size_t n = std::min(m.entries.size(), m.maps.size());
    Bits::Putbits(s, 8, 0);
    Bits::Putbits(s, 8, static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) {
      const _BDAV_EP_MAP_ENTRY_INFO& e = m.entries[i];
      Bits::Putbits(s, 16, e.stream_PID);
      Bits::Putbits(s, 10, 0);
      Bits::Putbits(s, 4, e.EP_stream_type);
      Bits::Putbits(s, 16, static_cast<uint32_t>(m.maps[i].coarse.size()));
      Bits::Putbits(s, 18, static_cast<uint32_t>(m.maps[i].fine.size()));
      Bits::Putbits(s, 32, e.EP_map_for_one_stream_PID_start_address);
    }
    for (size_t i = 0; i < n; ++i) {
      const _BDAV_EP_MAP_FOR_ONE_STREAM_PID& b = m.maps[i];
      // The fixed table of all streams comes first and the blocks follow, each at the address its
      // table entry announces.
      PadTo(s, map_at + m.entries[i].EP_map_for_one_stream_PID_start_address);
      const int64_t block_at = WriteIndex(s);
      Bits::Putbits(s, 32, b.EP_fine_table_start_address);
      for (const _BDAV_EP_COARSE& c : b.coarse) {
        Bits::Putbits(s, 18, c.ref_to_EP_fine_id);
        Bits::Putbits(s, 14, c.PTS_EP_coarse);
        Bits::Putbits(s, 32, c.SPN_EP_coarse);
      }
      PadTo(s, block_at + b.EP_fine_table_start_address);
      for (const _BDAV_EP_FINE& f : b.fine) {
        Bits::Putbits(s, 1, f.is_angle_change_point);
        Bits::Putbits(s, 3, f.I_end_position_offset);
        Bits::Putbits(s, 11, f.PTS_EP_fine);
        Bits::Putbits(s, 17, f.SPN_EP_fine);
      }
    }
  } else if (cpi.CPI_type == BDAV_CPI_TU_MAP) {
    const _BDAV_TU_MAP& tu = cpi.tu_map;
    Bits::Putbits(s, 32, tu.time_unit_size);
    // Each ATC sequence's pair of words: 0 and its number of entries.
    for (const _BDAV_TU_MAP_ATC& a : tu.atc) {
      Bits::Putbits(s, 32, a.word);
      Bits::Putbits(s, 32, static_cast<uint32_t>(a.SPN.size()));
    }
    // All pairs of words stand before the first entry, so the packet numbers need a second pass.
    for (const _BDAV_TU_MAP_ATC& a : tu.atc)
      for (uint32_t v : a.SPN) Bits::Putbits(s, 32, v);
  }
}

void CClipInfoCreator::WriteClipMark(const _BDAV_CLIPMARK& k, _QV_BIT_STREAM_STRUC* s) {
  const int64_t at = WriteIndex(s);
  Bits::Putbits(s, 32, k.length);
  // An empty ClipMark is just its length word of 0. LoadClipMark likewise stops after a zero
  // length.
  if (k.length == 0 && k.marks.empty()) return;
  Bits::Putbits(s, 16, 0);
  Bits::Putbits(s, 16, static_cast<uint32_t>(k.marks.size()));
  for (const _BDAV_CLIPMARK_ENTRY& m : k.marks) {
    Bits::Putbits(s, 1, m.flag);
    Bits::Putbits(s, 7, m.value7);
    Bits::Putbits(s, 8, m.mark_type);
    Bits::Putbits(s, 32, m.value1);
    Bits::Putbits(s, 16, m.value2);
    Bits::Putbits(s, 16, m.value3);
    Bits::Putbits(s, 32, m.value4);
    Bits::Putbits(s, 32, m.value5);
    Bits::Putbits(s, 32, m.value6);
  }
  // The 4 is the length word itself. Each mark above takes 22 bytes, and the rest of the declared
  // length is filled up.
  PadTo(s, at + 4 + int64_t{k.length});
}

}  // namespace _BDAV_AUTHORING_LIB
