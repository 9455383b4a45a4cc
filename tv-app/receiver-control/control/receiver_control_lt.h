// The two receiver objects the application model drives through IReceiverControl:
// ReceiverControlLT, one receiver (the engine plus the dispatch of type ids onto its typed
// operations and the receiver-type settings of its use and notify properties), and
// ReceiverControlClient, the full-segment/one-segment pair of creation type 259, which routes
// every request to one or both of its inner receivers by its segment state.
#pragma once

#include <stdint.h>

#include <atomic>

#include "tv-app/receiver-control/control/receiver_control.h"
#include "tv-app/receiver-control/control/velmora_notes.h"

class ReceiverControlLT : public ReceiverControl {
 public:
  explicit ReceiverControlLT(ReceiverInitParam& param);
  ~ReceiverControlLT() override;
  uint32_t get(IReceiverParam* param) override;
  uint32_t set(IReceiverParam* param) override;
  uint32_t execute(IReceiverParam* param) override;
};

class ReceiverControlClient : public CLThread, public IReceiverControl, public IReceiverObserver {
 public:
  explicit ReceiverControlClient(ReceiverInitParam& param);
  ~ReceiverControlClient() override;

  // The pair's own thread is never started.
  unsigned task() override { return 0; }
  uint32_t notify(const note_msg_t*) override { return 0; }

  uint32_t init() override;
  uint32_t term() override;
  uint32_t addObserver(IVelmoraObserver* observer) override;
  uint32_t removeObserver(IVelmoraObserver* observer) override;
  uint32_t get(IReceiverParam* param) override;
  uint32_t set(IReceiverParam* param) override;
  uint32_t execute(IReceiverParam* param) override;

  // False when an inner receiver could not be allocated (the factory then deletes the pair).
  bool complete() const;
  IReceiverControl* getMainReceiver();
  IReceiverControl* getSubReceiver();
  ReceiverControlLT* fullseg() { return fullseg_; }
  ReceiverControlLT* oneseg() { return oneseg_; }
  int32_t segmentState() const { return state_; }

  // Passes the inner receivers' notes on to the application observer.
  class VelmoraObserverInternal : public IVelmoraObserver {
   public:
    explicit VelmoraObserverInternal(ReceiverControlClient* owner) : owner_(owner) {}
    // Which receiver a note comes from is read from its isFullseg field.
    int32_t notify(const IVelmoraNote* note) override;

   private:
    ReceiverControlClient* owner_;
  };

 private:
  friend class VelmoraObserverInternal;
  uint32_t beginChangeSegment(int32_t next);
  uint32_t endChangeSegment(int32_t next, uint8_t flag);
  uint32_t streamTransfer(IReceiverControl* receiver, int32_t action);
  uint32_t setSegment(IReceiverControl* receiver, int32_t state);
  uint32_t executeInternal(IReceiverParam* param, IReceiverControl* receiver);
  uint32_t executeChannelTune(IReceiverControl* receiver, CReceiverChannelTune* tune, bool asSub);
  template <class Form>
  uint32_t executeChannelTuneCore(IReceiverControl* receiver, CReceiverChannelTune* tune, uint16_t serviceId);
  uint32_t recordRule(CReceiverRecord* record, IReceiverControl* receiver);

  int32_t type_;
  int32_t isFullseg_;
  // Read by the inner receivers' task threads while a request changes them.
  std::atomic<int32_t> state_{kSegmentJudgedFullseg};
  uint8_t segment_flag_ = 0;
  uint8_t bml_flag_ = 0;
  ReceiverControlLT* fullseg_ = nullptr;
  ReceiverControlLT* oneseg_ = nullptr;
  std::atomic<IVelmoraObserver*> observer_{nullptr};
  VelmoraObserverInternal* internal_ = nullptr;
};
