// The ARIB core factory: creates the 19 core components in slot order over one section server
// that it owns, hands the platform (PD) layer to the server and then to the components, and
// finds a component's interface by its kind.
//
// Calling order of the layer above: createCoreAribFactory, initialize, look-ups (valid until
// finalize), setPDLayer, ..., unsetPDLayer, finalize, release. One thread calls the factory.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/core/core_component.h"

class CSectionServer;
class CCoreAribFactory;

// One creation function per component kind, in slot order. Each allocates its component
// without throwing (null when memory is short); the component's own module defines it.
typedef CCoreComponentBase* (*CoreComponentCreateFunc)(CCoreAribFactory* factory, CSectionServer* server);
CCoreComponentBase* CoreAribCreateStream(CCoreAribFactory*, CSectionServer*);
CCoreComponentBase* CoreAribCreateTuner(CCoreAribFactory*, CSectionServer*);
CCoreComponentBase* CoreAribCreateService(CCoreAribFactory*, CSectionServer*);
CCoreComponentBase* CoreAribCreateServiceScanner(CCoreAribFactory*, CSectionServer*);
CCoreComponentBase* CoreAribCreateServiceDataStorage(CCoreAribFactory*, CSectionServer*);
CCoreComponentBase* CoreAribCreateEitCollector(CCoreAribFactory*, CSectionServer*);
CCoreComponentBase* CoreAribCreateRecord(CCoreAribFactory*, CSectionServer*);
CCoreComponentBase* CoreAribCreateTotReceiver(CCoreAribFactory*, CSectionServer*);
CCoreComponentBase* CoreAribCreateServiceListBuilder(CCoreAribFactory*, CSectionServer*);
CCoreComponentBase* CoreAribCreateCaAlternative(CCoreAribFactory*, CSectionServer*);
CCoreComponentBase* CoreAribCreateEitScheduleCollector(CCoreAribFactory*, CSectionServer*);
CCoreComponentBase* CoreAribCreateDsmcc(CCoreAribFactory*, CSectionServer*);
CCoreComponentBase* CoreAribCreateDownload(CCoreAribFactory*, CSectionServer*);
CCoreComponentBase* CoreAribCreateBoard(CCoreAribFactory*, CSectionServer*);
CCoreComponentBase* CoreAribCreateLdtCollector(CCoreAribFactory*, CSectionServer*);
CCoreComponentBase* CoreAribCreateAacAudioPesHandler(CCoreAribFactory*, CSectionServer*);
CCoreComponentBase* CoreAribCreateAribVideoPesHandler(CCoreAribFactory*, CSectionServer*);
CCoreComponentBase* CoreAribCreateTextSuperPesHandler(CCoreAribFactory*, CSectionServer*);
CCoreComponentBase* CoreAribCreateSubtitlePesHandler(CCoreAribFactory*, CSectionServer*);

class CCoreAribFactory : public CCoreFactoryBase {
 public:
  static constexpr uint32_t kSlotCount = 19;
  // The creation table in slot order.
  static const CoreComponentCreateFunc s_createFuncs_[kSlotCount];

  // Null when memory is short.
  static CCoreAribFactory* create(VantorStandard standard);

  void release() override;
  // 0xC0030008 when initialised; 0xC003000A when memory is short or a component was not
  // created; a component's init failure or the section server's, unchanged. A failure leaves
  // the factory as before the call.
  uint32_t initialize() override;
  void finalize() override;
  // The section server first, then the components; either failing undoes both.
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t unsetPDLayer() override;

  CSectionServer* sectionServer() const { return server_; }
  bool initialized() const { return initialized_; }

  // Test seam: the creation table used by initialize (null restores s_createFuncs_).
  void useCreationTable(const CoreComponentCreateFunc* table) { table_ = table ? table : s_createFuncs_; }

 private:
  explicit CCoreAribFactory(VantorStandard standard);
  ~CCoreAribFactory() override;
  void teardown();

  CSectionServer* server_ = nullptr;
  bool initialized_ = false;
  const CoreComponentCreateFunc* table_ = s_createFuncs_;
};

ICoreFactory* createCoreAribFactory(VantorStandard standard);
