// ModelRef: a counted reference to Control's model for the length of one call (none when
// Control has no model). The model lives while one is held; Control's stop ends the model only
// once the calls of other threads holding one have let go. Hold it for one call, never across a
// wait on another thread. Control's forwards and its function controllers take one per call.
#pragma once

#include <cstddef>
#include <memory>

namespace mirsk {

class Control;
class ControlModel;

class ModelRef {
 public:
  ModelRef() = default;
  ModelRef(ModelRef&& other) noexcept;
  ModelRef& operator=(ModelRef&& other) noexcept;
  ModelRef(const ModelRef&) = delete;
  ModelRef& operator=(const ModelRef&) = delete;
  ~ModelRef();
  // A model no Control owns (a function controller made without one), which its maker keeps
  // alive: held without counting.
  static ModelRef uncounted(ControlModel* model);
  ControlModel* get() const { return model_.get(); }
  ControlModel* operator->() const { return model_.get(); }
  ControlModel& operator*() const { return *model_; }
  explicit operator bool() const { return model_ != nullptr; }
  bool operator==(const ControlModel* model) const { return model_.get() == model; }
  bool operator==(std::nullptr_t) const { return model_ == nullptr; }

 private:
  friend class Control;
  ModelRef(const Control* owner, std::shared_ptr<ControlModel> model);
  void release();
  const Control* owner_ = nullptr;
  std::shared_ptr<ControlModel> model_;
};

}  // namespace mirsk
