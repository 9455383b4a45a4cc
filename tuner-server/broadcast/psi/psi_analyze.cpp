#include "tuner-server/broadcast/psi/psi_analyze.h"

#include <string.h>

#include <algorithm>

#include "tuner-server/runtime/core/pmo_printf.h"

namespace {

const char kSrc[] = "psi_analyze_main";

// A section handed over in two parts. Reads past the end give 0 and are never made: every
// analyser checks its lengths against size() (or limit) before it reads.
struct Marged {
    const uint8_t *p1;
    uint32_t l1;
    const uint8_t *p2;
    uint32_t l2;

    Marged(const uint8_t *a, uint32_t la, const uint8_t *b, uint32_t lb)
        : p1(a), l1(a ? la : 0), p2(b), l2(b ? lb : 0) {}
    uint32_t size() const { return l1 + l2; }
    uint8_t at(uint32_t o) const {
        if (o < l1) return p1[o];
        if (o - l1 < l2) return p2[o - l1];
        return 0;
    }
    uint16_t u16(uint32_t o) const { return uint16_t(at(o) << 8 | at(o + 1)); }
    uint16_t pid(uint32_t o) const { return u16(o) & 0x1FFF; }
    uint16_t len12(uint32_t o) const { return u16(o) & 0x0FFF; }
    void copy(uint32_t o, uint8_t *dst, uint32_t n) const {
        for (uint32_t i = 0; i < n; ++i) dst[i] = at(o + i);
    }
};

// Where the section ends before its CRC (section_length - 1 bytes from its start), cut to what
// the buffer holds.
uint32_t body_end(const Marged &m) {
    const uint32_t want = uint32_t(m.len12(1)) >= 1 ? m.len12(1) - 1u : 0u;
    return std::min(want, m.size());
}

// --- PMT -------------------------------------------------------------------------------------

struct Candidate {
    bool video;
    uint8_t tag;
    uint8_t still;
    uint16_t pid;      // none for a low layer
    uint16_t low_pid;  // own PID for a low layer, else the reference PID
};

struct CandidateList {
    Candidate e[12];
    int n = 0;

    void insert(const Candidate &c, bool main_audio) {
        if (c.tag == PSI_ANALYZE_TAG_NONE || n >= 12) return;
        int at = n;
        if (main_audio) {
            at = 0;
        } else {
            for (int i = 0; i < n; ++i)
                if (e[i].tag > c.tag) {
                    at = i;
                    break;
                }
        }
        for (int i = n; i > at; --i) e[i] = e[i - 1];
        e[at] = c;
        ++n;
    }
    // A low-layer entry of the kind that carries pid, or null.
    const Candidate *low_layer(bool video, uint16_t pid) const {
        if (pid == PSI_ANALYZE_PID_NONE) return nullptr;
        for (int i = 0; i < n; ++i)
            if (e[i].video == video && e[i].pid == PSI_ANALYZE_PID_NONE && e[i].low_pid == pid)
                return &e[i];
        return nullptr;
    }
};

void pmt_reset(psi_analyze_pmt_t *o) {
    memset(o, 0xFF, sizeof *o);
    o->data_count = 0;
    o->still_picture = 0;
}

bool is_audio_tag(uint8_t tag, int terrestrial) {
    return (tag >= 0x10 && tag <= 0x2F) || (terrestrial && tag >= 0x84 && tag <= 0x86);
}

void pmt_fill_video(psi_analyze_pmt_t *o, const CandidateList &l) {
    for (int i = 0; i < l.n; ++i) {
        const Candidate &c = l.e[i];
        if (!c.video || c.pid == PSI_ANALYZE_PID_NONE) continue;
        o->video_pid = c.pid;
        o->video_tag = c.tag;
        o->still_picture = c.still;
        if (const Candidate *low = l.low_layer(true, c.low_pid)) {
            o->video_low_pid = c.low_pid;
            o->video_low_tag = low->tag;
        }
        return;
    }
    for (int i = 0; i < l.n; ++i) {
        const Candidate &c = l.e[i];
        if (!c.video) continue;
        o->video_pid = c.low_pid;
        o->video_tag = c.tag;
        o->still_picture = c.still;
        return;
    }
}

void pmt_fill_audio(psi_analyze_pmt_t *o, const CandidateList &l) {
    int filled = 0;
    for (int i = 0; i < l.n; ++i) {
        const Candidate &c = l.e[i];
        if (c.video || c.pid == PSI_ANALYZE_PID_NONE) continue;
        const Candidate *low = l.low_layer(false, c.low_pid);
        if (filled == 0 || filled == 1) {
            uint16_t *pid = filled == 0 ? &o->audio1_pid : &o->audio2_pid;
            uint8_t *tag = filled == 0 ? &o->audio1_tag : &o->audio2_tag;
            uint16_t *low_pid = filled == 0 ? &o->audio1_low_pid : &o->audio2_low_pid;
            uint8_t *low_tag = filled == 0 ? &o->audio1_low_tag : &o->audio2_low_tag;
            *pid = c.pid;
            *tag = c.tag;
            if (low) {
                *low_pid = c.low_pid;
                *low_tag = low->tag;
            }
        } else if (filled < 8) {
            o->audio_pid[filled - 2] = c.pid;
            o->audio_tag[filled - 2] = c.tag;
        }
        ++filled;
    }
    if (filled) return;
    for (int i = 0; i < l.n && filled < 2; ++i) {
        const Candidate &c = l.e[i];
        if (c.video) continue;
        (filled == 0 ? o->audio1_pid : o->audio2_pid) = c.low_pid;
        (filled == 0 ? o->audio1_tag : o->audio2_tag) = c.tag;
        ++filled;
    }
}

// --- EIT -------------------------------------------------------------------------------------

struct AudioPick {
    psi_analyze_audio_component_t c;
    bool main;
};

void eit_audio_candidate(psi_analyze_eit_t *o, AudioPick held[2], const Marged &m, uint32_t d,
                         uint32_t len, int terrestrial) {
    if (len < 3) return;
    // component_type at body byte 1, component_tag at 2; byte 5 holds ES_multi_lingual_flag
    // (bit 7), main_component_flag (bit 6), quality_indicator (bits 5-4), sampling_rate (3-1).
    const uint8_t tag = m.at(d + 2);
    if (!is_audio_tag(tag, terrestrial)) return;
    AudioPick p{};
    p.c.component_tag = tag;
    p.c.component_type = m.at(d + 1);
    if (len >= 6) {
        const uint8_t f = m.at(d + 5);
        p.c.main_component_flag = (f >> 6) & 0x01;
        p.c.quality_indicator = (f >> 4) & 0x03;
        p.c.sampling_rate = (f >> 1) & 0x07;
    }
    p.main = terrestrial && (tag == 0x10 || tag == 0x85);
    if (o->audio_count < 2) {
        held[o->audio_count++] = p;
    } else if ((held[1].main && !held[0].main) || (held[0].main && held[1].main)) {
        // kept as they are
    } else if (held[0].main) {
        if (p.main || tag < held[1].c.component_tag) held[1] = p;
    } else {
        const int smaller = held[0].c.component_tag < held[1].c.component_tag ? 0 : 1;
        if (p.main || tag < held[smaller].c.component_tag) held[smaller] = p;
    }
    for (uint32_t i = 0; i < o->audio_count; ++i) o->audio[i] = held[i].c;
}

void copy_descriptor(psi_analyze_descriptor_copy_t *dst, const Marged &m, uint32_t d, uint32_t len) {
    dst->length = uint8_t(std::min<uint32_t>(len, sizeof dst->body));
    m.copy(d, dst->body, dst->length);
}

// Walks one descriptor loop [from, to) without keeping it: true when it ends exactly at to.
bool walk_loop(const Marged &m, uint32_t from, uint32_t to) {
    uint32_t p = from;
    while (p + 2 <= to) p += 2 + m.at(p + 1);
    return p == to;
}

}  // namespace

extern "C" {

uint32_t memcpy_marged_buffer(const uint8_t *part1, uint32_t length1, const uint8_t *part2,
                              uint32_t length2, uint32_t offset, uint8_t *dest, uint32_t count) {
    const Marged m(part1, length1, part2, length2);
    if (!dest || offset > m.size() || m.size() - offset < count) return PSI_ANALYZE_ERR_ARG;
    m.copy(offset, dest, count);
    return 0;
}

int32_t get_from_marged_buffer(const uint8_t *part1, uint32_t length1, const uint8_t *part2,
                               uint32_t length2, uint32_t offset) {
    const Marged m(part1, length1, part2, length2);
    return offset < m.size() ? m.at(offset) : -1;
}

void psi_analyze_getPidPmtFromPAT(uint32_t *out, const uint8_t *part1, uint32_t length1,
                                  const uint8_t *part2, uint32_t length2, uint16_t program_number) {
    const Marged m(part1, length1, part2, length2);
    if (!out || m.size() < 12) return;
    if ((m.u16(0) >> 6) != 0x002 || m.len12(1) < 9) return;
    const uint32_t end = body_end(m);
    if ((m.at(5) & 0x01) != 1 || m.at(6) != 0 || m.at(7) != 0) return;
    for (uint32_t p = 8; p + 4 <= end; p += 4) {
        if (m.u16(p) != program_number) continue;
        const uint16_t pid = m.pid(p + 2);
        if (pid >= 0x0010 && pid <= 0x1FFE) {
            *out = pid;
            return;
        }
    }
}

int32_t psi_analyze_getPidsFromPMT(psi_analyze_pmt_t *out, const uint8_t *part1, uint32_t length1,
                                   const uint8_t *part2, uint32_t length2, int32_t terrestrial) {
    if (!out) return 0;
    pmt_reset(out);
    const Marged m(part1, length1, part2, length2);
    if (m.size() < 12 || m.len12(1) < 9) return 0;
    const uint32_t end = body_end(m);
    if (end < 12) return 0;
    out->pcr_pid = m.pid(8);
    uint32_t p = 12 + m.len12(10);
    if (p > end) return 0;

    CandidateList list;
    while (end - p > 2) {
        if (end - p < 5) return 0;
        const uint8_t stream_type = m.at(p);
        const uint16_t pid = m.pid(p + 1);
        // An ES_info_length that runs past the section is a broken section: stepping to its
        // declared end would put p beyond end and make end - p wrap.
        const uint32_t es_end = p + 5 + m.len12(p + 3);
        if (es_end > end) return 0;
        uint8_t tag = PSI_ANALYZE_TAG_NONE;
        bool tag_seen = false, low_layer = false, ref_seen = false;
        uint16_t ref_pid = PSI_ANALYZE_PID_NONE;
        uint8_t still = 0;
        for (uint32_t d = p + 5; d + 2 <= es_end;) {
            const uint8_t dtag = m.at(d), dlen = m.at(d + 1);
            if (d + 2 + dlen > es_end) break;
            if (dtag == 0x52 && dlen > 0 && !tag_seen) {
                tag = m.at(d + 2);
                tag_seen = true;
            } else if (dtag == 0xC0 && dlen >= 3) {
                if ((m.at(d + 2) & 0x01) == 0) {
                    low_layer = true;
                } else if (!ref_seen) {
                    ref_pid = m.pid(d + 3);
                    ref_seen = true;
                }
            } else if (dtag == 0xC8 && dlen >= 1 && (m.at(d + 2) & 0x80)) {
                still = 1;
            }
            d += 2 + dlen;
        }
        p = es_end;

        Candidate c{false, tag, still, low_layer ? uint16_t(PSI_ANALYZE_PID_NONE) : pid,
                    low_layer ? pid : ref_pid};
        if ((stream_type == 0x01 || stream_type == 0x02 || stream_type == 0x1B) && tag < 0x10) {
            c.video = true;
            list.insert(c, false);
        } else if ((stream_type == 0x0F || stream_type == 0x11) && is_audio_tag(tag, terrestrial)) {
            list.insert(c, terrestrial && (tag == 0x10 || tag == 0x85));
        } else if (stream_type == 0x06 && tag == 0x30) {
            if (out->caption_pid == PSI_ANALYZE_PID_NONE) {
                out->caption_pid = pid;
                out->caption_tag = 0x30;
            }
        } else if (stream_type == 0x06 && tag == 0x38) {
            if (out->superimpose_pid == PSI_ANALYZE_PID_NONE) {
                out->superimpose_pid = pid;
                out->superimpose_tag = 0x38;
            }
        } else if (stream_type == 0x0D && tag >= 0x40 && tag <= (terrestrial ? 0x80 : 0x7F)) {
            if (out->data_count < 12) {
                out->data_pid[out->data_count] = pid;
                out->data_tag[out->data_count] = tag;
                ++out->data_count;
            }
        }
    }
    pmt_fill_video(out, list);
    pmt_fill_audio(out, list);
    return 1;
}

int32_t psi_analyze_getPtsFromPesHeader(const uint8_t *packet, uint32_t *pts_half, uint32_t *pts_low) {
    if (!packet) return 0;
    uint32_t p = 4;
    if (packet[3] & 0x20) {
        if (packet[4] > 169) return 0;
        p = 5 + packet[4];
    }
    // The PES header up to the end of the PTS needs 14 bytes.
    if (p + 14 > 188) return 0;
    const uint8_t *pes = packet + p;
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1) return 0;
    if ((pes[6] & 0xC0) != 0x80 || !(pes[7] & 0x80)) return 0;
    const uint8_t prefix = pes[9] >> 4;
    if (prefix != 0x2 && prefix != 0x3) return 0;
    const uint64_t pts = (uint64_t(pes[9] >> 1 & 0x07) << 30) | (uint64_t(pes[10]) << 22) |
                         (uint64_t(pes[11] >> 1) << 15) | (uint64_t(pes[12]) << 7) | (pes[13] >> 1);
    if (pts_half) *pts_half = uint32_t(pts >> 1);
    if (pts_low) *pts_low = uint32_t(pts);
    return 1;
}

int32_t psi_analyze_getPcrFromTsPacket(const uint8_t *packet, uint32_t *pcr27, uint32_t *base_half) {
    if (!packet || (packet[1] & 0x80) || !(packet[3] & 0x20)) return 0;
    if (packet[4] < 7 || packet[4] > 187 || !(packet[5] & 0x10)) return 0;
    if (!pcr27 && !base_half) return 1;
    const uint64_t base = (uint64_t(packet[6]) << 25) | (uint64_t(packet[7]) << 17) |
                          (uint64_t(packet[8]) << 9) | (uint64_t(packet[9]) << 1) | (packet[10] >> 7);
    const uint32_t ext = uint32_t(packet[10] & 0x01) << 8 | packet[11];
    if (base_half) *base_half = uint32_t(base >> 1);
    if (pcr27) *pcr27 = uint32_t(base * 300 + ext);
    return 1;
}

int32_t psi_analyze_getTimeFromTot(psi_analyze_tot_t *out, const uint8_t *part1, uint32_t length1,
                                   const uint8_t *part2, uint32_t length2) {
    const Marged m(part1, length1, part2, length2);
    if (!out || m.size() < 10) return 0;
    const uint32_t n = m.size() >= 25 ? 25 : 10;
    uint8_t b[25] = {};
    m.copy(0, b, n);
    if (b[0] != 0x73 || (b[1] & 0x80) || (uint32_t(b[1] & 0x0F) << 8 | b[2]) > 1021) return 0;
    memcpy(out->JST_time, b + 3, 5);
    out->local_time_offset_present = ((uint32_t(b[8] & 0x0F) << 8 | b[9]) != 0 && n == 25) ? 1 : 0;
    if (out->local_time_offset_present) {
        if (b[10] == 0x58 && b[12] == 'J' && b[13] == 'P' && b[14] == 'N' && (b[15] >> 2) == 0) {
            out->local_time_offset_polarity = b[15] & 0x01;
            memcpy(out->local_time_offset, b + 16, 2);
            memcpy(out->time_of_change, b + 18, 5);
            memcpy(out->next_time_offset, b + 23, 2);
        } else {
            out->local_time_offset_present = 0;
        }
    }
    return 1;
}

int32_t psi_analyze_getEitInfo(psi_analyze_eit_t *out, const uint8_t *part1, uint32_t length1,
                               const uint8_t *part2, uint32_t length2, int32_t wanted_section,
                               int32_t known_version, int32_t terrestrial) {
    const Marged m(part1, length1, part2, length2);
    if (!out) return 1;
    if (m.size() < 32) return 3;
    const uint32_t slen = m.len12(1);
    if (m.at(0) != 0x4E || !(m.at(1) & 0x80) || slen < 27 || slen > 4093 || !(m.at(5) & 0x01) ||
        m.at(7) != 1 || m.at(12) != 1 || m.at(13) != 0x4E)
        return 1;
    memset(out, 0, sizeof *out);
    out->service_id = m.u16(3);
    out->version_number = (m.at(5) >> 1) & 0x1F;
    out->section_number = m.at(6);
    out->transport_stream_id = m.u16(8);
    out->original_network_id = m.u16(10);
    out->event_id = m.u16(14);
    m.copy(16, out->start_time, 5);
    m.copy(21, out->duration, 3);
    out->free_CA_mode = (m.at(24) >> 4) & 0x01;
    memset(out->genres, 0xFF, sizeof out->genres);
    if (wanted_section >= 0 && wanted_section != out->section_number) return 2;
    if (known_version == int32_t(out->version_number)) return 2;

    const uint32_t loop_len = m.len12(24);
    if (loop_len == 0) return 0;
    // The event's descriptors end before the CRC at the latest.
    const uint32_t crc_at = std::min<uint32_t>(3 + slen - 4, m.size());
    const uint32_t start = 26;
    uint32_t d = start;
    uint8_t smallest_component_tag = 0xFF;
    bool have_component = false;
    uint8_t items = 0;
    AudioPick held[2] = {};
    while (d + 2 <= crc_at) {
        const uint8_t tag = m.at(d);
        const uint32_t len = m.at(d + 1);
        const uint32_t b = d + 2;
        if (b + len > crc_at) break;
        bool stop = false;
        switch (tag) {
            case 0x4D: {  // short event
                if (len < 4) { stop = true; break; }
                const uint32_t nlen = m.at(b + 3);
                if (nlen > 96 || 4 + nlen + 1 > len) { out->event_name_length = 0; stop = true; break; }
                out->event_name_length = uint8_t(nlen);
                m.copy(b + 4, out->event_name, nlen);
                const uint32_t tlen = m.at(b + 4 + nlen);
                if (tlen > 192 || 5 + nlen + tlen > len) { out->text_length = 0; stop = true; break; }
                out->text_length = uint8_t(tlen);
                m.copy(b + 5 + nlen, out->text, tlen);
                break;
            }
            case 0x4E: {  // extended event: the first item of each
                if (items >= 16 || len < 5) { stop = true; break; }
                const uint32_t items_len = m.at(b + 4);
                if (items_len == 0) break;
                const uint32_t dl = m.at(b + 5);
                if (dl > 16 || 6 + dl + 1 > len) { stop = true; break; }
                const uint32_t il = m.at(b + 6 + dl);
                if (il > 220 || 7 + dl + il > len) { stop = true; break; }
                psi_analyze_eit_item_t &it = out->items[items++];
                it.description_length = uint8_t(dl);
                it.item_length = uint8_t(il);
                m.copy(b + 6, it.description, dl);
                m.copy(b + 7 + dl, it.item, il);
                break;
            }
            case 0x50:  // component
                if (len >= 3 && (!have_component || m.at(b + 2) < smallest_component_tag)) {
                    have_component = true;
                    smallest_component_tag = m.at(b + 2);
                    out->video_component_type = m.at(b + 1);
                }
                break;
            case 0x54:  // content
                for (uint32_t e = 0; len >= 2 && e + 2 <= len; e += 2)
                    if (m.at(b + e) <= 0xDF && out->genre_count < 3)
                        out->genres[out->genre_count++] = m.at(b + e);
                break;
            case 0x55:  // parental rating
                if (len < 4) { stop = true; break; }
                if (m.at(b) == 'J' && m.at(b + 1) == 'P' && m.at(b + 2) == 'N')
                    out->parental_rating = m.at(b + 3);
                break;
            case 0xC4:  // audio component
                eit_audio_candidate(out, held, m, b, len, terrestrial);
                if (out->audio_descriptor_count < 8)
                    copy_descriptor(&out->audio_descriptors[out->audio_descriptor_count++], m, b, len);
                break;
            case 0xC7:  // data content
                if (len >= 4 && m.u16(b) == 0x0008 && m.at(b + 3) > 0 && len >= 5)
                    out->caption_selector = m.at(b + 4);
                if (out->data_content_count < 32)
                    copy_descriptor(&out->data_contents[out->data_content_count++], m, b, len);
                break;
            default:
                break;
        }
        if (stop) break;
        d = b + len;
    }
    if (d - start == loop_len) {
        out->item_count = items;
        return 0;
    }
    return 1;
}

int32_t psi_analyze_getBitInfo(psi_analyze_bit_t *out, const uint8_t *part1, uint32_t length1,
                               const uint8_t *part2, uint32_t length2, int32_t known_version,
                               int32_t terrestrial) {
    (void)terrestrial;
    const Marged m(part1, length1, part2, length2);
    if (!out) return 1;
    if (m.size() < 15) return 3;
    const uint32_t slen = m.len12(1);
    if (m.at(0) != 0xC4 || !(m.at(1) & 0x80) || slen < 11 || slen > 1021 || !(m.at(5) & 0x01) ||
        m.at(6) > m.at(7))
        return 1;
    memset(out, 0, sizeof *out);
    out->original_network_id = m.u16(3);
    out->version_number = (m.at(5) >> 1) & 0x1F;
    out->section_number = m.at(6);
    if (known_version == int32_t(out->version_number)) return 2;

    const uint32_t crc_at = std::min<uint32_t>(3 + slen - 4, m.size());
    const uint32_t first_end = 10 + m.len12(8);
    if (first_end > crc_at || !walk_loop(m, 10, first_end)) {
        PMO_ERR(kSrc, "BIT: first loop failed index=%d\n", int(first_end));
        return 1;
    }
    uint32_t p = first_end;
    while (p < crc_at) {
        const uint32_t dl = m.len12(p + 1);
        const uint32_t from = p + 3, to = from + dl;
        if (to > crc_at || !walk_loop(m, from, to)) {
            PMO_ERR(kSrc, "BIT: broadcaster descriptor loop failed index=%d\n", int(p));
            return 1;
        }
        for (uint32_t d = from; d + 2 <= to; d += 2 + m.at(d + 1)) {
            const uint32_t len = m.at(d + 1);
            if (m.at(d) == 0xCE && len <= 63 && out->extended_broadcaster_count == 0) {
                copy_descriptor(&out->extended_broadcaster, m, d + 2, len);
                out->extended_broadcaster_count = 1;
            }
        }
        p = to;
    }
    if (p != crc_at) {
        PMO_ERR(kSrc, "BIT: second loop failed index=%d\n", int(p));
        return 1;
    }
    return 0;
}

}  // extern "C"
