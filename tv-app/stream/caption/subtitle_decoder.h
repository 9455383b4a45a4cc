// The ARIB caption decoder: turns the payload of one caption or superimposed-text PES packet
// into drawing operations on a caption plane. It follows the caption management data (group
// A/B, languages, display format), selects the statement data of the chosen language, keeps
// the DRCS patterns, parses statement bodies with the 8-unit parser and plays the entities into
// the SDK renderer, which lays them out on its SubtitleField and hands the field to the
// drawable. Timing it cannot resolve itself (TIME waits, flashing, scrolling) goes to the
// observer, which calls back.
//
// Not thread-safe: the owner serialises every call on its caption thread. The observer, the
// drawable and the converter are not owned and must outlive the decoder (or its Finalize).
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "platform/broadcast/eight_unit_parser.h"
#include "tv-app/stream/caption/subtitle_renderer.h"
#include "tv-app/stream/caption/subtitle_timing.h"

class SubtitleField;

class SubtitleDecoderObserverInterface {
 public:
  virtual ~SubtitleDecoderObserverInterface() = default;
  virtual void LanguageCountChanged(int count) = 0;
  virtual void FoundManagementData() = 0;
  // Asks for RenderInterrupt `milliseconds` after the timing.
  virtual void SetAwakeTime(const SubtitleTiming* timing, int milliseconds) = 0;
  // Asks for periodic UpdateFlashing calls.
  virtual void StartFlashing(const SubtitleTiming* timing) = 0;
  virtual void StopFlashing() = 0;
  // Asks for UpdateScroll calls.
  virtual void StartScroll(const SubtitleTiming* timing) = 0;
  virtual void StopScroll() = 0;
};

// 0 or 1 picks a language of the management data; -1 shows nothing.
using SubtitleOutputLanguage = int32_t;

struct SubtitleManagementLanguage {
  uint8_t index = 0;        // position in the management data's language loop
  uint8_t languageTag = 0;
  uint8_t dmf = 0;          // display mode
  int32_t iso639 = 0;       // three characters in the low 24 bits, first highest
  uint8_t format = 0;
  uint8_t rollupMode = 0;
  uint8_t tmd = 0;          // the management data's time control mode
  uint8_t tcs = 0;          // character coding
  bool valid = false;       // every field above was read
};

struct SubtitleOnesegLayoutInfo {
  int32_t formatWidth = 640, formatHeight = 120;
  int32_t dotWidth = 36, dotHeight = 36;
  int32_t wordInterval = 4, columnInterval = 4;
  int32_t displayWidth = 640, displayHeight = 120;
  int32_t displayX = 0, displayY = 0;
};

struct SubtitleDrcs {
  int16_t code = 0;  // one-byte DRCS: the code byte; two-byte DRCS: both code bytes
  uint8_t set = 0;   // final byte 0x41-0x4F of a one-byte DRCS set, 0 for the two-byte set
  uint8_t depth = 0;
  uint8_t height = 0;
  uint8_t width = 0;
  std::vector<uint8_t> pattern;
  void SetData(const uint8_t* bytes, uint32_t length) {
    pattern.assign(bytes, bytes + (bytes ? length : 0));
  }
};

inline constexpr int32_t kSubtitleDrcsEntries = 188;
inline constexpr uint32_t kSubtitleDataCopySize = 32768;

struct SubtitleManagement {
  int32_t formatWidth = -1, formatHeight = -1;
  bool vertical = false;
  int32_t displayWidth = -1, displayHeight = -1;
  int32_t displayX = -1, displayY = -1;
  int32_t dotWidth = -1, dotHeight = -1;
  int32_t wordInterval = -1, columnInterval = -1;
  std::vector<SubtitleDrcs> drcs;  // at most kSubtitleDrcsEntries
  void Reset() { *this = SubtitleManagement(); }
};

class SubtitleDecoder {
 public:
  SubtitleDecoder();
  ~SubtitleDecoder();
  SubtitleDecoder(const SubtitleDecoder&) = delete;
  SubtitleDecoder& operator=(const SubtitleDecoder&) = delete;

  // 1 when the converter is null or the parser or renderer cannot be made; else 0 (then Clear).
  // standard 1 selects the parser's Latin variant.
  int32_t Initialize(SubtitleDecoderObserverInterface* observer, SubtitleDrawableInterface* drawable,
                     const EightUnitCodeConverterInterface* converter, int32_t standard);
  int32_t Finalize();
  int32_t Clear();
  // 0 decoded; 1 data that does not concern the decoder (other group or language, bad caption
  // data); -1 malformed PES data or a data-unit loop over 32768 bytes.
  int32_t Render(const uint8_t* data, uint32_t length, const SubtitleTiming* timing, bool oneseg, bool languageOnly);
  // Resumes after a TIME wait: 0, or -1 when nothing is pending.
  int32_t RenderInterrupt(const SubtitleTiming* timing);
  int32_t UpdateFlashing(const SubtitleTiming* timing);
  int32_t UpdateScroll(const SubtitleTiming* timing, int64_t elapsed);
  int32_t Update(const SubtitleTiming* timing);
  int32_t SetOutputLanguage(SubtitleOutputLanguage language);
  SubtitleOutputLanguage GetOutputLanguage() const { return outputLanguage_; }
  int32_t GetLanguageInfo(int32_t* count, SubtitleManagementLanguage languages[2]) const;
  int32_t SetOnesegLayoutInfo(const SubtitleOnesegLayoutInfo& layout);

  // The renderer's plane (for drawing checks and the fuzz target); null before Initialize.
  const SubtitleField* Field() const;

 private:
  enum Mode { kStatement, kManagement };
  int32_t DecodeDataGroup(const uint8_t* data, uint32_t length, bool oneseg, const uint8_t** units,
                          uint32_t* unitsLength, bool* statement);
  int32_t DecodeManagement(const uint8_t* bytes, uint32_t size, bool oneseg);
  int32_t DecodeAndRender(const uint8_t* units, uint32_t length, Mode mode);
  // Plays data units first..count-1 of the copy (size bytes); stops at a TIME wait.
  int32_t PlayUnits(uint32_t first, uint32_t count, uint32_t size, Mode mode);
  int32_t StoreDrcs(const uint8_t* data, uint32_t size, bool twoByte, Mode mode);
  const SubtitleDrcs* FindDrcs(int32_t code, int32_t set) const;
  // Plays a list; TIME stops it (continuation kept). -1 when playback failed.
  int32_t RenderData(const EightUnitCodeEntity* list, Mode mode, bool* flashStart, bool* scrollStart);
  void PlayCharacter(const EightUnitCodeEntity* e);
  const int64_t* ManagementClearTime(bool oneseg);
  void SetNumberOfLanguages(int32_t count, const int64_t* clearTime);
  void LanguageInfoChanged(const SubtitleManagementLanguage* record, const int64_t* clearTime);
  void InitializeCS();
  void ApplyManagementForRender(bool oneseg);
  void ReleaseStatementBody();
  void Draw(const SubtitleTiming& timing);

  SubtitleOutputLanguage outputLanguage_ = -1;
  int32_t languageCount_ = 0;
  uint8_t managementGroup_ = 0xFF;
  SubtitleManagementLanguage languages_[2];
  SDKSubtitleRendererClass* rendererClass_ = nullptr;
  SubtitleDecoderObserverInterface* observer_ = nullptr;
  std::vector<SubtitleDrcs> statementDrcs_;
  SubtitleRendererInterface* renderer_ = nullptr;
  int32_t resumeIndex_ = -1;
  int32_t resumeCount_ = 0;
  uint32_t resumeLength_ = 0;
  Mode resumeMode_ = kStatement;
  std::unique_ptr<uint8_t[]> dataCopy_;
  bool timePending_ = false;
  EightUnitCodeEntity* entityList_ = nullptr;
  const EightUnitCodeEntity* continuation_ = nullptr;
  EightUnitCodeParser* parser_ = nullptr;
  const EightUnitCodeConverterInterface* converter_ = nullptr;
  SubtitleManagement management_;
  SubtitleTiming currentTiming_;
  SubtitleOnesegLayoutInfo onesegLayout_;
  bool onesegPlane_ = true;
  bool groupMismatch_ = false;
  bool managementChanged_ = false;  // set while one Render decodes new management data
  int64_t managementClear_ = 0;     // the clear time ManagementClearTime points to
};
