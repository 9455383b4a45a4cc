// RTR_VMG: the in-memory form of one DVD-VR management information file (VR_MANGR.IFO and its
// backup VR_MANGR.BUP). Created empty (the values of a new file) or parsed once from an image,
// changed by the recording modifier, serialised any number of times. Every table is held in
// host order with owned vectors; byte fields the system only carries are kept as stored.
//
// The file: VMGI_MAT (512 bytes) and the play-list search pointers, then M_AVFIT, S_AVFIT,
// ORG_PGCI and the optional UD_PGCIT, TXTDT_MG and MNFIT, back to back; all numbers big-endian.
// A start address (_SA) in VMGI_MAT counts from byte 0 of the file, one inside a table from the
// table's first byte; an end address (_EA) is the offset of a table's last byte from its first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "disc-writer/dvd/vrlib/vr_records.h"

// Parse codes (positive) and serialise codes of the model.
enum : int32_t {
  kVmgRtrVmgiOverrun = 41000,
  kVmgImageShort = 41001,
  kVmgTableOutside = 41002,
  kVmgMAvfit = 42000,
  kVmgSAvfit = 43000,
  kVmgOrgPgci = 44000,  // the ORG_PGCI would run past the image
  kVmgUdPgcit = 45000,
  kVmgTxtdtMg = 46000,
  kVmgMnfit = 47000,
  kVmgSerialMAvfit = -20901,
  kVmgSerialSAvfit = -20902,
  kVmgSerialOrgPgci = -20903,
  kVmgSerialLength = -20909,
};

constexpr size_t kVmgiMatSize = 512;
constexpr size_t kPlSrpSize = 146;
constexpr size_t kPgiSize = 142;
constexpr size_t kMVobStiSize = 60;
constexpr size_t kSVobStiSize = 54;
constexpr size_t kPrmTxtiSize = 128;

// One play-list search pointer, laid out as in the file; IT_TXT_SRPN and the number that opens
// REP_PICTI in host order.
struct PL_SRP {
  uint8_t reserved;
  uint8_t PL_TY;
  uint8_t PGCN;
  uint8_t PL_CREATE_TM[5];
  uint8_t PRM_TXTI[kPrmTxtiSize];
  uint16_t IT_TXT_SRPN;
  uint16_t REP_PICTI_number;
  uint8_t REP_PICTI_rest[6];
};
static_assert(sizeof(PL_SRP) == kPlSrpSize);

// One programme's information, laid out as in the file; C_Ns, IT_TXT_SRPN and the number of
// REP_PICTI in host order.
struct PGI {
  uint8_t reserved;
  uint8_t PG_TY;
  uint16_t C_Ns;
  uint8_t PRM_TXTI[kPrmTxtiSize];
  uint16_t IT_TXT_SRPN;
  uint16_t REP_PICTI_number;
  uint8_t REP_PICTI_rest[6];
};
static_assert(sizeof(PGI) == kPgiSize);

using M_VOB_STI = std::array<uint8_t, kMVobStiSize>;

struct TM_ENT {
  uint16_t VOBU_ENTN;
  uint8_t TM_DIFF;
  uint32_t VOBU_ADR;
};

struct M_VOBI {
  uint8_t VOB_TY[2];
  uint8_t VOB_REC_TM[5];
  uint8_t VOB_REC_TM_SUB;
  uint8_t M_VOB_STIN;
  _PTM_ VOB_V_S_PTM, VOB_V_E_PTM;
  uint8_t reserved[2];
  _PTM_ VOB_FIRST_SCR, PREV_VOB_LAST_SCR;  // held when SML_FLG is set
  _PTM_ VOB_A_STP_PTM[2];                  // held when a gap location is set
  uint16_t VOB_A_GAP_LEN[2];
  uint16_t TM_ENT_Ns, VOBU_ENT_Ns, TM_OFS;
  uint32_t ADR_OFS;
  std::vector<TM_ENT> tm_ent;
  std::vector<std::array<uint8_t, 3>> vobu_ent;  // as stored: 1STREF_SZ, VOBU_PB_TM (6 bits), VOBU_SZ (10 bits)
};

struct S_VOB_ENT {
  uint8_t type;  // bits 7-6 S_VOB_ENT_TY
  uint8_t V_PART_SZ;
  uint16_t OA_PART_SZ, OA_PART_PB_TM;  // type bit 6
  uint16_t S_AAGI_SRPN;                // type bit 7
  uint8_t AA_ENTN;
};

struct S_VOGI {
  uint8_t S_VOB_Ns, S_VOB_STIN;
  uint8_t FIRST_VOB_REC_TM[5], LAST_VOB_REC_TM[5];
  uint32_t S_VOG_SA;
  uint8_t reserved[2];
  std::vector<S_VOB_ENT> entries;
};

struct AA_ENT {
  uint8_t AA_TY;
  uint16_t AA_PART_SZ, AA_PART_PB_TM;
};

struct S_AAGI {
  uint8_t AA_ENT_Ns, S_AA_STIN;
  uint32_t S_AAG_SA;
  std::vector<AA_ENT> entries;
};

struct M_EPI {
  uint8_t M_EP_TY;
  _PTM_ EP_PTM;
  uint8_t PRM_TXTI[kPrmTxtiSize];  // stored when M_EP_TY is not 0
};

struct S_EPI {
  uint8_t S_EP_TY;
  uint8_t S_VOB_ENTN;
  uint8_t PRM_TXTI[kPrmTxtiSize];  // stored when S_EP_TY is not 0
};

// One cell slot: a movie cell (type byte 0) or a still-picture cell (any other type).
struct VR_CI {
  uint8_t reserved;
  uint8_t C_TY;           // M_C_TY / S_C_TY
  uint16_t SRPN;          // M_VOBI_SRPN / S_VOGI_SRPN
  uint16_t EPI_Ns;        // M_C_EPI_Ns / S_C_EPI_Ns
  _PTM_ C_V_S_PTM, C_V_E_PTM;  // movie cell
  uint8_t S_S_VOB_ENTN, E_S_VOB_ENTN;  // still cell
  std::vector<M_EPI> m_ep;
  std::vector<S_EPI> s_ep;
  bool IsMovie() const { return C_TY == 0; }
};

struct stVR_PGCI {
  uint8_t reserved = 0;
  uint8_t PG_Ns = 0;
  uint16_t CI_SRP_Ns = 0;
  std::vector<PGI> pgi;
  std::vector<uint32_t> CI_SA;
  std::vector<VR_CI> ci;
};

struct MNFI {
  uint8_t MNF_ID[32];
  uint8_t MNFI_REC_TM[5];
  std::vector<uint8_t> MNFI_DT;
};

class RTR_VMG {
 public:
  RTR_VMG();
  virtual ~RTR_VMG();
  RTR_VMG(const RTR_VMG&) = delete;
  RTR_VMG& operator=(const RTR_VMG&) = delete;

  // The values of a new, empty file (540 bytes); TM_ZONE from the local standard time's offset.
  void InitRTR_VMG();

  // Parses a file image: 0 or a parse code (41000 ... 47000, -25001, -25002). Only the first
  // RTR_VMG_EA + 1 bytes are used; nothing at or past `length` is read.
  int32_t SetRTR_VMG(const uint8_t* buffer, size_t length);
  static bool CheckFile_VR_MANGR(const uint8_t* buffer);

  // The size of the image SetBfr_fromThis writes, 0 when it differs from RTR_VMG_EA + 1.
  uint32_t GetSaveDataSize() const;
  uint32_t GetRTR_VMGI_ByteSize() const;
  uint32_t GetM_AVFIT_ByteSize() const;
  uint32_t GetS_AVFIT_ByteSize() const;
  uint32_t GetORG_PGCI_ByteSize() const { return GetPGCI_ByteSize(ORG_PGCI); }
  static uint32_t GetPGCI_ByteSize(const stVR_PGCI& pgci);
  uint32_t GetUD_PGCIT_ByteSize() const;
  uint32_t GetTXTDT_MG_ByteSize() const;
  uint32_t GetMNFIT_ByteSize() const;
  // Writes the image into `buffer` of GetSaveDataSize() bytes: 0 or -20901, -20902, -20903,
  // -20909 (nothing is written past that size).
  int32_t SetBfr_fromThis(uint8_t* buffer) const;

  // How many more programmes fit (999 VOBs, 99 programmes); 0 for a disc already past a limit.
  uint8_t IsAddProgram() const;
  // The sector of VR_MOVIE.VRO where the next VOB starts.
  uint32_t GetVR_MOVIE_SZ() const;

  // Whether M_AVFI, the still-picture part and the additional-audio part are present: read,
  // sized and written by the same rule (a count of their stream information or of their
  // files), so that what parses is what is written back.
  bool HasM_AVFI() const { return M_VOB_STI_Ns != 0 || M_AVFI_Ns != 0; }
  bool HasStillPart() const { return S_VOB_STI_Ns != 0 || S_AVFI_Ns != 0; }
  bool HasAudioPart() const { return S_AA_STI_Ns != 0 || S_AAFI_Ns != 0; }
  static uint32_t GetM_VOBI_ByteSize(const M_VOBI& vob);

  // ---- VMGI_MAT ----
  uint8_t VMG_ID[12];
  uint32_t RTR_VMG_EA;
  uint8_t reserved_16[12];
  uint32_t VMGI_EA;
  uint16_t VERN;
  uint8_t reserved_34[30];
  uint16_t TM_ZONE;
  uint8_t STILL_TM;
  uint8_t CHRS;
  uint8_t RSM_MRKI[15];        // bytes 2-3 held in host order
  uint8_t DISC_REP_PICTI[15];  // likewise
  uint8_t DISC_REP_NM[kPrmTxtiSize];
  uint8_t reserved_226[30];
  uint32_t M_AVFIT_SA;
  uint32_t S_AVFIT_SA;
  uint8_t copied_264[14];
  uint8_t reserved_278[26];
  uint32_t ORG_PGCI_SA;
  uint32_t UD_PGCIT_SA;
  uint8_t reserved_312[40];
  uint32_t TXTDT_MG_SA;
  uint32_t MNFIT_SA;
  uint8_t reserved_360[155];
  uint8_t PL_SRP_Ns;
  uint32_t PL_SRPT_EA;
  std::vector<PL_SRP> pl_srp;

  // ---- M_AVFIT ----
  uint8_t M_AVFIT_reserved[2];
  uint8_t M_AVFI_Ns;
  uint8_t M_VOB_STI_Ns;
  uint32_t M_AVFIT_EA;
  std::vector<M_VOB_STI> m_vob_sti;
  uint16_t M_VOBI_SRP_Ns;
  std::vector<uint32_t> M_VOBI_SA;
  std::vector<M_VOBI> m_vobi;

  // ---- S_AVFIT ----
  uint8_t S_AVFI_Ns, S_AAFI_Ns, S_VOB_STI_Ns, S_AA_STI_Ns;
  uint32_t S_AVFIT_EA;
  std::vector<std::array<uint8_t, kSVobStiSize>> s_vob_sti;
  uint16_t S_VOGI_SRP_Ns;
  std::vector<uint32_t> S_VOGI_SA;
  std::vector<S_VOGI> s_vogi;
  std::vector<std::array<uint8_t, 2>> aa_atr;
  uint16_t S_AAGI_SRP_Ns;
  std::vector<uint32_t> S_AAGI_SA;
  std::vector<S_AAGI> s_aagi;

  // ---- programme chains ----
  stVR_PGCI ORG_PGCI;
  uint8_t UD_PGCIT_head[2];  // reserved, UD_PGCI_SRP_Ns
  uint32_t UD_PGCIT_EA;
  std::vector<uint32_t> UD_PGCI_SA;
  std::vector<stVR_PGCI> ud_pgci;

  // ---- TXTDT_MG ----
  uint8_t TXTDT_MG_head[2];  // TXT_CHRS, reserved
  uint16_t IT_TXT_SRP_Ns;
  uint32_t TXTDT_MG_EA;
  struct IT_TXT_SRP {
    uint16_t IT_TXT_SA, IT_TXT_SZ;
  };
  std::vector<IT_TXT_SRP> it_txt_srp;
  std::vector<std::vector<uint8_t>> it_txt;

  // ---- MNFIT ----
  uint16_t MNFI_Ns;
  uint32_t MNFIT_EA;
  uint8_t LAST_MNF_ID[32];
  std::vector<uint16_t> MNFI_SA;
  std::vector<MNFI> mnfi;

  // The steps of SetRTR_VMG, each at its table in the image.
  int32_t SetRTR_VMGI(const uint8_t* buffer, size_t length);
  int32_t SetM_AVFIT(const uint8_t* buffer, size_t length);
  int32_t SetS_AVFIT(const uint8_t* buffer, size_t length);
  int32_t SetORG_PGCI(const uint8_t* buffer, size_t length);
  int32_t SetUD_PGCIT(const uint8_t* buffer, size_t length);
  int32_t SetTXTDT_MG(const uint8_t* buffer, size_t length);
  int32_t SetMNFIT(const uint8_t* buffer, size_t length);
  // Parses one PGCI that starts at `source` and may not reach `end`: the position after it, or
  // null when it would run past `end`.
  static const uint8_t* SetPGCI(const uint8_t* source, const uint8_t* end, stVR_PGCI& pgci);

  void DestroyRTR_VMGI();
  void DestroyM_AVFIT();
  void DestroyS_AVFIT();
  static void DestroyPGCI(stVR_PGCI& pgci);
  void DestroyUD_PGCIT();
  void DestroyTXTDT_MG();
  void DestroyMNFIT();
};

// The offset of local standard time from UTC now (the disc writer's clock), in minutes.
int16_t GetDiff_LTM_UTC_inMinute();
