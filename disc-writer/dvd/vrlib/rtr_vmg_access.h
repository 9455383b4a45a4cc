// Accessor functions of the management information model: a field of the model, of one of its
// numbered entries (numbered from 1; a number outside the stored range, or a cell of the other
// kind, gives 0 or no address), or a bit field at the address of a type or attribute field.
// Dates come back as their 5 stored bytes packed into an integer, the first stored byte lowest;
// presentation times as {base, extension} pairs; texts and byte fields as addresses.
#pragma once

#include <cstdint>

#include "disc-writer/dvd/vrlib/rtr_vmg.h"

namespace vr_access_detail {
// Five bytes fill the low 40 bits, so the top 24 bits stay 0. Stored bytes 01 02 03 04 05 give
// 0x0504030201. The result is a packed copy of the bytes rather than a count of time, and
// comparing two results does not compare the stored bytes from the first one on.
inline uint64_t PackDate(const uint8_t* d) {
  uint64_t v = 0;
  // Running from the last byte down pushes each earlier one below it, which leaves d[0] in bits
  // 7-0.
  for (int i = 4; i >= 0; --i) v = v << 8 | d[i];
  return v;
}
// Shared lookup behind the numbered accessors. V is deduced with its constness, so a const model
// yields a pointer to const. The address points into the vector's own storage and holds only until
// that vector is resized, reassigned or destroyed. The limit is the vector's size, not the count
// field (such as PL_SRP_Ns) kept beside it in the model.
template <class V>
auto* At(V& v, uint32_t number) {
  // The lower bound has to be tested too, because number - 1 would wrap for 0. With 3 entries,
  // number 3 gives element 2, while 0 and 4 give null.
  return number >= 1 && number <= v.size() ? &v[number - 1] : nullptr;
}
}  // namespace vr_access_detail

// ---- VMGI_MAT ----
inline const uint8_t* GetRTR_VMGI(const RTR_VMG& m) { return m.VMG_ID; }
// This is the address of the 12-byte VMG_ID member. The numbers that follow it in the model are in
// host order, so it must not be read as the 512 stored bytes of the table; SetBfr_fromThis
// produces those.
inline const uint8_t* GetVMGI_MAT(const RTR_VMG& m) { return m.VMG_ID; }
inline const uint8_t* GetVMG_ID(const RTR_VMG& m) { return m.VMG_ID; }
inline uint32_t GetRTR_VMG_EA(const RTR_VMG& m) { return m.RTR_VMG_EA; }
inline uint32_t GetVMGI_EA(const RTR_VMG& m) { return m.VMGI_EA; }
inline uint16_t GetVERN(const RTR_VMG& m) { return m.VERN; }
inline uint16_t GetTM_ZONE(const RTR_VMG& m) { return m.TM_ZONE; }
inline uint8_t GetSTILL_TM(const RTR_VMG& m) { return m.STILL_TM; }
inline uint8_t GetCHRS(const RTR_VMG& m) { return m.CHRS; }
inline uint32_t GetM_AVFIT_SA(const RTR_VMG& m) { return m.M_AVFIT_SA; }
inline uint32_t GetS_AVFIT_SA(const RTR_VMG& m) { return m.S_AVFIT_SA; }
inline uint32_t GetORG_PGCI_SA(const RTR_VMG& m) { return m.ORG_PGCI_SA; }
inline uint32_t GetUD_PGCIT_SA(const RTR_VMG& m) { return m.UD_PGCIT_SA; }
inline uint32_t GetTXTDT_MG_SA(const RTR_VMG& m) { return m.TXTDT_MG_SA; }
inline uint32_t GetMNFIT_SA(const RTR_VMG& m) { return m.MNFIT_SA; }
inline uint8_t GetPL_SRP_Ns(const RTR_VMG& m) { return m.PL_SRP_Ns; }
inline uint32_t GetPL_SRPT_EA(const RTR_VMG& m) { return m.PL_SRPT_EA; }
// The 15 bytes of the field, then the first byte after it.
inline const uint8_t* GetRSM_MRKI(const RTR_VMG& m) { return m.RSM_MRKI; }
// Bytes 2-3 are a 16-bit number in host order, so on a little-endian machine they stand in the
// opposite order to the file.
inline const uint8_t* GetDISC_REP_PICTI(const RTR_VMG& m) { return m.DISC_REP_PICTI; }
inline const uint8_t* GetDISC_REP_NM(const RTR_VMG& m) { return m.DISC_REP_NM; }
// The top 4 bits are the type and the low 12 the offset: 0x121C splits into type 1 and 0x21C,
// which is 540 minutes.
inline uint8_t GetTZ_TY(uint16_t tm_zone) { return tm_zone >> 12; }
// The offset in minutes: a 12-bit field above 1000 is negative.
inline int16_t GetOFFSET(uint16_t tm_zone) {
  // The type bits must be cleared first, or they would push the value over the limit tested next.
  const uint16_t v = tm_zone & 0x0FFF;
  // Setting the top four bits extends the sign from 12 to 16 bits: 0xED4 (3796) is above 1000,
  // becomes 0xFED4 and reads as -300. A value up to 1000 is returned unchanged.
  return static_cast<int16_t>(v > 1000 ? v | 0xF000 : v);
}

// ---- play-list search pointers ----
inline uint8_t GetPL_TY(const RTR_VMG& m, uint8_t n) {
  const PL_SRP* p = vr_access_detail::At(m.pl_srp, n);
  // A stored 0 and a missing entry look the same here; a caller that must tell them apart checks
  // the number against pl_srp.size().
  return p ? p->PL_TY : 0;
}
inline uint8_t GetPGCN(const RTR_VMG& m, uint8_t n) {
  const PL_SRP* p = vr_access_detail::At(m.pl_srp, n);
  return p ? p->PGCN : 0;
}
// Overloaded with the version for programmes further down: a model as first argument selects a
// play list, an stVR_PGCI selects a programme of that chain.
inline uint16_t GetIT_TXT_SRPN(const RTR_VMG& m, uint8_t n) {
  const PL_SRP* p = vr_access_detail::At(m.pl_srp, n);
  return p ? p->IT_TXT_SRPN : 0;
}
inline uint64_t GetPL_CREATE_TM(const RTR_VMG& m, uint8_t n) {
  const PL_SRP* p = vr_access_detail::At(m.pl_srp, n);
  return p ? vr_access_detail::PackDate(p->PL_CREATE_TM) : 0;
}
// Points at the 128 bytes inside the stored entry, so the address is lost when pl_srp is changed
// in size.
inline const uint8_t* GetPRM_TXTI(const RTR_VMG& m, uint8_t n) {
  const PL_SRP* p = vr_access_detail::At(m.pl_srp, n);
  return p ? p->PRM_TXTI : nullptr;
}
// Gives the whole entry rather than the address of the field, since the field is split in two:
// REP_PICTI_number in host order and REP_PICTI_rest as stored.
inline const PL_SRP* GetREP_PICTI(const RTR_VMG& m, uint8_t n) { return vr_access_detail::At(m.pl_srp, n); }

// ---- M_AVFIT ----
inline const RTR_VMG* GetM_AVFIT(const RTR_VMG& m) { return &m; }
// The table has no structure of its own; its fields are members of the model, so the model itself
// is returned and the result is never null. Whether the table has contents is told by HasM_AVFI.
inline const RTR_VMG* GetM_AVFITI(const RTR_VMG& m) { return &m; }
inline uint8_t GetM_AVFI_Ns(const RTR_VMG& m) { return m.M_AVFI_Ns; }
inline uint8_t GetM_VOB_STI_Ns(const RTR_VMG& m) { return m.M_VOB_STI_Ns; }
inline uint32_t GetM_AVFIT_EA(const RTR_VMG& m) { return m.M_AVFIT_EA; }
inline uint16_t GetM_VOBI_SRP_Ns(const RTR_VMG& m) { return m.M_VOBI_SRP_Ns; }
// The explicit test is needed because data() of an empty vector is not guaranteed to be null.
inline const M_VOB_STI* GetM_VOB_STI(const RTR_VMG& m) { return m.m_vob_sti.empty() ? nullptr : m.m_vob_sti.data(); }
// Unlike the overload without a number, this gives the bytes of one 60-byte record. The accessors
// below take their fields from it by fixed offset.
inline const uint8_t* GetM_VOB_STI(const RTR_VMG& m, uint8_t n) {
  const M_VOB_STI* s = vr_access_detail::At(m.m_vob_sti, n);
  return s ? s->data() : nullptr;
}
// The video attribute opens the record, so its address is the record's own. It is the address that
// the V_ functions expect.
inline const uint8_t* GetM_V_ATR(const RTR_VMG& m, uint8_t n) { return GetM_VOB_STI(m, n); }
inline uint8_t GetAST_Ns(const RTR_VMG& m, uint8_t n) {
  const uint8_t* s = GetM_VOB_STI(m, n);
  return s ? s[2] : 0;
}
inline uint8_t GetSPST_Ns(const RTR_VMG& m, uint8_t n) {
  const uint8_t* s = GetM_VOB_STI(m, n);
  return s ? s[3] : 0;
}
// The two audio attributes take 3 bytes each, at offsets 4-6 and 7-9, which are the three bytes
// the A_ functions read.
inline const uint8_t* GetA_ATR0(const RTR_VMG& m, uint8_t n) {
  const uint8_t* s = GetM_VOB_STI(m, n);
  return s ? s + 4 : nullptr;
}
// The address is given whatever the stream count says, so check GetAST_Ns before using the second
// attribute.
inline const uint8_t* GetA_ATR1(const RTR_VMG& m, uint8_t n) {
  const uint8_t* s = GetM_VOB_STI(m, n);
  return s ? s + 7 : nullptr;
}
// From offset 12 there are 48 bytes left to the end of the 60-byte record.
inline const uint8_t* GetM_SP_PLT(const RTR_VMG& m, uint8_t n) {
  const uint8_t* s = GetM_VOB_STI(m, n);
  return s ? s + 12 : nullptr;
}

// The VOB accessors below go through this lookup, with the exception of GetM_VOBI_SA, which has
// its own list and its own range check.
inline const M_VOBI* GetM_VOBI(const RTR_VMG& m, uint16_t n) { return vr_access_detail::At(m.m_vobi, n); }
inline uint32_t GetM_VOBI_SA(const RTR_VMG& m, uint16_t n) {
  const uint32_t* p = vr_access_detail::At(m.M_VOBI_SA, n);
  return p ? *p : 0;
}
// Defines one accessor per field. The name is used both for the function, after Get, and for the
// member, so it must match the member exactly. A missing VOB gives type{}, which is zero for the
// integer types.
#define VR_VOB_FIELD(name, type)                          \
  inline type Get##name(const RTR_VMG& m, uint16_t n) {   \
    const M_VOBI* v = GetM_VOBI(m, n);                    \
    return v ? v->name : type{};                          \
  }
VR_VOB_FIELD(VOB_REC_TM_SUB, uint8_t)
VR_VOB_FIELD(M_VOB_STIN, uint8_t)
VR_VOB_FIELD(TM_ENT_Ns, uint16_t)
VR_VOB_FIELD(VOBU_ENT_Ns, uint16_t)
VR_VOB_FIELD(TM_OFS, uint16_t)
VR_VOB_FIELD(ADR_OFS, uint32_t)
VR_VOB_FIELD(VOB_V_S_PTM, _PTM_)
VR_VOB_FIELD(VOB_V_E_PTM, _PTM_)
VR_VOB_FIELD(VOB_FIRST_SCR, _PTM_)
VR_VOB_FIELD(PREV_VOB_LAST_SCR, _PTM_)
#undef VR_VOB_FIELD
inline const uint8_t* GetVOB_TY(const RTR_VMG& m, uint16_t n) {
  const M_VOBI* v = GetM_VOBI(m, n);
  // The bit-field functions below read through this address without a test, so a null from a
  // missing VOB must be caught before they are called.
  return v ? v->VOB_TY : nullptr;
}
inline uint64_t GetVOB_REC_TM(const RTR_VMG& m, uint16_t n) {
  const M_VOBI* v = GetM_VOBI(m, n);
  return v ? vr_access_detail::PackDate(v->VOB_REC_TM) : 0;
}
inline _PTM_ GetVOB_A_STP_PTM(const RTR_VMG& m, uint16_t n, int audio) {
  const M_VOBI* v = GetM_VOBI(m, n);
  // The stream index is checked before it reaches the two-element array. A value of zero may also
  // mean that no gap is recorded; GetA0_GAP_LOC and GetA1_GAP_LOC tell.
  return v && (audio == 0 || audio == 1) ? v->VOB_A_STP_PTM[audio] : _PTM_{};
}
inline uint16_t GetVOB_A_GAP_LEN(const RTR_VMG& m, uint16_t n, int audio) {
  const M_VOBI* v = GetM_VOBI(m, n);
  return v && (audio == 0 || audio == 1) ? v->VOB_A_GAP_LEN[audio] : 0;
}
inline const TM_ENT* GetTM_ENT(const RTR_VMG& m, uint16_t n, uint16_t e) {
  const M_VOBI* v = GetM_VOBI(m, n);
  // Two lookups in a row, first the VOB and then the entry, both numbered from 1; the second is
  // skipped when the first fails.
  return v ? vr_access_detail::At(v->tm_ent, e) : nullptr;
}
inline uint16_t GetVOBU_ENTN(const RTR_VMG& m, uint16_t n, uint16_t e) {
  const TM_ENT* t = GetTM_ENT(m, n, e);
  return t ? t->VOBU_ENTN : 0;
}
inline uint8_t GetTM_DIFF(const RTR_VMG& m, uint16_t n, uint16_t e) {
  const TM_ENT* t = GetTM_ENT(m, n, e);
  return t ? t->TM_DIFF : 0;
}
inline uint32_t GetVOBU_ADR(const RTR_VMG& m, uint16_t n, uint16_t e) {
  const TM_ENT* t = GetTM_ENT(m, n, e);
  return t ? t->VOBU_ADR : 0;
}
// Joins the three stored bytes, first byte highest, into a 24-bit value from which the next three
// functions cut their fields. Bytes 12 34 56 (hex) give 0x123456: 1STREF_SZ is 0x12, VOBU_PB_TM is
// 13 and VOBU_SZ is 86.
inline uint32_t GetVOBU_ENT(const RTR_VMG& m, uint16_t n, uint16_t e) {
  const M_VOBI* v = GetM_VOBI(m, n);
  const auto* b = v ? vr_access_detail::At(v->vobu_ent, e) : nullptr;
  // The bytes are widened to 32 bits before shifting, and the shifts bind tighter than the ors, so
  // no further brackets are needed.
  return b ? uint32_t{(*b)[0]} << 16 | uint32_t{(*b)[1]} << 8 | (*b)[2] : 0;
}
inline uint8_t Get1STREF_SZ(const RTR_VMG& m, uint16_t n, uint16_t e) { return GetVOBU_ENT(m, n, e) >> 16; }
inline uint8_t GetVOBU_PB_TM(const RTR_VMG& m, uint16_t n, uint16_t e) { return (GetVOBU_ENT(m, n, e) >> 10) & 0x3F; }
inline uint16_t GetVOBU_SZ(const RTR_VMG& m, uint16_t n, uint16_t e) { return GetVOBU_ENT(m, n, e) & 0x3FF; }

// Bit fields of VOB_TY.
inline uint8_t GetTE(const uint8_t* t) { return t[0] >> 7; }
// The first byte holds TE in bit 7, the status of audio 0 in bits 6-5 and that of audio 1 in bits
// 4-3. For 0x90 they are 1, 0 and 2.
inline uint8_t GetA0_STATUS(const uint8_t* t) { return (t[0] >> 5) & 3; }
inline uint8_t GetA1_STATUS(const uint8_t* t) { return (t[0] >> 3) & 3; }
// When this is 0, GetVOB_FIRST_SCR and GetPREV_VOB_LAST_SCR have no recorded value to return.
inline uint8_t GetSML_FLG(const uint8_t* t) { return t[1] >> 7; }
inline uint8_t GetA0_GAP_LOC(const uint8_t* t) { return (t[1] >> 5) & 3; }
inline uint8_t GetA1_GAP_LOC(const uint8_t* t) { return (t[1] >> 3) & 3; }
// Bit fields of V_ATR.
inline uint8_t V_Video_compression_mode(const uint8_t* a) { return a[0] >> 6; }
// The first byte is four 2-bit fields from the top down, so 0x50 reads as 1, 1, 0, 0.
inline uint8_t V_TV_system(const uint8_t* a) { return (a[0] >> 4) & 3; }
inline uint8_t V_Aspect_ratio(const uint8_t* a) { return (a[0] >> 2) & 3; }
inline uint8_t V_Application_Flag(const uint8_t* a) { return a[0] & 3; }
inline uint8_t V_line21_switch_1(const uint8_t* a) { return a[1] >> 7; }
inline uint8_t V_line21_switch_2(const uint8_t* a) { return (a[1] >> 6) & 1; }
inline uint8_t V_Video_resolution(const uint8_t* a) { return (a[1] >> 3) & 7; }
// Bit fields of A_ATR0 / A_ATR1.
inline uint8_t A_Audio_coding_mode(const uint8_t* a) { return a[0] >> 5; }
// Bits 4-2 of this byte are not returned by any of these functions.
inline uint8_t A_Application_Flag(const uint8_t* a) { return a[0] & 3; }
inline uint8_t A_Quantization_DRC(const uint8_t* a) { return a[1] >> 6; }
inline uint8_t A_fs(const uint8_t* a) { return (a[1] >> 4) & 3; }
// The number is returned as stored, without conversion to a channel count.
inline uint8_t A_Number_of_Audio_channels(const uint8_t* a) { return a[1] & 0x0F; }
inline uint8_t A_Bitrate(const uint8_t* a) { return a[2]; }

// ---- S_AVFIT ----
inline uint8_t GetS_AVFI_Ns(const RTR_VMG& m) { return m.S_AVFI_Ns; }
inline uint8_t GetS_AAFI_Ns(const RTR_VMG& m) { return m.S_AAFI_Ns; }
inline uint8_t GetS_VOB_STI_Ns(const RTR_VMG& m) { return m.S_VOB_STI_Ns; }
inline uint8_t GetS_AA_STI_Ns(const RTR_VMG& m) { return m.S_AA_STI_Ns; }
inline uint32_t GetS_AVFIT_EA(const RTR_VMG& m) { return m.S_AVFIT_EA; }
inline uint16_t GetS_VOGI_SRP_Ns(const RTR_VMG& m) { return m.S_VOGI_SRP_Ns; }
inline uint16_t GetS_AAGI_SRP_Ns(const RTR_VMG& m) { return m.S_AAGI_SRP_Ns; }
inline const uint8_t* GetS_V_ATR(const RTR_VMG& m, uint8_t n) {
  const auto* s = vr_access_detail::At(m.s_vob_sti, n);
  return s ? s->data() : nullptr;
}
inline const uint8_t* GetOA_ATR(const RTR_VMG& m, uint8_t n) {
  const uint8_t* s = GetS_V_ATR(m, n);
  // In the 54-byte still-picture record the video attribute takes the first 2 bytes, the audio
  // attribute starts at 2 and the palette at 6, which leaves 48 bytes for the palette.
  return s ? s + 2 : nullptr;
}
inline const uint8_t* GetS_SP_PLT(const RTR_VMG& m, uint8_t n) {
  const uint8_t* s = GetS_V_ATR(m, n);
  return s ? s + 6 : nullptr;
}
// These records are only 2 bytes long, so A_Bitrate, which reads a third byte, must not be used on
// this address.
inline const uint8_t* GetAA_ATR(const RTR_VMG& m, uint8_t n) {
  const auto* s = vr_access_detail::At(m.aa_atr, n);
  return s ? s->data() : nullptr;
}
inline const S_VOGI* GetS_VOGI(const RTR_VMG& m, uint16_t n) { return vr_access_detail::At(m.s_vogi, n); }
inline uint32_t GetS_VOGI_SA(const RTR_VMG& m, uint16_t n) {
  const uint32_t* p = vr_access_detail::At(m.S_VOGI_SA, n);
  return p ? *p : 0;
}
// The lookup is done twice, once to test and once to read; it is only a range check and an index,
// so nothing changes between the two.
inline uint8_t GetS_VOB_Ns(const RTR_VMG& m, uint16_t n) { return GetS_VOGI(m, n) ? GetS_VOGI(m, n)->S_VOB_Ns : 0; }
inline uint8_t GetS_VOB_STIN(const RTR_VMG& m, uint16_t n) { return GetS_VOGI(m, n) ? GetS_VOGI(m, n)->S_VOB_STIN : 0; }
inline uint32_t GetS_VOG_SA(const RTR_VMG& m, uint16_t n) { return GetS_VOGI(m, n) ? GetS_VOGI(m, n)->S_VOG_SA : 0; }
inline uint64_t GetFIRST_VOB_REC_TM(const RTR_VMG& m, uint16_t n) {
  return GetS_VOGI(m, n) ? vr_access_detail::PackDate(GetS_VOGI(m, n)->FIRST_VOB_REC_TM) : 0;
}
inline uint64_t GetLAST_VOB_REC_TM(const RTR_VMG& m, uint16_t n) {
  return GetS_VOGI(m, n) ? vr_access_detail::PackDate(GetS_VOGI(m, n)->LAST_VOB_REC_TM) : 0;
}
inline const S_VOB_ENT* GetS_VOB_ENT(const RTR_VMG& m, uint16_t n, uint8_t e) {
  const S_VOGI* g = GetS_VOGI(m, n);
  return g ? vr_access_detail::At(g->entries, e) : nullptr;
}
// Returns the whole type byte, not just its top two bits; shift right by 6 for S_VOB_ENT_TY, so
// that 0xC0 gives 3.
inline uint8_t GetS_VOB_ENT_TY(const RTR_VMG& m, uint16_t n, uint8_t e) { return GetS_VOB_ENT(m, n, e) ? GetS_VOB_ENT(m, n, e)->type : 0; }
inline uint8_t GetV_PART_SZ(const RTR_VMG& m, uint16_t n, uint8_t e) { return GetS_VOB_ENT(m, n, e) ? GetS_VOB_ENT(m, n, e)->V_PART_SZ : 0; }
// Meaningful only when bit 6 of the type byte is set, as is the playback time below; S_AAGI_SRPN
// depends on bit 7 in the same way.
inline uint16_t GetOA_PART_SZ(const RTR_VMG& m, uint16_t n, uint8_t e) { return GetS_VOB_ENT(m, n, e) ? GetS_VOB_ENT(m, n, e)->OA_PART_SZ : 0; }
inline uint16_t GetOA_PART_PB_TM(const RTR_VMG& m, uint16_t n, uint8_t e) { return GetS_VOB_ENT(m, n, e) ? GetS_VOB_ENT(m, n, e)->OA_PART_PB_TM : 0; }
inline uint16_t GetS_AAGI_SRPN(const RTR_VMG& m, uint16_t n, uint8_t e) { return GetS_VOB_ENT(m, n, e) ? GetS_VOB_ENT(m, n, e)->S_AAGI_SRPN : 0; }
inline uint8_t GetAA_ENTN(const RTR_VMG& m, uint16_t n, uint8_t e) { return GetS_VOB_ENT(m, n, e) ? GetS_VOB_ENT(m, n, e)->AA_ENTN : 0; }
inline const S_AAGI* GetS_AAGI(const RTR_VMG& m, uint16_t n) { return vr_access_detail::At(m.s_aagi, n); }
inline uint32_t GetS_AAGI_SA(const RTR_VMG& m, uint16_t n) {
  const uint32_t* p = vr_access_detail::At(m.S_AAGI_SA, n);
  return p ? *p : 0;
}
// This is the stored count, while GetAA_ENT limits its number by the entries actually held.
inline uint8_t GetAA_ENT_Ns(const RTR_VMG& m, uint16_t n) { return GetS_AAGI(m, n) ? GetS_AAGI(m, n)->AA_ENT_Ns : 0; }
inline uint8_t GetS_AA_STIN(const RTR_VMG& m, uint16_t n) { return GetS_AAGI(m, n) ? GetS_AAGI(m, n)->S_AA_STIN : 0; }
inline uint32_t GetS_AAG_SA(const RTR_VMG& m, uint16_t n) { return GetS_AAGI(m, n) ? GetS_AAGI(m, n)->S_AAG_SA : 0; }
inline const AA_ENT* GetAA_ENT(const RTR_VMG& m, uint16_t n, uint8_t e) {
  const S_AAGI* g = GetS_AAGI(m, n);
  return g ? vr_access_detail::At(g->entries, e) : nullptr;
}
inline uint8_t GetAA_TY(const RTR_VMG& m, uint16_t n, uint8_t e) { return GetAA_ENT(m, n, e) ? GetAA_ENT(m, n, e)->AA_TY : 0; }
inline uint16_t GetAA_PART_SZ(const RTR_VMG& m, uint16_t n, uint8_t e) { return GetAA_ENT(m, n, e) ? GetAA_ENT(m, n, e)->AA_PART_SZ : 0; }
inline uint16_t GetAA_PART_PB_TM(const RTR_VMG& m, uint16_t n, uint8_t e) { return GetAA_ENT(m, n, e) ? GetAA_ENT(m, n, e)->AA_PART_PB_TM : 0; }

// ---- programme chains ----
inline uint8_t GetPG_Ns(const stVR_PGCI& p) { return p.PG_Ns; }
// These accessors take a chain rather than the model, so the same ones serve ORG_PGCI and each
// element of ud_pgci.
inline uint16_t GetCI_SRP_Ns(const stVR_PGCI& p) { return p.CI_SRP_Ns; }
inline const PGI* GetPGI(const stVR_PGCI& p, uint8_t n) { return vr_access_detail::At(p.pgi, n); }
inline uint8_t GetPG_TY(const stVR_PGCI& p, uint8_t n) { return GetPGI(p, n) ? GetPGI(p, n)->PG_TY : 0; }
inline uint16_t GetC_Ns(const stVR_PGCI& p, uint8_t n) { return GetPGI(p, n) ? GetPGI(p, n)->C_Ns : 0; }
inline uint16_t GetIT_TXT_SRPN(const stVR_PGCI& p, uint8_t n) { return GetPGI(p, n) ? GetPGI(p, n)->IT_TXT_SRPN : 0; }
inline const uint8_t* GetPRM_TXTI(const stVR_PGCI& p, uint8_t n) { return GetPGI(p, n) ? GetPGI(p, n)->PRM_TXTI : nullptr; }
// Same result as GetPGI: the field is split into REP_PICTI_number and REP_PICTI_rest, so the
// caller gets the programme and reads both.
inline const PGI* GetREP_PICTI(const stVR_PGCI& p, uint8_t n) { return GetPGI(p, n); }
inline uint32_t GetCI_SA(const stVR_PGCI& p, uint16_t n) {
  const uint32_t* sa = vr_access_detail::At(p.CI_SA, n);
  return sa ? *sa : 0;
}
// Finds a cell of either kind. The next two functions filter by kind, and the field accessors use
// those, so that a field of the other kind is never handed out.
inline const VR_CI* GetCI(const stVR_PGCI& p, uint16_t n) { return vr_access_detail::At(p.ci, n); }
inline const VR_CI* GetM_CI(const stVR_PGCI& p, uint16_t n) {
  const VR_CI* c = GetCI(p, n);
  return c && c->IsMovie() ? c : nullptr;
}
inline const VR_CI* GetS_CI(const stVR_PGCI& p, uint16_t n) {
  const VR_CI* c = GetCI(p, n);
  return c && !c->IsMovie() ? c : nullptr;
}
// A movie cell is one whose type is 0, so the result is 0 with or without such a cell; use GetM_CI
// to learn whether it exists.
inline uint8_t GetM_C_TY(const stVR_PGCI& p, uint16_t n) { return GetM_CI(p, n) ? GetM_CI(p, n)->C_TY : 0; }
// SRPN is one member with two meanings, and the cell's kind decides which. For a still cell with
// SRPN 5 this gives 0 and GetS_VOGI_SRPN gives 5.
inline uint16_t GetM_VOBI_SRPN(const stVR_PGCI& p, uint16_t n) { return GetM_CI(p, n) ? GetM_CI(p, n)->SRPN : 0; }
inline uint16_t GetM_C_EPI_Ns(const stVR_PGCI& p, uint16_t n) { return GetM_CI(p, n) ? GetM_CI(p, n)->EPI_Ns : 0; }
inline _PTM_ GetC_V_S_PTM(const stVR_PGCI& p, uint16_t n) { return GetM_CI(p, n) ? GetM_CI(p, n)->C_V_S_PTM : _PTM_{}; }
inline _PTM_ GetC_V_E_PTM(const stVR_PGCI& p, uint16_t n) { return GetM_CI(p, n) ? GetM_CI(p, n)->C_V_E_PTM : _PTM_{}; }
inline const M_EPI* GetM_EPI(const stVR_PGCI& p, uint16_t n, uint16_t e) {
  const VR_CI* c = GetM_CI(p, n);
  return c ? vr_access_detail::At(c->m_ep, e) : nullptr;
}
inline uint8_t GetM_EP_TY(const stVR_PGCI& p, uint16_t n, uint16_t e) { return GetM_EPI(p, n, e) ? GetM_EPI(p, n, e)->M_EP_TY : 0; }
inline _PTM_ GetEP_PTM(const stVR_PGCI& p, uint16_t n, uint16_t e) { return GetM_EPI(p, n, e) ? GetM_EPI(p, n, e)->EP_PTM : _PTM_{}; }
// The address is given for any existing entry point, but the text is stored only when GetM_EP_TY
// is not 0, so check that first.
inline const uint8_t* GetM_PRM_TXTI(const stVR_PGCI& p, uint16_t n, uint16_t e) {
  return GetM_EPI(p, n, e) ? GetM_EPI(p, n, e)->PRM_TXTI : nullptr;
}
// A still cell has a type other than 0, so here 0 does mean that the number names no still cell.
inline uint8_t GetS_C_TY(const stVR_PGCI& p, uint16_t n) { return GetS_CI(p, n) ? GetS_CI(p, n)->C_TY : 0; }
inline uint16_t GetS_VOGI_SRPN(const stVR_PGCI& p, uint16_t n) { return GetS_CI(p, n) ? GetS_CI(p, n)->SRPN : 0; }
inline uint16_t GetS_C_EPI_Ns(const stVR_PGCI& p, uint16_t n) { return GetS_CI(p, n) ? GetS_CI(p, n)->EPI_Ns : 0; }
inline uint8_t GetS_S_VOB_ENTN(const stVR_PGCI& p, uint16_t n) { return GetS_CI(p, n) ? GetS_CI(p, n)->S_S_VOB_ENTN : 0; }
inline uint8_t GetE_S_VOB_ENTN(const stVR_PGCI& p, uint16_t n) { return GetS_CI(p, n) ? GetS_CI(p, n)->E_S_VOB_ENTN : 0; }
inline const S_EPI* GetS_EPI(const stVR_PGCI& p, uint16_t n, uint16_t e) {
  const VR_CI* c = GetS_CI(p, n);
  return c ? vr_access_detail::At(c->s_ep, e) : nullptr;
}
inline uint8_t GetS_EP_TY(const stVR_PGCI& p, uint16_t n, uint16_t e) { return GetS_EPI(p, n, e) ? GetS_EPI(p, n, e)->S_EP_TY : 0; }
inline uint8_t GetS_VOB_ENTN(const stVR_PGCI& p, uint16_t n, uint16_t e) { return GetS_EPI(p, n, e) ? GetS_EPI(p, n, e)->S_VOB_ENTN : 0; }
// As with movie cells, the text is stored only when the entry point's type, here GetS_EP_TY, is
// not 0.
inline const uint8_t* GetS_PRM_TXTI(const stVR_PGCI& p, uint16_t n, uint16_t e) {
  return GetS_EPI(p, n, e) ? GetS_EPI(p, n, e)->PRM_TXTI : nullptr;
}
inline uint8_t GetUD_PGCI_SRP_Ns(const RTR_VMG& m) { return m.UD_PGCIT_head[1]; }
inline uint32_t GetUD_PGCIT_EA(const RTR_VMG& m) { return m.UD_PGCIT_EA; }
inline uint32_t GetUD_PGCI_SA(const RTR_VMG& m, uint8_t n) {
  const uint32_t* p = vr_access_detail::At(m.UD_PGCI_SA, n);
  return p ? *p : 0;
}
// The chain accessors take a reference, so test this result for null before dereferencing it for
// them.
inline const stVR_PGCI* GetUD_PGCI(const RTR_VMG& m, uint8_t n) { return vr_access_detail::At(m.ud_pgci, n); }

// ---- TXTDT_MG ----
inline uint8_t GetTXT_CHRS(const RTR_VMG& m) { return m.TXTDT_MG_head[0]; }
inline uint16_t GetIT_TXT_SRP_Ns(const RTR_VMG& m) { return m.IT_TXT_SRP_Ns; }
inline uint32_t GetTXTDT_MG_EA(const RTR_VMG& m) { return m.TXTDT_MG_EA; }
// Offset and size come from the search pointers, whereas GetIT_TXT reads a separate list with its
// own range check.
inline uint16_t GetIT_TXT_SA(const RTR_VMG& m, uint16_t n) {
  const auto* s = vr_access_detail::At(m.it_txt_srp, n);
  return s ? s->IT_TXT_SA : 0;
}
inline uint16_t GetIT_TXT_SZ(const RTR_VMG& m, uint16_t n) {
  const auto* s = vr_access_detail::At(m.it_txt_srp, n);
  return s ? s->IT_TXT_SZ : 0;
}
inline const uint8_t* GetIT_TXT(const RTR_VMG& m, uint16_t n) {
  const auto* t = vr_access_detail::At(m.it_txt, n);
  // Only an address is returned, with no length. An entry that exists but is empty may also give
  // null, so null alone does not prove the number is out of range.
  return t ? t->data() : nullptr;
}

// ---- MNFIT ----
inline uint16_t GetMNFI_Ns(const RTR_VMG& m) { return m.MNFI_Ns; }
inline uint32_t GetMNFIT_EA(const RTR_VMG& m) { return m.MNFIT_EA; }
inline const uint8_t* GetLAST_MNF_ID(const RTR_VMG& m) { return m.LAST_MNF_ID; }
// These start addresses are 16 bits wide, unlike the 32-bit ones of the VOB, cell and chain lists.
inline uint16_t GetMNFI_SA(const RTR_VMG& m, uint16_t n) {
  const uint16_t* p = vr_access_detail::At(m.MNFI_SA, n);
  return p ? *p : 0;
}
// Returns the whole entry, not just the identifier; the 32 identifier bytes are its MNF_ID member.
inline const MNFI* GetMNF_ID(const RTR_VMG& m, uint16_t n) { return vr_access_detail::At(m.mnfi, n); }
inline uint64_t GetMNFI_REC_TM(const RTR_VMG& m, uint16_t n) {
  return GetMNF_ID(m, n) ? vr_access_detail::PackDate(GetMNF_ID(m, n)->MNFI_REC_TM) : 0;
}
inline const uint8_t* GetMNFI_DT(const RTR_VMG& m, uint16_t n) {
  // The length is not part of the result: take it from MNFI_DT.size() of the entry GetMNF_ID
  // returns. Empty data may give null as well.
  return GetMNF_ID(m, n) ? GetMNF_ID(m, n)->MNFI_DT.data() : nullptr;
}
