// Receivers of the program association table (filter id 2) and the program map table of the
// selected programme (filter id 4). Both are single-section tables.
#include <cstring>

#include "tuner-server/broadcast/section/section_internal.h"

namespace section {
namespace {

constexpr uint32_t kBaseHeaderLength = 3;

// The checks both tables share; false (after its message) when the header is refused.
bool header_ok(const char *name, uint8_t table_id, const uint8_t *s, uint32_t length) {
    if (s == nullptr || length < 9) return false;
    const uint32_t section_length = ((s[1] & 0x0F) << 8) | s[2];
    if (log_at(4)) {
        SECTION_LOG(4, "%s Header\n", name);
        pmo_printf("  table_id                 : [%02x]\n", s[0]);
        pmo_printf("  section_length           : [%04x]\n", section_length);
        pmo_printf("  version_number           : [%02x]\n", (s[5] >> 1) & 0x1F);
    }
    if (s[0] != table_id) {
        SECTION_ERR("%s table_id(0x%02x) != 0x%02x\n", name, s[0], table_id);
        return false;
    }
    if ((s[1] & 0x80) == 0) {
        SECTION_ERR("%s section_syntax_indicator(%d) != 1\n", name, 0);
        return false;
    }
    if (section_length > 1021) {
        SECTION_ERR("%s section_length(%u) > 1021\n", name, section_length);
        return false;
    }
    if ((s[5] & 0x01) == 0) {
        SECTION_ERR("%s current_next_indicator(%d) != 1\n", name, 0);
        return false;
    }
    if (s[6] != 0) {
        SECTION_ERR("%s section_number(%d) != 0\n", name, s[6]);
        return false;
    }
    if (s[7] != 0) {
        SECTION_ERR("%s last_section_number(%d) != 0\n", name, s[7]);
        return false;
    }
    if (length != section_length + kBaseHeaderLength) {
        SECTION_ERR("%s length(%u) != section_length(%u) + BASE_HEADER_LENGTH(%u)\n", name, length, section_length,
                    kBaseHeaderLength);
        return false;
    }
    return true;
}

// Walks one descriptor loop of `left` bytes; `each` gets (tag, descriptor) and returns false
// for a data failure. False when a descriptor overruns the loop or one byte is left.
template <typename F>
bool walk_descriptors(const uint8_t *p, uint32_t left, const char *which, F each) {
    while (left >= 2) {
        const uint8_t tag = p[0];
        const uint32_t dlen = p[1];
        if (dlen + 2 > left) {
            SECTION_ERR("PMT invalid %s loop descriptor (tag=0x%02x, length=%u)\n", which, tag, dlen);
            return false;
        }
        if (!each(tag, p)) return false;
        p += dlen + 2;
        left -= dlen + 2;
    }
    if (left != 0) {
        SECTION_ERR("PMT %s loop %u bytes remained\n", which, left);
        return false;
    }
    return true;
}

bool parse_emergency(pmt_t *pmt, const uint8_t *d) {
    const uint32_t dlen = d[1];
    if (pmt->emergencyInformation != nullptr) {
        SECTION_WARN("PMT multiple emergency_information_descriptor appeared\n");
        return true;
    }
    if (dlen < 4) {
        SECTION_ERR("emergency_information_descriptor invalid descriptor_length %u\n", dlen);
        return false;
    }
    const uint32_t area_code_length = d[5];
    if (area_code_length > dlen - 4) {
        SECTION_ERR("mergency_information_descriptor invalid descriptor_length %u\n", dlen);
        return false;
    }
    auto *e = static_cast<emergencyInformation_t *>(memory_alloc(sizeof(emergencyInformation_t)));
    if (e == nullptr) return false;
    e->service_id = be16(d + 2);
    e->start_end_flag = (d[4] >> 7) & 1;
    e->signal_level = (d[4] >> 6) & 1;
    uint32_t count = area_code_length / 2;
    if (count > SECTION_EMERGENCY_AREAS_MAX) {
        SECTION_WARN("PMT emergency_information_descriptor %u area codes cut to %d\n", count,
                     SECTION_EMERGENCY_AREAS_MAX);
        count = SECTION_EMERGENCY_AREAS_MAX;
    }
    e->numberOfAreaCodes = static_cast<uint8_t>(count);
    for (uint32_t i = 0; i < count; i++) e->area_code[i] = static_cast<uint16_t>(be16(d + 6 + 2 * i) >> 4);
    pmt->emergencyInformation = e;
    return true;
}

// Parental rating descriptor (0x55): the first entry's country code and rating.
bool parse_parental_rating(pmt_t *pmt, const uint8_t *d) {
    const uint32_t dlen = d[1];
    if (pmt->parentalRating != nullptr) return true;
    if (dlen < 4) {
        SECTION_WARN("parental_rating_descriptor invalid descriptor_length %u\n", dlen);
        return true;
    }
    auto *r = static_cast<parentalRating_t *>(memory_alloc(sizeof(parentalRating_t)));
    if (r == nullptr) return false;
    r->country_code = (uint32_t(d[2]) << 16) | (uint32_t(d[3]) << 8) | d[4];
    r->rating = d[5];
    pmt->parentalRating = r;
    return true;
}

template <typename T>
T *take(T **slot, const char *name) {
    if (*slot != nullptr) {
        SECTION_WARN("PMT multiple %s appeared\n", name);
        return nullptr;
    }
    *slot = static_cast<T *>(memory_alloc(sizeof(T)));
    return *slot;
}

// One descriptor of an elementary stream; false for a data failure (a failed allocation).
bool parse_es_descriptor(pmtEs_t *es, uint8_t tag, const uint8_t *d) {
    const uint32_t dlen = d[1];
    switch (tag) {
        case 0x52: {
            if (es->streamIdentifier != nullptr) {
                SECTION_WARN("PMT multiple stream_identifier_descriptor appeared\n");
                return true;
            }
            if (dlen == 0) {
                SECTION_ERR("stream_identifier_descriptor invalid descriptor_length %u\n", dlen);
                return true;
            }
            auto *r = take(&es->streamIdentifier, "stream_identifier_descriptor");
            if (r == nullptr) return false;
            r->component_tag = d[2];
            return true;
        }
        case 0xC0: {
            if (es->hierarchicalTransmission != nullptr) {
                SECTION_WARN("PMT multiple hierarchical_transmission_descriptor appeared\n");
                return true;
            }
            if (dlen < 3) {
                SECTION_ERR("hierarchical_transmission_descriptor invalid descriptor_length %u\n", dlen);
                return true;
            }
            auto *r = take(&es->hierarchicalTransmission, "hierarchical_transmission_descriptor");
            if (r == nullptr) {
                SECTION_ERR("PMT hierarchical_transmission_descriptor memory allocation error\n");
                return false;
            }
            r->quality_level = d[2] & 1;
            r->reference_PID = be16(d + 3) & 0x1FFF;
            return true;
        }
        case 0xC6: {
            if (es->targetRegion != nullptr) {
                SECTION_WARN("PMT multiple target_region_descriptor appeared\n");
                return true;
            }
            if (dlen == 0) {
                SECTION_ERR("target_region_descriptor invalid descriptor_length %u\n", dlen);
                return true;
            }
            if (d[2] == 1 && dlen != 8) {
                SECTION_ERR("target_region_descriptor invalid target_region_spec_length %u\n", dlen - 1);
                return true;
            }
            auto *r = take(&es->targetRegion, "target_region_descriptor");
            if (r == nullptr) {
                SECTION_ERR("PMT target_region_descriptor memory allocation error\n");
                return false;
            }
            r->region_spec_type = d[2];
            if (d[2] == 1) std::memcpy(r->prefecture_bitmap, d + 3, 7);
            return true;
        }
        case 0xC8: {
            if (es->videoDecodeControl != nullptr) {
                SECTION_WARN("PMT multiple video_decode_control_descriptor appeared\n");
                return true;
            }
            if (dlen == 0) {
                SECTION_ERR("video_decode_control_descriptor invalid descriptor_length %u\n", dlen);
                return true;
            }
            auto *r = take(&es->videoDecodeControl, "video_decode_control_descriptor");
            if (r == nullptr) return false;
            r->still_picture_flag = (d[2] >> 7) & 1;
            r->sequence_end_code_flag = (d[2] >> 6) & 1;
            r->video_encode_format = (d[2] >> 2) & 0x0F;
            return true;
        }
        case 0xFD: {
            if (es->dataComponent != nullptr) {
                SECTION_WARN("PMT multiple data_component_descriptor appeared\n");
                return true;
            }
            if (dlen < 2) {
                SECTION_ERR("data_component_descriptor invalid descriptor_length %u\n", dlen);
                return true;
            }
            auto *r = take(&es->dataComponent, "data_component_descriptor");
            if (r == nullptr) return false;
            r->data_component_id = be16(d + 2);
            r->additionalLength = static_cast<uint8_t>(dlen - 2);
            std::memcpy(r->additional_data_component_info, d + 4, dlen - 2);
            return true;
        }
        default:
            SECTION_WARN("PMT unknown descriptor 0x%02x\n", tag);
            return true;
    }
}

// The PMT's body after its header; false for a data failure.
bool parse_pmt(pmt_t *pmt, const uint8_t *s, uint32_t length) {
    if (length <= 15) {
        SECTION_ERR("PMT invalid section size %u\n", length);
        return false;
    }
    pmt->PCR_PID = be16(s + 8) & 0x1FFF;
    const uint32_t program_info_length = be16(s + 10) & 0x0FFF;
    if (program_info_length >= 1009 || 12 + program_info_length + 4 > length) {
        SECTION_ERR("PMT invalid program_info_length %u\n", program_info_length);
        return false;
    }
    const bool first_ok = walk_descriptors(s + 12, program_info_length, "1st", [pmt](uint8_t tag, const uint8_t *d) {
        if (tag == 0xFC) return parse_emergency(pmt, d);
        if (tag == 0x55) return parse_parental_rating(pmt, d);
        SECTION_WARN("PMT unknown descriptor 0x%02x\n", tag);
        return true;
    });
    if (!first_ok) return false;
    const uint8_t *p = s + 12 + program_info_length;
    uint32_t left = length - 12 - program_info_length;
    while (left >= 9) {
        const uint32_t es_info_length = be16(p + 3) & 0x0FFF;
        if (es_info_length + 5 > left - 4) {
            SECTION_ERR("PMT invalid ES_info_length %u\n", es_info_length);
            return false;
        }
        if (pmt->numberOfEs < SECTION_PMT_STREAMS_MAX) {
            pmtEs_t *es = &pmt->es[pmt->numberOfEs++];
            es->stream_type = p[0];
            es->elementary_PID = be16(p + 1) & 0x1FFF;
            if (!walk_descriptors(p + 5, es_info_length, "2nd",
                                  [es](uint8_t tag, const uint8_t *d) { return parse_es_descriptor(es, tag, d); }))
                return false;
        } else {
            SECTION_WARN("PMT elementary stream 0x%04x beyond %d streams cut\n", be16(p + 1) & 0x1FFF,
                         SECTION_PMT_STREAMS_MAX);
        }
        p += es_info_length + 5;
        left -= es_info_length + 5;
    }
    if (left != 4) {
        SECTION_ERR("PMT Data Error\n");
        return false;
    }
    return true;
}

}  // namespace

void ClearSectionPAT(void *record) { memory_free(record); }

void ClearSectionPMT(void *record) {
    auto *pmt = static_cast<pmt_t *>(record);
    if (pmt == nullptr) return;
    for (int i = static_cast<int>(pmt->numberOfEs) - 1; i >= 0; i--) {
        pmtEs_t &es = pmt->es[i];
        memory_free(es.streamIdentifier);
        memory_free(es.dataComponent);
        memory_free(es.videoDecodeControl);
        memory_free(es.hierarchicalTransmission);
        memory_free(es.targetRegion);
    }
    memory_free(pmt->emergencyInformation);
    memory_free(pmt->parentalRating);
    memory_free(pmt);
}

int32_t ReceiveSectionPAT(const _event_t &arrival, uint8_t *s, uint32_t length, result_t *result) {
    const uint8_t id = static_cast<uint8_t>(arrival.params[2]);
    if (!header_ok("PAT", 0x00, s, length)) {
        SECTION_ERR("Illegal PAT Header\n\n");
        memory_free(s);
        return finish(arrival, 1, result);
    }
    const uint16_t tsid = be16(s + 3);
    const uint8_t version = (s[5] >> 1) & 0x1F;
    auto *stored = static_cast<pat_t *>(current_table(id));
    if (stored != nullptr && stored->transport_stream_id == tsid && stored->version_number == version) {
        SECTION_LOG(4, "Same PAT\n\n");
        memory_free(s);
        return finish(arrival, 0, result);
    }
    auto *pat = static_cast<pat_t *>(memory_alloc(sizeof(pat_t)));
    if (pat == nullptr) {
        SECTION_ERR("%s memory allocation error\n", "ReceiveSectionPAT");
        memory_free(s);
        return finish(arrival, 1, result);
    }
    bool ok = true;
    if (length < 12) {
        SECTION_ERR("PAT invalid section size %u\n", length);
        ok = false;
    } else if ((length - 12) % 4 != 0) {
        SECTION_ERR("PAT Data Error\n");
        ok = false;
    }
    if (!ok) {
        SECTION_ERR("Illegal PAT Data\n\n");
        memory_free(pat);
        memory_free(s);
        return finish(arrival, 1, result);
    }
    pat->transport_stream_id = tsid;
    pat->version_number = version;
    uint32_t count = (length - 12) / 4;
    if (count > SECTION_PAT_PROGRAMS_MAX) {
        SECTION_WARN("PAT %u programmes cut to %d\n", count, SECTION_PAT_PROGRAMS_MAX);
        count = SECTION_PAT_PROGRAMS_MAX;
    }
    pat->numberOfPrograms = static_cast<uint8_t>(count);
    for (uint32_t i = 0; i < count; i++) {
        pat->programs[i].program_number = be16(s + 8 + 4 * i);
        pat->programs[i].PID = be16(s + 10 + 4 * i) & 0x1FFF;
    }
    ClearSectionPAT(stored);
    set_current_table(id, pat);
    memory_free(s);
    return finish(arrival, 0, result);
}

int32_t ReceiveSectionPMT(const _event_t &arrival, uint8_t *s, uint32_t length, result_t *result) {
    const uint8_t id = static_cast<uint8_t>(arrival.params[2]);
    if (!header_ok("PMT", 0x02, s, length)) {
        SECTION_ERR("Illegal PMT Header\n\n");
        memory_free(s);
        return finish(arrival, 1, result);
    }
    const uint16_t program_number = be16(s + 3);
    const uint8_t version = (s[5] >> 1) & 0x1F;
    auto *stored = static_cast<pmt_t *>(current_table(id));
    if (stored != nullptr && stored->program_number == program_number && stored->version_number == version) {
        SECTION_LOG(4, "Same PMT\n\n");
        memory_free(s);
        return finish(arrival, 0, result);
    }
    auto *pmt = static_cast<pmt_t *>(memory_alloc(sizeof(pmt_t)));
    if (pmt == nullptr) {
        SECTION_ERR("%s memory allocation error\n", "ReceiveSectionPMT");
        memory_free(s);
        return finish(arrival, 1, result);
    }
    pmt->program_number = program_number;
    pmt->version_number = version;
    if (!parse_pmt(pmt, s, length)) {
        SECTION_ERR("Illegal PMT Data\n\n");
        ClearSectionPMT(pmt);
        memory_free(s);
        return finish(arrival, 1, result);
    }
    ClearSectionPMT(stored);
    set_current_table(id, pmt);
    memory_free(s);
    return finish(arrival, 0, result);
}

}  // namespace section
