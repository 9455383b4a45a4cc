/*
 * Parses clip information files from memory and keeps the results by clip number. LoadClpi looks
 * at the 4-byte tag, parses into one of two scratch records, and copies a fully parsed record into
 * the list for transport stream clips or the one for DV clips. A file that fails to parse thus
 * adds nothing to either list. The section loaders mirror the Write methods of
 * clip_info_creator.cpp field by field, move between sections by the stored addresses, and check
 * most counts against the bytes left before they allocate.
 */
#include "disc-writer/bdav/authoring/clip_loader.h"

#include <cstring>
#include <new>

#include "disc-writer/bdav/authoring/authoring_codes.h"
#include "disc-writer/bdav/authoring/clip_info_creator.h"
#include "disc-writer/bdav/authoring/ume_utility.h"

namespace _BDAV_AUTHORING_LIB {

namespace {

// Calls whose result is dropped step over reserved bits; removing one would shift everything read
// after it.
uint32_t g(_QV_BIT_STREAM_STRUC* s, int n) { return CBitOperator::Getbits(s, n, 1); }

// Whether `count` entries of `bytes` each lie within what is left of the file.
bool fits(const _QV_BIT_STREAM_STRUC* s, uint64_t count, uint64_t bytes) {
  // The product is formed in 64 bits, so even the largest 32-bit count times an entry size cannot
  // wrap round and pass as small.
  return count * bytes <= static_cast<uint64_t>(CBDAVInfoComm::BytesLeft(s));
}

void load_bridge(_QV_BIT_STREAM_STRUC* s, _BDAV_BRIDGECLIP_INFO* b) {
  // Reads two halves of 14 bytes each: a 5-byte name, a word, a skipped byte and another word.
  // Both the M2TS and the DVSD layout use it.
  CBDAVInfoComm::GetBytes(s, b->first_clip_name, 5);
  b->first_value1 = g(s, 32);
  g(s, 8);
  b->first_value2 = g(s, 32);
  CBDAVInfoComm::GetBytes(s, b->second_clip_name, 5);
  b->second_value1 = g(s, 32);
  g(s, 8);
  b->second_value2 = g(s, 32);
}

}  // namespace

int32_t CBDAVClipLoader::LoadClpi(const uint8_t* buffer, uint32_t length, uint32_t clip_number) {
  // Both scratch records are cleared, whatever the type turns out to be, so nothing of an earlier
  // or failed load leaks into this one.
  CUMEUtility::ReleaseClpi(&m_scratch);
  CUMEUtility::ReleaseDVClpi(&m_dv_scratch);
  try {
    if (!buffer) {
      // No buffer with length 0 is a valid call: it registers the clip number with an empty
      // record, so IsLoaded finds it. No buffer with another length is an error.
      if (length != 0) return kBdavInvalid;
      m_clips.push_back({clip_number, {}});
      return kBdavOk;
    }
    // The bit reader takes a signed 32-bit length, and a larger value would turn negative in the
    // cast.
    if (length > INT32_MAX) return kBdavInvalid;
    _QV_BIT_STREAM_STRUC s;
    CBitOperator::InitBitSearch(&s, buffer, static_cast<int32_t>(length));
    uint8_t type[4];
    GetBytes(&s, type, 4);
    if (std::memcmp(type, "M2TS", 4) == 0) {
      std::memcpy(m_scratch.type_indicator, type, 4);
      const int32_t r = LoadM2TS(&s);
      if (r != kBdavOk) return r;
      _clpiINFO entry;
      entry.clip_number = clip_number;
      // The list gets a copy, and only after the whole file has parsed. An existing entry with the
      // same number is not replaced; the new one goes behind it.
      if (const int32_t c = CopyClpi(&entry.clpi, &m_scratch); c != kBdavOk) return c;
      m_clips.push_back(std::move(entry));
      return kBdavOk;
    }
    if (std::memcmp(type, "DVSD", 4) == 0) {
      std::memcpy(m_dv_scratch.type_indicator, type, 4);
      const int32_t r = LoadDVSD(&s);
      if (r != kBdavOk) return r;
      _dvclpiINFO entry;
      entry.clip_number = clip_number;
      if (const int32_t c = CopyDVClpi(&entry.clpi, &m_dv_scratch); c != kBdavOk) return c;
      m_dv_clips.push_back(std::move(entry));
      return kBdavOk;
    }
    return kBdavInvalid;
  } catch (const std::bad_alloc&) {
    return kBdavNoMemory;
  }
}

const _clpiINFO* CBDAVClipLoader::IsLoaded(uint32_t clip_number, uint8_t* loaded) const {
  // Returns the first entry with the number, so after loading a clip twice the earlier record is
  // found.
  const _clpiINFO* found = nullptr;
  bool any = false;
  for (const _clpiINFO& c : m_clips)
    if (c.clip_number == clip_number) {
      found = &c;
      any = true;
      break;
    }
  // A DV clip sets the flag but leaves the returned pointer null, because its record has another
  // type. Callers have to use loaded, not the pointer, to learn whether a number is present.
  for (const _dvclpiINFO& c : m_dv_clips)
    if (c.clip_number == clip_number) any = true;
  if (loaded) *loaded = any ? 1 : 0;
  return found;
}

int32_t CBDAVClipLoader::CopyClpi(_BDAV_CLPI* target, const _BDAV_CLPI* source) {
  try {
    *target = *source;
  } catch (const std::bad_alloc&) {
    *target = {};
    // The target has been emptied by now, so a failed copy leaves no half-filled record behind.
    return kBdavNoMemory;
  }
  // The copy drops the time-unit map while CPI_type and the CPI length stay. A stored clip of the
  // TU type therefore shows an empty tu_map; only the EP map is carried over.
  target->cpi.tu_map = {};
  return kBdavOk;
}

int32_t CBDAVClipLoader::CopyDVClpi(_BDAV_DV_CLPI* target, const _BDAV_DV_CLPI* source) {
  try {
    *target = *source;
  } catch (const std::bad_alloc&) {
    *target = {};
    return kBdavNoMemory;
  }
  return kBdavOk;
}

int32_t CBDAVClipLoader::LoadM2TS(_QV_BIT_STREAM_STRUC* s) {
  _BDAV_CLPI& c = m_scratch;
  GetBytes(s, c.version_number, 4);
  c.SequenceInfo_start_address = g(s, 32);
  c.ProgramInfo_start_address = g(s, 32);
  c.CPI_start_address = g(s, 32);
  c.ClipMark_start_address = g(s, 32);
  c.MakersPrivateData_start_address = g(s, 32);
  // Ends the 40-byte header; ClipInfo follows directly and is the one section here without a
  // stored address.
  SkipPaddingword(s, 12);
  int32_t r = LoadClipInfo(s);
  // Each step runs only if those before it succeeded, and r keeps the first error. SequenceInfo
  // has to be read before CPI because the TU map takes its number of parts from there.
  if (r == kBdavOk && (r = SkipTo(s, c.SequenceInfo_start_address)) == kBdavOk) r = LoadSequenceInfo(s);
  if (r == kBdavOk && (r = SkipTo(s, c.ProgramInfo_start_address)) == kBdavOk) r = LoadProgramInfo(s);
  if (r == kBdavOk && (r = SkipTo(s, c.CPI_start_address)) == kBdavOk) r = LoadCPI(s);
  if (r == kBdavOk && (r = SkipTo(s, c.ClipMark_start_address)) == kBdavOk) r = LoadClipMark(s, &c.clip_mark);
  // An address of 0 means the file has no maker's block, which is not an error.
  if (r == kBdavOk && c.MakersPrivateData_start_address && (r = SkipTo(s, c.MakersPrivateData_start_address)) == kBdavOk)
    r = LoadMakersPrivateData(s, &c.makers_private_data);
  return r;
}

int32_t CBDAVClipLoader::LoadClipInfo(_QV_BIT_STREAM_STRUC* s) {
  _BDAV_CLIPINFO& ci = m_scratch.clip_info;
  ci.length = g(s, 32);
  g(s, 8);
  ci.HDMV_compatibility_flag = static_cast<uint8_t>(g(s, 8));
  ci.Clip_stream_type = static_cast<uint8_t>(g(s, 8));
  g(s, 4);
  ci.two_bit_field = static_cast<uint8_t>(g(s, 2));
  ci.AVC_or_AC3_flag = static_cast<uint8_t>(g(s, 1));
  ci.one_bit_field = static_cast<uint8_t>(g(s, 1));
  ci.reserved_word = g(s, 32);
  ci.TS_recording_rate = g(s, 32);
  ci.number_of_source_packets = g(s, 32);
  GetBytes(s, ci.reserved, 128);
  _BDAV_TS_TYPE_INFO_BLOCK& ts = ci.TS_type_info_block;
  ts.length = static_cast<uint16_t>(g(s, 16));
  ts.Validity_flags = static_cast<uint8_t>(g(s, 8));
  GetBytes(s, ts.Format_identifier, 4);
  GetBytes(s, ts.Network_information, 9);
  GetBytes(s, ts.Stream_format_name, 16);
  // The bridge part exists only for this stream type. The stored length is kept but not used to
  // find the next section; LoadM2TS goes by the address.
  if (ci.Clip_stream_type == 2) load_bridge(s, &ci.bridge_clip);
  return kBdavOk;
}

int32_t CBDAVClipLoader::LoadSequenceInfo(_QV_BIT_STREAM_STRUC* s) {
  _BDAV_SEQUENCEINFO& si = m_scratch.sequence_info;
  si.length = g(s, 32);
  g(s, 8);
  si.number_of_ATC_sequences = static_cast<uint8_t>(g(s, 8));
  // Six bytes is the fixed part of an ATC sequence, so this is a lower bound; the STC entries of
  // each are checked separately below. Ten sequences need at least 60 bytes left.
  if (!fits(s, si.number_of_ATC_sequences, 6)) return kBdavBadLayout;
  si.atc.resize(si.number_of_ATC_sequences);
  for (_BDAV_ATC_SEQUENCE& a : si.atc) {
    a.SPN_ATC_start = g(s, 32);
    a.number_of_STC_sequences = static_cast<uint8_t>(g(s, 8));
    a.offset_STC_id = static_cast<uint8_t>(g(s, 8));
    if (!fits(s, a.number_of_STC_sequences, 14)) return kBdavBadLayout;
    a.stc.resize(a.number_of_STC_sequences);
    for (_BDAV_STC_SEQUENCE& q : a.stc) {
      q.PCR_PID = static_cast<uint16_t>(g(s, 16));
      q.SPN_STC_start = g(s, 32);
      q.presentation_start_time = g(s, 32);
      q.presentation_end_time = g(s, 32);
    }
  }
  return kBdavOk;
}

int32_t CBDAVClipLoader::LoadProgramInfo(_QV_BIT_STREAM_STRUC* s) {
  _BDAV_PROGRAMINFO& pi = m_scratch.program_info;
  pi.length = g(s, 32);
  g(s, 8);
  pi.number_of_program_sequences = static_cast<uint8_t>(g(s, 8));
  if (!fits(s, pi.number_of_program_sequences, 8)) return kBdavBadLayout;
  pi.programs.resize(pi.number_of_program_sequences);
  for (_BDAV_PROGRAM_SEQUENCE& p : pi.programs) {
    p.SPN_program_sequence_start = g(s, 32);
    p.program_map_PID = static_cast<uint16_t>(g(s, 16));
    p.number_of_streams_in_ps = static_cast<uint8_t>(g(s, 8));
    p.number_of_groups = static_cast<uint8_t>(g(s, 8));
    // Three bytes is the smallest stream entry, a PID and a length byte of 0. Checking the minimum
    // is enough to bound the allocation, although real entries are longer.
    if (!fits(s, p.number_of_streams_in_ps, 3)) return kBdavBadLayout;
    p.streams.resize(p.number_of_streams_in_ps);
    for (_BDAV_PROGRAM_STREAM& st : p.streams) {
      st.stream_PID = static_cast<uint16_t>(g(s, 16));
      _BDAV_STREAM_CODING_INFO& c = st.coding;
      // Taken before the length byte is read, so the end of the block is this position plus 1 plus
      // the length: a length of 5 ends 6 bytes on.
      const int64_t at = ReadPosition(s);
      c.length = static_cast<uint8_t>(g(s, 8));
      // The coding type's fields as far as the length holds them; then on behind the length,
      // whatever the type, so that a longer block of another type misreads nothing after it.
      if (c.length >= 1) c.stream_coding_type = static_cast<uint8_t>(g(s, 8));
      if (c.length >= 3 && IsVideoCodingType(c.stream_coding_type)) {
        c.video_format = static_cast<uint8_t>(g(s, 4));
        c.frame_rate = static_cast<uint8_t>(g(s, 4));
        c.aspect_ratio = static_cast<uint8_t>(g(s, 4));
        g(s, 2);
        c.user_data_flag = static_cast<uint8_t>(g(s, 1));
        c.transcode_info_flag = static_cast<uint8_t>(g(s, 1));
        if (c.transcode_info_flag && c.length >= 5) {
          c.transcode_values[0] = static_cast<uint8_t>(g(s, 4));
          c.transcode_values[1] = static_cast<uint8_t>(g(s, 4));
          g(s, 8);
        }
      } else if (c.length >= 3 && IsAudioCodingType(c.stream_coding_type)) {
        c.audio_presentation_type = static_cast<uint8_t>(g(s, 4));
        c.sampling_frequency = static_cast<uint8_t>(g(s, 4));
        g(s, 8);
      }
      SkipTo(s, at + 1 + c.length);
    }
    if (p.number_of_groups >= 2) {
      // A group takes at least 2 bytes, since an empty one has its count byte and a filler.
      if (!fits(s, p.number_of_groups, 2)) return kBdavBadLayout;
      p.groups.resize(p.number_of_groups);
      for (_BDAV_PROGRAM_GROUP& group : p.groups) {
        group.number_of_streams = static_cast<uint8_t>(g(s, 8));
        if (!fits(s, group.number_of_streams, 1)) return kBdavBadLayout;
        group.stream_index.resize(group.number_of_streams);
        GetBytes(s, group.stream_index.data(), group.number_of_streams);
        // An even number of indexes makes the group odd with its count byte, so a filler byte
        // follows; it must be consumed or the next group would be read one byte early.
        if (group.number_of_streams % 2 == 0) g(s, 8);
      }
    }
  }
  return kBdavOk;
}

int32_t CBDAVClipLoader::LoadCPI(_QV_BIT_STREAM_STRUC* s) {
  _BDAV_CPI& cpi = m_scratch.cpi;
  cpi.length = g(s, 32);
  g(s, 12);
  cpi.CPI_type = static_cast<uint8_t>(g(s, 4));
  if (cpi.CPI_type == BDAV_CPI_EP_MAP) {
    _BDAV_EP_MAP& m = cpi.ep_map;
    // The base for the block addresses: behind the length word and the type bits, the same point
    // as map_at in WriteCPI.
    const int64_t map_at = ReadPosition(s);
    g(s, 8);
    m.number_of_stream_PID_entries = static_cast<uint8_t>(g(s, 8));
    // Twelve bytes per stream: 16 + 10 + 4 + 16 + 18 + 32 bits make 96.
    if (!fits(s, m.number_of_stream_PID_entries, 12)) return kBdavBadLayout;
    m.entries.resize(m.number_of_stream_PID_entries);
    for (_BDAV_EP_MAP_ENTRY_INFO& e : m.entries) {
      e.stream_PID = static_cast<uint16_t>(g(s, 16));
      g(s, 10);
      e.EP_stream_type = static_cast<uint8_t>(g(s, 4));
      e.number_of_EP_coarse_entries = static_cast<uint16_t>(g(s, 16));
      e.number_of_EP_fine_entries = g(s, 18);
      e.EP_map_for_one_stream_PID_start_address = g(s, 32);
    }
    m.maps.resize(m.entries.size());
    for (size_t i = 0; i < m.entries.size(); ++i) {
      const _BDAV_EP_MAP_ENTRY_INFO& e = m.entries[i];
      _BDAV_EP_MAP_FOR_ONE_STREAM_PID& b = m.maps[i];
      // Blocks are found by address rather than by reading on, so gaps between them are allowed.
      // An address SkipTo refuses ends the load.
      if (const int32_t r = SkipTo(s, map_at + e.EP_map_for_one_stream_PID_start_address); r != kBdavOk) return r;
      const int64_t block_at = ReadPosition(s);
      b.EP_fine_table_start_address = g(s, 32);
      if (!fits(s, e.number_of_EP_coarse_entries, 8)) return kBdavBadLayout;
      b.coarse.resize(e.number_of_EP_coarse_entries);
      for (_BDAV_EP_COARSE& c : b.coarse) {
        c.ref_to_EP_fine_id = g(s, 18);
        c.PTS_EP_coarse = static_cast<uint16_t>(g(s, 14));
        c.SPN_EP_coarse = g(s, 32);
      }
      // The fine table is addressed from the start of its own block, not from the map. With 2
      // coarse entries and no gap the address is 4 + 2 * 8 = 20.
      if (const int32_t r = SkipTo(s, block_at + b.EP_fine_table_start_address); r != kBdavOk) return r;
      if (!fits(s, e.number_of_EP_fine_entries, 4)) return kBdavBadLayout;
      b.fine.resize(e.number_of_EP_fine_entries);
      for (_BDAV_EP_FINE& f : b.fine) {
        f.is_angle_change_point = static_cast<uint8_t>(g(s, 1));
        f.I_end_position_offset = static_cast<uint8_t>(g(s, 3));
        f.PTS_EP_fine = static_cast<uint16_t>(g(s, 11));
        f.SPN_EP_fine = g(s, 17);
      }
    }
  } else if (cpi.CPI_type == BDAV_CPI_TU_MAP) {
    _BDAV_TU_MAP& tu = cpi.tu_map;
    tu.time_unit_size = g(s, 32);
    // The map does not store how many parts it has; there is one per ATC sequence, each with a
    // pair of words of 8 bytes.
    const size_t atc = m_scratch.sequence_info.atc.size();
    if (!fits(s, atc, 8)) return kBdavBadLayout;
    tu.atc.resize(atc);
    for (_BDAV_TU_MAP_ATC& a : tu.atc) {
      a.word = g(s, 32);
      a.number_of_entries = g(s, 32);
    }
    // The entry counts are 32-bit words of the file: a count whose entries pass its end is
    // refused before anything is allocated for it.
    for (_BDAV_TU_MAP_ATC& a : tu.atc) {
      if (!fits(s, a.number_of_entries, 4)) return kBdavBadLayout;
      a.SPN.resize(a.number_of_entries);
      for (uint32_t& v : a.SPN) v = g(s, 32);
    }
  }
  return kBdavOk;
}

int32_t CBDAVClipLoader::LoadClipMark(_QV_BIT_STREAM_STRUC* s, _BDAV_CLIPMARK* k) {
  k->length = g(s, 32);
  // A zero length means that no mark count follows, so reading on would take bytes of whatever
  // comes next.
  if (k->length == 0) return kBdavOk;
  g(s, 16);
  k->number_of_Clip_marks = static_cast<uint16_t>(g(s, 16));
  // A mark is 22 bytes: two of flags and type, two 16-bit values and four 32-bit words.
  if (!fits(s, k->number_of_Clip_marks, 22)) return kBdavBadLayout;
  k->marks.resize(k->number_of_Clip_marks);
  for (_BDAV_CLIPMARK_ENTRY& m : k->marks) {
    m.flag = static_cast<uint8_t>(g(s, 1));
    m.value7 = static_cast<uint8_t>(g(s, 7));
    m.mark_type = static_cast<uint8_t>(g(s, 8));
    m.value1 = g(s, 32);
    m.value2 = static_cast<uint16_t>(g(s, 16));
    m.value3 = static_cast<uint16_t>(g(s, 16));
    m.value4 = g(s, 32);
    m.value5 = g(s, 32);
    m.value6 = g(s, 32);
  }
  return kBdavOk;
}

int32_t CBDAVClipLoader::LoadDVSD(_QV_BIT_STREAM_STRUC* s) {
  _BDAV_DV_CLPI& c = m_dv_scratch;
  GetBytes(s, c.version_number, 4);
  c.DVF_SequenceInfo_start_address = g(s, 32);
  // Kept in the record but not followed here.
  c.fourth_address = g(s, 32);
  SkipPaddingword(s, 20);
  _BDAV_DV_CLIPINFO& ci = c.clip_info;
  ci.length = g(s, 32);
  g(s, 16);
  ci.Clip_stream_type = static_cast<uint8_t>(g(s, 8));
  g(s, 4);
  ci.value4 = static_cast<uint8_t>(g(s, 4));
  if (ci.Clip_stream_type == 2) load_bridge(s, &ci.bridge_clip);
  // No address means a DV clip without sequence information, and the header and clip part alone
  // count as a successful load.
  if (c.DVF_SequenceInfo_start_address == 0) return kBdavOk;
  if (const int32_t r = SkipTo(s, c.DVF_SequenceInfo_start_address); r != kBdavOk) return r;
  _BDAV_DVF_SEQUENCEINFO& si = c.sequence_info;
  si.length = g(s, 32);
  si.value = static_cast<uint8_t>(g(s, 8));
  si.number_of_entries = static_cast<uint8_t>(g(s, 8));
  // Each entry is taken as 16 bytes of 32-bit words, checked before the vector is sized by the
  // count from the file.
  if (!fits(s, si.number_of_entries, 16)) return kBdavBadLayout;
  si.entries.resize(si.number_of_entries);
  for (auto& e : si.entries)
    for (uint32_t& w : e) w = g(s, 32);
  return kBdavOk;
}

}  // namespace _BDAV_AUTHORING_LIB
