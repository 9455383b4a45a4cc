// The collection steps that the multi-section SI tables share: a collector per table holds
// the sections of one version until every section from 0 to last_section_number is in.
#include <cstring>

#include "tuner-server/broadcast/section/section_internal.h"

namespace section {

void ClearDivisionSection(divisionSection_t *c) {
    if (c == nullptr) return;
    // Every filled slot, whatever last_section_number the first section announced.
    for (uint8_t *&slot : c->slots) {
        memory_free(slot);
        slot = nullptr;
    }
    std::memset(c, 0, sizeof(*c));
    c->version = 255;
}

int32_t receive_collected(const si_kind_t &kind, const _event_t &arrival, uint8_t *s, uint32_t length,
                          result_t *result, void **current, divisionSection_t *c, uint64_t key) {
    if (length <= 8 || !kind.header_ok(s, length)) {
        SECTION_ERR("%s", kind.illegal_header);
        memory_free(s);
        return finish(arrival, 1, result, key);
    }
    const uint16_t ext = be16(s + 3);
    const uint8_t version = (s[5] >> 1) & 0x1F;
    const uint8_t number = s[6];
    const uint8_t last = s[7];
    // A new version, or the same version announcing another last section, starts afresh.
    if (c->version != version || c->last_section_number != last) {
        ClearDivisionSection(c);
        c->version = version;
        c->last_section_number = last;
    }
    if (c->slots[number] == nullptr) {
        c->slots[number] = s;
        c->count++;
    } else {
        memory_free(s);
    }
    for (uint32_t i = 0; i <= last; i++)
        if (c->slots[i] == nullptr) return -1;

    // Header words of the stored record: table_id_extension, version, last_section_number.
    struct head_t {
        uint16_t ext;
        uint8_t version;
        uint8_t last;
    };
    auto *stored = static_cast<head_t *>(*current);
    if (kind.same != nullptr && stored != nullptr && stored->ext == ext && stored->version == version &&
        stored->last == last) {
        SECTION_LOG(4, "%s", kind.same);
        ClearDivisionSection(c);
        return finish(arrival, 0, result, key);
    }
    auto *fresh = static_cast<head_t *>(memory_alloc(kind.record_size));
    if (fresh == nullptr) {
        SECTION_ERR("%s memory allocation error\n", kind.receiver);
        ClearDivisionSection(c);
        return finish(arrival, 1, result, key);
    }
    if (kind.init != nullptr) {
        kind.init(fresh, ext, version, last);
    } else {
        fresh->ext = ext;
        fresh->version = version;
        fresh->last = last;
    }
    const bool ok = kind.parse(fresh, c);
    ClearDivisionSection(c);
    if (!ok) {
        SECTION_ERR("%s", kind.illegal_data);
        kind.clear(fresh);
        return finish(arrival, 1, result, key);
    }
    kind.clear(*current);
    *current = fresh;
    return finish(arrival, 0, result, key);
}

// The header checks the NIT and the SDT share, with their own table ids and name.
bool si_header_ok(const char *name, uint8_t id_a, uint8_t id_b, const uint8_t *s, uint32_t length) {
    const uint32_t section_length = ((s[1] & 0x0F) << 8) | s[2];
    if (s[0] != id_a && s[0] != id_b) {
        SECTION_ERR("%s table_id(0x%02x) != 0x%02x or 0x%02x\n", name, s[0], id_a, id_b);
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
    if ((s[5] & 1) == 0) {
        SECTION_ERR("%s current_next_indicator(%d) != 1\n", name, 0);
        return false;
    }
    if (s[6] > s[7]) {
        SECTION_ERR("%s section_number(%d) > last_section_number(%d)\n", name, s[6], s[7]);
        return false;
    }
    if (length != section_length + 3) {
        SECTION_ERR("%s length(%u) != section_length(%u) + BASE_HEADER_LENGTH(%d)\n", name, length, section_length, 3);
        return false;
    }
    return true;
}

}  // namespace section
