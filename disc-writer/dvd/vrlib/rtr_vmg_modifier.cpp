/*
 * Edits an in-memory VR disc model: an add appends a VOB, its stream entry, time map, cell and
 * optional item text, and a delete takes a programme out and renumbers what pointed past it. An
 * add checks its input first, binds the caller's records to members that the private steps read,
 * runs those steps inside Guarded and unbinds them. Tables refer to one another by numbers counted
 * from 1, and stored addresses are byte offsets that shift whenever a table grows. Both paths end
 * in ModifyRTR_VMGI, which lays the parts out again and, if no sectors were freed, may move stored
 * dates to the local time zone.
 */
#include "disc-writer/dvd/vrlib/rtr_vmg_modifier.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "disc-writer/base/clock/clock.h"
#include "logging/scrivel.h"

namespace {

// Reads the five bytes most significant first, so the date sits in the low 40 bits and fields can
// cross byte borders.
uint64_t Unpack(const uint8_t* tm) {
  uint64_t v = 0;
  for (int i = 0; i < 5; ++i) v = v << 8 | tm[i];
  return v;
}
// Writes from the last byte back, the reverse of Unpack; bits above the 40th are dropped.
void Pack(uint64_t v, uint8_t* tm) {
  for (int i = 4; i >= 0; --i, v >>= 8) tm[i] = v & 0xFF;
}
// A field of the 40-bit date: its lowest bit and width.
void SetField(uint8_t* tm, int shift, int width, uint32_t value) {
  // The mask is applied to the new value as well, so one that is too wide loses its high bits
  // instead of spilling into the neighbouring field.
  const uint64_t mask = ((uint64_t{1} << width) - 1) << shift;
  Pack((Unpack(tm) & ~mask) | ((uint64_t{value} << shift) & mask), tm);
}
uint32_t Field(const uint8_t* tm, int shift, int width) {
  return static_cast<uint32_t>(Unpack(tm) >> shift & ((uint64_t{1} << width) - 1));
}

// struct tm counts years from 1900 and months from 0, while CDateTime holds the calendar numbers.
CDateTime FromTm(const struct tm& t) {
  CDateTime d;
  d.year = static_cast<uint16_t>(t.tm_year + 1900);
  d.month = static_cast<uint8_t>(t.tm_mon + 1);
  d.day = static_cast<uint8_t>(t.tm_mday);
  d.hour = static_cast<uint8_t>(t.tm_hour);
  d.minute = static_cast<uint8_t>(t.tm_min);
  d.second = static_cast<uint8_t>(t.tm_sec);
  return d;
}

// Byte size of a cell: a fixed part that depends on the cell kind, plus its entry points, whose
// size depends on their type. A movie cell with one type 0 entry point takes 18 + 7 = 25 bytes.
uint32_t CellSize(const VR_CI& ci) {
  uint32_t size = ci.IsMovie() ? 18 : 8;
  for (const M_EPI& e : ci.m_ep) size += e.M_EP_TY ? 135 : 7;
  for (const S_EPI& e : ci.s_ep) size += e.S_EP_TY ? 130 : 2;
  return size;
}

// Start addresses of a PGCI's cells, back to back after its search pointers.
void RelayCells(stVR_PGCI& pgci) {
  // The first cell follows a 4-byte head, the programme records and one 4-byte pointer per cell.
  // CI_SA must already be as long as ci, because the loop writes by index.
  uint32_t sa = 4 + kPgiSize * pgci.PG_Ns + 4u * pgci.CI_SRP_Ns;
  for (size_t i = 0; i < pgci.ci.size(); ++i) {
    pgci.CI_SA[i] = sa;
    sa += CellSize(pgci.ci[i]);
  }
}

// Runs one update, turning what the memory layer throws into its result code: the throws stay
// inside the library.
template <class Update>
int32_t Guarded(Update update) {
  // Nothing is rolled back here: whatever the update changed before the throw stays in the model.
  try {
    update();
    return 0;
  } catch (int code) {
    return code;
  } catch (const std::bad_alloc&) {
    return -25001;
  } catch (...) {
    return kModOther;
  }
}

}  // namespace

// ---- dates ----

void CDateTime::SetLocalTime() {
  const time_t now = std::chrono::system_clock::to_time_t(tolva::wall_now());
  struct tm t {};
  localtime_r(&now, &t);
  *this = FromTm(t);
}

CDateTime GetTimeStruct_fromTM(const uint8_t* tm) {
  CDateTime d;
  d.year = GetYear_fromTM(tm);
  d.month = GetMonth_fromTM(tm);
  d.day = GetDay_fromTM(tm);
  d.hour = GetHour_fromTM(tm);
  d.minute = GetMinute_fromTM(tm);
  d.second = GetSecond_fromTM(tm);
  return d;
}

void SetTimeStruct_toTM(const CDateTime& d, uint8_t* tm) {
  // From the top: year 14 bits, month 4, day 5, hour 5, minute 6, second 6, together 40. The time
  // 12:34:56 gives 12 << 12 | 34 << 6 | 56 = 0xC8B8, the last two bytes. The getters and setters
  // below use the same shifts and widths.
  const uint64_t v = uint64_t{d.year & 0x3FFFu} << 26 | uint64_t{d.month & 0xFu} << 22 | uint64_t{d.day & 0x1Fu} << 17 |
                     uint64_t{d.hour & 0x1Fu} << 12 | uint64_t{d.minute & 0x3Fu} << 6 | (d.second & 0x3Fu);
  Pack(v, tm);
}

uint16_t GetYear_fromTM(const uint8_t* tm) { return static_cast<uint16_t>(Field(tm, 26, 14)); }
uint8_t GetMonth_fromTM(const uint8_t* tm) { return static_cast<uint8_t>(Field(tm, 22, 4)); }
uint8_t GetDay_fromTM(const uint8_t* tm) { return static_cast<uint8_t>(Field(tm, 17, 5)); }
uint8_t GetHour_fromTM(const uint8_t* tm) { return static_cast<uint8_t>(Field(tm, 12, 5)); }
uint8_t GetMinute_fromTM(const uint8_t* tm) { return static_cast<uint8_t>(Field(tm, 6, 6)); }
uint8_t GetSecond_fromTM(const uint8_t* tm) { return static_cast<uint8_t>(Field(tm, 0, 6)); }
void SetYear_toTM(uint8_t* tm, uint16_t v) { SetField(tm, 26, 14, v); }
void SetMonth_toTM(uint8_t* tm, uint8_t v) { SetField(tm, 22, 4, v); }
void SetDay_toTM(uint8_t* tm, uint8_t v) { SetField(tm, 17, 5, v); }
void SetHour_toTM(uint8_t* tm, uint8_t v) { SetField(tm, 12, 5, v); }
void SetMinute_toTM(uint8_t* tm, uint8_t v) { SetField(tm, 6, 6, v); }
void SetSecond_toTM(uint8_t* tm, uint8_t v) { SetField(tm, 0, 6, v); }

void ChangeTM_specDiff(uint8_t* tm, int32_t minutes) {
  // The first byte holds the top 8 of the 14 year bits, so 0xFF stands for no real year.
  if (tm[0] == 0xFF) return;
  const CDateTime d = GetTimeStruct_fromTM(tm);
  struct tm t {};
  t.tm_year = d.year - 1900;
  t.tm_mon = d.month - 1;
  t.tm_mday = d.day;
  t.tm_hour = d.hour;
  t.tm_min = d.minute;
  t.tm_sec = d.second;
  t.tm_isdst = 0;  // local standard time
  // Adding to the time_t lets the shift carry through days, months and years: 23:50 moved by 30
  // minutes becomes 00:20 on the next day.
  const time_t moved = mktime(&t) + time_t{minutes} * 60;
  struct tm out {};
  localtime_r(&moved, &out);
  SetTimeStruct_toTM(FromTm(out), tm);
}

std::string GetHH_MM_SS_specTimeSec(uint32_t seconds) {
  // Hours get two digits, so 359999 seconds gives "99:59:59" and 360000 gives an empty string.
  // 3725 gives "01:02:05".
  if (seconds >= 100u * 3600) return std::string();
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

// ---- adding a VOB ----

M_VOB_STI RTR_VMG_Modifier::PackStreamInfo(const stVOB_STI& s) {
  // Bytes not set below stay zero, which matters because FindStreamInfo compares entire entries.
  // Both audio slots are packed whatever AST_Ns says, so a difference in an unused slot also makes
  // a new entry.
  M_VOB_STI e{};
  // The fields are joined by addition, so each must fit its width; an aspect_ratio of 4 would
  // carry into tv_system. Mode 1, system 1, ratio 1 and flag 0 give 64 + 16 + 4 = 84.
  e[0] = static_cast<uint8_t>(s.video_compression_mode * 64 + s.tv_system * 16 + s.aspect_ratio * 4 +
                              s.video_application_flag);
  e[1] = static_cast<uint8_t>(s.line21_switch_1 * 128 + s.line21_switch_2 * 64 + s.video_resolution * 8);
  e[2] = s.AST_Ns;
  e[3] = s.SPST_Ns;
  for (int a = 0; a < 2; ++a) {
    const stVOB_AUDIO_STI& x = s.audio[a];
    e[4 + 3 * a] = static_cast<uint8_t>(x.coding_mode * 32 + x.application_flag);
    e[5 + 3 * a] = static_cast<uint8_t>(x.quantization_drc * 64 + x.fs * 16 + x.channels);
    e[6 + 3 * a] = x.bitrate;
  }
  return e;
}

// Numbers count from 1, as M_VOB_STIN does, which leaves 0 free to mean "none".
int RTR_VMG_Modifier::FindStreamInfo(const M_VOB_STI& entry) const {
  for (size_t i = 0; i < vmg_->m_vob_sti.size(); ++i)
    if (vmg_->m_vob_sti[i] == entry) return static_cast<int>(i + 1);
  return 0;
}

// Both adds call this before they touch the model, so a refused list changes nothing. AddVobInfo
// relies on it when it masks sizes and times to their packed widths.
int32_t RTR_VMG_Modifier::CheckEntries(const VOBU_ENT_mg* entries, const char* caller) const {
  if (entries->Count() == 0) return kModEntries;
  // The file counts VOBU entries in 16 bits and packs each size into 10 bits and each playback
  // time into 6: a VOB that does not fit is refused, never described shorter than it is (the
  // next VOB would start inside it).
  if (entries->Overfull()) {
    SMLogChar("%s: the VOB has more than 65535 VOBUs; refused (-20223)", caller);
    return kModEntries;
  }
  if (entries->TooLargeEntry()) {
    SMLogChar("%s: VOBU %u is longer than 63 fields or 1023 sectors; refused (-20223)", caller,
              entries->TooLargeEntry());
    return kModEntries;
  }
  return 0;
}

void RTR_VMG_Modifier::AddStreamInfo(const M_VOB_STI& entry) {
  const int found = FindStreamInfo(entry);
  if (found) {
    sti_outcome_ = 0;
    sti_number_ = static_cast<uint8_t>(found);
    return;
  }
  // Decided from M_VOB_STI_Ns before it grows: AddVobInfo raises that count later and uses the
  // outcome to work out how far the addresses move. Until then the vector is one longer than the
  // count.
  sti_outcome_ = vmg_->M_VOB_STI_Ns == 0 ? 1 : 2;
  vmg_->m_vob_sti.push_back(entry);
  sti_number_ = static_cast<uint8_t>(vmg_->m_vob_sti.size());
}

void RTR_VMG_Modifier::AddVobInfo(const CDateTime& time) {
  RTR_VMG& m = *vmg_;
  // The old table's last byte, read before anything grows; the new addresses are derived from it.
  const uint32_t ea = m.M_AVFIT_EA;
  // A new VOB adds a 4-byte pointer ahead of the existing VOB records, and an appended stream
  // entry puts another 60 bytes there.
  for (uint32_t& sa : m.M_VOBI_SA) sa += 4 + (sti_outcome_ == 2 ? 60 : 0);
  // The byte after the old table is ea + 1, and the new pointer pushes it to ea + 5, or to ea + 65
  // with a new stream entry. With the first stream entry the address is built from the layout: 8 +
  // 60 + 2 + 4 = 74.
  const uint32_t new_sa = sti_outcome_ == 0 ? ea + 5 : sti_outcome_ == 2 ? ea + 65 : 8 + 60 + 2 + 4;

  M_VOBI v{};
  CDateTime when = time;
  if (when.year == 0) when.SetLocalTime();
  SetTimeStruct_toTM(when, v.VOB_REC_TM);
  v.M_VOB_STIN = sti_number_;
  v.VOB_V_S_PTM = info_->start;
  v.VOB_V_E_PTM = info_->end;
  v.VOBU_ENT_Ns = entries_->Count();
  v.ADR_OFS = info_->start_sector;
  v.vobu_ent.reserve(v.VOBU_ENT_Ns);
  uint32_t fields = 0;
  for (const VOBU_ENT_mg::Node* n = entries_->First(); n; n = n->next) {
    // Three bytes, high first: reference size, then 6 bits of playback time, then 10 bits of
    // sectors. Values 20, 30 and 500 pack to 0x14 0x79 0xF4. DeletePG_Once reads the sector count
    // back from the last two bytes.
    const uint32_t packed = uint32_t{n->first_ref_size} << 16 | uint32_t{n->playback_time & 0x3Fu} << 10 | (n->size & 0x3FFu);
    v.vobu_ent.push_back({static_cast<uint8_t>(packed >> 16), static_cast<uint8_t>(packed >> 8), static_cast<uint8_t>(packed)});
    fields += n->playback_time & 0x3Fu;
  }
  // Time map: one entry every 600 fields (500 for 625 lines), each naming the VOBU that holds
  // its field.
  const uint32_t step = sti_->tv_system == 1 ? 500 : 600;
  // Rounds up, so a started step gets an entry: 1500 fields at step 600 give entries for fields 0,
  // 600 and 1200. Even 65535 VOBUs of 63 fields give just 8258 entries at step 500, which fits the
  // 16-bit count.
  const uint32_t count = fields / step + (fields % step ? 1 : 0);
  v.TM_ENT_Ns = static_cast<uint16_t>(count);
  v.tm_ent.resize(count);
  const VOBU_ENT_mg::Node* node = entries_->First();
  uint32_t before = 0, sectors = 0, number = 1;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t field = k * step;
    // The node and its running sums carry over from one entry to the next, so the list is walked
    // once. A VOBU ending exactly on the field is passed, since that field belongs to the next
    // one. With VOBUs of 36 fields, field 600 passes 16 of them (576 fields) and yields VOBU 17,
    // offset 24 and the sectors of the first 16.
    while (k > 0 && node && before + (node->playback_time & 0x3Fu) <= field) {
      before += node->playback_time & 0x3Fu;
      sectors += node->size & 0x3FFu;
      node = node->next;
      ++number;
    }
    v.tm_ent[k] = {static_cast<uint16_t>(number), static_cast<uint8_t>(field - before), sectors};
  }

  m.M_VOBI_SA.push_back(new_sa);
  m.m_vobi.push_back(std::move(v));
  m.M_VOBI_SRP_Ns = static_cast<uint16_t>(m.m_vobi.size());
  m.M_AVFI_Ns = 1;
  if (sti_outcome_ != 0) ++m.M_VOB_STI_Ns;
  // Taken last, when the new record and both counts are in place; the end address is that of the
  // last byte, hence the - 1.
  m.M_AVFIT_EA = m.GetM_AVFIT_ByteSize() - 1;
}

void RTR_VMG_Modifier::AddCell() {
  stVR_PGCI& pgci = vmg_->ORG_PGCI;
  VR_CI cell{};
  // The new VOB is the last one, so its number equals the count. AddVobInfo must therefore have
  // run first.
  cell.SRPN = vmg_->M_VOBI_SRP_Ns;
  cell.C_V_S_PTM = info_->start;
  cell.C_V_E_PTM = info_->end;
  // The caller has already pushed this cell's address to CI_SA; the two lists must stay equally
  // long.
  pgci.ci.push_back(cell);
  pgci.CI_SRP_Ns = static_cast<uint16_t>(pgci.ci.size());
}

void RTR_VMG_Modifier::AddItemText(const _stTextInfo& text) {
  RTR_VMG& m = *vmg_;
  std::vector<uint8_t> item;
  // Appends a code byte, a length byte and the text without a terminator. A null text gives a
  // two-byte record of length 0, and a text that fills its array needs no terminating zero.
  auto record = [&](uint8_t code, const char* bytes, size_t room) {
    const size_t n = bytes ? strnlen(bytes, room) : 0;
    item.push_back(code);
    item.push_back(static_cast<uint8_t>(n));
    item.insert(item.end(), bytes, bytes + n);
  };
  if (text.first_code) record(text.first_code, text.first_text, sizeof text.first_text);
  if (text.second_code) record(text.second_code, text.second_text, sizeof text.second_text);
  if (text.closing_code) record(text.closing_code, nullptr, 0);
  const uint16_t before = m.IT_TXT_SRP_Ns;
  // The end address is inclusive: 7 is the end of an 8-byte head with no texts yet.
  const uint32_t ea = before == 0 ? 7 : m.TXTDT_MG_EA;
  // The new 4-byte pointer pushes the earlier texts back. A first text of 10 bytes starts at 12
  // and ends the table at 21; adding one of 6 bytes moves the first to 16, starts the second at 26
  // and ends the table at 31.
  for (auto& s : m.it_txt_srp) s.IT_TXT_SA = static_cast<uint16_t>(s.IT_TXT_SA + 4);
  m.it_txt_srp.push_back({static_cast<uint16_t>(ea + 5), static_cast<uint16_t>(item.size())});
  m.TXTDT_MG_EA = ea + 4 + static_cast<uint32_t>(item.size());
  // The move empties item, so its size has to be used before this line.
  m.it_txt.push_back(std::move(item));
  m.TXTDT_MG_head[0] = 18;
  m.IT_TXT_SRP_Ns = static_cast<uint16_t>(before + 1);
}

int32_t RTR_VMG_Modifier::AddVOB_Once(VOBU_ENT_mg* entries, const stVOB_STI* sti, const stVOB_Info* info,
                                      const stADDTXTI* text, const CDateTime& time) {
  if (!vmg_ || !entries || !sti || !info || !text) return kModOther;
  if (info->end.base < info->start.base) return kModEndBeforeStart;
  if (sti->SPST_Ns > 1) return kModTooManySubpicture;
  if (sti->AST_Ns > 2) return kModTooManyAudio;
  if (int32_t r = CheckEntries(entries, "AddVOB_Once")) return r;
  if (vmg_->ORG_PGCI.PG_Ns >= 99) return kModTooManyProgrammes;
  if (vmg_->M_VOBI_SRP_Ns >= 999) return kModTooManyVobs;
  // A bound entry list means that an add on this object is still running.
  if (entries_) return kModBusy;
  const M_VOB_STI entry = PackStreamInfo(*sti);
  // A full table of 64 entries still accepts a VOB whose stream description is already in it.
  if (vmg_->M_VOB_STI_Ns >= 64 && !FindStreamInfo(entry)) return kModNoStreamEntry;
  entries_ = entries, sti_ = sti, info_ = info, text_ = text;
  // Clears the range left by an earlier delete; otherwise ModifyRTR_VMGI would skip the time zone
  // step.
  freed_start_ = freed_end_ = 0;
  const int32_t result = Guarded([&] {
    AddStreamInfo(entry);
    // The PGCI size before it grows. The new cell goes to the old end, pushed back by one
    // programme record and one cell pointer.
    const uint32_t z = RTR_VMG::GetPGCI_ByteSize(vmg_->ORG_PGCI);
    AddVobInfo(time);
    stVR_PGCI& pgci = vmg_->ORG_PGCI;
    PGI pg{};
    pg.PG_TY = static_cast<uint8_t>((text->programme_flag & 1) << 7);
    pg.C_Ns = 1;
    const _stTextInfo& t = text->text;
    // pg starts zeroed, so a short title is zero-padded, and one of 64 characters fills its half
    // with no terminator.
    std::memcpy(pg.PRM_TXTI, t.title, strnlen(t.title, 64));
    std::memcpy(pg.PRM_TXTI + 64, t.title_chrs, strnlen(t.title_chrs, 64));
    if (t.title[0] == 0) pg.PRM_TXTI[0] = 0x20;
    // The item text's number is 16 bits wide, like the count it follows.
    pg.IT_TXT_SRPN = t.item_text_flag ? static_cast<uint16_t>(vmg_->IT_TXT_SRP_Ns + 1) : 0;
    pg.REP_PICTI_number = 0xFFFF;
    std::memset(pg.REP_PICTI_rest, 0xFF, sizeof pg.REP_PICTI_rest);
    pgci.pgi.push_back(pg);
    pgci.PG_Ns = static_cast<uint8_t>(pgci.pgi.size());
    // Existing cells move by what is inserted ahead of them: a programme record and a 4-byte
    // pointer.
    for (uint32_t& sa : pgci.CI_SA) sa += kPgiSize + 4;
    pgci.CI_SA.push_back(z + kPgiSize + 4);
    AddCell();
    if (t.item_text_flag) AddItemText(t);
    // Has to come last, as it derives the part addresses from the sizes the steps above have
    // changed.
    ModifyRTR_VMGI();
  });
  // Reached after a failure too, because Guarded returns a code instead of throwing. If entries_
  // stayed set, the next AddVOB_Once would answer kModBusy.
  entries_ = nullptr, sti_ = nullptr, info_ = nullptr, text_ = nullptr;
  return result;
}

int32_t RTR_VMG_Modifier::AddVOB_Once_LastPGN(VOBU_ENT_mg* entries, const stVOB_STI* sti, const stVOB_Info* info,
                                              const CDateTime& time) {
  if (!vmg_ || !entries || !sti || !info) return kModOther;
  if (int32_t r = CheckEntries(entries, "AddVOB_Once_LastPGN")) return r;
  if (vmg_->M_VOBI_SRP_Ns >= 999) return kModTooManyVobs;
  const M_VOB_STI entry = PackStreamInfo(*sti);
  if (vmg_->M_VOB_STI_Ns >= 64 && !FindStreamInfo(entry)) return kModNoStreamEntry;
  // A further cell needs a programme to join (the first VOB of a recording is a new programme).
  if (vmg_->ORG_PGCI.PG_Ns == 0 || entries_) return kModOther;
  entries_ = entries, sti_ = sti, info_ = info;
  freed_start_ = freed_end_ = 0;
  const int32_t result = Guarded([&] {
    AddStreamInfo(entry);
    const uint32_t z = RTR_VMG::GetPGCI_ByteSize(vmg_->ORG_PGCI);
    AddVobInfo(time);
    stVR_PGCI& pgci = vmg_->ORG_PGCI;
    // Cells are stored in programme order, so one appended at the end of the list belongs to the
    // last programme once its count is raised.
    ++pgci.pgi.back().C_Ns;
    // No programme record is added here, so cells move by the new pointer's 4 bytes alone.
    for (uint32_t& sa : pgci.CI_SA) sa += 4;
    pgci.CI_SA.push_back(z + 4);
    AddCell();
    ModifyRTR_VMGI();
  });
  entries_ = nullptr, sti_ = nullptr, info_ = nullptr;
  sti_outcome_ = sti_number_ = 0;
  return result;
}

// ---- addresses and time zone ----

void RTR_VMG_Modifier::ModifyRTR_VMGI() {
  RTR_VMG& m = *vmg_;
  m.VMGI_EA = 519 + kPlSrpSize * m.PL_SRP_Ns;
  // Each part starts right after the one before, so the addresses must be computed in this order.
  // From ORG_PGCI on, "end" is the first byte after the parts placed so far.
  m.M_AVFIT_SA = m.VMGI_EA + 1;
  m.S_AVFIT_SA = m.M_AVFIT_SA + m.GetM_AVFIT_ByteSize();
  m.ORG_PGCI_SA = m.S_AVFIT_SA + m.GetS_AVFIT_ByteSize();
  uint32_t end = m.ORG_PGCI_SA + m.GetORG_PGCI_ByteSize();
  // This part is placed just when it already has an address. The texts and MNFIT below are also
  // placed when their count is nonzero, which is how the first item text gets its address.
  if (m.UD_PGCIT_SA) {
    m.UD_PGCIT_SA = end;
    end += m.GetUD_PGCIT_ByteSize();
  }
  if (m.TXTDT_MG_SA || m.IT_TXT_SRP_Ns) {
    m.TXTDT_MG_SA = end;
    end += m.GetTXTDT_MG_ByteSize();
  }
  if (m.MNFIT_SA || m.MNFI_Ns) {
    m.MNFIT_SA = end;
    end += m.GetMNFIT_ByteSize();
  }
  m.RTR_VMG_EA = end - 1;

  // A non-empty freed range means the call comes from a delete that removed sectors; the zone and
  // the dates then stay as they are.
  if (freed_start_ != freed_end_) return;
  const int32_t here = GetDiff_LTM_UTC_inMinute();
  const uint16_t field = m.TM_ZONE & 0x0FFF;
  // The offset is a signed 12-bit number of minutes, and values above 1000 are read as negative.
  // -300 is stored as 0xED4 = 3796, and setting the top four bits gives 0xFED4, which is -300
  // again.
  const int32_t stored = field > 1000 ? static_cast<int16_t>(field | 0xF000) : field;
  const int32_t d = here - stored;
  // A difference of more than one day is not applied, and the stored zone is kept too.
  if (d == 0 || d < -1440 || d > 1440) return;
  // The zone changes together with the dates, so a later call finds no difference and does not
  // shift them twice. From 540 to -300 minutes, the dates move by -840.
  m.TM_ZONE = static_cast<uint16_t>(0x1000 | (static_cast<uint16_t>(here) & 0x0FFF));
  ShiftTimes(d);
}

void RTR_VMG_Modifier::ShiftTimes(int32_t minutes) {
  RTR_VMG& m = *vmg_;
  ChangeTM_specDiff(m.RSM_MRKI + 10, minutes);
  ChangeTM_specDiff(m.DISC_REP_PICTI + 10, minutes);
  for (PL_SRP& p : m.pl_srp) ChangeTM_specDiff(p.PL_CREATE_TM, minutes);
  // The VOB being added carries the local time already.
  for (size_t i = 0; i + 1 < m.m_vobi.size(); ++i) ChangeTM_specDiff(m.m_vobi[i].VOB_REC_TM, minutes);
  for (MNFI& e : m.mnfi) ChangeTM_specDiff(e.MNFI_REC_TM, minutes);
}

// ---- deleting a programme ----

int32_t RTR_VMG_Modifier::DeletePG_Once(uint8_t number, uint32_t* freed_start, uint32_t* freed_length) {
  // Cleared before any check, so an early return or a failure reports an empty range.
  freed_start_ = freed_end_ = 0;
  if (freed_start) *freed_start = 0;
  if (freed_length) *freed_length = 0;
  if (!vmg_) return kModOther;
  RTR_VMG& m = *vmg_;
  stVR_PGCI& pgci = m.ORG_PGCI;
  if (number == 0 || number > pgci.PG_Ns) return 0;
  const int32_t result = Guarded([&] {
    size_t first = 0;
    // The programme's first cell follows the cells of all programmes before it: with counts 2, 1
    // and 3, programme 3 starts at index 3.
    for (uint8_t p = 1; p < number; ++p) first += pgci.pgi[p - 1].C_Ns;
    const size_t cells = std::min<size_t>(pgci.pgi[number - 1].C_Ns, pgci.ci.size() - std::min(first, pgci.ci.size()));

    // 1. The VOBs of the programme's cells, highest first so that the numbers stay valid.
    std::vector<uint16_t> vobs;
    for (size_t c = first; c < first + cells; ++c)
      if (pgci.ci[c].IsMovie() && pgci.ci[c].SRPN >= 1 && pgci.ci[c].SRPN <= m.m_vobi.size())
        vobs.push_back(pgci.ci[c].SRPN);
    std::sort(vobs.begin(), vobs.end());
    // Several cells may show the same VOB; without this it would be erased more than once, taking
    // its neighbours with it.
    vobs.erase(std::unique(vobs.begin(), vobs.end()), vobs.end());
    for (auto it = vobs.rbegin(); it != vobs.rend(); ++it) {
      const size_t i = *it - 1u;
      const M_VOBI& v = m.m_vobi[i];
      // A VOB runs to the start of the next one; the last has no successor, so its length is the
      // sum of its VOBU sizes.
      uint32_t end = v.ADR_OFS;
      if (i + 1 < m.m_vobi.size()) end = m.m_vobi[i + 1].ADR_OFS;
      else
        for (const auto& e : v.vobu_ent) end += (uint32_t{e[1]} << 8 | e[2]) & 0x3FF;
      const uint32_t start = v.ADR_OFS, length = end > start ? end - start : 0;
      // Equal ends mean that nothing is recorded yet. With VOBs at 0, 100, 250 and 400, deleting 3
      // and then 2 frees 250 to 400 and then 100 to 250, which join to 100 to 400. The fourth VOB
      // goes to 250 and then to 100.
      if (freed_start_ == freed_end_) freed_start_ = start, freed_end_ = end;
      else if (start == freed_end_) freed_end_ = end;
      else if (end == freed_start_) freed_start_ = start;  // deleted from the highest down
      for (size_t j = i + 1; j < m.m_vobi.size(); ++j) m.m_vobi[j].ADR_OFS -= length;
      m.m_vobi.erase(m.m_vobi.begin() + static_cast<std::ptrdiff_t>(i));
      // Just the length matters here; the addresses are rewritten after step 2.
      m.M_VOBI_SA.pop_back();
      // The programme's own cells are left out because step 3 erases them, and their numbers were
      // already collected in vobs.
      for (size_t c = 0; c < pgci.ci.size(); ++c)
        if ((c < first || c >= first + cells) && pgci.ci[c].IsMovie() && pgci.ci[c].SRPN > *it) --pgci.ci[c].SRPN;
    }
    m.M_VOBI_SRP_Ns = static_cast<uint16_t>(m.m_vobi.size());

    // 2. The first stream-information entry no remaining VOB refers to.
    if (!m.m_vobi.empty()) {
      // At most one entry is removed, and the references above it move down by one. When no VOB
      // remains, this step is skipped and the entries stay.
      for (size_t s = 1; s <= m.m_vob_sti.size(); ++s) {
        const bool used = std::any_of(m.m_vobi.begin(), m.m_vobi.end(), [&](const M_VOBI& v) { return v.M_VOB_STIN == s; });
        if (used) continue;
        m.m_vob_sti.erase(m.m_vob_sti.begin() + static_cast<std::ptrdiff_t>(s - 1));
        for (M_VOBI& v : m.m_vobi)
          if (v.M_VOB_STIN > s) --v.M_VOB_STIN;
        --m.M_VOB_STI_Ns;
        break;
      }
    }
    // Same layout as in AddVobInfo: 8 bytes, the stream entries, 2 bytes, then one 4-byte pointer
    // per VOB.
    uint32_t sa = 8 + kMVobStiSize * m.M_VOB_STI_Ns + 2 + 4u * m.M_VOBI_SRP_Ns;
    for (size_t i = 0; i < m.m_vobi.size(); ++i) {
      m.M_VOBI_SA[i] = sa;
      sa += RTR_VMG::GetM_VOBI_ByteSize(m.m_vobi[i]);
    }
    m.M_AVFIT_EA = m.GetM_AVFIT_ByteSize() - 1;

    // 3. The programme and its cells.
    pgci.ci.erase(pgci.ci.begin() + static_cast<std::ptrdiff_t>(first),
                  pgci.ci.begin() + static_cast<std::ptrdiff_t>(first + cells));
    // RelayCells writes CI_SA by index, so the list must have its new length first.
    pgci.CI_SA.resize(pgci.ci.size());
    pgci.pgi.erase(pgci.pgi.begin() + (number - 1));
    pgci.PG_Ns = static_cast<uint8_t>(pgci.pgi.size());
    pgci.CI_SRP_Ns = static_cast<uint16_t>(pgci.ci.size());
    RelayCells(pgci);

    // 4. Item texts nothing refers to any more, highest first.
    auto referenced = [&](uint16_t k) {
      for (const PL_SRP& p : m.pl_srp)
        if (p.IT_TXT_SRPN == k) return true;
      for (const PGI& p : pgci.pgi)
        if (p.IT_TXT_SRPN == k) return true;
      for (const stVR_PGCI& u : m.ud_pgci)
        for (const PGI& p : u.pgi)
          if (p.IT_TXT_SRPN == k) return true;
      return false;
    };
    auto lower = [&](uint16_t k) {
      for (PL_SRP& p : m.pl_srp)
        if (p.IT_TXT_SRPN > k) --p.IT_TXT_SRPN;
      for (PGI& p : pgci.pgi)
        if (p.IT_TXT_SRPN > k) --p.IT_TXT_SRPN;
      for (stVR_PGCI& u : m.ud_pgci)
        for (PGI& p : u.pgi)
          if (p.IT_TXT_SRPN > k) --p.IT_TXT_SRPN;
    };
    // Going down, lower() changes just the references above k, so the numbers still to be visited
    // remain right.
    for (size_t k = m.it_txt.size(); k >= 1; --k) {
      if (referenced(static_cast<uint16_t>(k))) continue;
      // A text takes its own bytes plus its 4-byte pointer; the size must be read before the
      // pointer entry is erased.
      m.TXTDT_MG_EA -= m.it_txt_srp[k - 1].IT_TXT_SZ + 4u;
      m.it_txt.erase(m.it_txt.begin() + static_cast<std::ptrdiff_t>(k - 1));
      m.it_txt_srp.erase(m.it_txt_srp.begin() + static_cast<std::ptrdiff_t>(k - 1));
      lower(static_cast<uint16_t>(k));
    }
    m.IT_TXT_SRP_Ns = static_cast<uint16_t>(m.it_txt.size());
    // The texts start after the 8-byte head and the pointers, which matches the addresses
    // AddItemText produces: 12 for a single text.
    uint32_t text_sa = 8 + 4u * m.IT_TXT_SRP_Ns;
    for (auto& s : m.it_txt_srp) {
      s.IT_TXT_SA = static_cast<uint16_t>(text_sa);
      text_sa += s.IT_TXT_SZ;
    }

    // 5. Addresses (the times stay when sectors were freed).
    ModifyRTR_VMGI();
  });
  // On failure the outputs keep the zeros set at the start, even if some VOBs were already removed
  // from the model.
  if (result) return result;
  if (freed_start) *freed_start = freed_start_;
  if (freed_length) *freed_length = freed_end_ - freed_start_;
  return 0;
}
