/*
 * Edits a management image directly as bytes. The two operator classes convert between big-endian
 * records and plain structs, while CDVDVRPlayList owns the image, its length and mat_, a parsed
 * copy of the header addresses. A load has to come first. Title and version are overwritten in
 * place, whereas a new playlist or chapter mark builds a larger image, copies the old regions
 * around the inserted bytes, corrects the addresses and then replaces image, length and mat_
 * together. Those three must stay in step, because later lookups start from mat_.
 */
#include "disc-writer/dvd/vrlib/dvdvr_playlist.h"

#include <cstring>

#include "disc-writer/dvd/vrlib/rtr_vmg_modifier.h"
#include "disc-writer/dvd/vrlib/vr_records.h"

namespace {

// Stores the high byte first and silently drops bits above 16, so callers must check the range of
// counts and numbers beforehand.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v >> 16);
  Put16(p + 2, v);
}

// Looks at all n bytes and does not stop at the first zero, so text behind a leading zero byte
// still counts as content.
bool Empty(const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (text[i] != 0) return false;
  return true;
}

// a < b for presentation times: bases first, extensions when the bases are equal.
bool Before(uint32_t a_base, uint32_t a_ext, uint32_t b_base, uint32_t b_ext) {
  // Strict order: (100, 5) is before (100, 7), but equal times are not before each other. checkEPI
  // relies on this to accept a mark lying exactly on a bound.
  return a_base != b_base ? a_base < b_base : a_ext < b_ext;
}

// Where the VMGI_MAT keeps each address.
constexpr size_t kRtrVmgEa = 12, kVmgiEa = 28, kVern = 33, kChrs = 67, kDiscTitle = 98, kDiscTitleChrs = 162,
                 kMAvfit = 256, kSAvfit = 260, kOrgPgci = 304, kUdPgcit = 308, kTxtdt = 352, kMnfit = 356;
// The playlist table is found at this fixed offset; no field of VMGI_MAT is consulted for it.
constexpr size_t kPlSrpt = 512;

}  // namespace

// ---- CVMGIMATOperator ----

int32_t CVMGIMATOperator::readVMGIMAT(plst::VMGI_MAT& r, const uint8_t* p, size_t n) const {
  // In these read and write functions n is the room left from p on, and a short buffer is refused
  // before any byte is touched.
  if (n < kVMGIMAT) return kPlstShort;
  r.RTR_VMG_EA = Show4Bytes(p, kRtrVmgEa);
  r.VMGI_EA = Show4Bytes(p, kVmgiEa);
  r.CHRS = p[kChrs];
  r.M_AVFIT_SA = Show4Bytes(p, kMAvfit);
  r.S_AVFIT_SA = Show4Bytes(p, kSAvfit);
  r.ORG_PGCI_SA = Show4Bytes(p, kOrgPgci);
  r.UD_PGCIT_SA = Show4Bytes(p, kUdPgcit);
  r.TXTDT_MG_SA = Show4Bytes(p, kTxtdt);
  r.MNFIT_SA = Show4Bytes(p, kMnfit);
  return 0;
}

// Writes only the fields that readVMGIMAT reads. The version and the titles are left as they are
// in p, so the old header must already have been copied there.
int32_t CVMGIMATOperator::flushVMGIMAT(const plst::VMGI_MAT& r, uint8_t* p, size_t n) const {
  if (n < kVMGIMAT) return kPlstShort;
  Put32(p + kRtrVmgEa, r.RTR_VMG_EA);
  Put32(p + kVmgiEa, r.VMGI_EA);
  p[kChrs] = r.CHRS;
  Put32(p + kMAvfit, r.M_AVFIT_SA);
  Put32(p + kSAvfit, r.S_AVFIT_SA);
  Put32(p + kOrgPgci, r.ORG_PGCI_SA);
  Put32(p + kUdPgcit, r.UD_PGCIT_SA);
  Put32(p + kTxtdt, r.TXTDT_MG_SA);
  Put32(p + kMnfit, r.MNFIT_SA);
  return 0;
}

int32_t CVMGIMATOperator::readPL_SRPTI(plst::PL_SRPTI& r, const uint8_t* p, size_t n) const {
  if (n < kPL_SRPTI) return kPlstShort;
  r.PL_SRP_Ns = p[3];
  r.PL_SRPT_EA = Show4Bytes(p, 4);
  return 0;
}

int32_t CVMGIMATOperator::writePL_SRPTI(const plst::PL_SRPTI& r, uint8_t* p, size_t n) const {
  if (n < kPL_SRPTI) return kPlstShort;
  p[0] = p[1] = p[2] = 0;
  p[3] = r.PL_SRP_Ns;
  Put32(p + 4, r.PL_SRPT_EA);
  return 0;
}

int32_t CVMGIMATOperator::readPLSRP(plst::PL_SRP& r, const uint8_t* p, size_t n) const {
  if (n < kPLSRP) return kPlstShort;
  r.PL_TY = p[1];
  r.PGCN = p[2];
  return 0;
}

// Clears the whole record first, so bytes without a field in PL_SRP are zero. The names take bytes
// 8-71 and 72-135, and the time has to fit in front of them.
int32_t CVMGIMATOperator::writePLSRP(const plst::PL_SRP& r, uint8_t* p, size_t n) const {
  if (n < kPLSRP) return kPlstShort;
  std::memset(p, 0, kPLSRP);
  p[1] = r.PL_TY;
  p[2] = r.PGCN;
  CDateTime t;
  t.year = r.year, t.month = r.month, t.day = r.day, t.hour = r.hour, t.minute = r.minute, t.second = r.second;
  SetTimeStruct_toTM(t, p + 3);
  std::memcpy(p + 8, r.name, 64);
  std::memcpy(p + 72, r.name_chrs, 64);
  // IT_TXT_SRPN (136-137) stays 0; REP_PICTI names no picture.
  std::memset(p + 138, 0xFF, 8);
  return 0;
}

// ---- CPGCIOperator ----

int32_t CPGCIOperator::readUD_PGCITI(plst::UD_PGCITI& r, const uint8_t* p, size_t n) const {
  if (n < kUD_PGCITI) return kPlstShort;
  r.UD_PGCI_SRP_Ns = p[1];
  r.UD_PGCIT_EA = Show4Bytes(p, 2);
  return 0;
}

int32_t CPGCIOperator::writeUD_PGCITI(const plst::UD_PGCITI& r, uint8_t* p, size_t n) const {
  if (n < kUD_PGCITI) return kPlstShort;
  p[0] = 0;
  p[1] = r.UD_PGCI_SRP_Ns;
  Put32(p + 2, r.UD_PGCIT_EA);
  return 0;
}

int32_t CPGCIOperator::readPGC_GI(plst::PGC_GI& r, const uint8_t* p, size_t n) const {
  if (n < kPGC_GI) return kPlstShort;
  r.PG_Ns = p[1];
  r.CI_SRP_Ns = Show2Bytes(p, 2);
  return 0;
}

int32_t CPGCIOperator::writePGC_GI(const plst::PGC_GI& r, uint8_t* p, size_t n) const {
  if (n < kPGC_GI) return kPlstShort;
  p[0] = p[1] = 0;  // user-defined PGCs hold no programmes
  Put16(p + 2, r.CI_SRP_Ns);
  return 0;
}

// Bytes 4 to 131 are skipped here, while writePGI sets them to zero; writing over an existing PGI
// would therefore erase what it holds there.
int32_t CPGCIOperator::readPGI(plst::PGI& r, const uint8_t* p, size_t n) const {
  if (n < kPGI) return kPlstShort;
  r.PG_TY = p[1];
  r.C_Ns = Show2Bytes(p, 2);
  r.IT_TXT_SRPN = Show2Bytes(p, 132);
  return 0;
}

int32_t CPGCIOperator::writePGI(const plst::PGI& r, uint8_t* p, size_t n) const {
  if (n < kPGI) return kPlstShort;
  std::memset(p, 0, kPGI);
  p[1] = r.PG_TY;
  Put16(p + 2, r.C_Ns);
  Put16(p + 132, r.IT_TXT_SRPN);
  return 0;
}

int32_t CPGCIOperator::readM_C_GI(plst::M_C_GI& r, const uint8_t* p, size_t n) const {
  if (n < kM_C_GI) return kPlstShort;
  r.M_C_TY = p[1];
  r.M_VOBI_SRPN = Show2Bytes(p, 2);
  r.M_C_EPI_Ns = Show2Bytes(p, 4);
  r.S_base = Show4Bytes(p, 6);
  r.S_ext = Show2Bytes(p, 10);
  r.E_base = Show4Bytes(p, 12);
  r.E_ext = Show2Bytes(p, 16);
  return 0;
}

int32_t CPGCIOperator::writeM_C_GI(const plst::M_C_GI& r, uint8_t* p, size_t n) const {
  if (n < kM_C_GI) return kPlstShort;
  p[0] = 0;
  p[1] = r.M_C_TY;
  Put16(p + 2, r.M_VOBI_SRPN);
  Put16(p + 4, r.M_C_EPI_Ns);
  Put32(p + 6, r.S_base);
  Put16(p + 10, r.S_ext);
  Put32(p + 12, r.E_base);
  Put16(p + 16, r.E_ext);
  return 0;
}

// The time starts at byte 1, right behind the type; checkEPI reads it back from the same offsets,
// 1 and 5.
int32_t CPGCIOperator::writeM_C_EPI_A(const plst::M_C_EPI_A& r, uint8_t* p, size_t n) const {
  if (n < kM_C_EPI_A) return kPlstShort;
  p[0] = r.M_EP_TY;
  Put32(p + 1, r.base);
  Put16(p + 5, r.extension);
  return 0;
}

// Takes no size, so the caller must make sure that four bytes fit at p. What the address is
// relative to also depends on the caller: the PGCI for cells, the user-defined table for PGCIs.
int32_t CPGCIOperator::writeSA(uint32_t value, uint8_t* p) const {
  Put32(p, value);
  return 0;
}

// ---- CDVDVRPlayList ----

int32_t CDVDVRPlayList::loadVRMANGR(const uint8_t* buffer, size_t length) {
  // An object takes one image in its life. The members are set only after the checks below, so a
  // refused buffer leaves the object empty and ready for another load.
  if (image_) return kPlstFailure;
  if (buffer == nullptr || length < CVMGIMATOperator::kVMGIMAT) return kPlstShort;
  plst::VMGI_MAT mat{};
  mat_op_.readVMGIMAT(mat, buffer, length);
  // RTR_VMG_EA is the address of the last byte, so 999 needs a length of 1000. The sum is made in
  // 64 bits because 0xFFFFFFFF + 1 would wrap to 0 and pass.
  if (uint64_t{mat.RTR_VMG_EA} + 1 > length) return kPlstShort;
  auto image = std::make_unique<uint8_t[]>(length);
  std::memcpy(image.get(), buffer, length);
  image_ = std::move(image);
  length_ = length;
  mat_ = mat;
  return 0;
}

// Either argument may be null if the caller does not want that value.
void CDVDVRPlayList::getVRMANGR(const uint8_t** buffer, size_t* length) const {
  if (buffer) *buffer = image_.get();
  if (length) *length = image_ ? length_ : 0;
}

// Ends the life of the pg, cell and entry pointers given out by the info calls. The image is not
// affected.
void CDVDVRPlayList::releaseMemory() {
  pg_arrays_.clear();
  cell_arrays_.clear();
  plst_arrays_.clear();
}

int32_t CDVDVRPlayList::setDiskTitle(const _stDiskTitleInfo& title) {
  if (!image_) return kPlstShort;
  // A second title has no meaning without a character set, so this combination is refused before
  // anything is written.
  if (title.chrs == 0 && !Empty(title.title_chrs, sizeof title.title_chrs)) return kPlstRange;
  uint8_t* p = image_.get();
  p[kChrs] = title.chrs;
  // mat_ must follow the byte in the image: flushVMGIMAT writes CHRS from it, so the next added
  // playlist or mark would otherwise bring back the old value.
  mat_.CHRS = title.chrs;
  std::memcpy(p + kDiscTitle, title.title, 64);
  std::memcpy(p + kDiscTitleChrs, title.title_chrs, 64);
  return 0;
}

int32_t CDVDVRPlayList::getDiskTitle(_stDiskTitleInfo& title) const {
  if (!image_) return kPlstShort;
  const uint8_t* p = image_.get();
  title.chrs = p[kChrs];
  std::memcpy(title.title, p + kDiscTitle, 64);
  std::memcpy(title.title_chrs, p + kDiscTitleChrs, 64);
  return 0;
}

// Address 0 stands for an absent PGCI. The check takes two steps because the counts needed for the
// full size are themselves in the PGC_GI: 1 programme and 3 cells need that header, one PGI and 4
// * 3 = 12 bytes of cell addresses.
int32_t CDVDVRPlayList::LocatePGCI(uint32_t at, plst::PGC_GI& gi) const {
  if (at == 0 || !Inside(at, CPGCIOperator::kPGC_GI)) return kPlstShort;
  pgci_op_.readPGC_GI(gi, image_.get() + at, End() - at);
  if (!Inside(at, CPGCIOperator::kPGC_GI + uint64_t{CPGCIOperator::kPGI} * gi.PG_Ns + 4ull * gi.CI_SRP_Ns))
    return kPlstShort;
  return 0;
}

int32_t CDVDVRPlayList::getORGPGCIInfo(_stPGCIInfo& info) {
  if (!image_) return kPlstShort;
  return getPGCIInfo(info, mat_.ORG_PGCI_SA);
}

// Serves original and user-defined PGCIs alike; pgci is an offset from the start of the image.
// When a count is 0 the matching pointer in info is not written, so callers must look at the count
// first.
int32_t CDVDVRPlayList::getPGCIInfo(_stPGCIInfo& info, uint32_t pgci) {
  if (!image_) return kPlstShort;
  plst::PGC_GI gi{};
  if (int32_t r = LocatePGCI(pgci, gi)) return r;
  const uint8_t* p = image_.get();
  // The cell addresses follow the last PGI and are relative to the start of the PGCI, hence the
  // added pgci wherever one is used.
  const size_t sa_table = pgci + CPGCIOperator::kPGC_GI + CPGCIOperator::kPGI * size_t{gi.PG_Ns};
  // Every cell head inside the information before anything is handed out.
  for (uint32_t i = 0; i < gi.CI_SRP_Ns; ++i)
    if (!Inside(uint64_t{pgci} + Show4Bytes(p, sa_table + 4 * i), CPGCIOperator::kM_C_GI)) return kPlstShort;

  // Both arrays are filled while still owned locally, so an allocation failure during the filling
  // frees them and leaves info as it was.
  std::unique_ptr<_stPGEntry[]> pgs;
  std::unique_ptr<_stCellEntry[]> cells;
  if (gi.PG_Ns > 0) {
    pgs = std::make_unique<_stPGEntry[]>(gi.PG_Ns);
    for (uint32_t i = 0; i < gi.PG_Ns; ++i) {
      plst::PGI r{};
      const size_t at = pgci + CPGCIOperator::kPGC_GI + CPGCIOperator::kPGI * size_t{i};
      pgci_op_.readPGI(r, p + at, End() - at);
      pgs[i] = {r.PG_TY, r.C_Ns, r.IT_TXT_SRPN};
    }
  }
  if (gi.CI_SRP_Ns > 0) {
    cells = std::make_unique<_stCellEntry[]>(gi.CI_SRP_Ns);
    for (uint32_t i = 0; i < gi.CI_SRP_Ns; ++i) {
      plst::M_C_GI r{};
      const size_t at = pgci + size_t{Show4Bytes(p, sa_table + 4 * i)};
      pgci_op_.readM_C_GI(r, p + at, End() - at);
      cells[i] = {r.M_C_TY, r.M_VOBI_SRPN, r.M_C_EPI_Ns, r.S_base, r.S_ext, r.E_base, r.E_ext};
    }
  }
  info.PG_Ns = gi.PG_Ns;
  info.CI_SRP_Ns = gi.CI_SRP_Ns;
  if (pgs) {
    // The raw pointer is taken before the move, which empties pgs. It stays valid when the vector
    // grows, since only the owning pointers are relocated and not the arrays.
    info.pg = pgs.get();
    pg_arrays_.push_back(std::move(pgs));
  }
  if (cells) {
    info.cell = cells.get();
    cell_arrays_.push_back(std::move(cells));
  }
  return 0;
}

int32_t CDVDVRPlayList::getPlayListInfo(_stPLSTInfo& info) {
  if (!image_) return kPlstShort;
  plst::PL_SRPTI ti{};
  mat_op_.readPL_SRPTI(ti, image_.get() + kPlSrpt, End() - kPlSrpt);
  // The count comes from the image, so the space for all search pointers is checked before the
  // first is read.
  if (!Inside(kPlSrpt + CVMGIMATOperator::kPL_SRPTI, uint64_t{CVMGIMATOperator::kPLSRP} * ti.PL_SRP_Ns))
    return kPlstShort;
  info.PL_SRP_Ns = ti.PL_SRP_Ns;
  // Without playlists info.entry keeps whatever the caller had in it.
  if (ti.PL_SRP_Ns == 0) return 0;
  auto entries = std::make_unique<_stPLSTEntry[]>(ti.PL_SRP_Ns);
  for (uint32_t i = 0; i < ti.PL_SRP_Ns; ++i) {
    plst::PL_SRP r{};
    const size_t at = kPlSrpt + CVMGIMATOperator::kPL_SRPTI + CVMGIMATOperator::kPLSRP * size_t{i};
    mat_op_.readPLSRP(r, image_.get() + at, End() - at);
    entries[i] = {r.PL_TY, r.PGCN};
  }
  info.entry = entries.get();
  plst_arrays_.push_back(std::move(entries));
  return 0;
}

int32_t CDVDVRPlayList::getUDPGCIInfo(uint32_t n, _stPGCIInfo& info) {
  if (!image_) return kPlstShort;
  const uint32_t a = mat_.UD_PGCIT_SA;
  // Having no user-defined table is reported as a number out of range, the same as asking for an n
  // beyond the last PGCI.
  if (a == 0) return kPlstRange;
  if (!Inside(a, CPGCIOperator::kUD_PGCITI)) return kPlstShort;
  plst::UD_PGCITI ti{};
  pgci_op_.readUD_PGCITI(ti, image_.get() + a, End() - a);
  if (n == 0 || n > ti.UD_PGCI_SRP_Ns) return kPlstRange;
  // n counts from 1: the address for n = 3 lies 6 + 4 * 2 = 14 bytes into the table.
  const uint64_t sa_at = uint64_t{a} + CPGCIOperator::kUD_PGCITI + 4ull * (n - 1);
  if (!Inside(sa_at, 4)) return kPlstShort;
  const uint64_t pgci = uint64_t{a} + Show4Bytes(image_.get(), sa_at);
  // getPGCIInfo takes a 32-bit offset, and a larger sum would be cut to a wrong place inside the
  // image.
  if (pgci > UINT32_MAX) return kPlstShort;
  return getPGCIInfo(info, static_cast<uint32_t>(pgci));
}

// Lays out one PGCI: the PGC_GI, a 4-byte address per cell, then each cell head with its entry
// points directly behind it. One cell with two marks takes 4 + 4 + 18 + 2 * 7 = 40 bytes, and its
// address is 8. The pointers and counts in config are used unchecked, so addPlayList must have
// validated them.
std::vector<uint8_t> CDVDVRPlayList::createPGCIData(const _stPLSTCfg& config) const {
  size_t size = CPGCIOperator::kPGC_GI;
  for (uint32_t i = 0; i < config.cell_count; ++i)
    size += 4 + CPGCIOperator::kM_C_GI + CPGCIOperator::kM_C_EPI_A * size_t{config.cells[i].entry_count};
  std::vector<uint8_t> out(size);
  uint8_t* p = out.data();
  pgci_op_.writePGC_GI({0, config.cell_count}, p, size);
  size_t at = CPGCIOperator::kPGC_GI + 4 * size_t{config.cell_count};
  for (uint32_t i = 0; i < config.cell_count; ++i) {
    const _stCellCfg& c = config.cells[i];
    // at is still relative to the start of this PGCI, which is the form the address table needs;
    // the block can thus be placed anywhere without changes.
    pgci_op_.writeSA(static_cast<uint32_t>(at), p + CPGCIOperator::kPGC_GI + 4 * size_t{i});
    pgci_op_.writeM_C_GI({c.type, c.vob, c.entry_count, c.start_base, c.start_ext, c.end_base, c.end_ext}, p + at,
                         size - at);
    at += CPGCIOperator::kM_C_GI;
    for (uint32_t e = 0; e < c.entry_count; ++e) {
      pgci_op_.writeM_C_EPI_A({0, c.entries[e].base, static_cast<uint16_t>(c.entries[e].extension)}, p + at,
                              size - at);
      at += CPGCIOperator::kM_C_EPI_A;
    }
  }
  return out;
}

// Inserts at two places: a search pointer at the end of the playlist table and the cell data at
// the end of the user-defined table, which is created if absent. The checks and the allocations
// come before the members change, so a refused playlist leaves the image as it was.
int32_t CDVDVRPlayList::addPlayList(const _stPLSTCfg& config) {
  if (!image_) return kPlstShort;
  if (config.cell_count > 0 && config.cells == nullptr) return kPlstShort;
  for (uint32_t i = 0; i < config.cell_count; ++i) {
    const _stCellCfg& c = config.cells[i];
    // Both numbers are stored in 16-bit fields, where a larger value would lose its upper bits.
    if (c.entry_count > 0xFFFF || c.vob > 0xFFFF || (c.entry_count > 0 && c.entries == nullptr)) return kPlstRange;
  }
  if (config.cell_count > 0xFFFF) return kPlstRange;
  const uint8_t* old = image_.get();
  const size_t end = End();
  plst::PL_SRPTI ti{};
  mat_op_.readPL_SRPTI(ti, old + kPlSrpt, end - kPlSrpt);
  // The search-pointer counts are 8-bit: a 256th playlist would wrap them.
  if (ti.PL_SRP_Ns == 0xFF) return kPlstRange;
  // With two playlists present this is 512 + 8 + 2 * 146 = 812, the offset at which the new search
  // pointer is written.
  const size_t srpt_end = kPlSrpt + CVMGIMATOperator::kPL_SRPTI + CVMGIMATOperator::kPLSRP * size_t{ti.PL_SRP_Ns};
  const size_t tables = size_t{mat_.VMGI_EA} + 1;  // the AV file tables start here
  // The copies below rely on this order; with the tables out of order a length such as at - tables
  // would wrap to a huge value.
  if (srpt_end > tables || tables > end) return kPlstShort;

  const uint32_t a = mat_.UD_PGCIT_SA;
  plst::UD_PGCITI ud{};
  size_t at = 0;  // where the user-defined table lies (A) or is inserted (P) in the old image
  if (a != 0) {
    if (a < tables || !Inside(a, CPGCIOperator::kUD_PGCITI)) return kPlstShort;
    pgci_op_.readUD_PGCITI(ud, old + a, end - a);
    if (ud.UD_PGCI_SRP_Ns == 0xFF) return kPlstRange;
    // UD_PGCIT_EA + 1 is the size of the table. It must at least cover the header and the
    // addresses, or the subtraction for old_pgcis would wrap.
    if (uint64_t{ud.UD_PGCIT_EA} + 1 < CPGCIOperator::kUD_PGCITI + 4ull * ud.UD_PGCI_SRP_Ns ||
        !Inside(a, uint64_t{ud.UD_PGCIT_EA} + 1))
      return kPlstShort;
    at = a;
  } else {
    // A new table goes in front of the first of these two that exists, or at the end of the image
    // when neither does.
    at = mat_.TXTDT_MG_SA ? mat_.TXTDT_MG_SA : mat_.MNFIT_SA ? mat_.MNFIT_SA : end;
    if (at < tables || at > end) return kPlstShort;
  }

  const std::vector<uint8_t> pgci = createPGCIData(config);
  const size_t s = pgci.size();
  // An existing table gains the PGCI and its 4-byte address; a new one also needs its 6-byte
  // header.
  const size_t growth = a != 0 ? s + 4 : s + 10;
  if (uint64_t{end} + CVMGIMATOperator::kPLSRP + growth > UINT32_MAX) return kPlstRange;
  const size_t new_length = end + CVMGIMATOperator::kPLSRP + growth;
  auto image = std::make_unique<uint8_t[]>(new_length);
  uint8_t* p = image.get();

  // Bytes between the end of the old playlist table and the AV file tables are not carried over;
  // make_unique zeroed the buffer, so they read as 0.
  std::memcpy(p, old, srpt_end);
  plst::PL_SRP srp{};
  srp.PL_TY = 0;
  // The PGCI is appended last and numbered from 1, so behind two existing ones it becomes number
  // 3.
  srp.PGCN = static_cast<uint8_t>(a != 0 ? ud.UD_PGCI_SRP_Ns + 1 : 1);
  srp.year = config.year, srp.month = config.month, srp.day = config.day;
  srp.hour = config.hour, srp.minute = config.minute, srp.second = config.second;
  std::memcpy(srp.name, config.name, 64);
  std::memcpy(srp.name_chrs, config.name_chrs, 64);
  mat_op_.writePLSRP(srp, p + srpt_end, CVMGIMATOperator::kPLSRP);
  plst::PL_SRPTI nti{static_cast<uint8_t>(ti.PL_SRP_Ns + 1), ti.PL_SRPT_EA + static_cast<uint32_t>(CVMGIMATOperator::kPLSRP)};
  mat_op_.writePL_SRPTI(nti, p + kPlSrpt, CVMGIMATOperator::kPL_SRPTI);

  // The AV file tables and ORG_PGCI (and, without a user-defined table, whatever lies before
  // the insertion point) move 146 bytes further.
  std::memcpy(p + tables + CVMGIMATOperator::kPLSRP, old + tables, at - tables);
  uint8_t* t = p + at + CVMGIMATOperator::kPLSRP;
  if (a != 0) {
    const uint32_t n = ud.UD_PGCI_SRP_Ns;
    // Addresses count from the start of this table, and the extra address slot pushes the PGCIs
    // back by 4 bytes: with two of them, the first moves from 14 to 18.
    for (uint32_t i = 0; i < n; ++i)
      pgci_op_.writeSA(Show4Bytes(old, a + CPGCIOperator::kUD_PGCITI + 4 * size_t{i}) + 4,
                       t + CPGCIOperator::kUD_PGCITI + 4 * size_t{i});
    const size_t heads = CPGCIOperator::kUD_PGCITI + 4 * size_t{n};
    // The new PGCI starts behind the old table and the added slot. With an old end address of 99,
    // the table held 100 bytes and the PGCI lands at 104.
    pgci_op_.writeSA(ud.UD_PGCIT_EA + 5, t + heads);
    const size_t old_pgcis = size_t{ud.UD_PGCIT_EA} + 1 - heads;
    std::memcpy(t + heads + 4, old + a + heads, old_pgcis);
    std::memcpy(t + heads + 4 + old_pgcis, pgci.data(), s);
    // For the same table and a 40-byte PGCI the new end address is 99 + 4 + 40 = 143, that is 144
    // bytes.
    pgci_op_.writeUD_PGCITI({static_cast<uint8_t>(n + 1), ud.UD_PGCIT_EA + 4 + static_cast<uint32_t>(s)}, t,
                            CPGCIOperator::kUD_PGCITI);
    const size_t rest = a + size_t{ud.UD_PGCIT_EA} + 1;
    std::memcpy(t + ud.UD_PGCIT_EA + 1 + 4 + s, old + rest, end - rest);
  } else {
    // The fresh table is 6 bytes of header, one 4-byte address and the PGCI, so its last byte is s
    // + 9 and the PGCI starts at 10.
    pgci_op_.writeUD_PGCITI({1, static_cast<uint32_t>(s + 9)}, t, CPGCIOperator::kUD_PGCITI);
    pgci_op_.writeSA(10, t + CPGCIOperator::kUD_PGCITI);
    std::memcpy(t + 10, pgci.data(), s);
    std::memcpy(t + 10 + s, old + at, end - at);
  }

  plst::VMGI_MAT mat = mat_;
  const uint32_t shift = static_cast<uint32_t>(CVMGIMATOperator::kPLSRP);
  // Whatever lies before the user-defined table moves by the search pointer alone, and whatever
  // lies behind it by the growth as well. For a 40-byte PGCI in a new table that is 146 and 146 +
  // 50 = 196 bytes. An address of 0 means absent and must stay 0.
  mat.RTR_VMG_EA += shift + static_cast<uint32_t>(growth);
  mat.VMGI_EA += shift;
  if (mat.M_AVFIT_SA) mat.M_AVFIT_SA += shift;
  if (mat.S_AVFIT_SA) mat.S_AVFIT_SA += shift;
  if (mat.ORG_PGCI_SA) mat.ORG_PGCI_SA += shift;
  mat.UD_PGCIT_SA = static_cast<uint32_t>(at) + shift;
  if (mat.TXTDT_MG_SA) mat.TXTDT_MG_SA += shift + static_cast<uint32_t>(growth);
  if (mat.MNFIT_SA) mat.MNFIT_SA += shift + static_cast<uint32_t>(growth);
  mat_op_.flushVMGIMAT(mat, p, new_length);
  // Frees the old image, so old and any pointer from getVRMANGR are dead from here on.
  image_ = std::move(image);
  length_ = new_length;
  mat_ = mat;
  return 0;
}

// cell counts from 0, unlike programme and PGCI numbers. On success sa_at is the offset of the
// cell's address slot, cell_at that of its head, both from the start of the image, and the cell's
// existing entry points are known to lie inside.
int32_t CDVDVRPlayList::LocateOrgCell(uint32_t cell, size_t& sa_at, size_t& cell_at, plst::M_C_GI& head) const {
  plst::PGC_GI gi{};
  if (int32_t r = LocatePGCI(mat_.ORG_PGCI_SA, gi)) return r;
  if (cell >= gi.CI_SRP_Ns) return kPlstRange;
  sa_at = size_t{mat_.ORG_PGCI_SA} + CPGCIOperator::kPGC_GI + CPGCIOperator::kPGI * size_t{gi.PG_Ns} + 4 * size_t{cell};
  const uint64_t c = uint64_t{mat_.ORG_PGCI_SA} + Show4Bytes(image_.get(), sa_at);
  if (!Inside(c, CPGCIOperator::kM_C_GI)) return kPlstShort;
  cell_at = static_cast<size_t>(c);
  pgci_op_.readM_C_GI(head, image_.get() + cell_at, End() - cell_at);
  if (!Inside(c + CPGCIOperator::kM_C_GI, uint64_t{CPGCIOperator::kM_C_EPI_A} * head.M_C_EPI_Ns)) return kPlstShort;
  return 0;
}

int32_t CDVDVRPlayList::checkEPI(uint32_t cell, uint32_t count, const _stPTM_FMT* times) const {
  if (!image_) return kPlstShort;
  size_t sa_at = 0, cell_at = 0;
  plst::M_C_GI head{};
  if (int32_t r = LocateOrgCell(cell, sa_at, cell_at, head)) return r;
  if (count > 0 && times == nullptr) return kPlstShort;
  // New marks may not precede the cell's start or, once it has entry points, the last of them,
  // because they are appended behind it. For a cell from 1000 to 2000 whose last mark is 1500,
  // 1400 is refused while 1500 and 2000 pass.
  uint32_t low_base = head.S_base, low_ext = head.S_ext;
  if (head.M_C_EPI_Ns > 0) {
    const size_t last = cell_at + CPGCIOperator::kM_C_GI + CPGCIOperator::kM_C_EPI_A * size_t{head.M_C_EPI_Ns - 1};
    low_base = Show4Bytes(image_.get(), last + 1);
    low_ext = Show2Bytes(image_.get(), last + 5);
  }
  // Each time is held against the same two bounds, not against its neighbour, so the caller has to
  // supply them in ascending order.
  for (uint32_t i = 0; i < count; ++i) {
    if (Before(times[i].base, times[i].extension, low_base, low_ext)) return kPlstRange;
    if (Before(head.E_base, head.E_ext, times[i].base, times[i].extension)) return kPlstRange;
  }
  return 0;
}

// Appends the marks behind the cell's existing entry points by splitting the image there. The
// result is built apart, so a refusal changes nothing.
int32_t CDVDVRPlayList::addEPI2ORGPGCI(uint32_t cell, uint32_t count, const _stPTM_FMT* times) {
  if (!image_) return kPlstShort;
  if (int32_t r = checkEPI(cell, count, times)) return r;
  size_t sa_at = 0, cell_at = 0;
  plst::M_C_GI head{};
  // The result can be ignored because checkEPI has just located the same cell in the same image.
  LocateOrgCell(cell, sa_at, cell_at, head);
  // M_C_EPI_Ns is a 16-bit field, so the total has to fit and not just the added count.
  if (uint64_t{head.M_C_EPI_Ns} + count > 0xFFFF) return kPlstRange;
  const size_t add = CPGCIOperator::kM_C_EPI_A * size_t{count};
  if (uint64_t{length_} + add > UINT32_MAX) return kPlstRange;
  const size_t split = cell_at + CPGCIOperator::kM_C_GI + CPGCIOperator::kM_C_EPI_A * size_t{head.M_C_EPI_Ns};
  const size_t new_length = length_ + add;
  auto image = std::make_unique<uint8_t[]>(new_length);
  uint8_t* p = image.get();
  const uint8_t* old = image_.get();
  std::memcpy(p, old, split);
  head.M_C_EPI_Ns += count;
  pgci_op_.writeM_C_GI(head, p + cell_at, new_length - cell_at);
  for (uint32_t i = 0; i < count; ++i)
    pgci_op_.writeM_C_EPI_A({0, times[i].base, static_cast<uint16_t>(times[i].extension)},
                            p + split + CPGCIOperator::kM_C_EPI_A * size_t{i}, CPGCIOperator::kM_C_EPI_A);
  std::memcpy(p + split + add, old + split, length_ - split);

  // Cells lying behind this one moved; so did every table behind ORG_PGCI.
  plst::PGC_GI gi{};
  LocatePGCI(mat_.ORG_PGCI_SA, gi);
  const uint32_t own = Show4Bytes(old, sa_at);
  // Steps back from this cell's slot to the slot of cell 0.
  const size_t table = sa_at - 4 * size_t{cell};
  for (uint32_t i = 0; i < gi.CI_SRP_Ns; ++i) {
    const uint32_t sa = Show4Bytes(old, table + 4 * size_t{i});
    // Cells need not be stored in number order, so the address decides which ones moved. If the
    // cell at 218 gains two marks, one at 236 goes to 250, while those at 200 and 218 stay.
    if (sa > own) pgci_op_.writeSA(sa + static_cast<uint32_t>(add), p + table + 4 * size_t{i});
  }
  // VMGI_EA, ORG_PGCI_SA and the AV file table addresses are kept, since the insertion point lies
  // inside ORG_PGCI, behind them.
  plst::VMGI_MAT mat = mat_;
  mat.RTR_VMG_EA += static_cast<uint32_t>(add);
  if (mat.UD_PGCIT_SA) mat.UD_PGCIT_SA += static_cast<uint32_t>(add);
  if (mat.TXTDT_MG_SA) mat.TXTDT_MG_SA += static_cast<uint32_t>(add);
  if (mat.MNFIT_SA) mat.MNFIT_SA += static_cast<uint32_t>(add);
  mat_op_.flushVMGIMAT(mat, p, new_length);
  image_ = std::move(image);
  length_ = new_length;
  mat_ = mat;
  return 0;
}

int32_t CDVDVRPlayList::setVernInfo(uint32_t version) {
  if (!image_) return kPlstShort;
  // Keeps the low 8 bits only. mat_ has no copy of this byte and needs none: flushVMGIMAT does not
  // write it, and later edits copy it along with the header.
  image_[kVern] = static_cast<uint8_t>(version);
  return 0;
}
