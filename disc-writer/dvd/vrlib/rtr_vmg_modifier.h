// RTR_VMG_Modifier: adds a VOB written to VR_MOVIE.VRO to the management information (its
// stream information, its VOB information with the time map, a programme with a cell or a
// further cell of the last programme, the programme's item text), recomputes the file's
// addresses and moves the stored times of a disc written in another time zone. It also deletes
// a programme. The model it edits is its owner's and must outlive it; the records of an add
// are bound only for the duration of the call.
#pragma once

#include <cstdint>
#include <string>

#include "disc-writer/dvd/vrlib/rtr_vmg.h"

enum : int32_t {
  kModOther = -100,
  kModTooManyProgrammes = -20101,
  kModTooManyVobs = -20102,
  kModTooManyAudio = -20111,
  kModTooManySubpicture = -20112,
  kModEndBeforeStart = -20120,
  kModNoStreamEntry = -20201,
  kModBusy = -20222,
  kModEntries = -20223,  // an empty, overfull or too large VOBU entry list
};

// A calendar time; a year of 0 means that none is given.
struct CDateTime {
  uint16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The current local time (the disc writer's clock).
  void SetLocalTime();
};

// The packed 5-byte date of the management information.
struct _DateAndTime_ {
  uint8_t bytes[5];
};

CDateTime GetTimeStruct_fromTM(const uint8_t* tm);
void SetTimeStruct_toTM(const CDateTime& time, uint8_t* tm);
uint16_t GetYear_fromTM(const uint8_t* tm);
uint8_t GetMonth_fromTM(const uint8_t* tm);
uint8_t GetDay_fromTM(const uint8_t* tm);
uint8_t GetHour_fromTM(const uint8_t* tm);
uint8_t GetMinute_fromTM(const uint8_t* tm);
uint8_t GetSecond_fromTM(const uint8_t* tm);
void SetYear_toTM(uint8_t* tm, uint16_t year);
void SetMonth_toTM(uint8_t* tm, uint8_t month);
void SetDay_toTM(uint8_t* tm, uint8_t day);
void SetHour_toTM(uint8_t* tm, uint8_t hour);
void SetMinute_toTM(uint8_t* tm, uint8_t minute);
void SetSecond_toTM(uint8_t* tm, uint8_t second);
// Moves a date by `minutes` as local standard time; a date whose first byte is 0xFF stays.
void ChangeTM_specDiff(uint8_t* tm, int32_t minutes);
// "hh:mm:ss" for a number of seconds below 100 hours.
std::string GetHH_MM_SS_specTimeSec(uint32_t seconds);

class RTR_VMG_Modifier {
 public:
  explicit RTR_VMG_Modifier(RTR_VMG* vmg) : vmg_(vmg) {}
  RTR_VMG_Modifier(const RTR_VMG_Modifier&) = delete;
  RTR_VMG_Modifier& operator=(const RTR_VMG_Modifier&) = delete;

  // Adds the VOB as a new programme: 0 or a result code; a refused add leaves the model as it
  // was (an allocation failure, -25001 or -25002, may leave it partly changed).
  int32_t AddVOB_Once(VOBU_ENT_mg* entries, const stVOB_STI* sti, const stVOB_Info* info, const stADDTXTI* text,
                      const CDateTime& time);
  // Adds the VOB as a further cell of the last programme.
  int32_t AddVOB_Once_LastPGN(VOBU_ENT_mg* entries, const stVOB_STI* sti, const stVOB_Info* info,
                              const CDateTime& time);
  // Deletes programme `number` (from 1; 0 or past the last changes nothing) with its VOBs and
  // unreferenced texts; the freed sectors come back as a start and a count.
  int32_t DeletePG_Once(uint8_t number, uint32_t* freed_start, uint32_t* freed_length);

  // Recomputes the start and end addresses and, when no range was freed, adapts the stored
  // times to the local time zone.
  void ModifyRTR_VMGI();

 private:
  int32_t CheckEntries(const VOBU_ENT_mg* entries, const char* caller) const;
  // Step 1: the stream-information entry (found, first, appended) and its number.
  void AddStreamInfo(const M_VOB_STI& entry);
  void AddVobInfo(const CDateTime& time);
  void AddCell();
  void AddItemText(const _stTextInfo& text);
  void ShiftTimes(int32_t minutes);
  static M_VOB_STI PackStreamInfo(const stVOB_STI& sti);
  int FindStreamInfo(const M_VOB_STI& entry) const;  // the entry's number, 0 when none is equal

  RTR_VMG* vmg_;
  VOBU_ENT_mg* entries_ = nullptr;
  const stVOB_STI* sti_ = nullptr;
  const stVOB_Info* info_ = nullptr;
  const stADDTXTI* text_ = nullptr;
  uint8_t sti_outcome_ = 0;  // 0 equal entry, 1 first entry, 2 appended
  uint8_t sti_number_ = 0;
  uint32_t freed_start_ = 0, freed_end_ = 0;
};
