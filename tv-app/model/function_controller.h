// FunctionController: the common base of Control's function controllers. It keeps a weak
// reference to the owning Control (set once at creation) and one to the current ControlModel
// (null while Control has no model). Neither keeps its target alive: Control owns the
// controllers and hands every one the model before it starts using it and null before it
// releases it. Both are read and written atomically, so any thread may read them.
#pragma once

#include <atomic>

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
  ControlModel* controlModel() const { return controlModel_.load(); }

 private:
  std::atomic<Control*> control_;
  std::atomic<ControlModel*> controlModel_{nullptr};
};

}  // namespace mirsk
