// Receiver of the service description table of the transport stream being received (filter
// id 7).
#include <cstddef>
#include <cstring>

#include "tuner-server/broadcast/section/section_internal.h"

namespace section {

static_assert(offsetof(sdt_t, transport_stream_id) == 0 && offsetof(sdt_t, version_number) == 2 &&
                  offsetof(sdt_t, last_section_number) == 3,
              "the collection steps read the record's header words");

namespace {

void *fresh(size_t size, const char *parser, const uint8_t *d) {
    void *p = memory_alloc(static_cast<uint32_t>(size));
    if (p == nullptr)
        SECTION_ERR("%s invalid args. data = %p, buf = %p\n", parser, static_cast<void *>(nullptr),
                    static_cast<const void *>(d));
    return p;
}

bool parse_service(sdtServiceData_t *sv, const uint8_t *d) {
    const uint32_t dlen = d[1];
    if (sv->serviceDescriptor != nullptr) {
        SECTION_WARN("SDT multiple service_descriptor appeared\n");
        return true;
    }
    if (dlen < 3) {
        SECTION_ERR("service_descriptor invalid descriptor_length %u\n", dlen);
        return false;
    }
    const uint32_t provider = d[3];
    if (provider > dlen - 3 || d[4 + provider] != dlen - 3 - provider) {
        SECTION_ERR("service_descriptor invalid descriptor_length %u\n", dlen);
        return false;
    }
    auto *r = static_cast<service_descriptor_t *>(fresh(sizeof(service_descriptor_t), "ParseServiceDescriptor", d));
    if (r == nullptr) return false;
    sv->serviceDescriptor = r;
    r->service_type = d[2];
    uint32_t n = d[4 + provider];
    if (n > SECTION_NAME_MAX) {
        SECTION_WARN("service_descriptor service_name_length was too large %u\n", n);
        n = SECTION_NAME_MAX;
    }
    r->service_name_length = static_cast<uint8_t>(n);
    std::memcpy(r->service_name, d + 5 + provider, n);
    return true;
}

bool parse_linkage(sdtServiceData_t *sv, const uint8_t *d) {
    const uint32_t dlen = d[1];
    if (sv->linkage != nullptr) {
        SECTION_WARN("SDT multiple linkage_descriptor appeared\n");
        return true;
    }
    if (dlen < 7) {
        SECTION_ERR("linkage_descriptor invalid descriptor_length %u\n", dlen);
        return false;
    }
    auto *r = static_cast<linkage_descriptor_t *>(fresh(sizeof(linkage_descriptor_t), "ParseLinkageDescriptor", d));
    if (r == nullptr) return false;
    sv->linkage = r;
    r->transport_stream_id = be16(d + 2);
    r->original_network_id = be16(d + 4);
    r->service_id = be16(d + 6);
    uint32_t n = dlen - 7;
    if (n > SECTION_LINKAGE_PRIVATE_MAX) {
        SECTION_WARN("linkage_descriptor private_data size was too large %u\n", n);
        n = SECTION_LINKAGE_PRIVATE_MAX;
    }
    r->privateDataLength = static_cast<uint8_t>(n);
    std::memcpy(r->private_data_byte, d + 9, n);
    return true;
}

bool parse_logo(sdtServiceData_t *sv, const uint8_t *d) {
    const uint32_t dlen = d[1];
    if (sv->logoTransmission != nullptr) {
        SECTION_WARN("SDT multiple logo_transmission_descriptor appeared\n");
        return true;
    }
    if (dlen == 0) {
        SECTION_ERR("logo_transimission_descriptor invalid descritor_length %u\n", dlen);
        return false;
    }
    const uint8_t type = d[2];
    if ((type == 1 && dlen != 7) || (type == 2 && dlen != 3)) {
        SECTION_ERR("logo_transimission_descriptor input length was too short %u\n", dlen);
        return false;
    }
    auto *r = static_cast<logo_transmission_descriptor_t *>(
        fresh(sizeof(logo_transmission_descriptor_t), "ParseLogoTransmissionDescriptor", d));
    if (r == nullptr) return false;
    sv->logoTransmission = r;
    r->logo_transmission_type = type;
    if (type == 1) {
        r->logo_id = be16(d + 3) & 0x01FF;
        r->logo_version = be16(d + 5) & 0x0FFF;
        r->download_data_id = be16(d + 7);
    } else if (type == 2) {
        r->logo_id = be16(d + 3) & 0x01FF;
    } else if (type == 3) {
        r->numberOfLogoChar = static_cast<uint8_t>(dlen - 1);
        std::memcpy(r->logo_char, d + 3, dlen - 1);
    }
    return true;
}

// CA contract info descriptor (ARIB STD-B10): every occurrence is kept, in order.
bool parse_ca_contract(sdtServiceData_t *sv, const uint8_t *d) {
    const uint32_t dlen = d[1];
    const uint32_t components = dlen >= 3 ? (d[4] & 0x0F) : 0;
    if (dlen < 4 || 3 + components + 1 > dlen || 3 + components + 1 + d[5 + components] > dlen) {
        SECTION_ERR("ca_contract_info_descriptor invalid descriptor_length %u\n", dlen);
        return false;
    }
    if (sv->caContractInfo == nullptr) {
        sv->caContractInfo = static_cast<ca_contract_info_list_t *>(
            fresh(sizeof(ca_contract_info_list_t), "ParseCaContractInfoDescriptor", d));
        if (sv->caContractInfo == nullptr) return false;
    }
    ca_contract_info_list_t *list = sv->caContractInfo;
    if (list->count >= SECTION_CA_CONTRACTS_MAX) {
        SECTION_WARN("SDT ca_contract_info_descriptor beyond %d cut\n", SECTION_CA_CONTRACTS_MAX);
        return true;
    }
    ca_contract_info_t &e = list->entry[list->count++];
    e.CA_system_id = be16(d + 2);
    e.CA_unit_id = d[4] >> 4;
    uint32_t n = d[5 + components];
    if (n > SECTION_CONTRACT_INFO_MAX) {
        SECTION_WARN("ca_contract_info_descriptor contract_verification_info_length was too large %u\n", n);
        n = SECTION_CONTRACT_INFO_MAX;
    }
    e.contract_verification_info_length = static_cast<uint8_t>(n);
    std::memcpy(e.contract_verification_info, d + 6 + components, n);
    return true;
}

bool parse_section(sdt_t *sdt, const uint8_t *s) {
    const uint32_t len = section_size(s);
    if (len <= 14) {
        SECTION_ERR("SDT invalid section size %u\n", len);
        return false;
    }
    sdt->original_network_id = be16(s + 8);
    const uint8_t *p = s + 11;
    uint32_t left = len - 11;
    while (left > 8) {
        const uint32_t dll = be16(p + 3) & 0x0FFF;
        if (dll + 5 > left - 4) {
            SECTION_ERR("SDT invalid descriptors_loop_length %u\n", dll);
            return false;
        }
        if (sdt->numberOfServiceData < SECTION_SERVICES_MAX) {
            sdtServiceData_t *sv = &sdt->serviceData[sdt->numberOfServiceData++];
            sv->service_id = be16(p);
            sv->H_EIT_flag = (p[2] >> 4) & 1;
            sv->M_EIT_flag = (p[2] >> 3) & 1;
            sv->L_EIT_flag = (p[2] >> 2) & 1;
            sv->EIT_schedule_flag = (p[2] >> 1) & 1;
            sv->EIT_present_following_flag = p[2] & 1;
            const bool ok = walk_loop(p + 5, dll, "SDT invalid 1st loop descriptor (tag=0x%02x, length=%u)\n",
                                      "SDT loop %u bytes remained\n", [sv](uint8_t tag, const uint8_t *d, uint32_t) {
                                          switch (tag) {
                                              case 0x48: return parse_service(sv, d);
                                              case 0x4A: return parse_linkage(sv, d);
                                              case 0xCF: return parse_logo(sv, d);
                                              case 0xCB: return parse_ca_contract(sv, d);
                                              default: SECTION_WARN("SDT unknown descriptor 0x%02x\n", tag); return true;
                                          }
                                      });
            if (!ok) return false;
        } else {
            SECTION_WARN("SDT service 0x%04x beyond %d services cut\n", be16(p), SECTION_SERVICES_MAX);
        }
        p += 5 + dll;
        left -= 5 + dll;
    }
    if (left != 4) {
        SECTION_ERR("SDT Data Error\n");
        return false;
    }
    return true;
}

bool parse_sdt(void *record, const divisionSection_t *c) {
    auto *sdt = static_cast<sdt_t *>(record);
    for (uint32_t i = 0; i <= c->last_section_number; i++)
        if (!parse_section(sdt, c->slots[i])) return false;
    return true;
}

void clear_sdt(void *record) { ClearSectionSDT(record, nullptr); }

bool sdt_header(const uint8_t *s, uint32_t length) { return si_header_ok("SDT", 0x42, 0x46, s, length); }

const si_kind_t kSdtActual = {"ReceiveSectionSDT", "Same SDT\n\n", "Illegal SDT Header\n\n", "Illegal SDT Data\n\n",
                              sizeof(sdt_t), sdt_header, parse_sdt, clear_sdt};

const si_kind_t kSdtOther = {"ReceiveSectionSDTOther", "Same SDT[other]\n\n", "Illegal SDT[other] Header\n\n",
                             "Illegal SDT[other] Data\n\n", sizeof(sdt_t), sdt_header, parse_sdt, clear_sdt};

}  // namespace

int32_t ReceiveSectionSDTOther(const _event_t &arrival, uint8_t *s, uint32_t length, result_t *result) {
    const uint8_t id = static_cast<uint8_t>(arrival.params[2]);
    return receive_keyed(kSdtOther, arrival, s, length, result, static_cast<chains_t *>(auxiliary_store(id)),
                         kOtherSectionPool);
}

void ClearSectionSDTOther(void *, void *chains) {
    clear_keyed(static_cast<chains_t *>(chains), kOtherSectionPool, clear_sdt);
}

void ClearSectionSDT(void *record, void *collector) {
    ClearDivisionSection(static_cast<divisionSection_t *>(collector));
    auto *sdt = static_cast<sdt_t *>(record);
    if (sdt == nullptr) return;
    for (uint32_t i = 0; i < sdt->numberOfServiceData; i++) {
        memory_free(sdt->serviceData[i].serviceDescriptor);
        memory_free(sdt->serviceData[i].logoTransmission);
        memory_free(sdt->serviceData[i].linkage);
        memory_free(sdt->serviceData[i].caContractInfo);
    }
    memory_free(sdt);
}

int32_t ReceiveSectionSDT(const _event_t &arrival, uint8_t *s, uint32_t length, result_t *result) {
    const uint8_t id = static_cast<uint8_t>(arrival.params[2]);
    void *current = current_table(id);
    const int32_t r = receive_collected(kSdtActual, arrival, s, length, result, &current,
                                        static_cast<divisionSection_t *>(auxiliary_store(id)), 0);
    set_current_table(id, current);
    return r;
}

}  // namespace section
