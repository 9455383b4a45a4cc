/*
 * Parses a DVD-VR management image into host-order members, rebuilds the image from them, and sets
 * up an empty one. SetRTR_VMG reads the fixed head first, because the table addresses and the end
 * of the information come from it, then parses table by table; SetBfr_fromThis writes the tables
 * in the same order. The ByteSize functions tie the two together: GetSaveDataSize adds them up and
 * returns 0 when the sum or a checked count disagrees with the members. Whoever adds or removes
 * records must also update the counts, start addresses and end addresses, since nothing here
 * recomputes them.
 */
#include "disc-writer/dvd/vrlib/rtr_vmg.h"

#include <time.h>

#include <chrono>
#include <cstring>
#include <new>

#include "disc-writer/base/clock/clock.h"

namespace {

// A bounded big-endian reader over [begin, end) of an image; a read past the end fails and
// every later read fails too, so a table is checked once at its end.
class Cursor {
 public:
  // The start is not checked here and may lie past the end, for instance when an address taken
  // from the image points beyond its table; take() then refuses the first read.
  Cursor(const uint8_t* image, size_t begin, size_t end) : image_(image), pos_(begin), end_(end) {}
  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  bool take(size_t n) {
    // end_ - pos_ is unsigned and wraps to a huge number when pos_ is past end_, so the second
    // comparison is what catches that case. Even take(0) fails there, while it succeeds exactly at
    // the end.
    if (!ok_ || n > end_ - pos_ || pos_ > end_) return ok_ = false;
    pos_ += n;
    return true;
  }
  // A failed read yields 0, so a count that could not be read becomes 0 and the loop over its
  // entries does nothing.
  uint8_t u8() { return take(1) ? image_[pos_ - 1] : 0; }
  uint16_t u16() { return take(2) ? Show2Bytes(image_, pos_ - 2) : 0; }
  uint32_t u32() { return take(4) ? Show4Bytes(image_, pos_ - 4) : 0; }
  void bytes(uint8_t* out, size_t n) {
    // On failure the whole destination is zeroed, so a field does not keep bytes from before the
    // call.
    if (take(n)) std::memcpy(out, image_ + pos_ - n, n);
    else std::memset(out, 0, n);
  }
  // Six bytes in the file: a 32-bit base followed by a 16-bit extension.
  _PTM_ ptm() {
    _PTM_ t;
    t.base = u32();
    t.extension = u16();
    return t;
  }

 private:
  const uint8_t* image_;
  size_t pos_, end_;
  bool ok_ = true;
};

// A bounded big-endian writer into a buffer of `size` bytes.
class Writer {
 public:
  Writer(uint8_t* buffer, size_t size) : buffer_(buffer), size_(size) {}
  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  uint8_t* room(size_t n) {
    // pos_ cannot pass size_, because it grows only after this test, so the subtraction does not
    // wrap. After one refusal all later writes are dropped and pos_ stays where it was, which
    // makes the position checks in SetBfr_fromThis fail as well.
    if (!ok_ || n > size_ - pos_) {
      ok_ = false;
      return nullptr;
    }
    uint8_t* p = buffer_ + pos_;
    pos_ += n;
    return p;
  }
  void u8(uint8_t v) {
    if (uint8_t* p = room(1)) p[0] = v;
  }
  void u16(uint16_t v) {
    if (uint8_t* p = room(2)) p[0] = v >> 8, p[1] = v & 0xFF;
  }
  void u32(uint32_t v) {
    if (uint8_t* p = room(4)) p[0] = v >> 24, p[1] = (v >> 16) & 0xFF, p[2] = (v >> 8) & 0xFF, p[3] = v & 0xFF;
  }
  void bytes(const uint8_t* v, size_t n) {
    if (uint8_t* p = room(n)) std::memcpy(p, v, n);
  }
  void zeros(size_t n) {
    if (uint8_t* p = room(n)) std::memset(p, 0, n);
  }
  void ptm(const _PTM_& t) {
    u32(t.base);
    u16(t.extension);
  }

 private:
  uint8_t* buffer_;
  size_t size_, pos_ = 0;
  bool ok_ = true;
};

// This flag and HasGap decide whether optional fields exist in the file record. The parser, the
// size calculation and the writer all ask these two functions, so a change to a mask shifts all
// three together.
bool Seamless(const M_VOBI& v) { return v.VOB_TY[1] & 0x80; }
// Two separate 2-bit fields of the second type byte, 0x60 and 0x18; one non-zero field is enough
// for the 16-byte gap block to be present, and the block has room for both.
bool HasGap(const M_VOBI& v) { return (v.VOB_TY[1] & 0x60) || (v.VOB_TY[1] & 0x18); }

// The top two type bits index the table: 2 bytes are fixed, 0x40 adds two 16-bit fields (6), 0x80
// adds a 16-bit and an 8-bit field (5), and both together give 9. It has to match the conditional
// reads in SetS_AVFIT.
uint32_t StillEntrySize(uint8_t type) {
  static const uint32_t kSizes[4] = {2, 6, 5, 9};
  return kSizes[type >> 6];
}

// One PGCI from the cursor's position: the header, programmes, start addresses and cells back
// to back. False when a read ran past the cursor's end.
bool ReadPGCI(Cursor& c, stVR_PGCI& pgci) {
  // The counts are checked before they size a vector. CI_SA is kept for writing back but is not
  // used to find the cells, which are taken one after another.
  pgci.reserved = c.u8();
  pgci.PG_Ns = c.u8();
  pgci.CI_SRP_Ns = c.u16();
  if (!c.ok()) return false;
  pgci.pgi.resize(pgci.PG_Ns);
  for (PGI& p : pgci.pgi) {
    p.reserved = c.u8();
    p.PG_TY = c.u8();
    p.C_Ns = c.u16();
    c.bytes(p.PRM_TXTI, kPrmTxtiSize);
    p.IT_TXT_SRPN = c.u16();
    p.REP_PICTI_number = c.u16();
    c.bytes(p.REP_PICTI_rest, 6);
  }
  if (!c.ok()) return false;
  pgci.CI_SA.resize(pgci.CI_SRP_Ns);
  for (uint32_t& sa : pgci.CI_SA) sa = c.u32();
  if (!c.ok()) return false;
  pgci.ci.resize(pgci.CI_SRP_Ns);
  for (VR_CI& ci : pgci.ci) {
    // Starting from an empty record leaves the fields of the other cell kind at zero, since a
    // movie cell and a still cell fill different members.
    ci = VR_CI{};
    ci.reserved = c.u8();
    ci.C_TY = c.u8();
    ci.SRPN = c.u16();
    ci.EPI_Ns = c.u16();
    if (!c.ok()) return false;
    if (ci.IsMovie()) {
      ci.C_V_S_PTM = c.ptm();
      ci.C_V_E_PTM = c.ptm();
      if (!c.ok()) return false;
      ci.m_ep.resize(ci.EPI_Ns);
      for (M_EPI& e : ci.m_ep) {
        e.M_EP_TY = c.u8();
        e.EP_PTM = c.ptm();
        // The text is present in the file only when the type byte is non-zero, so an entry point
        // takes 7 bytes without text and 135 with it. The else branch clears the member so that it
        // has a defined value.
        if (e.M_EP_TY) c.bytes(e.PRM_TXTI, kPrmTxtiSize);
        else std::memset(e.PRM_TXTI, 0, kPrmTxtiSize);
        if (!c.ok()) return false;
      }
    } else {
      ci.S_S_VOB_ENTN = c.u8();
      ci.E_S_VOB_ENTN = c.u8();
      if (!c.ok()) return false;
      ci.s_ep.resize(ci.EPI_Ns);
      for (S_EPI& e : ci.s_ep) {
        e.S_EP_TY = c.u8();
        e.S_VOB_ENTN = c.u8();
        if (e.S_EP_TY) c.bytes(e.PRM_TXTI, kPrmTxtiSize);
        else std::memset(e.PRM_TXTI, 0, kPrmTxtiSize);
        if (!c.ok()) return false;
      }
    }
  }
  return c.ok();
}

// Mirrors ReadPGCI field by field. The loops run over the vectors while the header carries the
// stored counts, so both must agree; GetPGCI_ByteSize returns 0 when the programme or cell vector
// does not match its count.
void WritePGCI(Writer& w, const stVR_PGCI& pgci) {
  w.u8(pgci.reserved);
  w.u8(pgci.PG_Ns);
  w.u16(pgci.CI_SRP_Ns);
  for (const PGI& p : pgci.pgi) {
    w.u8(p.reserved);
    w.u8(p.PG_TY);
    w.u16(p.C_Ns);
    w.bytes(p.PRM_TXTI, kPrmTxtiSize);
    w.u16(p.IT_TXT_SRPN);
    w.u16(p.REP_PICTI_number);
    w.bytes(p.REP_PICTI_rest, 6);
  }
  for (uint32_t sa : pgci.CI_SA) w.u32(sa);
  for (const VR_CI& ci : pgci.ci) {
    w.u8(ci.reserved);
    w.u8(ci.C_TY);
    w.u16(ci.SRPN);
    w.u16(ci.EPI_Ns);
    if (ci.IsMovie()) {
      w.ptm(ci.C_V_S_PTM);
      w.ptm(ci.C_V_E_PTM);
      for (const M_EPI& e : ci.m_ep) {
        w.u8(e.M_EP_TY);
        w.ptm(e.EP_PTM);
        if (e.M_EP_TY) w.bytes(e.PRM_TXTI, kPrmTxtiSize);
      }
    } else {
      w.u8(ci.S_S_VOB_ENTN);
      w.u8(ci.E_S_VOB_ENTN);
      for (const S_EPI& e : ci.s_ep) {
        w.u8(e.S_EP_TY);
        w.u8(e.S_VOB_ENTN);
        if (e.S_EP_TY) w.bytes(e.PRM_TXTI, kPrmTxtiSize);
      }
    }
  }
}

// The end of a table that starts at `sa` and ends at `ea`, bounded by the image.
size_t TableEnd(size_t sa, uint32_t ea, size_t length) {
  // An end address is the offset of the table's last byte from its own start, hence the + 1: a
  // table at 520 with end address 7 ends before 528. An end beyond the image is cut to the image,
  // and the reads then fail only if the records really need the missing bytes.
  const size_t end = sa + size_t{ea} + 1;
  return end < length ? end : length;
}

}  // namespace

// Minutes that local standard time is ahead of UTC. With a zone one hour east, 12:00 UTC read as
// local time is the instant 11:00 UTC, so the difference is +60; zones to the west come out
// negative.
int16_t GetDiff_LTM_UTC_inMinute() {
  const time_t now = std::chrono::system_clock::to_time_t(tolva::wall_now());
  struct tm utc {};
  gmtime_r(&now, &utc);
  utc.tm_isdst = 0;  // UTC's fields read as local standard time: daylight saving not counted
  const time_t as_local = mktime(&utc);
  return static_cast<int16_t>((now - as_local) / 60);
}

RTR_VMG::RTR_VMG() { InitRTR_VMG(); }

RTR_VMG::~RTR_VMG() {
  DestroyRTR_VMGI();
  DestroyM_AVFIT();
  DestroyS_AVFIT();
  DestroyPGCI(ORG_PGCI);
  DestroyUD_PGCIT();
  DestroyTXTDT_MG();
  DestroyMNFIT();
}

void RTR_VMG::InitRTR_VMG() {
  std::memcpy(VMG_ID, "DVD_RTR_VMG0", 12);
  // The smallest image is 540 bytes: 520 for the head with an empty play-list table, 8 each for
  // the two empty AV file tables at 520 and 528, and 4 for an empty PGCI at 536. End addresses
  // name the last byte, hence 539 here, 519 for the head and 7 for each 8-byte table.
  RTR_VMG_EA = 539;
  std::memset(reserved_16, 0, sizeof reserved_16);
  VMGI_EA = 519;
  VERN = 0x0011;
  std::memset(reserved_34, 0, sizeof reserved_34);
  // The offset sits in the low 12 bits as two's complement, below the fixed 0x1000: +60 minutes
  // gives 0x103C, and -300 gives 0x1ED4.
  TM_ZONE = static_cast<uint16_t>(0x1000 | (static_cast<uint16_t>(GetDiff_LTM_UTC_inMinute()) & 0x0FFF));
  STILL_TM = 0;
  CHRS = 18;
  std::memset(RSM_MRKI, 0xFF, sizeof RSM_MRKI);
  std::memset(DISC_REP_PICTI, 0xFF, sizeof DISC_REP_PICTI);
  std::memset(DISC_REP_NM, 0, sizeof DISC_REP_NM);
  std::memset(reserved_226, 0, sizeof reserved_226);
  M_AVFIT_SA = 520;
  S_AVFIT_SA = 528;
  std::memset(copied_264, 0, sizeof copied_264);
  std::memset(reserved_278, 0, sizeof reserved_278);
  ORG_PGCI_SA = 536;
  // Address 0 means that the table is absent: parser, size functions and writer all skip it. The
  // same holds for the text and manufacturer tables below.
  UD_PGCIT_SA = 0;
  std::memset(reserved_312, 0, sizeof reserved_312);
  TXTDT_MG_SA = 0;
  MNFIT_SA = 0;
  std::memset(reserved_360, 0, sizeof reserved_360);
  PL_SRP_Ns = 0;
  PL_SRPT_EA = 7;
  pl_srp.clear();

  std::memset(M_AVFIT_reserved, 0, sizeof M_AVFIT_reserved);
  M_AVFI_Ns = M_VOB_STI_Ns = 0;
  M_AVFIT_EA = 7;
  m_vob_sti.clear();
  M_VOBI_SRP_Ns = 0;
  M_VOBI_SA.clear();
  m_vobi.clear();

  S_AVFI_Ns = S_AAFI_Ns = S_VOB_STI_Ns = S_AA_STI_Ns = 0;
  S_AVFIT_EA = 7;
  s_vob_sti.clear();
  S_VOGI_SRP_Ns = 0;
  S_VOGI_SA.clear();
  s_vogi.clear();
  aa_atr.clear();
  S_AAGI_SRP_Ns = 0;
  S_AAGI_SA.clear();
  s_aagi.clear();

  ORG_PGCI = stVR_PGCI{};
  UD_PGCIT_head[0] = UD_PGCIT_head[1] = 0;
  UD_PGCIT_EA = 0;
  UD_PGCI_SA.clear();
  ud_pgci.clear();
  TXTDT_MG_head[0] = TXTDT_MG_head[1] = 0;
  IT_TXT_SRP_Ns = 0;
  TXTDT_MG_EA = 0;
  it_txt_srp.clear();
  it_txt.clear();
  MNFI_Ns = 0;
  MNFIT_EA = 0;
  std::memset(LAST_MNF_ID, 0, sizeof LAST_MNF_ID);
  MNFI_SA.clear();
  mnfi.clear();
}

// Takes no length, so the caller must provide at least 12 readable bytes unless the pointer is
// null.
bool RTR_VMG::CheckFile_VR_MANGR(const uint8_t* buffer) {
  return buffer && std::memcmp(buffer, "DVD_RTR_VMG0", 12) == 0;
}

// ---- parsing ----

int32_t RTR_VMG::SetRTR_VMG(const uint8_t* buffer, size_t length) {
  try {
    int32_t r = SetRTR_VMGI(buffer, length);
    if (r) return r;
    if (length < size_t{RTR_VMG_EA} + 1) return kVmgImageShort;
    length = size_t{RTR_VMG_EA} + 1;  // zero bytes after the information are not part of it
    if (M_AVFIT_SA >= length || S_AVFIT_SA >= length || ORG_PGCI_SA >= length) return kVmgTableOutside;
    // The first failing table ends the parse and its code is returned. Members filled up to that
    // point keep their values, so a non-zero result means the object holds a partial image.
    if ((r = SetM_AVFIT(buffer, length)) || (r = SetS_AVFIT(buffer, length)) || (r = SetORG_PGCI(buffer, length)))
      return r;
    if (UD_PGCIT_SA && (r = SetUD_PGCIT(buffer, length))) return r;
    if (TXTDT_MG_SA && (r = SetTXTDT_MG(buffer, length))) return r;
    if (MNFIT_SA && (r = SetMNFIT(buffer, length))) return r;
    return 0;
  } catch (int code) {
    return code;
  } catch (const std::bad_alloc&) {
    // Counts read from the image size the vectors before the entries themselves are read, so a
    // large count can exhaust memory; the exception becomes a result code here.
    return -25001;
  }
}

int32_t RTR_VMG::SetRTR_VMGI(const uint8_t* buffer, size_t length) {
  // VMGI_MAT and the play-list table's head must be in the image before anything is known.
  if (length < kVmgiMatSize + 8) return kVmgImageShort;
  // Bounded by the whole buffer, because RTR_VMG_EA, which gives the real end, is among the fields
  // being read.
  Cursor c(buffer, 0, length);
  c.bytes(VMG_ID, 12);
  RTR_VMG_EA = c.u32();
  c.bytes(reserved_16, 12);
  VMGI_EA = c.u32();
  VERN = c.u16();
  c.bytes(reserved_34, 30);
  TM_ZONE = c.u16();
  STILL_TM = c.u8();
  CHRS = c.u8();
  c.bytes(RSM_MRKI, 15);
  c.bytes(DISC_REP_PICTI, 15);
  c.bytes(DISC_REP_NM, kPrmTxtiSize);
  c.bytes(reserved_226, 30);
  M_AVFIT_SA = c.u32();
  S_AVFIT_SA = c.u32();
  c.bytes(copied_264, 14);
  c.bytes(reserved_278, 26);
  ORG_PGCI_SA = c.u32();
  UD_PGCIT_SA = c.u32();
  c.bytes(reserved_312, 40);
  TXTDT_MG_SA = c.u32();
  MNFIT_SA = c.u32();
  c.bytes(reserved_360, sizeof reserved_360);
  PL_SRP_Ns = c.u8();
  PL_SRPT_EA = c.u32();
  // The 16-bit numbers of the resume marker and the representative picture in host order.
  const uint16_t rsm = Show2Bytes(RSM_MRKI, 2), rep = Show2Bytes(DISC_REP_PICTI, 2);
  std::memcpy(RSM_MRKI + 2, &rsm, 2);
  std::memcpy(DISC_REP_PICTI + 2, &rep, 2);
  // The play-list records must fit both the head's own stated end and the image. With 2 records of
  // 146 bytes the end is 520 + 292 = 812, so VMGI_EA must be at least 811.
  const size_t end = kVmgiMatSize + 8 + kPlSrpSize * PL_SRP_Ns;
  if (end - 1 > VMGI_EA) return kVmgRtrVmgiOverrun;
  if (end > length) return kVmgImageShort;
  pl_srp.resize(PL_SRP_Ns);
  for (PL_SRP& p : pl_srp) {
    p.reserved = c.u8();
    p.PL_TY = c.u8();
    p.PGCN = c.u8();
    c.bytes(p.PL_CREATE_TM, 5);
    c.bytes(p.PRM_TXTI, kPrmTxtiSize);
    p.IT_TXT_SRPN = c.u16();
    p.REP_PICTI_number = c.u16();
    c.bytes(p.REP_PICTI_rest, 6);
  }
  return c.ok() ? 0 : kVmgImageShort;
}

int32_t RTR_VMG::SetM_AVFIT(const uint8_t* buffer, size_t length) {
  // Two cursors are needed: this one reads the 8-byte head against the image, since the table's
  // end is only known once M_AVFIT_EA has been read; the second continues from there, bounded by
  // the table.
  Cursor c(buffer, M_AVFIT_SA, length);
  c.bytes(M_AVFIT_reserved, 2);
  M_AVFI_Ns = c.u8();
  M_VOB_STI_Ns = c.u8();
  M_AVFIT_EA = c.u32();
  if (!c.ok()) return kVmgMAvfit;
  if (!HasM_AVFI()) return 0;
  if (M_VOB_STI_Ns > 64) return kVmgMAvfit;
  Cursor t(buffer, c.pos(), TableEnd(M_AVFIT_SA, M_AVFIT_EA, length));
  m_vob_sti.resize(M_VOB_STI_Ns);
  for (M_VOB_STI& s : m_vob_sti) t.bytes(s.data(), s.size());
  M_VOBI_SRP_Ns = t.u16();
  if (!t.ok()) return kVmgMAvfit;
  M_VOBI_SA.resize(M_VOBI_SRP_Ns);
  for (uint32_t& sa : M_VOBI_SA) sa = t.u32();
  if (!t.ok()) return kVmgMAvfit;
  m_vobi.resize(M_VOBI_SRP_Ns);
  // The records vary in length and are read back to back; M_VOBI_SA is stored but not followed.
  // One wrongly sized optional block would therefore misplace every later record.
  for (M_VOBI& v : m_vobi) {
    v = M_VOBI{};
    t.bytes(v.VOB_TY, 2);
    t.bytes(v.VOB_REC_TM, 5);
    v.VOB_REC_TM_SUB = t.u8();
    v.M_VOB_STIN = t.u8();
    v.VOB_V_S_PTM = t.ptm();
    v.VOB_V_E_PTM = t.ptm();
    t.bytes(v.reserved, 2);
    if (Seamless(v)) {
      v.VOB_FIRST_SCR = t.ptm();
      v.PREV_VOB_LAST_SCR = t.ptm();
    }
    if (HasGap(v)) {
      v.VOB_A_STP_PTM[0] = t.ptm();
      v.VOB_A_STP_PTM[1] = t.ptm();
      v.VOB_A_GAP_LEN[0] = t.u16();
      v.VOB_A_GAP_LEN[1] = t.u16();
    }
    v.TM_ENT_Ns = t.u16();
    v.VOBU_ENT_Ns = t.u16();
    v.TM_OFS = t.u16();
    v.ADR_OFS = t.u32();
    // Checked before the two counts size their vectors, which hold 7 bytes per time entry and 3
    // bytes per VOBU entry in the file.
    if (!t.ok()) return kVmgMAvfit;
    v.tm_ent.resize(v.TM_ENT_Ns);
    for (TM_ENT& e : v.tm_ent) {
      e.VOBU_ENTN = t.u16();
      e.TM_DIFF = t.u8();
      e.VOBU_ADR = t.u32();
    }
    if (!t.ok()) return kVmgMAvfit;
    v.vobu_ent.resize(v.VOBU_ENT_Ns);
    for (auto& e : v.vobu_ent) t.bytes(e.data(), 3);
    if (!t.ok()) return kVmgMAvfit;
  }
  return 0;
}

int32_t RTR_VMG::SetS_AVFIT(const uint8_t* buffer, size_t length) {
  Cursor c(buffer, S_AVFIT_SA, length);
  S_AVFI_Ns = c.u8();
  S_AAFI_Ns = c.u8();
  S_VOB_STI_Ns = c.u8();
  S_AA_STI_Ns = c.u8();
  S_AVFIT_EA = c.u32();
  if (!c.ok()) return kVmgSAvfit;
  // With neither part present the table is just its 8-byte head, and the counts and vectors behind
  // it are not touched.
  if (!HasStillPart() && !HasAudioPart()) return 0;
  if (S_VOB_STI_Ns > 64 || S_AA_STI_Ns > 64) return kVmgSAvfit;
  Cursor t(buffer, c.pos(), TableEnd(S_AVFIT_SA, S_AVFIT_EA, length));
  if (HasStillPart()) {
    s_vob_sti.resize(S_VOB_STI_Ns);
    for (auto& s : s_vob_sti) t.bytes(s.data(), s.size());
    S_VOGI_SRP_Ns = t.u16();
    if (!t.ok()) return kVmgSAvfit;
    S_VOGI_SA.resize(S_VOGI_SRP_Ns);
    for (uint32_t& sa : S_VOGI_SA) sa = t.u32();
    if (!t.ok()) return kVmgSAvfit;
    s_vogi.resize(S_VOGI_SRP_Ns);
    for (S_VOGI& g : s_vogi) {
      g.S_VOB_Ns = t.u8();
      g.S_VOB_STIN = t.u8();
      t.bytes(g.FIRST_VOB_REC_TM, 5);
      t.bytes(g.LAST_VOB_REC_TM, 5);
      g.S_VOG_SA = t.u32();
      t.bytes(g.reserved, 2);
      if (!t.ok()) return kVmgSAvfit;
      g.entries.resize(g.S_VOB_Ns);
      for (S_VOB_ENT& e : g.entries) {
        // The optional fields are reset first, so an entry without the 0x40 or 0x80 part carries
        // zeros in them.
        e = S_VOB_ENT{};
        e.type = t.u8();
        e.V_PART_SZ = t.u8();
        if (e.type & 0x40) {
          e.OA_PART_SZ = t.u16();
          e.OA_PART_PB_TM = t.u16();
        }
        if (e.type & 0x80) {
          e.S_AAGI_SRPN = t.u16();
          e.AA_ENTN = t.u8();
        }
      }
      if (!t.ok()) return kVmgSAvfit;
    }
  }
  // Continues with the same cursor, so the audio part starts where the still part ended, or
  // directly after the head when there is no still part.
  if (HasAudioPart()) {
    aa_atr.resize(S_AA_STI_Ns);
    for (auto& a : aa_atr) t.bytes(a.data(), 2);
    S_AAGI_SRP_Ns = t.u16();
    if (!t.ok()) return kVmgSAvfit;
    S_AAGI_SA.resize(S_AAGI_SRP_Ns);
    for (uint32_t& sa : S_AAGI_SA) sa = t.u32();
    if (!t.ok()) return kVmgSAvfit;
    s_aagi.resize(S_AAGI_SRP_Ns);
    for (S_AAGI& g : s_aagi) {
      g.AA_ENT_Ns = t.u8();
      g.S_AA_STIN = t.u8();
      g.S_AAG_SA = t.u32();
      if (!t.ok()) return kVmgSAvfit;
      g.entries.resize(g.AA_ENT_Ns);
      for (AA_ENT& e : g.entries) {
        e.AA_TY = t.u8();
        e.AA_PART_SZ = t.u16();
        e.AA_PART_PB_TM = t.u16();
      }
      if (!t.ok()) return kVmgSAvfit;
    }
  }
  return 0;
}

// Returns the position just after the PGCI, so a caller can go on reading from there, or null when
// the record does not fit before `end`. An empty range gives null too, as even the 4-byte header
// is missing.
const uint8_t* RTR_VMG::SetPGCI(const uint8_t* source, const uint8_t* end, stVR_PGCI& pgci) {
  if (!source || end < source) return nullptr;
  Cursor c(source, 0, static_cast<size_t>(end - source));
  return ReadPGCI(c, pgci) ? source + c.pos() : nullptr;
}

int32_t RTR_VMG::SetORG_PGCI(const uint8_t* buffer, size_t length) {
  // A PGCI carries no end address of its own, so the end of the information is its limit.
  Cursor c(buffer, ORG_PGCI_SA, length);
  return ReadPGCI(c, ORG_PGCI) ? 0 : kVmgOrgPgci;
}

int32_t RTR_VMG::SetUD_PGCIT(const uint8_t* buffer, size_t length) {
  // SetRTR_VMG compares only the three mandatory start addresses with the length; each optional
  // table checks its own.
  if (UD_PGCIT_SA >= length) return kVmgUdPgcit;
  Cursor c(buffer, UD_PGCIT_SA, length);
  c.bytes(UD_PGCIT_head, 2);
  UD_PGCIT_EA = c.u32();
  if (!c.ok()) return kVmgUdPgcit;
  Cursor t(buffer, c.pos(), TableEnd(UD_PGCIT_SA, UD_PGCIT_EA, length));
  // The second head byte is the number of user PGCs, and it sizes both the address table and the
  // PGCI list.
  UD_PGCI_SA.resize(UD_PGCIT_head[1]);
  for (uint32_t& sa : UD_PGCI_SA) sa = t.u32();
  if (!t.ok()) return kVmgUdPgcit;
  ud_pgci.resize(UD_PGCIT_head[1]);
  for (stVR_PGCI& p : ud_pgci)
    if (!ReadPGCI(t, p)) return kVmgUdPgcit;
  return 0;
}

int32_t RTR_VMG::SetTXTDT_MG(const uint8_t* buffer, size_t length) {
  if (TXTDT_MG_SA >= length) return kVmgTxtdtMg;
  Cursor c(buffer, TXTDT_MG_SA, length);
  c.bytes(TXTDT_MG_head, 2);
  IT_TXT_SRP_Ns = c.u16();
  TXTDT_MG_EA = c.u32();
  if (!c.ok()) return kVmgTxtdtMg;
  const size_t end = TableEnd(TXTDT_MG_SA, TXTDT_MG_EA, length);
  Cursor t(buffer, c.pos(), end);
  it_txt_srp.resize(IT_TXT_SRP_Ns);
  for (IT_TXT_SRP& s : it_txt_srp) {
    s.IT_TXT_SA = t.u16();
    s.IT_TXT_SZ = t.u16();
  }
  if (!t.ok()) return kVmgTxtdtMg;
  it_txt.resize(IT_TXT_SRP_Ns);
  for (size_t i = 0; i < it_txt_srp.size(); ++i) {
    // Unlike the other tables, each text is found through its address, relative to the table's
    // start, so texts may lie in any order. An empty text still fails when its address is past the
    // table's end.
    Cursor item(buffer, TXTDT_MG_SA + size_t{it_txt_srp[i].IT_TXT_SA}, end);
    it_txt[i].resize(it_txt_srp[i].IT_TXT_SZ);
    item.bytes(it_txt[i].data(), it_txt[i].size());
    if (!item.ok()) return kVmgTxtdtMg;
  }
  return 0;
}

int32_t RTR_VMG::SetMNFIT(const uint8_t* buffer, size_t length) {
  if (MNFIT_SA >= length) return kVmgMnfit;
  Cursor c(buffer, MNFIT_SA, length);
  MNFI_Ns = c.u16();
  MNFIT_EA = c.u32();
  if (!c.ok()) return kVmgMnfit;
  const size_t end = TableEnd(MNFIT_SA, MNFIT_EA, length);
  // TableEnd would quietly shorten the table. Here that is not acceptable, because the last
  // entry's data length is derived from MNFIT_EA, so the whole table must lie in the image.
  if (size_t{MNFIT_SA} + MNFIT_EA + 1 > length) return kVmgMnfit;
  Cursor t(buffer, c.pos(), end);
  t.bytes(LAST_MNF_ID, 32);
  MNFI_SA.resize(MNFI_Ns);
  for (uint16_t& sa : MNFI_SA) sa = t.u16();
  if (!t.ok()) return kVmgMnfit;
  mnfi.resize(MNFI_Ns);
  for (size_t i = 0; i < mnfi.size(); ++i) {
    MNFI& m = mnfi[i];
    t.bytes(m.MNF_ID, 32);
    t.bytes(m.MNFI_REC_TM, 5);
    if (!t.ok()) return kVmgMnfit;
    // Each entry's data runs to the next entry's start; the last one's to the table's end.
    const size_t here = t.pos() - MNFIT_SA;  // after this entry's 37 bytes
    // Signed 64-bit arithmetic lets addresses that overlap or run backwards show up as a negative
    // length. Starts at 40 and 87 leave 87 - 40 - 37 = 10 data bytes; a single entry at 40 with
    // MNFIT_EA 86 gives 87 - 77 = 10 as well.
    const int64_t data = i + 1 < mnfi.size() ? int64_t{MNFI_SA[i + 1]} - MNFI_SA[i] - 37
                                             : int64_t{MNFIT_EA} + 1 - int64_t(here);
    if (data < 0) return kVmgMnfit;
    m.MNFI_DT.resize(static_cast<size_t>(data));
    t.bytes(m.MNFI_DT.data(), m.MNFI_DT.size());
    if (!t.ok()) return kVmgMnfit;
  }
  return 0;
}

// ---- sizes ----

uint32_t RTR_VMG::GetRTR_VMGI_ByteSize() const { return 520 + kPlSrpSize * PL_SRP_Ns; }

// 33 bytes are fixed: 23 up to the reserved pair and 10 for the two counts and two offsets. A
// seamless record without a gap, with 10 time entries and 100 VOBU entries, takes 33 + 12 + 70 +
// 300 = 415.
uint32_t RTR_VMG::GetM_VOBI_ByteSize(const M_VOBI& v) {
  return 33 + (Seamless(v) ? 12 : 0) + (HasGap(v) ? 16 : 0) + 7u * v.TM_ENT_Ns + 3u * v.VOBU_ENT_Ns;
}

uint32_t RTR_VMG::GetM_AVFIT_ByteSize() const {
  uint32_t size = 8 + kMVobStiSize * M_VOB_STI_Ns;
  if (HasM_AVFI()) {
    size += 2 + 4u * M_VOBI_SRP_Ns;
    for (const M_VOBI& v : m_vobi) size += GetM_VOBI_ByteSize(v);
  }
  return size;
}

uint32_t RTR_VMG::GetS_AVFIT_ByteSize() const {
  uint32_t size = 8;
  if (HasStillPart()) {
    size += kSVobStiSize * S_VOB_STI_Ns + 2 + 4u * S_VOGI_SRP_Ns;
    for (const S_VOGI& g : s_vogi) {
      // A group's fixed part: two counters, two 5-byte times, a 4-byte address and 2 reserved
      // bytes.
      size += 18;
      for (const S_VOB_ENT& e : g.entries) size += StillEntrySize(e.type);
    }
  }
  if (HasAudioPart()) {
    size += 2u * S_AA_STI_Ns + 2 + 4u * S_AAGI_SRP_Ns;
    for (const S_AAGI& g : s_aagi) size += 6 + 5u * g.AA_ENT_Ns;
  }
  return size;
}

// Zero signals that a count and its vector disagree, as a valid PGCI takes at least 4 bytes. One
// programme with one movie cell and two entry points without text gives 4 + 142 + 4 + 18 + 14 =
// 182.
uint32_t RTR_VMG::GetPGCI_ByteSize(const stVR_PGCI& pgci) {
  uint32_t size = 4 + kPgiSize * pgci.PG_Ns + 4u * pgci.CI_SRP_Ns;
  if (pgci.ci.size() != pgci.CI_SRP_Ns || pgci.pgi.size() != pgci.PG_Ns) return 0;  // a slot without a record
  for (const VR_CI& ci : pgci.ci) {
    if (ci.IsMovie()) {
      size += 18;
      for (const M_EPI& e : ci.m_ep) size += e.M_EP_TY ? 135 : 7;
    } else {
      size += 8;
      for (const S_EPI& e : ci.s_ep) size += e.S_EP_TY ? 130 : 2;
    }
  }
  return size;
}

uint32_t RTR_VMG::GetUD_PGCIT_ByteSize() const {
  if (!UD_PGCIT_SA) return 0;
  uint32_t size = 6 + 4u * UD_PGCIT_head[1];
  // A PGCI whose counts disagree adds 0 and would go unnoticed in this sum, which is why
  // GetSaveDataSize also tests each one separately.
  for (const stVR_PGCI& p : ud_pgci) size += GetPGCI_ByteSize(p);
  return size;
}

uint32_t RTR_VMG::GetTXTDT_MG_ByteSize() const {
  if (!TXTDT_MG_SA) return 0;
  uint32_t size = 8 + 4u * IT_TXT_SRP_Ns;
  for (const IT_TXT_SRP& s : it_txt_srp) size += s.IT_TXT_SZ;
  return size;
}

uint32_t RTR_VMG::GetMNFIT_ByteSize() const {
  if (!MNFIT_SA) return 0;
  // 38 covers the count, the end address and LAST_MNF_ID; each entry then adds a 2-byte address,
  // 37 fixed bytes and its data.
  uint32_t size = 38 + 2u * MNFI_Ns;
  for (const MNFI& m : mnfi) size += 37 + static_cast<uint32_t>(m.MNFI_DT.size());
  return size;
}

// The number of bytes SetBfr_fromThis will write, for allocating its buffer; 0 means that the
// members cannot be saved as they stand.
uint32_t RTR_VMG::GetSaveDataSize() const {
  // Every count must agree with what it counts, or the writer would run off its tables.
  if (pl_srp.size() != PL_SRP_Ns || m_vob_sti.size() != (HasM_AVFI() ? M_VOB_STI_Ns : 0) ||
      m_vobi.size() != (HasM_AVFI() ? M_VOBI_SRP_Ns : 0) || M_VOBI_SA.size() != m_vobi.size())
    return 0;
  for (const M_VOBI& v : m_vobi)
    if (v.tm_ent.size() != v.TM_ENT_Ns || v.vobu_ent.size() != v.VOBU_ENT_Ns) return 0;
  if (GetPGCI_ByteSize(ORG_PGCI) == 0 || it_txt.size() != it_txt_srp.size() ||
      (TXTDT_MG_SA && it_txt_srp.size() != IT_TXT_SRP_Ns) || (MNFIT_SA && mnfi.size() != MNFI_Ns) ||
      (UD_PGCIT_SA && ud_pgci.size() != UD_PGCIT_head[1]))
    return 0;
  for (size_t i = 0; i < it_txt.size(); ++i)
    if (it_txt[i].size() != it_txt_srp[i].IT_TXT_SZ) return 0;
  for (const stVR_PGCI& p : ud_pgci)
    if (GetPGCI_ByteSize(p) == 0) return 0;
  // Added in 64 bits so that the total cannot wrap round and match the stored end by chance.
  const uint64_t size = uint64_t{GetRTR_VMGI_ByteSize()} + GetM_AVFIT_ByteSize() + GetS_AVFIT_ByteSize() +
                        GetORG_PGCI_ByteSize() + GetUD_PGCIT_ByteSize() + GetTXTDT_MG_ByteSize() + GetMNFIT_ByteSize();
  // The stored end address has to describe exactly these bytes. For the image set up by
  // InitRTR_VMG, 520 + 8 + 8 + 4 = 540 equals 539 + 1.
  return size == uint64_t{RTR_VMG_EA} + 1 ? static_cast<uint32_t>(size) : 0;
}

// ---- serialising ----

int32_t RTR_VMG::SetBfr_fromThis(uint8_t* buffer) const {
  // The buffer must have room for this many bytes; its real size is not passed in. When a later
  // check fails, the part already written stays in it.
  const uint32_t size = GetSaveDataSize();
  if (size == 0 || !buffer) return kVmgSerialLength;
  Writer w(buffer, size);
  const size_t total = size_t{RTR_VMG_EA} + 1;
  auto misplaced = [&](int32_t table_code) { return w.pos() == total ? table_code : kVmgSerialLength; };

  w.bytes(VMG_ID, 12);
  w.u32(RTR_VMG_EA);
  // The reserved areas of the head go out as zeros whatever was parsed, whereas copied_264 and the
  // reserved bytes of the M_AVFIT, VOBI and PGCI records are written as they were read. A parsed
  // image is therefore not necessarily reproduced byte for byte.
  w.zeros(12);
  w.u32(VMGI_EA);
  w.u16(VERN);
  w.zeros(30);
  w.u16(TM_ZONE);
  w.u8(STILL_TM);
  w.u8(CHRS);
  // Bytes 2 and 3 of both markers are held as a host-order number, so they are swapped back in a
  // local copy, leaving the members unchanged in this const method.
  uint8_t marker[15];
  uint16_t number;
  std::memcpy(marker, RSM_MRKI, 15);
  std::memcpy(&number, RSM_MRKI + 2, 2);
  marker[2] = number >> 8, marker[3] = number & 0xFF;
  w.bytes(marker, 15);
  std::memcpy(marker, DISC_REP_PICTI, 15);
  std::memcpy(&number, DISC_REP_PICTI + 2, 2);
  marker[2] = number >> 8, marker[3] = number & 0xFF;
  w.bytes(marker, 15);
  w.bytes(DISC_REP_NM, kPrmTxtiSize);
  w.zeros(30);
  w.u32(M_AVFIT_SA);
  w.u32(S_AVFIT_SA);
  w.bytes(copied_264, 14);
  w.zeros(26);
  w.u32(ORG_PGCI_SA);
  w.u32(UD_PGCIT_SA);
  w.zeros(40);
  w.u32(TXTDT_MG_SA);
  w.u32(MNFIT_SA);
  // Runs past the 512-byte VMGI_MAT into the play-list table's head: 360 + 155 = 515, and
  // PL_SRP_Ns follows as its fourth byte.
  w.zeros(155);
  w.u8(PL_SRP_Ns);
  w.u32(PL_SRPT_EA);
  for (const PL_SRP& p : pl_srp) {
    w.u8(0);
    w.u8(p.PL_TY);
    w.u8(p.PGCN);
    w.bytes(p.PL_CREATE_TM, 5);
    w.bytes(p.PRM_TXTI, kPrmTxtiSize);
    w.u16(p.IT_TXT_SRPN);
    w.u16(p.REP_PICTI_number);
    w.bytes(p.REP_PICTI_rest, 6);
  }
  // A reader will look for the next table at its stored address, so the writer must have arrived
  // exactly there. The same test precedes S_AVFIT and ORG_PGCI.
  if (w.pos() != M_AVFIT_SA) return misplaced(kVmgSerialMAvfit);

  w.bytes(M_AVFIT_reserved, 2);
  w.u8(M_AVFI_Ns);
  w.u8(M_VOB_STI_Ns);
  w.u32(M_AVFIT_EA);
  for (const M_VOB_STI& s : m_vob_sti) w.bytes(s.data(), s.size());
  if (HasM_AVFI()) {
    w.u16(M_VOBI_SRP_Ns);
    for (uint32_t sa : M_VOBI_SA) w.u32(sa);
    for (const M_VOBI& v : m_vobi) {
      w.bytes(v.VOB_TY, 2);
      w.bytes(v.VOB_REC_TM, 5);
      w.u8(v.VOB_REC_TM_SUB);
      w.u8(v.M_VOB_STIN);
      w.ptm(v.VOB_V_S_PTM);
      w.ptm(v.VOB_V_E_PTM);
      w.bytes(v.reserved, 2);
      if (Seamless(v)) {
        w.ptm(v.VOB_FIRST_SCR);
        w.ptm(v.PREV_VOB_LAST_SCR);
      }
      if (HasGap(v)) {
        w.ptm(v.VOB_A_STP_PTM[0]);
        w.ptm(v.VOB_A_STP_PTM[1]);
        w.u16(v.VOB_A_GAP_LEN[0]);
        w.u16(v.VOB_A_GAP_LEN[1]);
      }
      w.u16(v.TM_ENT_Ns);
      w.u16(v.VOBU_ENT_Ns);
      w.u16(v.TM_OFS);
      w.u32(v.ADR_OFS);
      for (const TM_ENT& e : v.tm_ent) {
        w.u16(e.VOBU_ENTN);
        w.u8(e.TM_DIFF);
        w.u32(e.VOBU_ADR);
      }
      for (const auto& e : v.vobu_ent) w.bytes(e.data(), 3);
    }
  }
  if (w.pos() != S_AVFIT_SA) return misplaced(kVmgSerialSAvfit);

  w.u8(S_AVFI_Ns);
  w.u8(S_AAFI_Ns);
  w.u8(S_VOB_STI_Ns);
  w.u8(S_AA_STI_Ns);
  w.u32(S_AVFIT_EA);
  if (HasStillPart()) {
    for (const auto& s : s_vob_sti) w.bytes(s.data(), s.size());
    w.u16(S_VOGI_SRP_Ns);
    for (uint32_t sa : S_VOGI_SA) w.u32(sa);
    for (const S_VOGI& g : s_vogi) {
      w.u8(g.S_VOB_Ns);
      w.u8(g.S_VOB_STIN);
      w.bytes(g.FIRST_VOB_REC_TM, 5);
      w.bytes(g.LAST_VOB_REC_TM, 5);
      w.u32(g.S_VOG_SA);
      w.bytes(g.reserved, 2);
      for (const S_VOB_ENT& e : g.entries) {
        w.u8(e.type);
        w.u8(e.V_PART_SZ);
        if (e.type & 0x40) {
          w.u16(e.OA_PART_SZ);
          w.u16(e.OA_PART_PB_TM);
        }
        if (e.type & 0x80) {
          w.u16(e.S_AAGI_SRPN);
          w.u8(e.AA_ENTN);
        }
      }
    }
  }
  if (HasAudioPart()) {
    for (const auto& a : aa_atr) w.bytes(a.data(), 2);
    w.u16(S_AAGI_SRP_Ns);
    for (uint32_t sa : S_AAGI_SA) w.u32(sa);
    for (const S_AAGI& g : s_aagi) {
      w.u8(g.AA_ENT_Ns);
      w.u8(g.S_AA_STIN);
      w.u32(g.S_AAG_SA);
      for (const AA_ENT& e : g.entries) {
        w.u8(e.AA_TY);
        w.u16(e.AA_PART_SZ);
        w.u16(e.AA_PART_PB_TM);
      }
    }
  }
  if (w.pos() != ORG_PGCI_SA) return misplaced(kVmgSerialOrgPgci);

  WritePGCI(w, ORG_PGCI);
  // The optional tables follow ORG_PGCI without padding, in the order user PGCs, texts,
  // manufacturer data; their start addresses must describe this same layout.
  if (UD_PGCIT_SA) {
    w.bytes(UD_PGCIT_head, 2);
    w.u32(UD_PGCIT_EA);
    for (uint32_t sa : UD_PGCI_SA) w.u32(sa);
    for (const stVR_PGCI& p : ud_pgci) WritePGCI(w, p);
  }
  if (TXTDT_MG_SA) {
    w.bytes(TXTDT_MG_head, 2);
    w.u16(IT_TXT_SRP_Ns);
    w.u32(TXTDT_MG_EA);
    for (const IT_TXT_SRP& s : it_txt_srp) {
      w.u16(s.IT_TXT_SA);
      w.u16(s.IT_TXT_SZ);
    }
    // Texts are written back to back in entry order without looking at IT_TXT_SA, so the stored
    // addresses must already match that order.
    for (const auto& t : it_txt) w.bytes(t.data(), t.size());
  }
  if (MNFIT_SA) {
    w.u16(MNFI_Ns);
    w.u32(MNFIT_EA);
    w.bytes(LAST_MNF_ID, 32);
    for (uint16_t sa : MNFI_SA) w.u16(sa);
    for (const MNFI& m : mnfi) {
      w.bytes(m.MNF_ID, 32);
      w.bytes(m.MNFI_REC_TM, 5);
      w.bytes(m.MNFI_DT.data(), m.MNFI_DT.size());
    }
  }
  return w.ok() && w.pos() == total ? 0 : kVmgSerialLength;
}

// ---- capacity ----

uint8_t RTR_VMG::IsAddProgram() const {
  // Every new programme is taken to need one more VOB and one more programme slot, so the scarcer
  // one decides: with 990 VOBs and 20 programmes, 9 and 79 are left and the result is 9.
  const int vobs = 999 - int{M_VOBI_SRP_Ns}, programmes = 99 - int{ORG_PGCI.PG_Ns};
  const int room = vobs < programmes ? vobs : programmes;
  // Counts from an image can exceed the limits; without the clamp a room of -1 would turn into 255
  // in the cast.
  return static_cast<uint8_t>(room < 0 ? 0 : room);
}

uint32_t RTR_VMG::GetVR_MOVIE_SZ() const {
  if (m_vobi.empty()) return 0;
  // Rests on the last VOB in the table also being the last in the movie file: its start offset
  // plus its own length gives the total.
  const M_VOBI& last = m_vobi.back();
  uint32_t sectors = last.ADR_OFS;
  // A VOBU's size is the low 10 bits of the entry's last two bytes: 0x12 and 0x34 give 0x1234 &
  // 0x3FF = 0x234, or 564.
  for (const auto& e : last.vobu_ent) sectors += (uint32_t{e[1]} << 8 | e[2]) & 0x3FF;
  return sectors;
}

// ---- destruction ----

void RTR_VMG::DestroyRTR_VMGI() { std::vector<PL_SRP>().swap(pl_srp); }
// Swapping with an empty vector releases the storage at once, whereas clear() may keep the
// capacity. The counts and addresses keep their values, so the object needs InitRTR_VMG or a new
// parse before it can be saved again.
void RTR_VMG::DestroyM_AVFIT() {
  std::vector<M_VOB_STI>().swap(m_vob_sti);
  std::vector<uint32_t>().swap(M_VOBI_SA);
  std::vector<M_VOBI>().swap(m_vobi);
}
void RTR_VMG::DestroyS_AVFIT() {
  s_vob_sti.clear();
  S_VOGI_SA.clear();
  s_vogi.clear();
  aa_atr.clear();
  S_AAGI_SA.clear();
  s_aagi.clear();
}
// PG_Ns and CI_SRP_Ns are left alone, so GetPGCI_ByteSize returns 0 afterwards for a PGCI that had
// programmes or cells.
void RTR_VMG::DestroyPGCI(stVR_PGCI& pgci) {
  pgci.pgi.clear();
  pgci.CI_SA.clear();
  pgci.ci.clear();
}
void RTR_VMG::DestroyUD_PGCIT() {
  for (stVR_PGCI& p : ud_pgci) DestroyPGCI(p);
  ud_pgci.clear();
  UD_PGCI_SA.clear();
}
void RTR_VMG::DestroyTXTDT_MG() {
  it_txt_srp.clear();
  it_txt.clear();
}
void RTR_VMG::DestroyMNFIT() {
  MNFI_SA.clear();
  mnfi.clear();
}
