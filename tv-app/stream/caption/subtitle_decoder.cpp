/*
 * Turns caption PES data into drawing calls. Render unwraps the data group; management data sets
 * languages and layout, while statement data for the chosen language goes on to DecodeAndRender,
 * PlayUnits and RenderData, which walks the parsed entities and calls the renderer. A TIME entity
 * suspends that walk: timePending_ and continuation_ remember the place in the entity list, and
 * the resume fields remember the data units still to play. RenderInterrupt continues the list, and
 * the next data that reaches DecodeAndRender picks up the units. Initialize must succeed before
 * anything is drawn, and statements are accepted after management data of the same group.
 */
#include "tv-app/stream/caption/subtitle_decoder.h"

#include <cstring>

#include "platform/broadcast/memory_block.h"
#include "tv-app/stream/caption/caption_data.h"
#include "tv-app/stream/caption/subtitle_field.h"

namespace {

// The data group inside the PES data of an independent PES: data_identifier 0x80
// (synchronised) or 0x81 (asynchronous), private_stream_id, and a header whose length is the
// low four bits of the third byte.
bool pes_data_group(const uint8_t* data, uint32_t length, const uint8_t** group, uint32_t* groupLength) {
  if (!data || length < 3) return false;
  if (data[0] != 0x80 && data[0] != 0x81) return false;
  const uint32_t headerLength = data[2] & 0x0F;
  // At least one byte must follow the header. A third byte of 0xF5 gives a header length of 5, so
  // the group starts at offset 8 and the data must be at least 9 bytes long.
  if (3 + headerLength >= length) return false;
  *group = data + 3 + headerLength;
  *groupLength = length - 3 - headerLength;
  return true;
}

}  // namespace

SubtitleDecoder::SubtitleDecoder() = default;

SubtitleDecoder::~SubtitleDecoder() { Finalize(); }

int32_t SubtitleDecoder::Initialize(SubtitleDecoderObserverInterface* observer, SubtitleDrawableInterface* drawable,
                                    const EightUnitCodeConverterInterface* converter, int32_t standard) {
  if (!converter) return 1;
  // Makes a second Initialize legal: the parser, renderer and buffers of the first are released
  // before new ones are stored over them.
  Finalize();
  observer_ = observer;
  converter_ = converter;
  MemoryResource memory{};
  if (MemoryResource_allocMemory(&memory, EightUnitCodeParser_Caption_getMemorySize()) != 0) return 1;
  parser_ = EightUnitCodeParser_Caption_create(standard == 1 ? 1 : 0, memory);
  if (!parser_) {
    // Without a parser nothing else would give this block back. Once the parser exists, Finalize
    // deletes the parser and does not release the memory separately.
    MemoryResource_release(memory);
    return 1;
  }
  rendererClass_ = SDKSubtitleRendererClass_create(drawable);
  if (!rendererClass_) {
    Finalize();
    return 1;
  }
  renderer_ = SDKSubtitleRendererClass_getSubtitleRendererInterface(rendererClass_);
  dataCopy_.reset(new uint8_t[kSubtitleDataCopySize]);
  // StoreDrcs refuses to grow a table past this number, so the statement table does not have to
  // move its entries while it fills.
  statementDrcs_.reserve(kSubtitleDrcsEntries);
  management_.drcs.reserve(kSubtitleDrcsEntries);
  // Has to come last, because Clear returns at once when there is no renderer. It also draws the
  // empty field for the first time.
  Clear();
  return 0;
}

int32_t SubtitleDecoder::Finalize() {
  if (parser_) {
    // Entities are given back through the parser, so the list must go before the parser is
    // deleted.
    ReleaseStatementBody();
    EightUnitCodeParser_delete(parser_);
    parser_ = nullptr;
  }
  if (rendererClass_) {
    SDKSubtitleRendererClass_destroy(rendererClass_);
    rendererClass_ = nullptr;
  }
  renderer_ = nullptr;
  dataCopy_.reset();
  statementDrcs_.clear();
  management_.Reset();
  continuation_ = nullptr;
  timePending_ = false;
  // The units still to play lived in the copy buffer released above, so the index into it must be
  // dropped too.
  resumeIndex_ = -1;
  return 0;
}

const SubtitleField* SubtitleDecoder::Field() const { return SDKSubtitleRendererClass_getField(rendererClass_); }

// Frees the entity list and forgets the place to continue at, which points into that list. It
// leaves timePending_ alone, so a caller that abandons a wait has to clear the flag itself.
void SubtitleDecoder::ReleaseStatementBody() {
  if (parser_ && entityList_) EightUnitCodeParser_clear(parser_, entityList_);
  entityList_ = nullptr;
  continuation_ = nullptr;
}

void SubtitleDecoder::Draw(const SubtitleTiming& timing) { SubtitleRendererInterface_draw(renderer_, &timing); }

int32_t SubtitleDecoder::Clear() {
  if (!renderer_) return 0;
  languageCount_ = 0;
  // Group ids have six bits, at most 0x3F, so 0xFF matches none. The next management group counts
  // as new, and statements are turned away until one arrives.
  managementGroup_ = 0xFF;
  management_.Reset();
  timePending_ = false;
  resumeIndex_ = -1;
  ReleaseStatementBody();
  statementDrcs_.clear();
  SubtitleRendererInterface_initializeManagement(renderer_);
  SubtitleRendererInterface_initializeSubtitle(renderer_);
  SubtitleRendererInterface_initializeText(renderer_);
  InitializeCS();
  Draw(SubtitleTiming{kSubtitleTimingNow, 0});
  return 0;
}

// Clears the display, cancels any wait and puts the management layout back. RenderData calls this
// in the middle of a list for a clear-screen entity, so it must not release entityList_: the loop
// still has to read the next entity from it.
void SubtitleDecoder::InitializeCS() {
  timePending_ = false;
  if (observer_) {
    observer_->StopFlashing();
    observer_->StopScroll();
  }
  continuation_ = nullptr;
  // Forgets the units left from an earlier loop. A PlayUnits call that is still running keeps its
  // position in local variables and carries on.
  resumeIndex_ = -1;
  SubtitleRendererInterface_clearDisplay(renderer_);
  const SubtitleManagement& m = management_;
  // Comes after clearDisplay, which clears the attributes that dot size and intervals are stored
  // in. A value that fails its test is skipped; zero is a legal interval or position but not a
  // legal size.
  if (m.dotWidth > 0 && m.dotHeight > 0) SubtitleRendererInterface_setFontDotSize(renderer_, m.dotWidth, m.dotHeight);
  if (m.wordInterval >= 0) SubtitleRendererInterface_setWordInterval(renderer_, m.wordInterval);
  if (m.columnInterval >= 0) SubtitleRendererInterface_setColumnInterval(renderer_, m.columnInterval);
  // Format, display size and position must stay in this order, because setting the format makes
  // the display area the whole plane again.
  if (m.formatWidth > 0 && m.formatHeight > 0)
    SubtitleRendererInterface_setFormat(renderer_, m.formatWidth, m.formatHeight, m.vertical, onesegPlane_);
  if (m.displayWidth > 0 && m.displayHeight > 0)
    SubtitleRendererInterface_setDisplaySize(renderer_, m.displayWidth, m.displayHeight);
  if (m.displayX >= 0 && m.displayY >= 0) SubtitleRendererInterface_setDisplayPosition(renderer_, m.displayX, m.displayY);
}

void SubtitleDecoder::ApplyManagementForRender(bool oneseg) {
  const SubtitleManagement& m = management_;
  // The format goes first because it resets the display area. With a 960 x 540 format and a 620 x
  // 480 area at (170, 30), the reverse order would leave the area at 960 x 540 and (0, 0).
  if (m.formatWidth > 0 && m.formatHeight > 0)
    SubtitleRendererInterface_setFormat(renderer_, m.formatWidth, m.formatHeight, m.vertical, oneseg);
  if (m.displayWidth > 0 && m.displayHeight > 0)
    SubtitleRendererInterface_setDisplaySize(renderer_, m.displayWidth, m.displayHeight);
  if (m.displayX >= 0 && m.displayY >= 0) SubtitleRendererInterface_setDisplayPosition(renderer_, m.displayX, m.displayY);
  if (m.dotWidth > 0 && m.dotHeight > 0) SubtitleRendererInterface_setFontDotSize(renderer_, m.dotWidth, m.dotHeight);
  if (m.wordInterval >= 0) SubtitleRendererInterface_setWordInterval(renderer_, m.wordInterval);
  if (m.columnInterval >= 0) SubtitleRendererInterface_setColumnInterval(renderer_, m.columnInterval);
}

int32_t SubtitleDecoder::Render(const uint8_t* data, uint32_t length, const SubtitleTiming* timing, bool oneseg,
                                bool languageOnly) {
  if (!renderer_) return -1;
  const SubtitleTiming now{};
  const SubtitleTiming& t = timing ? *timing : now;
  // Clears the display at the given time without looking at the data; the null record leaves the
  // format unchanged.
  if (languageOnly) {
    const int64_t clear = t.time;
    LanguageInfoChanged(nullptr, &clear);
    return 0;
  }
  if (oneseg)
    EightUnitCodeParser_change_OnesegCaption(parser_);
  else
    EightUnitCodeParser_change_Caption(parser_);
  // Must be set before decoding: the management clear time is taken from it, and a statement with
  // its own time may replace it.
  currentTiming_ = t;
  const uint8_t* units = nullptr;
  uint32_t unitsLength = 0;
  bool statement = false;
  // Reset here because DecodeDataGroup sets it when it meets a new management group and does not
  // clear it otherwise.
  managementChanged_ = false;
  const int32_t decoded = DecodeDataGroup(data, length, oneseg, &units, &unitsLength, &statement);
  const bool managementChanged = managementChanged_;
  if (decoded != 0) return decoded;
  // A loop of size 0 comes with a non-null pointer, so the length is needed to recognise a
  // statement with nothing to play.
  const bool statementLoop = statement && units && unitsLength > 0;
  // One-segment statements start from a cleared display, which also drops a pending wait and its
  // leftover units. Full-segment ones reset the text state alone, so leftover units can still be
  // played by DecodeAndRender.
  if (statementLoop) {
    if (oneseg)
      InitializeCS();
    else
      SubtitleRendererInterface_initializeText(renderer_);
    if (observer_) {
      observer_->StopFlashing();
      observer_->StopScroll();
    }
  }
  // Placed after the reset above, which cleared the attributes, and before the units play, so that
  // codes in the statement can override the management values.
  if (managementChanged || !oneseg) ApplyManagementForRender(oneseg);
  int32_t played = 0;
  if (statementLoop) {
    // A negative result leaves without drawing. A result of 1, from a malformed unit for instance,
    // still draws what was played before it and is then returned.
    played = DecodeAndRender(units, unitsLength, kStatement);
    if (played < 0) return played;
  } else if (!managementChanged) {
    return 0;
  }
  Draw(currentTiming_);
  return played;
}

int32_t SubtitleDecoder::DecodeDataGroup(const uint8_t* data, uint32_t length, bool oneseg, const uint8_t** units,
                                         uint32_t* unitsLength, bool* statement) {
  const uint8_t* group = nullptr;
  uint32_t groupLength = 0;
  if (!pes_data_group(data, length, &group, &groupLength)) return -1;
  int32_t validity = -1;
  if (DataGroup_checkValidity(group, groupLength, &validity) != 0 || validity != 0) return -1;
  uint8_t id = 0;
  if (DataGroup_getDataGroupId(group, groupLength, &id) != 0) return -1;
  // The two management groups are 0x00 and 0x20. Statement ids share the upper bits of their
  // group, so 0x21 belongs to 0x20 and 0x02 to 0x00.
  const bool management = id == 0x00 || id == 0x20;
  if (management) {
    // The same id again is a repeat and changes nothing here. A switch to the other id, or a
    // mismatch noted earlier, marks new management data.
    if (id != managementGroup_ || groupMismatch_) {
      managementGroup_ = id;
      // Going through 0 first clears the old captions and makes the count set later a change, even
      // when it equals the previous one.
      SetNumberOfLanguages(0, ManagementClearTime(oneseg));
      SubtitleRendererInterface_initializeManagement(renderer_);
      managementChanged_ = true;
      groupMismatch_ = false;
    }
  } else if ((id & 0xF0) != managementGroup_) {
    // Remembers that one-segment statements came from the other group, so the next management data
    // counts as new even if its id is the one already held. The statement itself is skipped with
    // 1.
    if (oneseg) groupMismatch_ = true;
    return 1;
  }
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  // A group without data bytes answers 1 and is refused here too. DecodeManagement relies on this
  // when it reads the first byte without a check.
  if (DataGroup_getDataGroupDataByte(group, groupLength, &bytes, &size) != 0 || !bytes || size == 0) return -1;
  if (management) return DecodeManagement(bytes, size, oneseg);

  const int32_t language = id & 0x0F;
  // The low bits of a statement id number the languages from 1, while the output language counts
  // from 0. For id 0x22 the language is 2, which plays when output language 1 is selected; -1
  // refuses every statement.
  if (outputLanguage_ == -1 || (outputLanguage_ == 0 && language != 1) || (outputLanguage_ == 1 && language != 2))
    return 1;
  uint8_t tmd = 0;
  if (CaptionData_getTMD(bytes, size, &tmd) != 0) return 1;
  // The time inside the statement is used only if the caller gave no timing of its own. An
  // explicit timing takes precedence.
  if (currentTiming_.type == kSubtitleTimingNow && (tmd == 1 || tmd == 2)) {
    const uint8_t* stm = nullptr;
    if (CaptionData_getSTM(bytes, size, &stm) == 0 && stm) {
      currentTiming_.type = kSubtitleTimingTimeOfDay;
      currentTiming_.time = 0;
      // The five bytes are copied as they stand into the start of the zeroed field, so for this
      // timing type time holds a byte pattern and not a number to calculate with.
      std::memcpy(&currentTiming_.time, stm, 5);
    }
  }
  if (CaptionData_getDataUnit(bytes, size, units, unitsLength) != 0) return 1;
  *statement = true;
  return 0;
}

int32_t SubtitleDecoder::DecodeManagement(const uint8_t* bytes, uint32_t size, bool oneseg) {
  // Statement patterns last from one management packet to the next. A repeated packet drops them
  // as well, since this comes before the test for new data.
  statementDrcs_.clear();
  if (!managementChanged_) {
    if (observer_) observer_->FoundManagementData();
    return 0;
  }
  // Has to precede the language change below, because one-segment format 15 writes its layout into
  // management_ and a later reset would erase it.
  management_.Reset();
  languages_[0].valid = languages_[1].valid = false;
  uint8_t count = 0;
  const bool countRead = CaptionManagementData_getNumberOfLanguages(bytes, size, &count) == 0;
  const uint8_t tmd = bytes[0] >> 6;
  // Room exists for two languages. A larger count fills both records and is then rejected after
  // the loop.
  for (uint8_t n = 0; countRead && n < count && n < 2; ++n) {
    SubtitleManagementLanguage record;
    record.index = n;
    record.tmd = tmd;
    const uint8_t* entry = nullptr;
    uint32_t entrySize = 0;
    uint32_t iso = 0;
    // The chain of tests stops at the first reader that fails, so the later ones do not run on an
    // entry pointer that was not set.
    bool ok = CaptionManagementData_getLanguageData(bytes, size, n, &entry, &entrySize) == 0;
    ok = ok && CaptionManagementData_getLanguageTag(entry, entrySize, &record.languageTag) == 0;
    ok = ok && CaptionManagementData_getLanguageDMF(entry, entrySize, &record.dmf) == 0;
    ok = ok && CaptionManagementData_getLanguageISO639Code(entry, entrySize, &iso) == 0;
    ok = ok && CaptionManagementData_getLanguageFormat(entry, entrySize, &record.format) == 0;
    ok = ok && CaptionManagementData_getLanguageRollupMode(entry, entrySize, &record.rollupMode) == 0;
    if (ok) {
      // The format byte (format, TCS, roll-up mode) follows the optional DC byte and the code.
      const uint32_t at = (record.dmf >= 0x0C && record.dmf <= 0x0E) ? 5 : 4;
      // The byte 0x84 holds format 8, TCS 1 and roll-up mode 0.
      record.tcs = at < entrySize ? (entry[at] >> 2) & 0x03 : 0;
      record.iso639 = static_cast<int32_t>(iso);
      record.valid = true;
    }
    languages_[n] = record;
  }
  // Returning the group to 0xFF makes the next management packet be decoded as new, even with the
  // same id, and keeps statements out until then.
  if (!countRead || count > 2) {
    managementGroup_ = 0xFF;
    if (observer_) observer_->FoundManagementData();
    return 1;
  }
  // Reads the record of the output language, so languages_ has to be complete by now. If one
  // language was sent and the second is selected, its record is marked invalid and no format is
  // taken from it.
  SetNumberOfLanguages(count, ManagementClearTime(oneseg));
  if (observer_) observer_->FoundManagementData();
  const uint8_t* units = nullptr;
  uint32_t unitsLength = 0;
  // These units fill management_ by way of RenderData. They run after the language change, so a
  // layout code sent here replaces the value that format 15 stored.
  if (CaptionManagementData_getDataUnit(bytes, size, &units, &unitsLength) == 0 && units && unitsLength > 0) {
    const int32_t played = DecodeAndRender(units, unitsLength, kManagement);
    if (played < 0) return played;
  }
  return 0;
}

// A new caption management clears the screen at the management packet's display time: always
// on one-segment planes, and on full-segment ones when the packet has a display time. The PES
// of a broadcast arrives ahead of its display time (the receiver's buffering and the
// multiplexer's lead), so a clear on arrival would cut the statement still showing short and
// discard one decoded but not yet shown. Without a display time the clear is at once.
const int64_t* SubtitleDecoder::ManagementClearTime(bool oneseg) {
  if (!oneseg && currentTiming_.type != kSubtitleTimingClock) return nullptr;
  // Kept in a member because the address is returned. The pointer is good until the next call
  // stores another time; null asks for an immediate clear.
  managementClear_ = currentTiming_.time;
  return &managementClear_;
}

void SubtitleDecoder::SetNumberOfLanguages(int32_t count, const int64_t* clearTime) {
  // An unchanged count neither clears the display nor notifies the observer.
  if (count == languageCount_) return;
  languageCount_ = count;
  const SubtitleManagementLanguage* record =
      (outputLanguage_ == 0 || outputLanguage_ == 1) ? &languages_[outputLanguage_] : nullptr;
  // The display is cleared before the observer learns of the new count.
  LanguageInfoChanged(record, clearTime);
  if (observer_) observer_->LanguageCountChanged(count);
}

// The display formats of ARIB STD-B24's caption management data (the same codes as SWF's first
// parameter): 7 horizontal 960 x 540, 8 vertical 960 x 540, 9 horizontal 720 x 480, 10 vertical
// 720 x 480; 15 is the one-segment layout.
void SubtitleDecoder::LanguageInfoChanged(const SubtitleManagementLanguage* record, const int64_t* clearTime) {
  // Without a valid record the format stays as it is and the call merely stops scrolling, drops
  // sound and text, and draws.
  if (record && record->valid) {
    switch (record->format) {
      case 7: SubtitleRendererInterface_setFormat(renderer_, 960, 540, 0, 0); break;
      case 8: SubtitleRendererInterface_setFormat(renderer_, 960, 540, 1, 0); break;
      case 9: SubtitleRendererInterface_setFormat(renderer_, 720, 480, 0, 0); break;
      case 10: SubtitleRendererInterface_setFormat(renderer_, 720, 480, 1, 0); break;
      case 15: {
        // The layout is stored in management_ as well as sent to the renderer, so that
        // InitializeCS and ApplyManagementForRender can apply it again after a reset.
        const SubtitleOnesegLayoutInfo& l = onesegLayout_;
        SubtitleManagement& m = management_;
        m.formatWidth = l.formatWidth;
        m.formatHeight = l.formatHeight;
        m.vertical = false;
        m.dotWidth = l.dotWidth;
        m.dotHeight = l.dotHeight;
        m.wordInterval = l.wordInterval;
        m.columnInterval = l.columnInterval;
        m.displayWidth = l.displayWidth;
        m.displayHeight = l.displayHeight;
        m.displayX = l.displayX;
        m.displayY = l.displayY;
        SubtitleRendererInterface_setFormat(renderer_, l.formatWidth, l.formatHeight, 0, 1);
        SubtitleRendererInterface_setBackgroundColour(renderer_, 8);
        break;
      }
      default: break;
    }
  }
  SubtitleRendererInterface_initializeSubtitle(renderer_);
  SubtitleRendererInterface_initializeManagement(renderer_);
  if (clearTime)
    Draw(SubtitleTiming{kSubtitleTimingClock, *clearTime});
  else
    Draw(SubtitleTiming{kSubtitleTimingNow, 0});
}

int32_t SubtitleDecoder::SetOutputLanguage(SubtitleOutputLanguage language) {
  // Without a renderer the choice is not stored, so it has to be made after Initialize. Selecting
  // the current language again does not clear the display.
  if (!renderer_ || language == outputLanguage_) return 0;
  outputLanguage_ = language;
  // The index must be below both the reported count and the two records held. Anything else,
  // including -1, clears the display without changing the format.
  const SubtitleManagementLanguage* record =
      (language >= 0 && language < languageCount_ && language < 2) ? &languages_[language] : nullptr;
  LanguageInfoChanged(record, nullptr);
  return 0;
}

int32_t SubtitleDecoder::GetLanguageInfo(int32_t* count, SubtitleManagementLanguage languages[2]) const {
  if (count) *count = languageCount_;
  if (languages) {
    languages[0] = languages_[0];
    languages[1] = languages_[1];
  }
  return 0;
}

int32_t SubtitleDecoder::SetOnesegLayoutInfo(const SubtitleOnesegLayoutInfo& layout) {
  // Stored before the renderer test, so the layout may be supplied before Initialize and is used
  // once a format 15 record turns up.
  onesegLayout_ = layout;
  onesegPlane_ = true;
  if (!renderer_) return 0;
  const SubtitleManagementLanguage* record =
      (outputLanguage_ >= 0 && outputLanguage_ < languageCount_ && outputLanguage_ < 2) ? &languages_[outputLanguage_]
                                                                                         : nullptr;
  LanguageInfoChanged(record, nullptr);
  return 0;
}

int32_t SubtitleDecoder::RenderInterrupt(const SubtitleTiming* timing) {
  // The timing is taken over even when no wait is pending and the call returns -1.
  if (timing) currentTiming_ = *timing;
  if (!renderer_ || !timePending_) return -1;
  timePending_ = false;
  // The position is moved to a local and the members are cleared first, because the rest of the
  // list may contain another TIME entity that sets them again.
  const EightUnitCodeEntity* from = continuation_;
  continuation_ = nullptr;
  bool flash = false, scroll = false;
  // If TIME was the last entity, the pointer is null and nothing plays, but the field is still
  // drawn. Units that follow in the loop are left for DecodeAndRender.
  const int32_t played = RenderData(from, kStatement, &flash, &scroll);
  if (flash && observer_) observer_->StartFlashing(&currentTiming_);
  if (scroll && observer_) observer_->StartScroll(&currentTiming_);
  Draw(currentTiming_);
  return played < 0 ? -1 : 0;
}

int32_t SubtitleDecoder::UpdateFlashing(const SubtitleTiming* timing) {
  return renderer_ ? SubtitleRendererInterface_updateFlashing(renderer_, timing) : -1;
}

int32_t SubtitleDecoder::UpdateScroll(const SubtitleTiming* timing, int64_t elapsed) {
  return renderer_ ? SubtitleRendererInterface_updateScroll(renderer_, timing, elapsed) : -1;
}

int32_t SubtitleDecoder::Update(const SubtitleTiming* timing) {
  return renderer_ ? SubtitleRendererInterface_draw(renderer_, timing) : -1;
}

int32_t SubtitleDecoder::DecodeAndRender(const uint8_t* units, uint32_t length, Mode mode) {
  // New data ends a wait: the rest of the suspended list is dropped. Units behind it are still
  // described by the resume fields and are handled next.
  if (timePending_) {
    timePending_ = false;
    ReleaseStatementBody();
  }
  if (resumeIndex_ >= 0) {
    // A TIME wait stopped the previous loop: its remaining units play now, and then this
    // call's own units (which the copy is about to hold), so that a new statement is not lost.
    // Only when those units stop at a TIME wait again does the new data wait no longer.
    const uint32_t first = static_cast<uint32_t>(resumeIndex_);
    // Cleared before playing, because PlayUnits writes a new index when those units stop at
    // another wait.
    resumeIndex_ = -1;
    // Has to run before the copy below, which overwrites the buffer these units are read from.
    // They keep the mode they were first played with.
    const int32_t played = PlayUnits(first, static_cast<uint32_t>(resumeCount_), resumeLength_, resumeMode_);
    if (played != 0 || timePending_) return played;
  }
  if (length > kSubtitleDataCopySize) return -1;
  // A wait can outlast this call, so the units are kept in the decoder's own buffer and not read
  // later from the caller's.
  std::memcpy(dataCopy_.get(), units, length);
  uint32_t count = 0;
  // The whole loop is checked before any unit plays. One bad separator or size makes it return 1
  // with nothing drawn from it.
  if (CaptionData_getNumberOfDataUnitLoops(dataCopy_.get(), length, &count) != 0) return 1;
  return PlayUnits(0, count, length, mode);
}

int32_t SubtitleDecoder::PlayUnits(uint32_t first, uint32_t count, uint32_t size, Mode mode) {
  for (uint32_t i = first; i < count; ++i) {
    // A wait begun in one unit is noticed here before the next one. With four units and a TIME in
    // unit 1, it stores index 2 and count 4; after a wait in the last unit the loop ends and
    // nothing is stored.
    if (timePending_) {
      resumeIndex_ = static_cast<int32_t>(i);
      resumeCount_ = static_cast<int32_t>(count);
      resumeLength_ = size;
      resumeMode_ = mode;
      return 0;
    }
    const uint8_t* unit = nullptr;
    uint32_t unitSize = 0;
    int32_t validity = -1;
    if (CaptionData_getDataUnitData(dataCopy_.get(), size, i, &unit, &unitSize) != 0 ||
        DataUnit_checkValidity(unit, unitSize, &validity) != 0 || validity != 0)
      return 1;
    uint8_t parameter = 0;
    DataUnit_getDataUnitParameter(unit, unitSize, &parameter);
    const uint8_t* body = nullptr;
    uint32_t bodySize = 0;
    // Units without a body are passed over, whatever their parameter is.
    if (DataUnit_getDataUnitDataByte(unit, unitSize, &body, &bodySize) != 0 || !body || bodySize == 0) continue;
    switch (parameter) {
      case 0x20: {
        // One list is held at a time, so the previous one is released before its pointer is
        // replaced.
        ReleaseStatementBody();
        EightUnitCodeEntity* list = nullptr;
        if (EightUnitCodeParser_parse(parser_, body, bodySize, &list) != 0) {
          // The list is handed back even when parsing fails, so entities produced before the error
          // are not left behind.
          EightUnitCodeParser_clear(parser_, list);
          return 1;
        }
        // The list stays alive after it has played, because continuation_ may point into it until
        // RenderInterrupt runs.
        entityList_ = list;
        bool flash = false, scroll = false;
        const int32_t played = RenderData(list, mode, &flash, &scroll);
        // The timers start before the result is tested, so flashing text drawn ahead of an error
        // still flashes.
        if (flash && observer_) observer_->StartFlashing(&currentTiming_);
        if (scroll && observer_) observer_->StartScroll(&currentTiming_);
        if (played < 0) return -1;
        break;
      }
      case 0x30:
      case 0x31:
        // Patterns are looked up while text plays, so a DRCS unit has to come before the text unit
        // that uses it.
        if (StoreDrcs(body, bodySize, parameter == 0x31, mode) != 0) return 1;
        break;
      case 0x35:
        if (SubtitleRendererInterface_drawBitmap(renderer_, body, bodySize) == 1 && observer_)
          observer_->StartFlashing(&currentTiming_);
        break;
      default:
        break;
    }
  }
  return 0;
}

int32_t SubtitleDecoder::StoreDrcs(const uint8_t* data, uint32_t size, bool twoByte, Mode mode) {
  std::vector<SubtitleDrcs>& table = mode == kManagement ? management_.drcs : statementDrcs_;
  uint8_t codes = 0;
  if (DrcsDataStructure_getNumberOfCode(data, size, &codes) != 0) return 1;
  if (codes > kSubtitleDrcsEntries) return 1;
  for (uint8_t n = 0; n < codes; ++n) {
    // The table may already hold patterns from earlier units, so the limit is tested for each new
    // entry too. Entries added before the limit is reached remain.
    if (static_cast<int32_t>(table.size()) >= kSubtitleDrcsEntries) return 1;
    uint16_t code = 0;
    SubtitleDrcs entry;
    const uint8_t* pattern = nullptr;
    uint32_t patternSize = 0;
    // Font 0 of a code is the one used. A code whose first font is missing, truncated or not a
    // pattern is skipped, and the others are still stored.
    if (DrcsDataStructure_getCharacterCode(data, size, n, &code) != 0 ||
        DrcsDataStructure_getDepth(data, size, n, 0, &entry.depth) != 0 ||
        DrcsDataStructure_getWidth(data, size, n, 0, &entry.width) != 0 ||
        DrcsDataStructure_getHeight(data, size, n, 0, &entry.height) != 0 ||
        DrcsDataStructure_getPatternData(data, size, n, 0, &pattern, &patternSize) != 0)
      continue;
    // Two-byte codes are stored whole under set 0. For one-byte sets the upper byte names the set,
    // so 0x4121 becomes code 0x21 in set 0x41.
    if (twoByte) {
      entry.code = static_cast<int16_t>(code);
      entry.set = 0;
    } else {
      entry.code = DrcsDataStructure_getValueOfCharacterCode(code);
      entry.set = DrcsDataStructure_getSetOfCharacterCode(code);
    }
    entry.SetData(pattern, patternSize);
    table.push_back(std::move(entry));
  }
  return 0;
}

const SubtitleDrcs* SubtitleDecoder::FindDrcs(int32_t code, int32_t set) const {
  // Statement patterns take precedence over management ones. Within a table the search runs
  // backwards, so the latest definition of a code wins.
  for (const std::vector<SubtitleDrcs>* table : {&statementDrcs_, &management_.drcs}) {
    for (auto it = table->rbegin(); it != table->rend(); ++it) {
      // Code 0 ends the search of this table; the loop outside still moves on to the next one.
      if (it->code == 0) break;
      // Stored codes are signed 16-bit numbers, so 0xA121 is held as a negative value. Reducing
      // both sides to 16 unsigned bits lets it match.
      if (static_cast<uint16_t>(it->code) == static_cast<uint16_t>(code) && it->set == set) return &*it;
    }
  }
  return nullptr;
}

void SubtitleDecoder::PlayCharacter(const EightUnitCodeEntity* e) {
  const int32_t set = e->u.value[0];
  const uint8_t v1 = static_cast<uint8_t>(e->u.value[1]);
  const uint8_t v2 = static_cast<uint8_t>(e->u.value[2]);
  uint8_t out[32];  // the converters write at most 32 bytes
  // Goes in as the room available and comes back as the number of bytes written, which the final
  // test and the draw call use.
  uint8_t length = sizeof out;
  int32_t converted = -1;
  bool nonSpacing = false;
  switch (set) {
    case kEightUnitSetKanji:
      converted = EightUnitCodeConverterInterface_convertKanji1(converter_, v1, v2, 0, out, &length);
      // Marks row 1 cells 13 to 18 and row 2 cell 94. In JIS X 0208 these are accents, overline,
      // underline and the large circle, which combine with another character.
      nonSpacing = (v1 == 1 && v2 >= 13 && v2 <= 18) || (v1 == 2 && v2 == 94);
      break;
    case kEightUnitSetAlphanumeric:
      converted = EightUnitCodeConverterInterface_convertAlphabetNumber(converter_, v1, 0, out, &length);
      break;
    case kEightUnitSetHiragana:
      converted = EightUnitCodeConverterInterface_convertHirakana(converter_, v1, 0, out, &length);
      break;
    case kEightUnitSetKatakana:
      converted = EightUnitCodeConverterInterface_convertKatakana(converter_, v1, 0, out, &length);
      break;
    case kEightUnitSetJisX0201Katakana:
      converted = EightUnitCodeConverterInterface_convertJIS_X0201(converter_, v1, 0, out, &length);
      break;
    case kEightUnitSetAdditionalSymbols:
      converted = EightUnitCodeConverterInterface_convertSpecial(converter_, v1, v2, out, &length);
      break;
    case kEightUnitSetLatinExtension:
      converted = EightUnitCodeConverterInterface_convertLatin(converter_, v1, out, &length);
      break;
    case kEightUnitSetLatinSpecial:
      converted = EightUnitCodeConverterInterface_convertLatinSpecial(converter_, v1, out, &length);
      break;
    case kEightUnitSetDrcs0: {
      // Both bytes form the code, matching how StoreDrcs keeps two-byte entries. A pattern that
      // was not sent draws nothing.
      const SubtitleDrcs* d = FindDrcs(static_cast<int32_t>(v1) << 8 | v2, 0);
      if (d)
        SubtitleRendererInterface_drawDrcs(renderer_, d->height, d->width,
                                           static_cast<int32_t>(DrcsDataStructure_convertDepthToBitsPixel(d->depth)),
                                           d->pattern.data(), static_cast<uint32_t>(d->pattern.size()));
      return;
    }
    default:
      if (set >= kEightUnitSetDrcs1 && set <= kEightUnitSetDrcs1 + 15) {
        // Turns the position among the one-byte sets into the set byte StoreDrcs saved: the first
        // is 0x41 and the third 0x43.
        const SubtitleDrcs* d = FindDrcs(v1, 0x41 + (set - kEightUnitSetDrcs1));
        if (d)
          SubtitleRendererInterface_drawDrcs(
              renderer_, d->height, d->width, static_cast<int32_t>(DrcsDataStructure_convertDepthToBitsPixel(d->depth)),
              d->pattern.data(), static_cast<uint32_t>(d->pattern.size()));
      }
      return;
  }
  // A converter failure (unknown code, buffer too small) draws nothing for the character.
  if (converted == 0 && length > 0) SubtitleRendererInterface_drawCharacter(renderer_, out, length, nonSpacing);
}

// Plays a list in order and calls itself for nested lists. It returns 0 both at the end and at a
// wait, so callers must test timePending_ to tell them apart. The two flags are set but not
// cleared here, so the caller starts them at false and one pass collects requests from all levels.
int32_t SubtitleDecoder::RenderData(const EightUnitCodeEntity* list, Mode mode, bool* flashStart, bool* scrollStart) {
  const bool mgmt = mode == kManagement;
  SubtitleManagement& m = management_;
  for (const EightUnitCodeEntity* e = list; e; e = e->next) {
    const int32_t v0 = e->u.value[0], v1 = e->u.value[1], v2 = e->u.value[2];
    switch (e->kind) {
      case kEightUnitCharacter:
        if (e->u.list[0]) {
          const int32_t played = RenderData(e->u.list[0], mode, flashStart, scrollStart);
          if (played < 0) return played;
          // Leaves this level as well. Going on would draw the entities that are meant to appear
          // after the wait.
          if (timePending_) return 0;
        } else {
          PlayCharacter(e);
        }
        break;
      case kEightUnitSpace: SubtitleRendererInterface_drawSP(renderer_); break;
      case kEightUnitDelete: SubtitleRendererInterface_drawDEL(renderer_); break;
      // Clears in the middle of the list. The loop carries on, so text after this code lands on
      // the emptied display with the management layout restored.
      case kEightUnitClearScreen: InitializeCS(); break;
      case kEightUnitForeground: SubtitleRendererInterface_setForegroundColour(renderer_, v0); break;
      case kEightUnitForegroundHalftone: SubtitleRendererInterface_setForegroundMediumColour(renderer_, v0); break;
      case kEightUnitBackgroundHalftone: SubtitleRendererInterface_setBackgroundMediumColour(renderer_, v0); break;
      case kEightUnitBackground: SubtitleRendererInterface_setBackgroundColour(renderer_, v0); break;
      case kEightUnitPalette: SubtitleRendererInterface_setColorPalette(renderer_, v0); break;
      case kEightUnitReturn: SubtitleRendererInterface_setAPR(renderer_); break;
      // The arguments are rows and then columns, so this steps back one column, while APD below
      // steps down one row.
      case kEightUnitAPB: SubtitleRendererInterface_moveCaret(renderer_, 0, -1); break;
      case kEightUnitAPF: SubtitleRendererInterface_moveCaret(renderer_, 0, 1); break;
      case kEightUnitAPD: SubtitleRendererInterface_moveCaret(renderer_, 1, 0); break;
      case kEightUnitAPU: SubtitleRendererInterface_moveCaret(renderer_, -1, 0); break;
      case kEightUnitPAPF: SubtitleRendererInterface_moveCaret(renderer_, 0, v0); break;
      case kEightUnitAPS: SubtitleRendererInterface_setCaret(renderer_, v0, v1); break;
      case kEightUnitTime:
        // The wait stops playback here; the rest resumes with RenderInterrupt.
        continuation_ = e->next;
        timePending_ = true;
        // The observer receives the current timing and the wait value, and is expected to lead to
        // a RenderInterrupt call once the wait is over.
        if (observer_) observer_->SetAwakeTime(&currentTiming_, v0);
        return 0;
      case kEightUnitFlash:
        // The values 0 and 1 select modes 2 and 1 in that order, and anything else ends flashing.
        // Ending does not set flashStart, so no timer is started for it.
        if (v0 == 0) {
          SubtitleRendererInterface_flcStart(renderer_, 2);
          *flashStart = true;
        } else if (v0 == 1) {
          SubtitleRendererInterface_flcStart(renderer_, 1);
          *flashStart = true;
        } else {
          SubtitleRendererInterface_flcEnd(renderer_);
        }
        break;
      case kEightUnitAcsBlock:
        if (e->u.list[0]) {
          const int32_t played = RenderData(e->u.list[0], mode, flashStart, scrollStart);
          if (played < 0) return played;
          if (timePending_) return 0;
        }
        break;
      case kEightUnitPOL: SubtitleRendererInterface_setPatternPole(renderer_, v0); break;
      case kEightUnitRPC: SubtitleRendererInterface_setRepeat(renderer_, v0); break;
      case kEightUnitUnderline: SubtitleRendererInterface_setUnderline(renderer_, v0); break;
      case kEightUnitHLC: SubtitleRendererInterface_setSurrounding(renderer_, v0); break;
      case kEightUnitSWF:
        // Management data records the layout for later, and ApplyManagementForRender sends it to
        // the renderer. In a statement the same code acts at once and leaves management_
        // unchanged. The layout codes below follow the same split.
        if (mgmt) {
          m.formatWidth = v0;
          m.formatHeight = v1;
          m.vertical = v2 != 0;
        } else {
          SubtitleRendererInterface_setFormat(renderer_, v0, v1, v2, 0);
        }
        break;
      case kEightUnitSDF:
        if (mgmt) {
          m.displayWidth = v0;
          m.displayHeight = v1;
        } else {
          SubtitleRendererInterface_setDisplaySize(renderer_, v0, v1);
        }
        break;
      case kEightUnitSDP:
        if (mgmt) {
          m.displayX = v0;
          m.displayY = v1;
        } else {
          SubtitleRendererInterface_setDisplayPosition(renderer_, v0, v1);
        }
        break;
      case kEightUnitSSM:
        if (mgmt) {
          m.dotWidth = v0;
          m.dotHeight = v1;
        } else {
          SubtitleRendererInterface_setFontDotSize(renderer_, v0, v1);
        }
        break;
      case kEightUnitSHS:
        if (mgmt)
          m.wordInterval = v0;
        else
          SubtitleRendererInterface_setWordInterval(renderer_, v0);
        break;
      case kEightUnitSVS:
        if (mgmt)
          m.columnInterval = v0;
        else
          SubtitleRendererInterface_setColumnInterval(renderer_, v0);
        break;
      case kEightUnitRCS: SubtitleRendererInterface_setRasterColour(renderer_, v0); break;
      case kEightUnitACPS: SubtitleRendererInterface_setCaretPosition(renderer_, v0, v1); break;
      case kEightUnitCFS: SubtitleRendererInterface_setFont(renderer_, v0); break;
      case kEightUnitORN: SubtitleRendererInterface_setFontDecoration(renderer_, v0, v1); break;
      case kEightUnitPRA: SubtitleRendererInterface_playInternalSound(renderer_, v0); break;
      case kEightUnitCharacterSize: SubtitleRendererInterface_setFontSize(renderer_, v0); break;
      case kEightUnitSCR:
        // Sets the scroll up in the field; the observer is told to start its timer after the list
        // returns, through scrollStart.
        SubtitleRendererInterface_setScroll(renderer_, v0, v1);
        *scrollStart = true;
        break;
      default: break;  // NUL, binary blocks
    }
  }
  return 0;
}
