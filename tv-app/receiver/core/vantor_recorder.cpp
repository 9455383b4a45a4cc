/*
 * Finds the recording component in a core factory and passes start and stop on to it. Until
 * initialize succeeds, and again after finalize, both calls return kVantorNoRecordComponent.
 */
#include "tv-app/receiver/core/vantor_recorder.h"

uint32_t CVantorRecorder::initialize(ICoreFactory* factory) {
  // Cleared first, so a failed second lookup does not leave the earlier component in use.
  record_ = nullptr;
  if (factory == nullptr) return kVantorNoRecordComponent;
  ICoreComponentBase* face = nullptr;
  const uint32_t result = factory->getCoreComponentInterfaceWithType(CCoreAribRecord::s_componentType_, &face);
  if (core_failed(result) || face == nullptr) return kVantorNoRecordComponent;
  record_ = static_cast<ICoreAribRecord*>(face);
  return 0;
}

uint32_t CVantorRecorder::finalize() {
  record_ = nullptr;
  return 0;
}

uint32_t CVantorRecorder::startRecord() { return record_ != nullptr ? record_->start() : kVantorNoRecordComponent; }

uint32_t CVantorRecorder::stopRecord() { return record_ != nullptr ? record_->stop() : kVantorNoRecordComponent; }
