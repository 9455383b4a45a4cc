/*
 * Starts and stops the platform layer's recorder on behalf of a client interface. setPDLayer
 * obtains the recorder and must come first; without one, start and stop do no more than answer
 * kCoreRecordNoRecorder.
 */
#include "tv-app/receiver/core/arib_record.h"

#include <new>

#include "tv-app/receiver/core/core_arib_factory.h"

namespace {

class CCoreAribRecordInterface : public CCoreInterfaceOf<ICoreAribRecord, CCoreAribRecord> {
 public:
  using CCoreInterfaceOf::CCoreInterfaceOf;
  uint32_t start() override { return component_ ? component_->start() : kCoreEmptyArgument; }
  uint32_t stop() override { return component_ ? component_->stop() : kCoreEmptyArgument; }
};

ICoreComponentBase* createInterface(CCoreComponentBase* c) {
  return new (std::nothrow) CCoreAribRecordInterface(static_cast<CCoreAribRecord*>(c));
}

uint32_t destroyInterface(ICoreComponentBase* i) {
  delete i;
  return 0;
}

}  // namespace

const CCoreComponentType CCoreAribRecord::s_componentType_(0, 9, "CoreArib::Record");

CCoreComponentBase* CoreAribCreateRecord(CCoreAribFactory* factory, CSectionServer* server) {
  return CCoreAribRecord::create(factory, server);
}

CCoreComponentBase* CCoreAribRecord::create(CCoreAribFactory* factory, CSectionServer* server) {
  return new (std::nothrow) CCoreAribRecord(factory, server);
}

CCoreAribRecord::CCoreAribRecord(CCoreAribFactory* factory, CSectionServer* server)
    : CCoreComponentBase(s_componentType_, createInterface, destroyInterface), factory_(factory), server_(server) {}

// The recorder is released here if no unsetPDLayer call did so.
CCoreAribRecord::~CCoreAribRecord() { unsetPDLayer(); }

uint32_t CCoreAribRecord::setPDLayer(IPDLayer* layer) {
  // Tested before the old recorder is released, so a null layer leaves the current one in place.
  if (layer == nullptr) return kCoreEmptyArgument;
  unsetPDLayer();
  IPDRecorder* recorder = nullptr;
  // A failed query is not reported: the call still returns 0, and start then answers
  // kCoreRecordNoRecorder.
  if (!core_failed(layer->queryIPDRecorder(&recorder))) recorder_ = recorder;
  return 0;
}

uint32_t CCoreAribRecord::unsetPDLayer() {
  if (recorder_ != nullptr) recorder_->release();
  recorder_ = nullptr;
  return 0;
}

uint32_t CCoreAribRecord::start() {
  if (recorder_ == nullptr) return kCoreRecordNoRecorder;
  const uint32_t result = recorder_->start();
  // A failed start leaves running_ as it was, so a refused second start does not clear the flag of
  // a recording under way.
  if (!core_failed(result)) running_ = 1;
  return result;
}

uint32_t CCoreAribRecord::stop() {
  if (recorder_ == nullptr) return kCoreRecordNoRecorder;
  const uint32_t result = recorder_->stop();
  running_ = 0;
  return result;
}
