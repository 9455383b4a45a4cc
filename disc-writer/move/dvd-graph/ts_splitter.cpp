/*
 * Turns raw transport-stream bytes into time-stamped video and AAC chunks, all inside the caller's
 * receive() call. PidSplitter finds the packets and hands them by PID to section or PES
 * constructors. The PAT leads ProgramFinder to a PMT, and the PMT's PIDs make the controller
 * create deliverers, which register themselves with the splitter. Both deliverers share one
 * TimeKeeper: video sets its time base once the filter accepts a chunk, and audio is dropped until
 * then. Objects unregister in their destructors, so the splitter must outlive them.
 */
#include "disc-writer/move/dvd-graph/ts_splitter.h"

#include <algorithm>

namespace TCD {
namespace TSSP {

namespace {
// Offset of the payload of a TS packet, or 188 and more when there is none.
uint32_t payloadOffset(const uint8_t* p) {
  if (!(p[3] & 0x10)) return 188;
  // The adaptation field is one length byte plus p[4] bytes: p[4] = 7 puts the payload at 12, p[4]
  // = 183 at 188, meaning none. A corrupt length can give up to 260, so callers must compare with
  // 188 before using the offset.
  if (p[3] & 0x20) return 5u + p[4];
  return 4;
}
}  // namespace

// ---- PidSplitter ----

void PidSplitter::split(const uint8_t* data, uint64_t length) {
  m_mangle.set(data, length);
  const uint64_t total = m_mangle.size();
  uint64_t pos = 0;
  auto at = [&](uint64_t p) { return *m_mangle.linializedBuf(p, p + 1); };
  while (total - pos >= 208) {
    if (at(pos) != 0x47) {
      ++pos;
      continue;
    }
    // 0x47 also occurs inside payloads, so a packet counts only if another 0x47 follows at a known
    // spacing. The spacing is found anew for each packet, and stepping by it skips the 4 or 16
    // extra bytes of the longer formats.
    uint64_t next = 0;
    for (uint64_t spacing : {188u, 192u, 204u})
      if (at(pos + spacing) == 0x47) {
        next = pos + spacing;
        break;
      }
    if (!next) {
      ++pos;
      continue;
    }
    const uint8_t* packet = m_mangle.linializedBuf(pos, pos + 188);
    // A packet flagged with a transport error is dropped but still stepped over; the constructors
    // then notice the loss as a gap in the continuity counter.
    if (!(packet[1] & 0x80)) {
      const uint16_t pid = static_cast<uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]);
      // The handler is looked up per packet because the call itself may add or remove
      // registrations, as a PMT does; they take effect from the next packet.
      if (ITSPacketHandler* h = handlerOf(pid)) h->receiveTs(pid, packet, 188);
    }
    pos = next;
  }
  // The unread tail is kept for the next call, so a packet cut by the end of the buffer is
  // completed there.
  m_mangle.uncat(pos, total);
}

ITSPacketHandler* PidSplitter::handlerOf(uint16_t pid) const {
  auto it = m_handlers.find(pid);
  return it != m_handlers.end() ? it->second : m_default;
}

void PidSplitter::unregisterTSHandler(uint16_t pid, ITSPacketHandler* handler) {
  auto it = m_handlers.find(pid);
  // Registering a PID replaces its former handler. When an old deliverer's PID has been taken over
  // by a new one, the old one's destructor must not erase the new registration, hence the
  // comparison.
  if (it != m_handlers.end() && it->second == handler) m_handlers.erase(it);
}

void PidSplitter::clear() {
  m_handlers.clear();
  m_mangle.clear();
}

// ---- SectionTableConstructor ----

void SectionTableConstructor::unregisterSectionTableHandler(uint8_t tableId, ISectionTableHandler* handler) {
  auto it = m_handlers.find(tableId);
  if (it != m_handlers.end() && it->second == handler) m_handlers.erase(it);
}

void SectionTableConstructor::receiveTs(uint16_t pid, const uint8_t* p, uint64_t length) {
  // Packets without payload don't advance the continuity counter, so they leave before it is
  // compared.
  if (length < 188 || !(p[3] & 0x10)) return;
  const uint8_t counter = p[3] & 0x0F;
  const bool start = p[1] & 0x40;
  bool continued;
  // The counter has four bits and runs from 15 to 0, so 254 can't match a real value. A repeated
  // packet with the start flag isn't skipped: it begins its section again, and the version checks
  // in ProgramFinder ignore the second copy.
  if (m_lastCounter == 254)
    continued = false;
  else if (counter == ((m_lastCounter + 1) & 0x0F))
    continued = true;
  else if (counter == m_lastCounter && !start)
    return;  // a duplicate packet
  else
    continued = false;
  m_lastCounter = counter;
  const uint32_t off = payloadOffset(p);
  if (off >= 188) return;
  const uint8_t* payload = p + off;
  const uint32_t n = 188 - off;
  if (start) {
    // The pointer byte gives the number of bytes that still belong to the previous section. With n
    // = 184, a pointer of 183 is the largest accepted and leaves the new section empty for now.
    const uint32_t pointer = payload[0];
    if (1 + pointer > n) {
      m_section.clear();
      return;
    }
    // The tail is joined only if no packet is missing before it; whatever is still incomplete
    // afterwards is discarded.
    if (continued && pointer > 0 && !m_section.empty()) {
      m_section.insert(m_section.end(), payload + 1, payload + 1 + pointer);
      assemble(pid);
    }
    m_section.clear();
    m_section.insert(m_section.end(), payload + 1 + pointer, payload + n);
    assemble(pid);
  } else {
    if (!continued) {
      m_section.clear();
      // Forgetting the counter makes the following packets count as not continued too, so
      // everything is skipped until one with a section start.
      m_lastCounter = 254;
      return;
    }
    if (m_section.empty()) return;  // no section start seen yet
    m_section.insert(m_section.end(), payload, payload + n);
    assemble(pid);
  }
}

void SectionTableConstructor::assemble(uint16_t pid) {
  for (;;) {
    // One packet may complete several short sections, hence the loop. The length counts from the
    // fourth byte: B0 0D gives 13, so 16 bytes in all. Table id 0xFF marks stuffing up to the
    // packet's end.
    if (m_section.size() < 3) return;
    const uint32_t sectionLength = ((m_section[1] & 0x0F) << 8) | m_section[2];
    if (m_section[0] == 0xFF || sectionLength > 4093) {
      m_section.clear();
      return;
    }
    const uint64_t whole = 3 + sectionLength;
    if (m_section.size() < whole) return;
    // The section leaves the buffer before its handler runs, so a handler that throws leaves
    // nothing behind to be handed on twice.
    std::vector<uint8_t> section(m_section.begin(), m_section.begin() + whole);
    m_section.erase(m_section.begin(), m_section.begin() + whole);
    // Run over a section including its own CRC field, the CRC of an intact section is 0. A damaged
    // one is skipped and the next one tried.
    if (crc32Mpeg(section.data(), whole) != 0) continue;
    auto it = m_handlers.find(section[0]);
    ISectionTableHandler* h = it != m_handlers.end() ? it->second : m_default;
    // The loop goes on after this call, so a handler must not destroy the mapper that holds this
    // constructor. Reading a PAT replaces only the PMT's mapper.
    if (h) h->receiveSectionTable(pid, section[0], section.data(), whole);
  }
}

// ---- ProgramFinder ----

ProgramFinder::SectionTableHandlerMapper::SectionTableHandlerMapper(PidSplitter* splitter, uint16_t pid,
                                                                    uint8_t tableId, ProgramFinder* owner,
                                                                    Member member)
    : m_splitter(splitter), m_pid(pid), m_tableId(tableId), m_owner(owner), m_member(member) {
  m_splitter->registerTSHandler(pid, &m_constructor);
  m_constructor.registerSectionTableHandler(tableId, this);
}

ProgramFinder::SectionTableHandlerMapper::~SectionTableHandlerMapper() {
  // This body runs before m_constructor is destroyed, so the splitter isn't left with a dangling
  // pointer.
  m_splitter->unregisterTSHandler(m_pid, &m_constructor);
  m_constructor.unregisterSectionTableHandler(m_tableId, this);
}

ProgramFinder::ProgramFinder(uint8_t wantedAudioTag, PidSplitter* splitter, IProgramFindHandler* handler)
    : m_wantedTag(wantedAudioTag), m_splitter(splitter), m_handler(handler) {
  init();
}

ProgramFinder::~ProgramFinder() = default;

void ProgramFinder::init() {
  m_pmt.reset();
  m_pat.reset();
  // Without this reset, a new stream whose tables carry the same version numbers as the last would
  // be ignored.
  m_patSeen = m_pmtSeen = false;
  m_patVersion = m_pmtVersion = 0xFF;
  m_pat = std::make_unique<SectionTableHandlerMapper>(m_splitter, 0, 0x00, this, &ProgramFinder::receivePAT);
}

void ProgramFinder::receivePAT(uint16_t, uint8_t, const uint8_t* s, uint64_t length) {
  // Bit 0 of byte 5 tells whether the table is in force already; one announced for later is
  // ignored.
  if (length < 12 || !(s[5] & 0x01)) return;
  const uint8_t version = (s[5] >> 1) & 0x1F;
  if (m_patSeen && version == m_patVersion) return;
  m_patSeen = true;
  m_patVersion = version;
  const uint32_t sectionLength = ((s[1] & 0x0F) << 8) | s[2];
  // Of the section length, 5 bytes are header and 4 are CRC; the rest is 4 bytes per entry. A
  // length of 13 gives one program, 21 gives three.
  const uint32_t entries = sectionLength >= 9 ? (sectionLength - 9) / 4 : 0;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint64_t e = 8 + 4ull * i;
    if (e + 4 > length) break;
    const uint16_t program = static_cast<uint16_t>((s[e] << 8) | s[e + 1]);
    // Program 0 names the network PID, not a PMT.
    if (program == 0) continue;
    const uint16_t pmtPid = static_cast<uint16_t>(((s[e + 2] & 0x1F) << 8) | s[e + 3]);
    m_pmt.reset();
    m_pmt = std::make_unique<SectionTableHandlerMapper>(m_splitter, pmtPid, 0x02, this, &ProgramFinder::receivePMT);
    // The new program's PMT may have the same version number as the old one's and must be read all
    // the same.
    m_pmtSeen = false;
    break;
  }
}

void ProgramFinder::receivePMT(uint16_t, uint8_t, const uint8_t* s, uint64_t length) {
  if (length < 16 || !(s[5] & 0x01)) return;
  const uint8_t version = (s[5] >> 1) & 0x1F;
  if (m_pmtSeen && version == m_pmtVersion) return;
  // Noted before the streams are examined, so a PMT that ends in the exception below isn't
  // examined again when it repeats with the same version.
  m_pmtSeen = true;
  m_pmtVersion = version;
  const uint64_t end = length - 4;  // before CRC_32
  const uint16_t pcrPid = static_cast<uint16_t>(((s[8] & 0x1F) << 8) | s[9]);
  const uint32_t programInfo = ((s[10] & 0x0F) << 8) | s[11];
  uint64_t p = 12 + programInfo;
  uint8_t videoTag = 255, audioTag = 255;
  bool haveVideo = false, haveAudio = false;
  uint16_t videoPid = 0, audioPid = 0;
  while (p + 5 <= end) {
    const uint8_t streamType = s[p];
    const uint16_t esPid = static_cast<uint16_t>(((s[p + 1] & 0x1F) << 8) | s[p + 2]);
    const uint32_t infoLength = ((s[p + 3] & 0x0F) << 8) | s[p + 4];
    const uint64_t dEnd = p + 5 + infoLength;
    if (dEnd > end) break;
    uint8_t tag = 255;
    for (uint64_t d = p + 5; d + 2 <= dEnd;) {
      const uint8_t dTag = s[d], dLen = s[d + 1];
      if (d + 2 + dLen > dEnd) break;
      // Both descriptors carry the component tag: the stream identifier (0x52) as its first byte,
      // the component descriptor (0x50) as its third. A stream with neither keeps 255.
      if (dTag == 0x52 && dLen >= 1) tag = s[d + 2];
      if (dTag == 0x50 && dLen >= 3) tag = s[d + 4];
      d += 2 + dLen;
    }
    // The lowest tag wins. Comparing with <= lets an untagged stream (255) be picked when nothing
    // better is there.
    if (streamType == 0x02 && tag <= videoTag) {
      videoTag = tag;
      videoPid = esPid;
      haveVideo = true;
    } else if (streamType == 0x0F) {
      // 255 means no wish. With tags 0x10 and 0x11 and 0x11 wanted, the first is taken
      // provisionally and then replaced; setting audioTag to 0 keeps later streams with higher
      // tags from displacing it.
      if (m_wantedTag != 255 && m_wantedTag == tag) {
        audioTag = 0;
        audioPid = esPid;
        haveAudio = true;
      } else if (tag <= audioTag) {
        audioTag = tag;
        audioPid = esPid;
        haveAudio = true;
      }
    }
    p = dEnd;
  }
  if (!haveVideo || !haveAudio) throw FilterErr(-1, kResultUnexpected);
  m_handler->receiveProgramStreamPID({videoPid, audioPid, pcrPid});
}

// ---- PES assembly ----

int checkStreamCategory(uint8_t id) {
  // For the nonzero categories the payload or padding starts right after the sixth byte, so
  // receivePes must not read flags and a header length from them.
  switch (id) {
    case 0xBF:
    case 0xF0:
    case 0xF1:
    case 0xF2:
    case 0xF8:
    case 0xFF:
      return 1;
    case 0xBE:
      return 2;
    default:
      return 0;
  }
}

void PesConstructor::handOn(uint16_t pid, uint64_t length) {
  // The PES leaves the buffer before it is handed on, so a failure behind it leaves no state.
  std::vector<uint8_t> pes;
  pes.swap(m_pes);
  const bool error = m_error;
  m_error = false;
  m_target->receivePes(pid, pes.data(), std::min<uint64_t>(length, pes.size()), error);
}

void PesConstructor::receiveTs(uint16_t pid, const uint8_t* p, uint64_t length) {
  if (length < 188 || !(p[3] & 0x10)) return;
  const uint8_t counter = p[3] & 0x0F;
  const bool start = p[1] & 0x40;
  bool continued;
  if (m_lastCounter == 254) {
    m_error = true;
    continued = false;
  } else if (counter == ((m_lastCounter + 1) & 0x0F)) {
    continued = true;
  } else if (counter == m_lastCounter && !start) {
    return;
  } else {
    m_error = true;
    continued = false;
  }
  if (start) {
    // An unbounded PES ends where the next one starts; a bounded one still incomplete is lost.
    if (m_pes.size() > 5 && m_pes[4] == 0 && m_pes[5] == 0)
      handOn(pid, m_pes.size());
    else
      m_pes.clear();
  }
  if (!(continued || start)) {
    m_pes.clear();
    // The rest of a broken PES is skipped until the next start packet; m_error stays set for the
    // PES that follows.
    m_lastCounter = 254;
    m_error = true;
    return;
  }
  m_lastCounter = counter;
  const uint32_t off = payloadOffset(p);
  if (off < 188) m_pes.insert(m_pes.end(), p + off, p + 188);
  if (m_pes.size() < 6) return;
  const uint32_t bounded = (m_pes[4] << 8) | m_pes[5];
  if (bounded) {
    // The length field counts from after the sixth byte: 2048 means 2054 bytes in all.
    if (m_pes.size() >= bounded + 6u) handOn(pid, bounded + 6u);  // stuffing after it is dropped
    return;
  }
  // An unbounded PES that ends in a sequence end code, zeros after it aside, is complete, so it
  // goes on at once instead of waiting for the next start. The end code itself is cut off.
  uint64_t n = m_pes.size();
  while (n > 0 && m_pes[n - 1] == 0) --n;
  if (n >= 10 && m_pes[n - 4] == 0 && m_pes[n - 3] == 0 && m_pes[n - 2] == 1 && m_pes[n - 1] == 0xB7)
    handOn(pid, n - 4);
}

// ---- Deliverers ----

IESDeliverer::IESDeliverer(PidSplitter* splitter, uint16_t pid, TimeKeeper* keeper, uint16_t pcrPid, IFilter* filter,
                           IESDelivererContainer* container)
    : m_splitter(splitter),
      m_pid(pid),
      m_constructor(std::make_unique<PesConstructor>(this)),
      m_keeper(keeper),
      m_pcrPid(pcrPid),
      m_filter(filter),
      m_container(container) {
  m_splitter->registerTSHandler(pid, m_constructor.get());
}

IESDeliverer::~IESDeliverer() { m_splitter->unregisterTSHandler(m_pid, m_constructor.get()); }

void IESDeliverer::receivePes(uint16_t, const uint8_t* b, uint64_t n, bool error) {
  if (n < 9 || b[0] != 0 || b[1] != 0 || b[2] != 1 || checkStreamCategory(b[3]) != 0) return;
  // Nine fixed bytes, then b[8] bytes of optional header: with only a PTS, b[8] is 5 and the
  // payload starts at 14.
  const uint64_t payload = 9ull + b[8];
  if (payload > n) return;
  int64_t pts = TIME_NONE, out = TIME_NONE;
  if (b[7] & 0x80) {
    if (n < 14) return;
    pts = readPts(b + 9);
    if (m_keeper->basePid == m_pcrPid) {
      // With basePts 900000 and baseOutput 0, PTS 903003 becomes 3003. A little below zero means
      // data from before the first picture, which gets no time. Ten minutes or more below
      // (54000000 ticks of 90 kHz) is taken as the 33-bit wrap: basePts 8589930000 and PTS 1000
      // give 5592.
      out = pts + m_keeper->baseOutput - m_keeper->basePts;
      if (out <= -54000000)
        out += int64_t(1) << 33;  // the PTS wrapped
      else if (out < 0)
        out = TIME_NONE;
    } else {
      out = m_keeper->nextOutput;
    }
  }
  // Until the video of this PCR PID has been accepted, packets go to preroll, which for audio does
  // nothing.
  if (m_keeper->runningPid == m_pcrPid)
    deliver(b + payload, n - payload, pts, out, error);
  else if (out != TIME_NONE)
    preroll(b + payload, n - payload, pts, out, error);
}

void Mp2VideoDeliverer::preroll(const uint8_t* p, uint64_t n, int64_t pts, int64_t out, bool error) {
  if (m_first) {
    flush(IFilter::FLUSH_RESTART);
    m_first = false;
  } else if (error) {
    flush(IFilter::FLUSH_DISCONTINUITY);
  }
  if (n > 6) {
    const int64_t pic = findStartCode(p, n, 0x00);
    const int64_t gop = findStartCode(p, n, 0xB8);
    // In a closed GOP, pictures shown before the first coded one are decodable, so the base moves
    // back to the earliest. With temporal reference 2, PTS 906006 and nextOutput 0, basePts
    // becomes 900000 and this picture goes out at 6006. In an open GOP such leading pictures fall
    // below zero and are dropped.
    if (pic >= 0 && gop >= 0 && uint64_t(pic) + 5 < n && uint64_t(gop) + 7 < n && (p[gop + 7] & 0x40)) {
      const int64_t tr = (p[pic + 4] << 2) | (p[pic + 5] >> 6);
      pts -= tr * 3003;
      out += tr * 3003;
    }
  }
  VideoStreamData chunk(out, p, n, 0xFF);
  // The base is set only once the filter accepts the chunk; otherwise the next PES tries again.
  // Setting runningPid also lets the audio through.
  if (m_filter->receive(chunk)) {
    m_keeper->basePid = m_keeper->runningPid = m_pcrPid;
    m_keeper->basePts = pts;
    m_keeper->baseOutput = m_keeper->nextOutput;
    // Pictures arrive in coded order, so a later chunk may have an earlier time; the maximum keeps
    // nextOutput from going back.
    m_keeper->nextOutput = std::max(m_keeper->nextOutput, out + 3003);
  }
}

void Mp2VideoDeliverer::deliver(const uint8_t* p, uint64_t n, int64_t, int64_t out, bool error) {
  // Still first here means no preroll took place: the new PID shares a PCR PID that is already
  // running. The old deliverer goes before the flush, so none of its chunks can follow the
  // restart.
  if (m_first) {
    m_container->stopVanishingDeliverer(this);
    flush(IFilter::FLUSH_RESTART);
    m_first = false;
  } else if (error) {
    flush(IFilter::FLUSH_DISCONTINUITY);
  }
  if (out == TIME_NONE) return;
  VideoStreamData chunk(out, p, n, 0xFF);
  m_filter->receive(chunk);
  if (m_keeper->basePid == m_pcrPid) m_keeper->nextOutput = std::max(m_keeper->nextOutput, out + 3003);
}

void Mp2AACDeliverer::reset() {
  m_current = m_pending = TIME_NONE;
  m_frames.clear();
}

void Mp2AACDeliverer::deliver(const uint8_t* p, uint64_t n, int64_t, int64_t out, bool error) {
  if (m_first) {
    m_container->stopVanishingDeliverer(this);
    flush(IFilter::FLUSH_AUDIO_RESET);
    m_first = false;
    reset();
  } else if (error) {
    reset();
  }
  if (out == TIME_NONE) {
    m_pending = TIME_NONE;
    if (m_current == TIME_NONE) return;
  } else {
    // A PES time belongs to the first frame that starts in it. A frame begun in the previous PES
    // therefore takes the old running time: with m_current 5760 and a new time of 7680, the kept
    // frame gets 5760 and the next 7680.
    m_pending = m_frames.kept.empty() ? TIME_NONE : m_current;
    m_current = out;
  }
  static const uint32_t rates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                     16000, 12000, 11025, 8000,  7350,  0,     0,     0};
  m_frames.set(p, n);
  const uint64_t total = m_frames.size();
  uint64_t pos = 0;
  while (total - pos >= 7) {
    const uint8_t* h = m_frames.linializedBuf(pos, pos + 7);
    const uint32_t index = (h[2] >> 2) & 0x0F;
    const uint32_t fullness = ((h[5] & 0x1F) << 6) | (h[6] >> 2);
    // Accepts only MPEG-2 ADTS headers with a CRC, the LC profile, 48000 down to 16000 Hz, one
    // data block and a real buffer fullness. The index limits also keep the table's zeros out of
    // the division below.
    if (!(h[0] == 0xFF && h[1] == 0xF8 && (h[2] >> 6) == 1 && index >= 3 && index <= 8 && (h[6] & 0x03) == 0 &&
          fullness != 0x7FF)) {
      ++pos;
      continue;
    }
    const uint32_t frameLength = ((h[3] & 0x03) << 11) | (h[4] << 3) | (h[5] >> 5);
    // A length shorter than its own header cannot be a frame: pass over its first byte.
    if (frameLength < 7) {
      ++pos;
      continue;
    }
    if (pos + frameLength > total) break;
    const uint32_t rate = rates[index];
    const uint8_t* frame = m_frames.linializedBuf(pos, pos + frameLength);
    int64_t time;
    if (m_pending != TIME_NONE) {
      time = m_pending;
      m_pending = TIME_NONE;
    } else {
      time = m_current;
      // A frame holds 1024 samples, and 92160000 is 1024 * 90000: 1920 ticks at 48000 Hz, 2089 at
      // 44100 Hz. The fraction lost there doesn't build up past the next PES time.
      m_current += 92160000 / rate;
    }
    pos += frameLength;
    AudioStreamData chunk(time, frame, frameLength, AudioStreamData::CH_UNKNOWN, rate);
    m_filter->receive(chunk);
  }
  m_frames.uncat(pos, total);
}

// ---- Controller ----

void ESDelivererController::receiveProgramStreamPID(const PidInfo& info) {
  if (!m_curVideo) {
    m_curVideo = std::make_unique<Mp2VideoDeliverer>(m_splitter, info.videoPid, &m_keeper, info.pcrPid, m_video, this);
  } else if (m_curVideo->pid() != info.videoPid) {
    // Only one outgoing deliverer is kept per kind; a second change before the new PID delivers
    // destroys the older one. An unchanged PID keeps its deliverer and state.
    m_vanVideo.reset();
    m_vanVideo = std::move(m_curVideo);
    m_curVideo = std::make_unique<Mp2VideoDeliverer>(m_splitter, info.videoPid, &m_keeper, info.pcrPid, m_video, this);
  }
  if (!m_curAudio) {
    m_curAudio = std::make_unique<Mp2AACDeliverer>(m_splitter, info.audioPid, &m_keeper, info.pcrPid, m_audio, this);
  } else if (m_curAudio->pid() != info.audioPid) {
    m_vanAudio.reset();
    m_vanAudio = std::move(m_curAudio);
    m_curAudio = std::make_unique<Mp2AACDeliverer>(m_splitter, info.audioPid, &m_keeper, info.pcrPid, m_audio, this);
  }
}

void ESDelivererController::stopVanishingDeliverer(IESDeliverer* d) {
  // The caller is the new deliverer in the middle of deliver(), so only its predecessor of the
  // same kind is destroyed. A call from an outgoing deliverer matches neither.
  if (d == m_curVideo.get()) m_vanVideo.reset();
  if (d == m_curAudio.get()) m_vanAudio.reset();
}

void ESDelivererController::init() {
  m_vanVideo.reset();
  m_curVideo.reset();
  m_vanAudio.reset();
  m_curAudio.reset();
  // Assigned in place because deliverers hold its address; output times start from 0 again and
  // video has to preroll anew.
  m_keeper = TimeKeeper();
}

}  // namespace TSSP

// The finder registers with the splitter while being built, so it comes last; members are
// destroyed in reverse, which leaves the splitter alive for every unregistering.
FilterTSSplitter::FilterTSSplitter(uint8_t audioComponentTag, IFilter* video, IFilter* audio)
    : m_splitter(std::make_unique<TSSP::PidSplitter>()),
      m_controller(std::make_unique<TSSP::ESDelivererController>(m_splitter.get(), video, audio)),
      m_finder(std::make_unique<TSSP::ProgramFinder>(audioComponentTag, m_splitter.get(), m_controller.get())) {}

bool FilterTSSplitter::receive(const StreamData& data) {
  m_splitter->split(data.data, data.length);
  return true;
}

void FilterTSSplitter::flush(FlushType type) {
  if (type != FLUSH_DISCONTINUITY && type != FLUSH_RESTART && type != FLUSH_END) return;
  if (auto* v = m_controller->videoDeliverer()) v->flush(type);
  if (auto* a = m_controller->audioDeliverer()) a->flush(type);
  // The order matters: the deliverers pass the flush on before init() destroys them, and the
  // splitter is cleared before the finder starts again, or the PAT's new registration would be
  // wiped and no program found.
  if (type == FLUSH_END) {
    m_controller->init();
    m_splitter->clear();
    m_finder->init();  // registers the PAT's mapper again
  }
}

}  // namespace TCD
