// The Vantor layer's recorder object: starts and stops recording through the recording core
// component ("CoreArib::Record", id 9) of a core factory. The live-stream delegate owns one
// and hands it out with a counted reference; the factory outlives it (finalize before the
// factory's finalize).
#pragma once

#include <stdint.h>

#include "tv-app/receiver/core/arib_record.h"
#include "tv-app/receiver/vantor/vantor_unknown.h"

// Without the recording component.
constexpr uint32_t kVantorNoRecordComponent = 0xC0040003u;

class IVantorRecorder {
 public:
  virtual uint32_t addRef() = 0;
  virtual uint32_t release() = 0;
  virtual uint32_t getRefCount() = 0;
  virtual ~IVantorRecorder() = default;
  virtual uint32_t startRecord() = 0;
  virtual uint32_t stopRecord() = 0;
};

class CVantorRecorder : public IVantorRecorder, public CVantorUnknown {
 public:
  explicit CVantorRecorder(CVantorStatus* status) : CVantorUnknown(status) {}

  uint32_t addRef() override { return CVantorUnknown::addRef(); }
  uint32_t release() override { return CVantorUnknown::release(); }
  uint32_t getRefCount() override { return CVantorUnknown::getRefCount(); }
  // The recording component's start and stop; 0xC0040003 without it.
  uint32_t startRecord() override;
  uint32_t stopRecord() override;

  // Looks up the recording component: 0, or 0xC0040003 when the factory has none.
  uint32_t initialize(ICoreFactory* factory);
  uint32_t finalize();

 private:
  ICoreAribRecord* record_ = nullptr;
};
