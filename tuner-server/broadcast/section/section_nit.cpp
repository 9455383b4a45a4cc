// Receiver of the network information table of the network being received (filter id 5).
#include <cstddef>
#include <cstring>

#include "tuner-server/broadcast/section/section_internal.h"

namespace section {

static_assert(offsetof(nit_t, network_id) == 0 && offsetof(nit_t, version_number) == 2 &&
                  offsetof(nit_t, last_section_number) == 3,
              "the collection steps read the record's header words");

namespace {

template <typename T>
T *once(T **slot, const char *repeat) {
    if (*slot != nullptr) {
        SECTION_WARN("%s", repeat);
        return nullptr;
    }
    *slot = static_cast<T *>(memory_alloc(sizeof(T)));
    return *slot;
}

bool parse_network_name(nit_t *nit, const uint8_t *d) {
    if (nit->networkName != nullptr) {
        SECTION_WARN("NIT multiple Network_name_descriptor appeared\n");
        return true;
    }
    auto *r = static_cast<network_name_descriptor_t *>(memory_alloc(sizeof(network_name_descriptor_t)));
    if (r == nullptr) return false;
    uint32_t n = d[1];
    if (n > SECTION_NAME_MAX) {
        SECTION_WARN("network_name_descriptor network_name length was too large %u\n", n);
        n = SECTION_NAME_MAX;
    }
    r->length = static_cast<uint8_t>(n);
    std::memcpy(r->network_name, d + 2, n);
    nit->networkName = r;
    return true;
}

bool parse_terrestrial(nitTsData_t *ts, const uint8_t *d) {
    const uint32_t dlen = d[1];
    if (ts->terrestrialDelivery != nullptr) {
        SECTION_WARN("NIT multiple delivery_system_descriptor appeared\n");
        return true;
    }
    if (dlen < 2) {
        SECTION_ERR("terrestrial_delivery_system_descriptor invalid descriptor_length %u\n", dlen);
        return false;
    }
    auto *r = once(&ts->terrestrialDelivery, "");
    if (r == nullptr) return false;
    const uint16_t w = be16(d + 2);
    r->area_code = w >> 4;
    r->guard_interval = (w >> 2) & 3;
    r->transmission_mode = w & 3;
    r->numberOfFrequency = static_cast<uint8_t>((dlen - 2) / 2);
    for (uint32_t i = 0; i < r->numberOfFrequency; i++) r->frequency[i] = be16(d + 4 + 2 * i);
    return true;
}

bool parse_partial_reception(nitTsData_t *ts, const uint8_t *d) {
    const uint32_t dlen = d[1];
    if (ts->partialReception != nullptr) {
        SECTION_WARN("NIT multiple partial_reception_descriptor appeared\n");
        return true;
    }
    auto *r = once(&ts->partialReception, "");
    if (r == nullptr) {
        SECTION_ERR("%s invalid args. data = %p, buf = %p\n", "ParsePartialReceptionDescriptor",
                    static_cast<void *>(nullptr), static_cast<const void *>(d));
        return false;
    }
    uint32_t n = dlen / 2;
    if (n > SECTION_SERVICES_MAX) {
        SECTION_WARN("partial_reception_descriptor numberOfServiceId was too large %u\n", n);
        n = SECTION_SERVICES_MAX;
    }
    r->numberOfServiceId = static_cast<uint8_t>(n);
    for (uint32_t i = 0; i < n; i++) r->service_id[i] = be16(d + 2 + 2 * i);
    return true;
}

bool parse_ts_information(nitTsData_t *ts, const uint8_t *d) {
    const uint32_t dlen = d[1];
    if (ts->tsInformation != nullptr) {
        SECTION_WARN("NIT multiple ts_information_descriptor appeared\n");
        return true;
    }
    if (dlen <= 1) {
        SECTION_ERR("ts_information_descriptor invalid descriptor_length %u\n", dlen);
        return false;
    }
    auto *r = once(&ts->tsInformation, "");
    if (r == nullptr) {
        SECTION_ERR("%s invalid args. data = %p, buf = %p\n", "ParseTsInformationDescriptor",
                    static_cast<void *>(nullptr), static_cast<const void *>(d));
        return false;
    }
    r->remote_control_key_id = d[2];
    const uint32_t name_length = d[3] >> 2;
    r->transmission_type_count = d[3] & 3;
    if (name_length > dlen - 2) {
        SECTION_ERR("ts_information_descriptor invalid descriptor_length %u\n", dlen);
        return false;
    }
    uint32_t kept = name_length;
    if (kept > SECTION_NAME_MAX) {
        SECTION_WARN("ts_information_descriptor length_of_ts_name was too large %u\n", name_length);
        kept = SECTION_NAME_MAX;
    }
    r->length_of_ts_name = static_cast<uint8_t>(kept);
    std::memcpy(r->ts_name, d + 4, kept);
    uint32_t pos = 4 + name_length;        // from the tag
    const uint32_t end = 2 + dlen;
    for (uint32_t t = 0; t < r->transmission_type_count; t++) {
        if (pos + 2 > end) {
            SECTION_ERR("ts_information_descriptor invalid descriptor_length %u\n", dlen);
            return false;
        }
        ts_transmission_type_t &tt = r->transmission_type[t];
        tt.transmission_type_info = d[pos];
        const uint32_t services = d[pos + 1];
        pos += 2;
        if (pos + 2 * services > end) {
            SECTION_ERR("ts_information_descriptor invalid num_of_service %u\n", services);
            return false;
        }
        uint32_t n = services;
        if (n > SECTION_SERVICES_MAX) {
            SECTION_WARN("ts_information_descriptor invalid num_of_service %u\n", services);
            n = SECTION_SERVICES_MAX;
        }
        tt.num_of_service = static_cast<uint8_t>(n);
        for (uint32_t i = 0; i < n; i++) tt.service_id[i] = be16(d + pos + 2 * i);
        pos += 2 * services;
    }
    return true;
}

bool parse_satellite(nitTsData_t *ts, const uint8_t *d, uint32_t left) {
    const uint32_t dlen = d[1];
    if (ts->satelliteDelivery != nullptr) {
        SECTION_WARN("NIT multiple satellite_delivery_system_descriptor appeared\n");
        return true;
    }
    if (dlen != 11) {
        SECTION_ERR("satellite_delivery_systme_descriptor invalid descriptor_length %u\n", dlen);
        return false;
    }
    if (left < 13) {
        SECTION_ERR("satellite_delivery_system_descriptor input length was too short %u, descriptor_length == %d\n",
                    left, 11);
        return false;
    }
    auto *r = once(&ts->satelliteDelivery, "");
    if (r == nullptr) {
        SECTION_ERR("%s invalid args. data = %p, buf = %p\n", "ParseSatelliteDeliverySystemDescriptor",
                    static_cast<void *>(nullptr), static_cast<const void *>(d));
        return false;
    }
    r->frequency = (uint32_t(d[2]) << 24) | (uint32_t(d[3]) << 16) | (uint32_t(d[4]) << 8) | d[5];
    r->west_east_flag = d[8] >> 7;
    r->polarization = (d[8] >> 5) & 3;
    return true;
}

bool parse_section(nit_t *nit, const uint8_t *s, nitTsData_t **tail) {
    const uint32_t len = section_size(s);
    if (len <= 15) {
        SECTION_ERR("NIT invalid section size %u\n", len);
        return false;
    }
    const uint32_t ndl = be16(s + 8) & 0x0FFF;
    if (ndl > 1008 || 10 + ndl + 2 + 4 > len) {
        SECTION_ERR("NIT invalid network_descriptor_length %u\n", ndl);
        return false;
    }
    if (ndl != 0 && s[6] != 0) {
        SECTION_ERR("NIT 1st loop appeared in section_number %d\n", s[6]);
        return false;
    }
    if (!walk_loop(s + 10, ndl, "NIT invalid 1st loop descriptor (tag=0x%02x, length %u)\n",
                   "NIT 1st loop %u bytes remained\n", [nit](uint8_t tag, const uint8_t *d, uint32_t) {
                       if (tag == 0x40) return parse_network_name(nit, d);
                       if (tag != 0xFE) SECTION_WARN("NIT unknown descriptor 0x%02x\n", tag);
                       return true;
                   }))
        return false;
    const uint8_t *p = s + 10 + ndl;
    const uint32_t tsll = be16(p) & 0x0FFF;
    uint32_t left = len - 10 - ndl - 2;
    if (tsll + 4 != left) {
        SECTION_ERR("NIT transport_stream_loop_length(%u) + CRC32_LENGTH != remain(%u)\n", tsll, left);
        return false;
    }
    p += 2;
    while (left > 9) {
        const uint32_t tdl = be16(p + 4) & 0x0FFF;
        if (tdl + 6 > left - 4) {
            SECTION_ERR("NIT invalid transport_descriptor_length %u\n", tdl);
            return false;
        }
        auto *ts = static_cast<nitTsData_t *>(memory_alloc(sizeof(nitTsData_t)));
        if (ts == nullptr) return false;
        *tail = ts;
        tail = &ts->next;
        ts->transport_stream_id = be16(p);
        ts->original_network_id = be16(p + 2);
        const bool ok = walk_loop(p + 6, tdl, "NIT invalid 2nd loop descriptor (tag=0x%02x, length=%u)\n",
                                  "NIT 2nd loop %u bytes remained\n", [ts](uint8_t tag, const uint8_t *d, uint32_t l) {
                                      switch (tag) {
                                          case 0x41:
                                              if (ts->serviceList != nullptr) {
                                                  SECTION_WARN("NIT multiple service_list_descriptor appeared\n");
                                                  return true;
                                              }
                                              return ParseServiceListDescriptor(&ts->serviceList, d, l);
                                          case 0xFA: return parse_terrestrial(ts, d);
                                          case 0xFB: return parse_partial_reception(ts, d);
                                          case 0xCD: return parse_ts_information(ts, d);
                                          case 0x43: return parse_satellite(ts, d, l);
                                          default: SECTION_WARN("NIT unknown descriptor 0x%02x\n", tag); return true;
                                      }
                                  });
        if (!ok) return false;
        p += 6 + tdl;
        left -= 6 + tdl;
    }
    if (left != 4) {
        SECTION_ERR("NIT Data Error\n");
        return false;
    }
    return true;
}

bool parse_nit(void *record, const divisionSection_t *c) {
    auto *nit = static_cast<nit_t *>(record);
    nitTsData_t **tail = &nit->tsData;
    for (uint32_t i = 0; i <= c->last_section_number; i++) {
        if (!parse_section(nit, c->slots[i], tail)) return false;
        while (*tail != nullptr) tail = &(*tail)->next;
    }
    return true;
}

void clear_nit(void *record) { ClearSectionNIT(record, nullptr); }

bool nit_header(const uint8_t *s, uint32_t length) { return si_header_ok("NIT", 0x40, 0x41, s, length); }

const si_kind_t kNitActual = {"ReceiveSectionNIT", "Same NIT\n\n", "Illegal NIT Header\n\n", "Illegal NIT Data\n\n",
                              sizeof(nit_t), nit_header, parse_nit, clear_nit};

const si_kind_t kNitOther = {"ReceiveSectionNITOther", "Same NIT[other]\n\n", "Illegal NIT[other] Header\n\n",
                             "Illegal NIT[other] Data\n\n", sizeof(nit_t), nit_header, parse_nit, clear_nit};

}  // namespace

int32_t ReceiveSectionNITOther(const _event_t &arrival, uint8_t *s, uint32_t length, result_t *result) {
    const uint8_t id = static_cast<uint8_t>(arrival.params[2]);
    return receive_keyed(kNitOther, arrival, s, length, result, static_cast<chains_t *>(auxiliary_store(id)),
                         kOtherSectionPool);
}

void ClearSectionNITOther(void *, void *chains) {
    clear_keyed(static_cast<chains_t *>(chains), kOtherSectionPool, clear_nit);
}

bool ParseServiceListDescriptor(service_list_descriptor_t **record, const uint8_t *d, uint32_t left) {
    const uint32_t dlen = d[1];
    if (dlen + 2 > left) {
        SECTION_ERR("service_list_descriptor input length was too short %u\n", left);
        return false;
    }
    auto *r = static_cast<service_list_descriptor_t *>(memory_alloc(sizeof(service_list_descriptor_t)));
    if (r == nullptr) return false;
    *record = r;
    uint32_t n = dlen / 3;
    if (n > SECTION_SERVICES_MAX) {
        SECTION_WARN("service_list_descriptor numberOfServiceData was too large %u\n", n);
        n = SECTION_SERVICES_MAX;
    }
    r->numberOfServiceData = static_cast<uint8_t>(n);
    for (uint32_t i = 0; i < n; i++) {
        r->serviceData[i].service_id = be16(d + 2 + 3 * i);
        r->serviceData[i].service_type = d[4 + 3 * i];
    }
    return true;
}

void ClearSectionNIT(void *record, void *collector) {
    ClearDivisionSection(static_cast<divisionSection_t *>(collector));
    auto *nit = static_cast<nit_t *>(record);
    if (nit == nullptr) return;
    memory_free(nit->networkName);
    for (nitTsData_t *ts = nit->tsData; ts != nullptr;) {
        nitTsData_t *next = ts->next;
        memory_free(ts->serviceList);
        memory_free(ts->terrestrialDelivery);
        memory_free(ts->partialReception);
        memory_free(ts->tsInformation);
        memory_free(ts->satelliteDelivery);
        memory_free(ts);
        ts = next;
    }
    memory_free(nit);
}

int32_t ReceiveSectionNIT(const _event_t &arrival, uint8_t *s, uint32_t length, result_t *result) {
    const uint8_t id = static_cast<uint8_t>(arrival.params[2]);
    void *current = current_table(id);
    const int32_t r = receive_collected(kNitActual, arrival, s, length, result, &current,
                                        static_cast<divisionSection_t *>(auxiliary_store(id)), 0);
    set_current_table(id, current);
    return r;
}

}  // namespace section
