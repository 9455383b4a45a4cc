// Editing of a DVD-VR management file image in place, on its bytes rather than the parsed
// model: the disc title, chapter entry points of the original PGC's cells, user-defined
// playlists with their PGCs, and the version byte; plus read-only questions about the image
// (programmes, cells, playlists). Two stateless operators convert single records between their
// file form and host-order records. Every record read from the image is checked to lie wholly
// inside it (images come from discs other recorders wrote); a refused edit leaves the image as
// it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Results of the playlist handle.
enum : int32_t {
  kPlstHandle = -30000,  // null handle
  kPlstShort = -30003,   // nothing loaded, a record past its buffer or the image
  kPlstFailure = -30005, // a second load, memory
  kPlstRange = -30006,   // a value out of range
};

// ---- records passed through the library interface (host order) ----

struct _stDiskTitleInfo {
  uint8_t chrs;
  char title[64];
  char title_chrs[64];
};

struct _stPGEntry {
  uint8_t PG_TY;
  uint32_t C_Ns;
  uint32_t IT_TXT_SRPN;
};

struct _stCellEntry {
  uint8_t M_C_TY;
  uint32_t M_VOBI_SRPN;
  uint32_t M_C_EPI_Ns;
  uint32_t C_V_S_PTM_base, C_V_S_PTM_ext;
  uint32_t C_V_E_PTM_base, C_V_E_PTM_ext;
};

// The arrays belong to the playlist handle; a pointer stays untouched when its count is 0.
struct _stPGCIInfo {
  uint8_t PG_Ns;
  uint32_t CI_SRP_Ns;
  _stPGEntry* pg;
  _stCellEntry* cell;
};

struct _stPLSTEntry {
  uint8_t PL_TY;
  uint8_t PGCN;
};

struct _stPLSTInfo {
  uint8_t PL_SRP_Ns;
  _stPLSTEntry* entry;
};

struct _stPTM_FMT {
  uint32_t base;       // 90 kHz
  uint32_t extension;  // 27 MHz, 0-299
};

struct _stCellCfg {
  uint8_t type;  // 0 = movie cell
  uint32_t vob;  // M_VOBI_SRPN
  uint32_t entry_count;
  uint32_t start_base, start_ext;
  uint32_t end_base, end_ext;
  const _stPTM_FMT* entries;
};

struct _stPLSTCfg {
  uint16_t year;
  uint8_t month, day, hour, minute, second;
  char name[64];
  char name_chrs[64];
  uint32_t cell_count;
  const _stCellCfg* cells;
};

// ---- record operators ----

// Host-order records of single file records (their own namespace: the model has records of
// the same names in another form).
namespace plst {

struct VMGI_MAT {
  uint8_t CHRS;
  uint32_t RTR_VMG_EA, VMGI_EA, M_AVFIT_SA, S_AVFIT_SA, ORG_PGCI_SA, UD_PGCIT_SA, TXTDT_MG_SA, MNFIT_SA;
};
struct PL_SRPTI {
  uint8_t PL_SRP_Ns;
  uint32_t PL_SRPT_EA;
};
struct PL_SRP {
  uint8_t PL_TY, PGCN;
  uint16_t year;
  uint8_t month, day, hour, minute, second;
  char name[64];
  char name_chrs[64];
};
struct UD_PGCITI {
  uint8_t UD_PGCI_SRP_Ns;
  uint32_t UD_PGCIT_EA;
};
struct PGC_GI {
  uint8_t PG_Ns;
  uint32_t CI_SRP_Ns;
};
struct PGI {
  uint8_t PG_TY;
  uint32_t C_Ns, IT_TXT_SRPN;
};
struct M_C_GI {
  uint8_t M_C_TY;
  uint32_t M_VOBI_SRPN, M_C_EPI_Ns;
  uint32_t S_base, S_ext, E_base, E_ext;
};
struct M_C_EPI_A {
  uint8_t M_EP_TY;
  uint32_t base;
  uint16_t extension;
};

}  // namespace plst

// Each function takes the record, a position and the bytes available there: -30003 when fewer
// than the record's file size, else 0.
class CVMGIMATOperator {
 public:
  static constexpr size_t kVMGIMAT = 512, kPL_SRPTI = 8, kPLSRP = 146;
  int32_t readVMGIMAT(plst::VMGI_MAT& r, const uint8_t* p, size_t n) const;
  int32_t flushVMGIMAT(const plst::VMGI_MAT& r, uint8_t* p, size_t n) const;  // other bytes stay
  int32_t readPL_SRPTI(plst::PL_SRPTI& r, const uint8_t* p, size_t n) const;
  int32_t writePL_SRPTI(const plst::PL_SRPTI& r, uint8_t* p, size_t n) const;
  int32_t readPLSRP(plst::PL_SRP& r, const uint8_t* p, size_t n) const;  // PL_TY and PGCN only
  int32_t writePLSRP(const plst::PL_SRP& r, uint8_t* p, size_t n) const;
};

class CPGCIOperator {
 public:
  static constexpr size_t kUD_PGCITI = 6, kPGC_GI = 4, kPGI = 142, kM_C_GI = 18, kM_C_EPI_A = 7;
  int32_t readUD_PGCITI(plst::UD_PGCITI& r, const uint8_t* p, size_t n) const;
  int32_t writeUD_PGCITI(const plst::UD_PGCITI& r, uint8_t* p, size_t n) const;
  int32_t readPGC_GI(plst::PGC_GI& r, const uint8_t* p, size_t n) const;
  int32_t writePGC_GI(const plst::PGC_GI& r, uint8_t* p, size_t n) const;
  int32_t readPGI(plst::PGI& r, const uint8_t* p, size_t n) const;
  int32_t writePGI(const plst::PGI& r, uint8_t* p, size_t n) const;
  int32_t readM_C_GI(plst::M_C_GI& r, const uint8_t* p, size_t n) const;
  int32_t writeM_C_GI(const plst::M_C_GI& r, uint8_t* p, size_t n) const;
  int32_t writeM_C_EPI_A(const plst::M_C_EPI_A& r, uint8_t* p, size_t n) const;
  int32_t writeSA(uint32_t value, uint8_t* p) const;
};

// ---- the playlist handle ----

class CDVDVRPlayList {
 public:
  CDVDVRPlayList() = default;
  CDVDVRPlayList(const CDVDVRPlayList&) = delete;
  CDVDVRPlayList& operator=(const CDVDVRPlayList&) = delete;
  CDVDVRPlayList(CDVDVRPlayList&&) = default;

  int32_t loadVRMANGR(const uint8_t* buffer, size_t length);
  void getVRMANGR(const uint8_t** buffer, size_t* length) const;
  void releaseMemory();
  int32_t setDiskTitle(const _stDiskTitleInfo& title);
  int32_t getDiskTitle(_stDiskTitleInfo& title) const;
  int32_t getORGPGCIInfo(_stPGCIInfo& info);
  int32_t getPGCIInfo(_stPGCIInfo& info, uint32_t pgci);
  int32_t getPlayListInfo(_stPLSTInfo& info);
  int32_t getUDPGCIInfo(uint32_t n, _stPGCIInfo& info);
  int32_t addPlayList(const _stPLSTCfg& config);
  int32_t addEPI2ORGPGCI(uint32_t cell, uint32_t count, const _stPTM_FMT* times);
  int32_t checkEPI(uint32_t cell, uint32_t count, const _stPTM_FMT* times) const;
  int32_t setVernInfo(uint32_t version);

 private:
  // The end of the information: RTR_VMG_EA + 1 (checked at load to lie within the image).
  size_t End() const { return static_cast<size_t>(mat_.RTR_VMG_EA) + 1; }
  bool Inside(uint64_t at, uint64_t size) const { return at + size <= End(); }
  // The PGCI at `at`: its head, and the whole PGI and CI_SA tables inside the information.
  int32_t LocatePGCI(uint32_t at, plst::PGC_GI& gi) const;
  // Cell `cell` of ORG_PGCI: where its CI_SA and the cell lie, with its head; the head and its
  // type-A entry points inside the information.
  int32_t LocateOrgCell(uint32_t cell, size_t& sa_at, size_t& cell_at, plst::M_C_GI& head) const;
  std::vector<uint8_t> createPGCIData(const _stPLSTCfg& config) const;

  std::unique_ptr<uint8_t[]> image_;
  size_t length_ = 0;
  plst::VMGI_MAT mat_{};
  CVMGIMATOperator mat_op_;
  CPGCIOperator pgci_op_;
  std::vector<std::unique_ptr<_stPGEntry[]>> pg_arrays_;
  std::vector<std::unique_ptr<_stCellEntry[]>> cell_arrays_;
  std::vector<std::unique_ptr<_stPLSTEntry[]>> plst_arrays_;
};
