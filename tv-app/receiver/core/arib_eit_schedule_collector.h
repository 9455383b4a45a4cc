// The EIT schedule collector core component ("CoreArib::EitScheduleCollector", id 14). It fills
// programme tables from the EIT schedule: for each table being filled one event-table handler
// subscribes to the schedule section types the table asks for (basic and, with extension,
// extended events of either half, of the actual or another stream) and rebuilds a segment's
// eight slots from each complete segment of sections. Beside that it watches the BIT and the
// actual SDT for a judge-condition observer: the EIT schedule day ranges of the SI parameter
// descriptor and each service's EIT_schedule_flag.
//
// Threads: clients call start/stop from their own threads; segments, SDTs and BITs arrive on
// the section server's dispatcher. The component lock guards the handler list and the
// observer; subscriptions are made outside it (a failing one may wait for the dispatcher).
#pragma once

#include <stdint.h>

#include <vector>

#include "tv-app/receiver/core/core_component.h"
#include "tv-app/receiver/sections/section_manager.h"
#include "tv-app/receiver/vantor/vantor_program_table.h"

class CCoreAribFactory;
class CSectionServer;
class CCoreAribEitScheduleCollector;

constexpr VantorSectionType kEitScheduleTypeUnused = static_cast<VantorSectionType>(35);

// Told the schedule ranges (days, per media type) and each service's schedule flag.
class ITableJudgeConditionObserver {
 public:
  virtual void init(uint8_t tvDays, uint8_t audioDays, uint8_t dataDays) = 0;
  virtual void updateEitScheduleFlag(uint16_t serviceId, bool flag, CCoreAribEitScheduleCollector* collector) = 0;

 protected:
  ~ITableJudgeConditionObserver() = default;
};

class ICoreAribEitScheduleCollector : public ICoreComponentBase {
 public:
  // 0xC0030008 while a table is filled; 0xC0030004 for a type above 3 or type 1.
  virtual uint32_t setBroadcastType(VantorBroadcastType type) = 0;
  // 0xC0030005 for a null table; 0xC0030004 for a duration outside 1..3 or another stream on
  // terrestrial; a subscription failure is returned unchanged.
  virtual uint32_t start(IVantorProgramTable* table, bool other) = 0;
  virtual uint32_t stop(IVantorProgramTable* table) = 0;
  virtual uint32_t startOtherSection(ITableJudgeConditionObserver* observer) = 0;
  virtual uint32_t stopOtherSection() = 0;
};

// Fills one programme table. Types are the section types of basic duration 1, basic duration
// 2, extended duration 1 and extended duration 2 (kEitScheduleTypeUnused when not wanted).
class CCoreAribEPGEventTableHandler : public IEventObserver {
 public:
  CCoreAribEPGEventTableHandler(CSectionServer* server, IVantorProgramTable* table, const VantorSectionType types[4]);
  uint32_t update(ISectionManager*, unsigned short, unsigned char) override { return 0; }
  uint32_t partial(ISectionManager* manager, unsigned short serviceId, unsigned char sectionNumber) override;
  uint32_t invalid(ISectionManager*) { return 0; }
  // Subscribes every used type in order; a failure undoes those made before.
  uint32_t start();
  // Unsubscribes every used type; the last result.
  uint32_t stop();
  IVantorProgramTable* table() const { return table_; }
  VantorSectionType sectionType(unsigned i) const { return types_[i]; }

 private:
  CSectionServer* server_;
  IVantorProgramTable* table_;
  VantorSectionType types_[4];
};

class CCoreAribEitScheduleSectionEventListener : public IEventObserver {
 public:
  explicit CCoreAribEitScheduleSectionEventListener(CCoreAribEitScheduleCollector* c) : collector_(c) {}
  uint32_t update(ISectionManager* manager, unsigned short key, unsigned char) override;

 private:
  CCoreAribEitScheduleCollector* collector_;
};

class CCoreAribEitScheduleCollector : public CCoreComponentBase {
 public:
  static const CCoreComponentType s_componentType_;
  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);

  uint32_t init() override;
  uint32_t fin() override;
  void release() override { delete this; }
  bool isRunning() override;

  uint32_t setBroadcastType(VantorBroadcastType type);
  uint32_t start(IVantorProgramTable* table, bool other);
  uint32_t stop(IVantorProgramTable* table);
  uint32_t startOtherSection(ITableJudgeConditionObserver* observer);
  uint32_t stopOtherSection();
  uint32_t updateBIT(const CBit* bit);
  uint32_t updateSDT(const CSdt** sdts, unsigned count);

 private:
  CCoreAribEitScheduleCollector(CCoreAribFactory* factory, CSectionServer* server);
  ~CCoreAribEitScheduleCollector() override;

  CCoreAribFactory* factory_;
  CSectionServer* server_;
  VantorBroadcastType broadcast_type_ = kVantorBroadcastTypeNone;
  std::vector<CCoreAribEPGEventTableHandler*> handlers_;  // owned
  CCoreAribEitScheduleSectionEventListener* listener_ = nullptr;
  ITableJudgeConditionObserver* observer_ = nullptr;
};
