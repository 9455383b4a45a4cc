/*
 * Finds the PAT and then the selected service's PMT in 192-byte units and keeps the elementary
 * PIDs read from them. A unit goes through transport_packet_parser, create_section gathers its
 * payload into a section, and process_pat or process_pmt evaluates the section once it is whole.
 * The search shares one static State. SetStreamInfo names the service, the detector's Init starts
 * a search, and blocks are then fed in until the state is 1; the PID getters read the result. A
 * separate helper writes the DIT marker and touches no state.
 */
#include "tuner-server/device/live/ts_partializer.h"

#include <string.h>

#include <vector>

#include "tuner-server/broadcast/psi/psi_analyze.h"
#include "tuner-server/runtime/core/pmo_printf.h"

namespace {

const char kSrc[] = "ts_partializer_main";
constexpr uint16_t kNone = 0xFFFF;

struct Program {
    uint16_t program_number = kNone;
    uint16_t program_map_pid = kNone;
};

// One section being assembled from packets.
struct Section {
    uint8_t table_id = 0;
    uint16_t section_length = 0;
    uint16_t table_id_extension = 0;
    uint8_t version_number = 0;
    uint8_t section_number = 0;
    std::vector<uint8_t> buffer;  // empty = no buffer
    uint32_t assembled = 0;
    // Bytes still to come; while a section is open, assembled + missing equals section_length + 3.
    int32_t missing = 0;
    bool complete = false;
    bool processed = false;
    uint32_t next_length = 0;  // a following section found in the same packet
    uint32_t next_offset = 0;

    void clear() { *this = Section(); }
    // Drops the data but keeps the header fields and the note of a following section, unlike
    // clear().
    void empty() {
        buffer.clear();
        assembled = 0;
        missing = 0;
        complete = false;
        processed = false;
    }
};

struct Monitor {
    Section records[2];
    Section *current = &records[0];
    uint8_t last_cc = 0xFF;
    void clear() {
        records[0].clear();
        records[1].clear();
        current = &records[0];
        last_cc = 0xFF;
    }
};

struct State {
    Program selected, detected;
    uint8_t media_type_is_tb = 1;
    uint32_t lowlayer_flag = 0;
    psi_analyze_pmt_t elementary_pids{};
    uint32_t last_video_pid = kNone, last_audio_pid = kNone;
    uint32_t detect_pat_pmt_status = 0;
    Monitor pat, pmt, eit, bit;
    uint32_t packet_errors = 0;
};

State &S() {
    static State s;
    return s;
}

// 0xFFFF marks a PID as unknown; a real PID has 13 bits and cannot reach it. The other fields stay
// 0.
void reset_pids(State &s) {
    memset(&s.elementary_pids, 0, sizeof s.elementary_pids);
    s.elementary_pids.pcr_pid = kNone;
    s.elementary_pids.audio1_pid = kNone;
    s.elementary_pids.video_pid = kNone;
    s.last_video_pid = kNone;
    s.last_audio_pid = kNone;
}

// Records what lies behind a finished section only if more than 8 bytes are left and they do not
// start with the 0xFF stuffing byte.
void note_following(Section &r, const uint8_t *unit, uint32_t at, uint32_t unit_size) {
    if (at < unit_size && unit_size - at > 8 && unit[at] != 0xFF) {
        r.next_offset = at;
        r.next_length = unit_size - at;
    }
}

// Assembles the section data of one parsed unit into r; extra bytes of room are kept behind
// the section. Continuity counters play no part.
void create_section(const pts_packet_info_t &pi, const uint8_t *unit, Section &r, uint32_t extra) {
    const uint32_t size = pi.unit_size;
    const bool has_payload = pi.adaptation_field_control & 0x10;
    if (!has_payload) {
        if (pi.payload_unit_start_indicator || r.complete) r.empty();
        return;
    }
    const uint32_t at = pi.payload_offset;
    if (pi.payload_unit_start_indicator) {
        // The pointer_field bytes in front of the new section are the tail of the previous one. A
        // 200-byte section starting at offset 9 leaves 183 bytes in its first unit and 17 missing;
        // a next unit with pointer_field 17 has at = 26, so the tail is taken from offset 9.
        const uint32_t prev_at = at - pi.pointer_field;
        if (!r.buffer.empty() && !r.complete && r.missing > 0 &&
            pi.pointer_field >= uint32_t(r.missing)) {
            memcpy(r.buffer.data() + r.assembled, unit + prev_at, uint32_t(r.missing));
            r.assembled += uint32_t(r.missing);
            r.missing = 0;
            r.complete = true;
            note_following(r, unit, at, size);
            // The new section in this unit is not assembled now; the caller gets to see the
            // finished one first.
            return;
        }
        if (size - at < 8) return;
        const uint8_t *h = unit + at;
        const uint16_t section_length = uint16_t((h[1] & 0x0F) << 8 | h[2]);
        if (section_length < 10) return;
        r.empty();
        r.table_id = h[0];
        r.section_length = section_length;
        r.table_id_extension = uint16_t(h[3] << 8 | h[4]);
        r.version_number = (h[5] >> 1) & 0x1F;
        r.section_number = h[6];
        const uint32_t total = section_length + 3u;
        r.buffer.assign(total + extra, 0);
        const uint32_t avail = size - at;
        if (total <= avail) {
            memcpy(r.buffer.data(), h, total);
            r.assembled = total;
            r.complete = true;
            note_following(r, unit, at + total, size);
        } else {
            memcpy(r.buffer.data(), h, avail);
            r.assembled = avail;
            r.missing = int32_t(total - avail);
        }
        return;
    }
    if (r.buffer.empty()) {
        r.empty();
        return;
    }
    if (r.complete || r.missing <= 0) return;
    const uint32_t avail = size - at;
    // Only the missing bytes are taken; the rest of the unit is stuffing or another section, which
    // note_following looks at.
    const uint32_t n = avail < uint32_t(r.missing) ? avail : uint32_t(r.missing);
    if (r.assembled + n > r.buffer.size()) {
        PMO_ERR(kSrc, "remain_length is too large %d < (%d + %d)\n", int(r.buffer.size()),
                int(r.assembled), int(n));
        r.empty();
        return;
    }
    memcpy(r.buffer.data() + r.assembled, unit + at, n);
    r.assembled += n;
    r.missing -= int32_t(n);
    if (r.missing == 0) {
        r.complete = true;
        note_following(r, unit, at + n, size);
    }
}

// The PAT's entry for the detected programme gives its PMT PID.
void process_pat(State &s, Section &r) {
    // section_length covers 5 header bytes, the 4-byte entries and a 4-byte CRC. With 13 this
    // gives (13 - 5) / 4 - 1 = 1 entry; the test for 9 keeps the unsigned subtraction from
    // wrapping.
    const uint32_t entries = r.section_length >= 9 ? (r.section_length - 5u) / 4u - 1u : 0u;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t *e = r.buffer.data() + 8 + 4 * i;
        if (uint16_t(e[0] << 8 | e[1]) != s.detected.program_number) continue;
        s.detected.program_map_pid = uint16_t((e[2] & 0x1F) << 8 | e[3]);
        pmo_printf("detected_program.program_map_pid = 0x%04x\n", s.detected.program_map_pid);
        break;
    }
    r.processed = true;
}

// The stream's elementary PIDs come from the PMT the detector found, so the stream threads and
// the black-screen splice know which PIDs carry the picture and the sound.
void process_pmt(State &s, const Section &r) {
    psi_analyze_pmt_t pids;
    const uint32_t prev_video = s.elementary_pids.video_pid;
    const uint32_t prev_audio = s.elementary_pids.audio1_pid;
    // assembled leaves out the spare bytes behind the section. If the call reports failure, the
    // former PIDs stay.
    if (psi_analyze_getPidsFromPMT(&pids, r.buffer.data(), r.assembled, nullptr, 0,
                                   s.media_type_is_tb)) {
        s.elementary_pids = pids;
        s.elementary_pids.audio1_low_pid = 0;
        s.elementary_pids.video_low_pid = 0;
        // Remembers the former PID only on a real change: 0x100 followed by 0x200 gives last
        // 0x100, and a repeat of 0x200 leaves that alone.
        if (prev_video != kNone && prev_video != pids.video_pid) s.last_video_pid = prev_video;
        if (prev_audio != kNone && prev_audio != pids.audio1_pid) s.last_audio_pid = prev_audio;
    }
}

}  // namespace

extern "C" {

// Needs unit_size set beforehand and that many readable bytes; p skips the 4-byte timestamp. The
// header fields are filled even when 1 is returned, but payload_offset is then 0.
int32_t transport_packet_parser(const uint8_t *unit, pts_packet_info_t *pi) {
    const uint8_t *p = unit + 4;
    const uint8_t size = pi->unit_size;
    pi->sync_byte = p[0];
    pi->transport_error_indicator = p[1] >> 7;
    pi->payload_unit_start_indicator = (p[1] >> 6) & 1;
    pi->transport_priority = (p[1] >> 5) & 1;
    pi->PID = uint16_t((p[1] & 0x1F) << 8 | p[2]);
    pi->transport_scrambling_control = p[3] >> 6;
    pi->adaptation_field_control = p[3] & 0x30;
    pi->continuity_counter = p[3] & 0x0F;
    pi->adaptation_field_length = (pi->adaptation_field_control & 0x20) ? p[4] : 0;
    pi->pointer_field = 0;
    pi->payload_offset = 0;
    if (pi->sync_byte != 0x47 || pi->transport_error_indicator || pi->transport_scrambling_control) {
        PMO_ERR(kSrc, "ts packet has error 0x%02x 0x%x 0x%x 0x%04x\n", pi->sync_byte,
                pi->transport_error_indicator, pi->transport_scrambling_control, pi->PID);
        return 1;
    }
    // Where section data starts; offsets are stored in 8-bit arithmetic, as the unit size is.
    enum Bad { kNone, kAdaptation, kAdaptationOrPointer, kPointer } bad = kNone;
    // Kept in 32 bits until it is checked: 255 + 255 + 10 = 520 would turn into 8 as a byte and
    // pass as a valid offset.
    uint32_t full = 0;
    const bool start = pi->payload_unit_start_indicator;
    switch (pi->adaptation_field_control) {
        case 0x30:
            if (start) {
                // Timestamp, header and length byte take 9 bytes, the adaptation field follows,
                // then the pointer. A length of 7 puts pointer_field at 16 and, with pointer 0,
                // the section at 17.
                const uint32_t pf_at = 9u + pi->adaptation_field_length;
                pi->pointer_field = pf_at < size ? unit[pf_at] : 0;
                full = pi->adaptation_field_length + pi->pointer_field + 10u;
                bad = kAdaptationOrPointer;
            } else {
                full = pi->adaptation_field_length + 9u;
                bad = kAdaptation;
            }
            break;
        case 0x20:
            full = pi->adaptation_field_length + 9u;
            bad = kAdaptation;
            break;
        case 0x10:
            if (start) {
                pi->pointer_field = unit[8];
                full = pi->pointer_field + 9u;
                bad = kPointer;
            } else {
                full = 8;
            }
            break;
        default:
            break;
    }
    // An offset equal to the size is allowed: an adaptation-only unit with length 183 gives 192
    // and simply has no section data.
    if (full > size) {
        if (bad == kAdaptationOrPointer)
            PMO_ERR(kSrc,
                    "ts packet has error : adaptation_field_length is bad 0x%02x or pointer_field is "
                    "bad 0x%02x\n",
                    pi->adaptation_field_length, pi->pointer_field);
        else if (bad == kAdaptation)
            PMO_ERR(kSrc, "ts packet has error : adaptation_field_length is bad 0x%02x\n",
                    pi->adaptation_field_length);
        else
            PMO_ERR(kSrc, "ts packet has error : pointer_field is bad 0x%02x\n", pi->pointer_field);
        return 1;
    }
    const uint8_t offset = uint8_t(full);
    pi->payload_offset = offset;
    return 0;
}

int32_t DRTPF_PD_TS_Partializer_Initialize(void) {
    State &s = S();
    s = State();
    reset_pids(s);
    return 0;
}

// The monitors and PIDs are cleared even when info is null; the service then stays as it was.
// detect_pat_pmt_status is left for the detector's Init.
int32_t DRTPF_PD_TS_Partializer_SetStreamInfo(const pd_ts_partializer_stream_info_t *info) {
    State &s = S();
    s.pat.clear();
    s.pmt.clear();
    s.eit.clear();
    s.bit.clear();
    pmo_printf("%s[%4d]: DRTPF_PD_TS_Partializer_SetStreamInfo()\n", kSrc, __LINE__);
    reset_pids(s);
    if (!info) return 0;
    s.lowlayer_flag = info->lowlayer_flag;
    s.selected = Program{info->service_id, kNone};
    s.detected = s.selected;
    s.media_type_is_tb = (info->source == 2 || info->source == 3) ? 0 : 1;
    s.packet_errors = 0;
    return 0;
}

// Starts a new search but keeps the PMT PID already detected for this service, so a PMT can be
// recognised before the next PAT.
int32_t DRTPF_PD_TS_Parttializer_Detect_PAT_PMT_Init(void) {
    State &s = S();
    s.pat.clear();
    s.pmt.clear();
    s.detect_pat_pmt_status = 0;
    return 0;
}

// Handles one table unit per call; to go on, a caller passes the data behind the returned unit.
// Section data carries over in the monitors, so a table may span blocks. With length 500, units at
// 0 and 192 are parsed, the cut one at 384 is skipped, and 576 is returned if nothing matched.
int64_t DRTPF_PD_TS_Parttializer_Detect_PAT_PMT(const pd_ts_partializer_block_t *block) {
    State &s = S();
    if (!block || !block->unit) return 0;
    int64_t offset = 0;
    for (; offset < block->length; offset += PD_TS_UNIT_SIZE) {
        // A unit cut short by the block's end is not parsed.
        if (block->length - offset < PD_TS_UNIT_SIZE) continue;
        const uint8_t *unit = block->unit + offset;
        pts_packet_info_t pi{};
        pi.unit_size = PD_TS_UNIT_SIZE;
        if (transport_packet_parser(unit, &pi)) {
            ++s.packet_errors;
            continue;
        }
        if (pi.PID == 0x0000) {
            Section &r = *s.pat.current;
            if (!r.complete) create_section(pi, unit, r, 0);
            if (r.complete && !r.processed) process_pat(s, r);
            s.pat.last_cc = pi.continuity_counter;
            return offset;
        }
        if (s.detected.program_map_pid != kNone && pi.PID == s.detected.program_map_pid) {
            Section &r = *s.pmt.current;
            if (!r.complete) create_section(pi, unit, r, 6);
            if (r.complete) {
                // Later PMT units find the record complete and change nothing until it is cleared,
                // so the PIDs are read once per search.
                if (!r.processed) {
                    process_pmt(s, r);
                    r.processed = true;
                }
                s.detect_pat_pmt_status = 1;
            }
            return offset;
        }
    }
    return offset;
}

uint32_t DRTPF_PD_TS_Parttializer_Detect_Get_State(void) { return S().detect_pat_pmt_status; }

// two_units must hold 384 bytes. Bytes 0..3 and 192..195 are kept; each packet is filled to its
// full 188 bytes, 6 + 182 and 9 + 179, so no old data remains in it. transition sets the top bit
// of one byte in the second packet.
int32_t DRTPF_PD_TS_Partializer_SetDIT(uint8_t *two_units, int32_t transition) {
    pmo_printf("%s[%4d]: DRTPF_PD_TS_Partializer_SetDIT\n", kSrc, __LINE__);
    if (!two_units) return 0;
    uint8_t *a = two_units + 4;
    static const uint8_t head1[] = {0x47, 0x00, 0x1E, 0x20, 0xB7, 0x80};
    memcpy(a, head1, sizeof head1);
    memset(a + sizeof head1, 0x00, 188 - sizeof head1);
    uint8_t *b = two_units + PD_TS_UNIT_SIZE + 4;
    static const uint8_t head2[] = {0x47, 0x40, 0x1E, 0x10, 0x00, 0x7E, 0x00, 0x01};
    memcpy(b, head2, sizeof head2);
    b[8] = transition ? 0x80 : 0x00;
    memset(b + 9, 0xFF, 188 - 9);
    return 0;
}

void ts_partializer_get_video_pid(uint32_t *elementary_pid, uint32_t *last_pid) {
    const State &s = S();
    if (elementary_pid)
        *elementary_pid = s.lowlayer_flag ? s.elementary_pids.video_low_pid : s.elementary_pids.video_pid;
    if (last_pid) *last_pid = s.last_video_pid;
}

// The last PID is 0xFFFF until a PMT changes the PID; the return value repeats it, so both
// pointers may be null.
uint32_t ts_partializer_get_audio_pid(uint32_t *elementary_pid, uint32_t *last_pid) {
    const State &s = S();
    if (elementary_pid)
        *elementary_pid =
            s.lowlayer_flag ? s.elementary_pids.audio1_low_pid : s.elementary_pids.audio1_pid;
    if (last_pid) *last_pid = s.last_audio_pid;
    return s.last_audio_pid;
}

}  // extern "C"
