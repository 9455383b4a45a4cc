// dvd-probe ifo FILE: a management information file as SetRTR_VMG reads it, one JSON line per
// table head and per entry. dvd-probe ifo-new --out FILE: the image of a new RTR_VMG.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "disc-writer/dvd/vrlib/rtr_vmg_access.h"
#include "disc-writer/dvd/vrlib/rtr_vmg_modifier.h"
#include "tools/dvd-probe/probe.h"

namespace dvd_probe {

// Replaces whatever bytes held. A file that cannot be opened gives false and leaves bytes as it
// was, while an empty file is a success with an empty vector, so it is the caller's parse that has
// to reject it.
bool read_whole(const std::string& path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Truncates an existing file as it opens it, so call this once the whole image is ready. A failed
// open needs no check of its own: the stream stays in its failed state through write and the
// conversion to bool gives false.
bool write_whole(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Serialises vmg in memory first and opens path last, so a refusal by the size check or the
// serialiser leaves an existing file untouched. Returns 0, or what failed returns after reporting
// the step.
int write_image(const RTR_VMG& vmg, const std::string& path) {
  const uint32_t size = vmg.GetSaveDataSize();
  // A size of 0 is taken as the sign that the tables do not agree with each other. It must be
  // caught here, before a buffer of that size is made.
  if (size == 0) return failed("inconsistent management information", 0);
  std::vector<uint8_t> image(size);
  // SetBfr_fromThis gets a bare pointer and no length, so the buffer has to be sized by
  // GetSaveDataSize on the same, unchanged vmg.
  if (int32_t r = vmg.SetBfr_fromThis(image.data())) return failed("serialise", r);
  if (!write_whole(path, image)) return failed("write " + path, -1);
  return 0;
}

namespace {

// Bytes as text: printable ASCII as it stands, other bytes as \xNN.
std::string bytes_text(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    // The backslash is escaped too, so a backslash in the output always starts an escape. The
    // bytes 41 5C 0A come out as A\x5C\x0A.
    if (p[i] >= 0x20 && p[i] < 0x7F && p[i] != '\\') {
      s += static_cast<char>(p[i]);
    } else {
      // An escape takes four characters and the closing zero, which fits in the eight.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", p[i]);
      s += hex;
    }
  }
  return s;
}

// A 128-byte text as its two halves, each up to its first zero byte; the second half only when
// the character set is 18.
quarn::Value text(const uint8_t* txti, uint8_t chrs) {
  // strnlen stops at 64, so a half that fills its field without a zero byte does not run into what
  // follows. The result has two elements whatever the character set is; the second is an empty
  // string when it is not 18.
  return quarn::Array{bytes_text(txti, strnlen(reinterpret_cast<const char*>(txti), 64)),
                      chrs == 18 ? bytes_text(txti + 64, strnlen(reinterpret_cast<const char*>(txti + 64), 64)) : ""};
}

quarn::Value date(const uint8_t* tm) {
  // A first byte of 0xFF marks a time that is not set. It is tested before decoding, so those
  // bytes are never printed as a date.
  if (tm[0] == 0xFF) return "none";
  const CDateTime d = GetTimeStruct_fromTM(tm);
  char s[32];
  std::snprintf(s, sizeof s, "%04u-%02u-%02u %02u:%02u:%02u", d.year, d.month, d.day, d.hour, d.minute, d.second);
  return s;
}

// Base and extension stay two separate integers, so no precision is lost by combining them.
quarn::Value ptm(const _PTM_& t) { return quarn::Array{int64_t{t.base}, int64_t{t.extension}}; }

// The pointer is to the attributes of one audio stream; each accessor picks its own field from it.
// ifo_command calls this twice per stream information entry, for A_ATR0 and A_ATR1.
quarn::Dictionary audio_attributes(const uint8_t* a) {
  return {{"audio_coding_mode", A_Audio_coding_mode(a)}, {"application_flag", A_Application_Flag(a)},
          {"quantization_drc", A_Quantization_DRC(a)},   {"fs", A_fs(a)},
          {"number_of_audio_channels", A_Number_of_Audio_channels(a)}, {"bitrate", A_Bitrate(a)}};
}

// Prints one line per cell of either kind of program chain. The cell number goes under the name
// given by key, and a nonzero owner adds the number of the user-defined chain; 0 means the
// original chain, which works because chain numbers start at 1.
void emit_pgci_cells(const stVR_PGCI& pgci, const char* key, int64_t owner) {
  for (uint16_t c = 1; c <= pgci.ci.size(); ++c) {
    const VR_CI& ci = pgci.ci[c - 1];
    // Cell numbers count from 1, as GetCI_SA takes them, while the vector counts from 0: cell 1 is
    // ci[0].
    quarn::Dictionary line{{key, int64_t{c}}, {"ci_sa", GetCI_SA(pgci, c)}};
    if (owner) line["ud_pgc"] = owner;
    quarn::Array points;
    // Movie and still cells carry different fields, so the names get an m_ or s_ prefix and a
    // reader can tell the kind from the keys present. The entry points differ as well: a type with
    // a presentation time for a movie, a type with a VOB entry number for a still.
    if (ci.IsMovie()) {
      line["m_c_ty"] = ci.C_TY;
      line["m_vobi_srpn"] = ci.SRPN;
      line["m_c_epi_ns"] = ci.EPI_Ns;
      line["c_v_s_ptm"] = ptm(ci.C_V_S_PTM);
      line["c_v_e_ptm"] = ptm(ci.C_V_E_PTM);
      for (const M_EPI& e : ci.m_ep) points.push_back(quarn::Array{e.M_EP_TY, ptm(e.EP_PTM)});
    } else {
      line["s_c_ty"] = ci.C_TY;
      line["s_vogi_srpn"] = ci.SRPN;
      line["s_c_epi_ns"] = ci.EPI_Ns;
      line["s_s_vob_entn"] = ci.S_S_VOB_ENTN;
      line["e_s_vob_entn"] = ci.E_S_VOB_ENTN;
      for (const S_EPI& e : ci.s_ep) points.push_back(quarn::Array{e.S_EP_TY, e.S_VOB_ENTN});
    }
    // Set for both kinds, so a cell without entry points shows an empty array and not a missing
    // key.
    line["entry_points"] = points;
    emit(line);
  }
}

}  // namespace

// Loads the whole file, parses it once into vmg and prints from that, heads first and then the
// entries. Nothing is printed from a partly parsed image, since a parse error returns at once.
int ifo_command(const std::vector<std::string>& args) {
  if (args.size() != 1) return 2;
  std::vector<uint8_t> image;
  if (!read_whole(args[0], &image)) return failed("read " + args[0], -1);
  RTR_VMG vmg;
  if (int32_t r = vmg.SetRTR_VMG(image.data(), image.size())) {
    emit({{"error", int64_t{r}}});
    // A separate status from the 2 of a wrong command line: main ends with exit status 2 for both,
    // but prints the usage text for the latter alone.
    return kParseFailed;
  }
  // Read once here because the disc name, the play list texts and the program texts all need it to
  // decide whether their second half is shown.
  const uint8_t chrs = GetCHRS(vmg);
  emit({{"vmgi_mat",
         quarn::Dictionary{{"vmg_id", bytes_text(vmg.VMG_ID, 12)},
                           {"rtr_vmg_ea", GetRTR_VMG_EA(vmg)},
                           {"vmgi_ea", GetVMGI_EA(vmg)},
                           {"vern", GetVERN(vmg)},
                           {"tm_zone", GetTM_ZONE(vmg)},
                           {"tz_ty", GetTZ_TY(GetTM_ZONE(vmg))},
                           {"offset", int64_t{GetOFFSET(GetTM_ZONE(vmg))}},
                           {"still_tm", GetSTILL_TM(vmg)},
                           {"chrs", chrs},
                           {"disc_rep_nm", text(GetDISC_REP_NM(vmg), chrs)},
                           {"m_avfit_sa", GetM_AVFIT_SA(vmg)},
                           {"s_avfit_sa", GetS_AVFIT_SA(vmg)},
                           {"org_pgci_sa", GetORG_PGCI_SA(vmg)},
                           {"ud_pgcit_sa", GetUD_PGCIT_SA(vmg)},
                           {"txtdt_mg_sa", GetTXTDT_MG_SA(vmg)},
                           {"mnfit_sa", GetMNFIT_SA(vmg)},
                           {"pl_srp_ns", GetPL_SRP_Ns(vmg)},
                           {"pl_srpt_ea", GetPL_SRPT_EA(vmg)}}}});
  emit({{"m_avfit", quarn::Dictionary{{"m_avfi_ns", GetM_AVFI_Ns(vmg)},
                                       {"m_vob_sti_ns", GetM_VOB_STI_Ns(vmg)},
                                       {"m_avfit_ea", GetM_AVFIT_EA(vmg)},
                                       {"m_vobi_srp_ns", GetM_VOBI_SRP_Ns(vmg)}}}});
  emit({{"s_avfit", quarn::Dictionary{{"s_avfi_ns", GetS_AVFI_Ns(vmg)},
                                       {"s_aafi_ns", GetS_AAFI_Ns(vmg)},
                                       {"s_vob_sti_ns", GetS_VOB_STI_Ns(vmg)},
                                       {"s_aa_sti_ns", GetS_AA_STI_Ns(vmg)},
                                       {"s_avfit_ea", GetS_AVFIT_EA(vmg)},
                                       {"s_vogi_srp_ns", GetS_VOGI_SRP_Ns(vmg)},
                                       {"s_aagi_srp_ns", GetS_AAGI_SRP_Ns(vmg)}}}});
  emit({{"org_pgci", quarn::Dictionary{{"pg_ns", GetPG_Ns(vmg.ORG_PGCI)}, {"ci_srp_ns", GetCI_SRP_Ns(vmg.ORG_PGCI)}}}});
  // A start address of 0 means the table is absent, so its line is left out. The same test guards
  // the text data and manufacturer tables below, whereas the heads above are printed
  // unconditionally.
  if (GetUD_PGCIT_SA(vmg))
    emit({{"ud_pgcit", quarn::Dictionary{{"ud_pgci_srp_ns", GetUD_PGCI_SRP_Ns(vmg)}, {"ud_pgcit_ea", GetUD_PGCIT_EA(vmg)}}}});
  if (GetTXTDT_MG_SA(vmg))
    emit({{"txtdt_mg", quarn::Dictionary{{"txt_chrs", GetTXT_CHRS(vmg)},
                                          {"it_txt_srp_ns", GetIT_TXT_SRP_Ns(vmg)},
                                          {"txtdt_mg_ea", GetTXTDT_MG_EA(vmg)}}}});
  if (GetMNFIT_SA(vmg))
    emit({{"mnfit", quarn::Dictionary{{"mnfi_ns", GetMNFI_Ns(vmg)}, {"mnfit_ea", GetMNFIT_EA(vmg)}}}});

  // The loops from here on count from 1, since the accessors take entry numbers; direct access to
  // a vector needs n - 1.
  for (uint8_t n = 1; n <= vmg.pl_srp.size(); ++n)
    emit({{"pl_srp", int64_t{n}},
          {"pl_ty", GetPL_TY(vmg, n)},
          {"pgcn", GetPGCN(vmg, n)},
          {"pl_create_tm", date(vmg.pl_srp[n - 1].PL_CREATE_TM)},
          {"prm_txti", text(GetPRM_TXTI(vmg, n), chrs)},
          {"it_txt_srpn", GetIT_TXT_SRPN(vmg, n)}});
  for (uint8_t n = 1; n <= vmg.m_vob_sti.size(); ++n) {
    // Points at the video attributes of entry n, from which the V_ accessors below each take one
    // field.
    const uint8_t* v = GetM_V_ATR(vmg, n);
    emit({{"sti", int64_t{n}},
          {"video_compression_mode", V_Video_compression_mode(v)},
          {"tv_system", V_TV_system(v)},
          {"aspect_ratio", V_Aspect_ratio(v)},
          {"application_flag", V_Application_Flag(v)},
          {"line21_switch_1", V_line21_switch_1(v)},
          {"line21_switch_2", V_line21_switch_2(v)},
          {"video_resolution", V_Video_resolution(v)},
          {"ast_ns", GetAST_Ns(vmg, n)},
          {"spst_ns", GetSPST_Ns(vmg, n)},
          {"a_atr0", audio_attributes(GetA_ATR0(vmg, n))},
          {"a_atr1", audio_attributes(GetA_ATR1(vmg, n))}});
  }
  for (uint16_t n = 1; n <= vmg.m_vobi.size(); ++n) {
    const M_VOBI& v = vmg.m_vobi[n - 1];
    quarn::Array vobu, tm;
    // Each element is the triple of first reference size, playback time and VOBU size, found by
    // VOB number and entry number, both counted from 1.
    for (uint16_t e = 1; e <= v.vobu_ent.size(); ++e)
      vobu.push_back(quarn::Array{Get1STREF_SZ(vmg, n, e), GetVOBU_PB_TM(vmg, n, e), GetVOBU_SZ(vmg, n, e)});
    // Time entries are read straight from the parsed structure: VOBU entry number, time
    // difference, VOBU address.
    for (const TM_ENT& e : v.tm_ent) tm.push_back(quarn::Array{e.VOBU_ENTN, e.TM_DIFF, int64_t{e.VOBU_ADR}});
    // tm_ent_ns and vobu_ent_ns are the counts stored in the file, printed beside the arrays so
    // that the two can be compared.
    emit({{"vob", int64_t{n}},
          {"m_vobi_sa", GetM_VOBI_SA(vmg, n)},
          {"te", GetTE(v.VOB_TY)},
          {"sml_flg", GetSML_FLG(v.VOB_TY)},
          {"vob_rec_tm", date(v.VOB_REC_TM)},
          {"vob_rec_tm_sub", v.VOB_REC_TM_SUB},
          {"m_vob_stin", v.M_VOB_STIN},
          {"vob_v_s_ptm", ptm(v.VOB_V_S_PTM)},
          {"vob_v_e_ptm", ptm(v.VOB_V_E_PTM)},
          {"tm_ent_ns", v.TM_ENT_Ns},
          {"vobu_ent_ns", v.VOBU_ENT_Ns},
          {"tm_ofs", v.TM_OFS},
          {"adr_ofs", int64_t{v.ADR_OFS}},
          {"vobu_ent", vobu},
          {"tm_ent", tm}});
  }
  for (uint8_t n = 1; n <= vmg.ORG_PGCI.pgi.size(); ++n)
    emit({{"pg", int64_t{n}},
          {"pg_ty", GetPG_TY(vmg.ORG_PGCI, n)},
          {"c_ns", GetC_Ns(vmg.ORG_PGCI, n)},
          {"prm_txti", text(GetPRM_TXTI(vmg.ORG_PGCI, n), chrs)},
          {"it_txt_srpn", GetIT_TXT_SRPN(vmg.ORG_PGCI, n)}});
  // The original chain has no number, hence owner 0 and no ud_pgc key on its cells.
  emit_pgci_cells(vmg.ORG_PGCI, "cell", 0);
  for (uint8_t n = 1; n <= vmg.ud_pgci.size(); ++n) {
    const stVR_PGCI& u = vmg.ud_pgci[n - 1];
    // The line of the chain comes before those of its cells, which repeat its number under the
    // same ud_pgc key.
    emit({{"ud_pgc", int64_t{n}}, {"ud_pgci_sa", GetUD_PGCI_SA(vmg, n)}, {"pg_ns", u.PG_Ns}, {"ci_srp_ns", u.CI_SRP_Ns}});
    emit_pgci_cells(u, "ud_cell", n);
  }
  for (uint16_t n = 1; n <= vmg.it_txt.size(); ++n) {
    // The item's records: a code, a length and that many bytes each.
    const std::vector<uint8_t>& t = vmg.it_txt[n - 1];
    quarn::Array records;
    // A record needs its code and length bytes, so a single byte left at the end is not shown.
    // Each round moves on by at least 2, so a record of length 0 cannot stall the loop.
    for (size_t i = 0; i + 2 <= t.size();) {
      // The length is cut to the bytes that remain. For the four bytes 01 05 41 42 it is min(5, 4
      // - 0 - 2) = 2, giving the record [1, "AB"] and ending the loop at i = 4. The subtraction
      // cannot wrap, because the loop condition ensures i + 2 <= size.
      const size_t n_bytes = std::min<size_t>(t[i + 1], t.size() - i - 2);
      records.push_back(quarn::Array{t[i], bytes_text(t.data() + i + 2, n_bytes)});
      i += 2 + n_bytes;
    }
    emit({{"it_txt", int64_t{n}}, {"it_txt_sa", GetIT_TXT_SA(vmg, n)}, {"it_txt_sz", GetIT_TXT_SZ(vmg, n)},
          {"records", records}});
  }
  return 0;
}

// Writes a default-constructed RTR_VMG with nothing added. The size and time zone line appears
// after a successful write; otherwise the status of write_image is passed on.
int ifo_new_command(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[0] != "--out") return 2;
  RTR_VMG vmg;
  const int r = write_image(vmg, args[1]);
  if (r == 0) emit({{"size", vmg.GetSaveDataSize()}, {"tm_zone", GetTM_ZONE(vmg)}});
  return r;
}

}  // namespace dvd_probe
