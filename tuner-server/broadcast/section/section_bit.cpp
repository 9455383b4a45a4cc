// Receiver of the broadcaster information table (filter id 10). Every complete table is parsed
// again and replaces the stored one.
#include <cstddef>
#include <cstring>
#include <vector>

#include "tuner-server/broadcast/section/section_internal.h"

namespace section {

// Reordering these members of bit_t stops the build here, before the shared collection code could
// read the wrong bytes.
static_assert(offsetof(bit_t, original_network_id) == 0 && offsetof(bit_t, version_number) == 2 &&
                  offsetof(bit_t, last_section_number) == 3,
              "the collection steps read the record's header words");

namespace {

// Table descriptions from p to end, at most `max`; false when one runs past the end.
bool descriptions(si_table_description_t *out, uint8_t *count, uint32_t max, const uint8_t *p, const uint8_t *end) {
    // The count is not reset here, so it must come in as 0. Callers pass records straight from
    // memory_alloc without setting it and so depend on zeroed memory, as do the duplicate checks
    // on null pointers further down.
    while (end - p >= 2 && *count < max) {
        const uint32_t n = p[1];
        if (p + 2 + n > end) {
            SECTION_ERR("SI_parameter_descriptor table_description_length was too large %u\n", n);
            return false;
        }
        si_table_description_t &t = out[(*count)++];
        t.table_id = p[0];
        t.table_description_length = static_cast<uint8_t>(n);
        std::memcpy(t.table_description_byte, p + 2, n);
        p += 2 + n;
    }
    // Leftovers are tolerated with a warning: either a single byte, too short for an id and a
    // length, or entries beyond max.
    if (p != end) SECTION_WARN("SI_parameter_descriptor %d bytes remained\n", static_cast<int>(end - p));
    return true;
}

// d points at the tag, so the body starts at d + 2: one version byte, a two-byte update time at d
// + 3, then table descriptions from d + 5. A length of 3 is the least accepted and gives no
// tables.
bool parse_si_parameter(std::vector<SI_parameter_descriptor_t *> &list, const uint8_t *d, uint32_t left) {
    const uint32_t dlen = d[1];
    if (dlen <= 2) {
        SECTION_ERR("SI_parameter_descriptor invalid descriptor_length %u\n", dlen);
        return false;
    }
    if (dlen + 2 > left) {
        SECTION_ERR("SI_parameter_descriptor input length was too short %u\n", left);
        return false;
    }
    auto *r = static_cast<SI_parameter_descriptor_t *>(memory_alloc(sizeof(SI_parameter_descriptor_t)));
    if (r == nullptr) {
        SECTION_ERR("BIT SI_parameter_descriptor memory allocation error\n");
        return false;
    }
    // Listed before the table descriptions are parsed, so that when they fail the caller's
    // free_list also releases this record.
    list.push_back(r);
    r->update_time = be16(d + 3);
    return descriptions(r->table, &r->numberOfTable, SECTION_SI_TABLES_MAX, d + 5, d + 2 + dlen);
}

// Gathers the SI parameter records into a zone array; on failure the records are freed.
bool store_parameters(std::vector<SI_parameter_descriptor_t *> &list, uint8_t *count,
                      SI_parameter_descriptor_t ***array) {
    // With nothing collected, the array pointer and the count stay as they are, and
    // free_parameters later accepts the null array.
    if (list.empty()) return true;
    // The count is stored in one byte, so 255 records are the limit. Of 300, the first 255 go into
    // the array and the other 45 are freed below.
    const size_t n = list.size() > 255 ? 255 : list.size();
    auto **a = static_cast<SI_parameter_descriptor_t **>(memory_alloc(uint32_t(n * sizeof(void *))));
    if (a == nullptr) {
        SECTION_ERR("BIT SI_parameter_descriptor memory allocation error\n");
        // Until the array exists the list is the sole holder of these records, so they must be
        // freed here or they would leak.
        for (auto *p : list) memory_free(p);
        list.clear();
        return false;
    }
    for (size_t i = 0; i < n; i++) a[i] = list[i];
    for (size_t i = n; i < list.size(); i++) memory_free(list[i]);
    *array = a;
    *count = static_cast<uint8_t>(n);
    // Ownership has moved to the array. Clearing the list keeps a record from being freed through
    // both.
    list.clear();
    return true;
}

void free_list(std::vector<SI_parameter_descriptor_t *> &list) {
    for (auto *p : list) memory_free(p);
    list.clear();
}

bool parse_prime_ts(bit_t *bit, const uint8_t *d) {
    const uint32_t dlen = d[1];
    // The first descriptor wins. A repeat is skipped with a warning and does not fail the table;
    // replacing the pointer would lose the earlier record.
    if (bit->SIPrimeTs != nullptr) {
        SECTION_WARN("BIT multiple SI_prime_ts_descriptor appeared\n");
        return true;
    }
    // Seven bytes are the fixed part: version, update time, network id and transport stream id.
    // The table descriptions follow at d + 9, and a length of exactly 7 leaves none.
    if (dlen < 7) {
        SECTION_ERR("SI_prime_ts_descriptor invalid descriptor_length %u\n", dlen);
        return false;
    }
    auto *r = static_cast<SI_prime_ts_descriptor_t *>(memory_alloc(sizeof(SI_prime_ts_descriptor_t)));
    if (r == nullptr) {
        SECTION_ERR("BIT SI_prime_ts_descriptor memory allocation error\n");
        return false;
    }
    // Attached to the table before its contents are parsed, so a failure below leaves it where
    // ClearSectionBIT will free it.
    bit->SIPrimeTs = r;
    r->parameter_version = d[2];
    r->update_time = be16(d + 3);
    r->SI_prime_ts_network_id = be16(d + 5);
    r->SI_prime_transport_stream_id = be16(d + 7);
    return descriptions(r->table, &r->numberOfTable, SECTION_SI_PRIME_TABLES_MAX, d + 9, d + 2 + dlen);
}

bool parse_extended(bitBroadcasterData_t *b, const uint8_t *d) {
    const uint32_t dlen = d[1];
    if (b->extendedBroadcaster != nullptr) {
        SECTION_WARN("BIT multiple extended_broadcaster_descriptor appeared\n");
        return true;
    }
    if (dlen == 0) {
        SECTION_ERR("extended_broadcaster_descriptor invalid descriptor_length %d\n", 0);
        return false;
    }
    auto *r = static_cast<extended_broadcaster_descriptor_t *>(memory_alloc(sizeof(extended_broadcaster_descriptor_t)));
    if (r == nullptr) {
        SECTION_ERR("%s invalid args. data = %p, buf = %p\n", "ParseExtendedBroadcasterDescriptor",
                    static_cast<void *>(nullptr), static_cast<const void *>(d));
        return false;
    }
    b->extendedBroadcaster = r;
    r->broadcaster_type = d[2] >> 4;
    // For another type just the type is kept and the section stays valid, because the layout of
    // the remaining bytes is known here for type 1 alone.
    if (r->broadcaster_type != 1) {
        SECTION_WARN("extended_broadcaster_descriptor unsupported broadcaster_type 0x%02x\n", r->broadcaster_type);
        return true;
    }
    if (dlen < 4) {
        SECTION_ERR("extended_broadcaster_descriptor input length was too short %u\n", dlen);
        return false;
    }
    const uint32_t affiliations = d[5] >> 4, broadcasters = d[5] & 0x0F;
    // Four fixed bytes, one for each affiliation id and three for each broadcaster. With d[5] =
    // 0x21 that is 4 + 2 + 3 = 9, so a dlen of 8 is refused. This check must come before the
    // copies below.
    if (4 + affiliations + 3 * broadcasters > dlen) {
        SECTION_ERR("extended_broadcaster_descriptor input length was too short %u\n", dlen);
        return false;
    }
    r->terrestrial_broadcaster_id = be16(d + 3);
    r->number_of_affiliation_id_loop = static_cast<uint8_t>(affiliations);
    r->number_of_broadcaster_id_loop = static_cast<uint8_t>(broadcasters);
    std::memcpy(r->affiliation_id, d + 6, affiliations);
    // The broadcaster entries start right after the affiliation ids, whose number varies.
    const uint8_t *q = d + 6 + affiliations;
    for (uint32_t i = 0; i < broadcasters; i++, q += 3) {
        r->broadcaster[i].original_network_id = be16(q);
        r->broadcaster[i].broadcaster_id = q[2];
    }
    return true;
}

bool parse_name(bitBroadcasterData_t *b, const uint8_t *d) {
    if (b->broadcasterName != nullptr) {
        SECTION_WARN("BIT multiple broadcaster_name_descriptor appeared\n");
        return true;
    }
    auto *r = static_cast<broadcaster_name_descriptor_t *>(memory_alloc(sizeof(broadcaster_name_descriptor_t)));
    if (r == nullptr) {
        SECTION_ERR("BIT broadcaster_name_descriptor memory allocation error\n");
        return false;
    }
    b->broadcasterName = r;
    uint32_t n = d[1];
    // An overlong name is cut to the size limit with a warning, and the rest of the table is kept.
    if (n > SECTION_NAME_MAX) {
        SECTION_WARN("broadcaster_name_descriptor broadcaster_name length was too large %u\n", n);
        n = SECTION_NAME_MAX;
    }
    r->length = static_cast<uint8_t>(n);
    std::memcpy(r->broadcaster_name, d + 2, n);
    return true;
}

// tail points at the null link where the next broadcaster goes. It is passed by value, so the
// steps made here are not seen by parse_bit, which walks to the new end itself.
bool parse_section(bit_t *bit, const uint8_t *s, bitBroadcasterData_t **tail) {
    const uint32_t len = section_size(s);
    // The least size is 14: 8 header bytes, the 2-byte first loop length and 4 CRC bytes.
    if (len <= 13) {
        SECTION_ERR("BIT invalid section size %u\n", len);
        return false;
    }
    const uint32_t fdl = be16(s + 8) & 0x0FFF;
    // 1010 is what the largest section, 1024 bytes, leaves after those 14 bytes. The second test
    // holds the loop to this section's own size, with the CRC kept out.
    if (fdl > 1010 || 10 + fdl + 4 > len) {
        SECTION_ERR("BIT invalid first_descriptors_length %u\n", fdl);
        return false;
    }
    // Descriptors for the whole table may come in section 0 alone; a later section must have an
    // empty first loop.
    if (fdl != 0 && s[6] != 0) {
        SECTION_ERR("BIT 1st loop appeared in section_number %d\n", s[6]);
        return false;
    }
    std::vector<SI_parameter_descriptor_t *> params;
    const bool first_ok = walk_loop(s + 10, fdl, "BIT invalid 1st loop descriptor (tag=0x%02x, length=%u)\n",
                                    "BIT 1st loop %u bytes remained\n", [&](uint8_t tag, const uint8_t *d, uint32_t l) {
                                        if (tag == 0xD7) return parse_si_parameter(params, d, l);
                                        if (tag == 0xDA) return parse_prime_ts(bit, d);
                                        SECTION_WARN("BIT unknown descriptor 0x%02x\n", tag);
                                        return true;
                                    });
    // The SI parameter records are known just to the local list at this point and must be freed
    // here. The prime TS record already hangs on the table and is left to its clear.
    if (!first_ok) {
        free_list(params);
        return false;
    }
    if (!store_parameters(params, &bit->numberOfSIParameter, &bit->SIParameter)) return false;
    const uint8_t *p = s + 10 + fdl;
    uint32_t left = len - 10 - fdl;
    // left still counts the CRC. A broadcaster needs 3 header bytes before it, so 7 is the least
    // that can hold one.
    while (left > 6) {
        const uint32_t bdl = be16(p + 1) & 0x0FFF;
        // The descriptors must end before the CRC. With left = 12 a length of 5 fits exactly, 5 +
        // 3 = 8, and leaves 4; a length of 6 is refused.
        if (bdl + 3 > left - 4) {
            SECTION_ERR("BIT invalid broadcaster_descriptors_length %u\n", bdl);
            return false;
        }
        auto *b = static_cast<bitBroadcasterData_t *>(memory_alloc(sizeof(bitBroadcasterData_t)));
        if (b == nullptr) return false;
        *tail = b;
        // The entry is linked in before its descriptors are read, so one that fails half way is
        // still reached and freed by ClearSectionBIT.
        tail = &b->next;
        b->broadcaster_id = p[0];
        std::vector<SI_parameter_descriptor_t *> own;
        const bool ok = walk_loop(p + 3, bdl, "BIT invalid 2nd loop descriptor (tag=0x%02x, length=%u)\n",
                                  "BIT 2nd loop %u bytes remained\n", [&](uint8_t tag, const uint8_t *d, uint32_t l) {
                                      switch (tag) {
                                          case 0x41:
                                              if (b->serviceList != nullptr) {
                                                  SECTION_WARN("BIT multiple service_list_descriptor appeared\n");
                                                  return true;
                                              }
                                              return ParseServiceListDescriptor(&b->serviceList, d, l);
                                          case 0xCE: return parse_extended(b, d);
                                          case 0xD7: return parse_si_parameter(own, d, l);
                                          case 0xD8: return parse_name(b, d);
                                          default: SECTION_WARN("BIT unknown descriptor 0x%02x\n", tag); return true;
                                      }
                                  });
        if (!ok) {
            free_list(own);
            return false;
        }
        if (!store_parameters(own, &b->numberOfSIParameter, &b->SIParameter)) return false;
        p += 3 + bdl;
        left -= 3 + bdl;
    }
    // Exactly the CRC must remain. One or two stray bytes, too few for another broadcaster header,
    // end the loop with left at 5 or 6 and fail the section.
    if (left != 4) {
        SECTION_ERR("BIT Data Error\n");
        return false;
    }
    return true;
}

bool parse_bit(void *record, const divisionSection_t *c) {
    auto *bit = static_cast<bit_t *>(record);
    bitBroadcasterData_t **tail = &bit->broadcasters;
    // Every slot up to the last section number is read, so the collection must be complete. The
    // sections are taken in number order and their broadcasters form one list. On failure the
    // record stays partly filled, in a state ClearSectionBIT can free.
    for (uint32_t i = 0; i <= c->last_section_number; i++) {
        if (!parse_section(bit, c->slots[i], tail)) return false;
        while (*tail != nullptr) tail = &(*tail)->next;
    }
    return true;
}

bool bit_header(const uint8_t *s, uint32_t length) {
    const uint32_t section_length = ((s[1] & 0x0F) << 8) | s[2];
    if (length < 9) return false;
    if (s[0] != 0xC4) {
        SECTION_ERR("BIT table_id(0x%02x) != 0x%02x\n", s[0], 0xC4);
        return false;
    }
    if ((s[1] & 0x80) == 0) {
        SECTION_ERR("BIT section_syntax_indicator(%d) != 1\n", 0);
        return false;
    }
    // 1021 plus the 3 bytes up to and including the length field gives the 1024-byte limit that
    // parse_section's bound of 1010 builds on.
    if (section_length > 1021) {
        SECTION_ERR("BIT section_length(%u) > 1021\n", section_length);
        return false;
    }
    if ((s[5] & 1) == 0) {
        SECTION_ERR("BIT current_next_indicator(%d) != 1\n", 0);
        return false;
    }
    if (s[6] > s[7]) {
        SECTION_ERR("BIT section_number(%d) > last_section_number(%d)\n", s[6], s[7]);
        return false;
    }
    // The delivered length must match exactly, so cut sections and sections with trailing bytes
    // are both refused. A section_length of 22 needs 25 bytes.
    if (length != section_length + 3) {
        SECTION_ERR("BIT length(%u) != section_length(%u) + BASE_HEADER_LENGTH\n", length, section_length);
        return false;
    }
    return true;
}

// Fits ClearSectionBIT to the one-argument clear step in kBit; it has no collector to hand over.
void clear_bit(void *record) { ClearSectionBIT(record, nullptr); }

void free_parameters(SI_parameter_descriptor_t **array, uint8_t count) {
    if (array == nullptr) return;
    for (uint8_t i = 0; i < count; i++) memory_free(array[i]);
    memory_free(array);
}

// Gives the shared receive_collected the parts that are particular to this table: log texts,
// record size, header check, parser and clear.
const si_kind_t kBit = {"ReceiveSectionBIT", nullptr, "Illegal BIT Header\n\n", "Illegal BIT Data\n\n",
                        sizeof(bit_t), bit_header, parse_bit, clear_bit};

}  // namespace

// Also handles a record that parsing left unfinished, because each allocation is attached to the
// record or released at once. Per broadcaster, the parameter array and descriptors go before the
// entry that points at them.
void ClearSectionBIT(void *record, void *collector) {
    ClearDivisionSection(static_cast<divisionSection_t *>(collector));
    auto *bit = static_cast<bit_t *>(record);
    if (bit == nullptr) return;
    for (bitBroadcasterData_t *b = bit->broadcasters; b != nullptr;) {
        // Read before the entry is freed, as b->next is gone afterwards.
        bitBroadcasterData_t *next = b->next;
        free_parameters(b->SIParameter, b->numberOfSIParameter);
        memory_free(b->extendedBroadcaster);
        memory_free(b->broadcasterName);
        memory_free(b->serviceList);
        memory_free(b);
        b = next;
    }
    free_parameters(bit->SIParameter, bit->numberOfSIParameter);
    memory_free(bit->SIPrimeTs);
    memory_free(bit);
}

// The filter id in params[2] picks both stores: the current table, and the collector that holds
// sections between calls until the table is complete.
int32_t ReceiveSectionBIT(const _event_t &arrival, uint8_t *s, uint32_t length, result_t *result) {
    const uint8_t id = static_cast<uint8_t>(arrival.params[2]);
    void *current = current_table(id);
    const int32_t r = receive_collected(kBit, arrival, s, length, result, &current,
                                        static_cast<divisionSection_t *>(auxiliary_store(id)), 0);
    // receive_collected may change the pointer through its address, so it is written back whatever
    // r is. Otherwise the store could keep pointing at a table that has been replaced.
    set_current_table(id, current);
    return r;
}

}  // namespace section
