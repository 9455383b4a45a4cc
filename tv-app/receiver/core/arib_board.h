// The bulletin board core component ("CoreArib::Board", id 17): takes the SI-prime transport
// stream of the network from the BIT, and the broadcaster's bulletin board from the NBIT
// reference table (0xC6, titles) and message table (0xC5, texts), pairing each reference with
// the message of the same information id. Posts type 0 when a pairing is complete.
//
// The tables hold the first 50 entries of an NBIT and the first two key ids of each entry (the
// key count stays as broadcast); what is cut is logged.
//
// Threads: section updates arrive on the dispatcher, the getters run on the caller's thread;
// the board mutex guards the tables, the counts and the SI-prime ids, and the board note is
// posted while it is held.
#pragma once

#include <stdint.h>

#include <atomic>

#include "tv-app/receiver/core/core_component.h"
#include "tv-app/receiver/runtime/ucontainer.h"
#include "tv-app/receiver/runtime/unotification.h"
#include "tv-app/receiver/sections/section_manager.h"

class CCoreAribFactory;
class CSectionServer;
class CCoreAribBoard;

constexpr uint32_t kBoardNoPrimeTs = 0xC0030028u;

// One board notice as offered to the caller (its list owns it).
class CVantorBoardInformation : public IUContainerContent {
 public:
  bool operator==(const IUContainerContent& other) const override { return this == &other; }
  bool operator<(const IUContainerContent&) const override { return false; }
  bool operator>(const IUContainerContent&) const override { return false; }

  uint16_t original_network_id = 0;
  uint16_t information_id = 0;
  uint8_t information_type = 0;
  uint8_t key_count = 0;
  uint16_t key_ids[2] = {};
  uint16_t title_length = 0;
  uint8_t title[40] = {};  // ARIB 8-unit text
  uint16_t text_length = 0;
  uint8_t text[400] = {};  // ARIB 8-unit text
};

class IBoardEventHandler {
 public:
  virtual ~IBoardEventHandler() = default;
  virtual uint32_t updateBit(const CBit* bit) = 0;
  virtual uint32_t updateNbitRef(const CNbit* nbit) = 0;
  virtual uint32_t updateNbitMsg(const CNbit* nbit) = 0;
  virtual uint32_t partialNbitRef() = 0;
  virtual uint32_t partialNbitMsg() = 0;
};

class ICoreAribBoard : public ICoreComponentBase {
 public:
  virtual IUNotificationCenter* getNotificationCenter() = 0;
  // 0xC0030008 when started already.
  virtual uint32_t startBIT() = 0;
  // 0xC0030008 when not started.
  virtual uint32_t stopBIT() = 0;
  virtual uint32_t startNBIT() = 0;
  virtual uint32_t stopNBIT() = 0;
  // 0xC0030028 while either id is 0.
  virtual uint32_t getSIPrimeTSInfomation(uint16_t* networkId, uint16_t* tsId) = 0;
  // Appends one CVantorBoardInformation per paired reference; 0.
  virtual uint32_t getBoardInformation(IUList* list) = 0;
};

class CCoreAribBoardBitListener : public IEventObserver {
 public:
  explicit CCoreAribBoardBitListener(IBoardEventHandler* handler) : handler_(handler) {}
  uint32_t update(ISectionManager* manager, unsigned short, unsigned char) override;

 private:
  IBoardEventHandler* handler_;
};

class CCoreAribBoardNbitListener : public IEventObserver {
 public:
  void init(IBoardEventHandler* handler, bool reference) {
    handler_ = handler;
    reference_ = reference;
  }
  uint32_t update(ISectionManager* manager, unsigned short, unsigned char) override;
  uint32_t partial(ISectionManager* manager, unsigned short, unsigned char) override;

 private:
  IBoardEventHandler* handler_ = nullptr;
  bool reference_ = false;
};

class CCoreAribBoard : public CCoreComponentBase, public IBoardEventHandler {
 public:
  static constexpr uint32_t kEntries = 50;
  static constexpr uint32_t kKeys = 2;
  static constexpr uint32_t kTitleBytes = 40;
  static constexpr uint32_t kTextBytes = 400;
  static constexpr uint32_t kTextPartBytes = 200;
  static const CCoreComponentType s_componentType_;
  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);

  uint32_t init() override;
  uint32_t fin() override;
  void release() override { delete this; }
  bool isRunning() override { return running_.load(); }

  IUNotificationCenter* getNotificationCenter() { return center_; }
  uint32_t startBIT();
  uint32_t stopBIT();
  uint32_t startNBIT();
  uint32_t stopNBIT();
  uint32_t getSIPrimeTSInfomation(uint16_t* networkId, uint16_t* tsId);
  uint32_t getBoardInformation(IUList* list);

  uint32_t updateBit(const CBit* bit) override;
  uint32_t updateNbitRef(const CNbit* nbit) override;
  uint32_t updateNbitMsg(const CNbit* nbit) override;
  uint32_t partialNbitRef() override { return 0; }
  uint32_t partialNbitMsg() override { return 0; }

 private:
  struct Reference {
    uint16_t original_network_id = 0, information_id = 0;
    uint8_t information_type = 0, key_count = 0;
    uint16_t key_ids[kKeys] = {};
    uint16_t title_length = 0;
    uint8_t title[kTitleBytes] = {};
  };
  struct Message {
    uint16_t information_id = 0;
    uint8_t information_type = 0, key_count = 0;
    uint16_t key_ids[kKeys] = {};
    uint16_t text_length = 0;
    uint8_t text[kTextBytes] = {};
  };

  CCoreAribBoard(CCoreAribFactory* factory, CSectionServer* server);
  ~CCoreAribBoard() override;
  void destroyParts();
  // Reads the keys of an entry (the first two kept); 0 or the loop read's failure.
  static uint32_t readKeys(const CNbit* nbit, LoopHandle entry, uint8_t* count, uint16_t* keys);
  const Message* findMessage(uint16_t informationId) const;  // mutex held
  void notify();                                             // mutex held

  CCoreAribFactory* factory_;
  CSectionServer* server_;
  CUNotificationCenter* center_ = nullptr;
  CUNotification* note_ = nullptr;
  CCoreAribBoardBitListener* bit_listener_ = nullptr;
  CCoreAribBoardNbitListener* reference_listener_ = nullptr;
  CCoreAribBoardNbitListener* message_listener_ = nullptr;
  std::atomic<bool> running_{false};  // the BIT is subscribed
  bool nbit_started_ = false;         // the caller's thread

  // Guarded by mutex_.
  uint16_t prime_network_id_ = 0, prime_ts_id_ = 0;
  Reference* references_ = nullptr;
  Message* messages_ = nullptr;
  uint8_t reference_count_ = 0, message_count_ = 0;
  CLMutex mutex_;
};
