// FunctionController: the common base of Control's function controllers. It keeps a weak
// reference to the owning Control (set once at creation) and the model Control handed it (null
// while Control has no model). Control hands every controller the model before they start
// using it and null before it takes the model out; both are read and written atomically, so
// any thread may call a controller.
#pragma once

#include <atomic>

#include "tv-app/model/model_ref.h"

namespace mirsk {

class Control;
class ControlModel;

class FunctionController {
 public:
  explicit FunctionController(Control* control) : control_(control) {}
  virtual ~FunctionController() = default;
  FunctionController(const FunctionController&) = delete;
  FunctionController& operator=(const FunctionController&) = delete;

  // A subclass that overrides it calls the base.
  virtual void setControlModel(ControlModel* model) { controlModel_.store(model); }
  Control* control() const { return control_.load(); }
  // The handed model for one call, counted by the owning Control (so that its stop waits for
  // the call); none once Control has taken it back. A controller without a Control holds the
  // model its maker handed it, uncounted.
  ModelRef controlModel() const;

 private:
  std::atomic<Control*> control_;
  std::atomic<ControlModel*> controlModel_{nullptr};
};

}  // namespace mirsk
