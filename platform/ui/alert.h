// A modal alert on the toolkit: a message, an informative text shown literally (never read as
// a format) and buttons. run() shows it application-modal on the main thread and answers
// 1000 for the first button, 1001 for the second and so on, or kAlertAbortResponse when the
// run was aborted. abort() ends this alert's run only (another modal window begun meanwhile
// stays); an abort that comes before run() makes run() return at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quarn::ui {

inline constexpr int kAlertFirstButtonReturn = 1000;
inline constexpr int kAlertSecondButtonReturn = 1001;
inline constexpr int kAlertThirdButtonReturn = 1002;
inline constexpr int kAlertAbortResponse = -1001;

struct AlertContent {
  std::string message;
  std::string informative;
  // In order; none gives the toolkit's single "OK" button.
  std::vector<std::string> buttons;
  // Index of the button that Return presses.
  size_t default_button = 0;
  // Per button (by index), a key that presses it too ("Y"); none when empty or missing.
  std::vector<std::string> keys;
  // The alert window's name for tests and tools (window_identity.h); none when empty.
  std::string identity;
};

class ModalAlert {
 public:
  explicit ModalAlert(AlertContent content);
  ~ModalAlert();
  ModalAlert(const ModalAlert&) = delete;
  ModalAlert& operator=(const ModalAlert&) = delete;

  // Names the alert's window for tests and tools (window_identity.h); before run().
  void setIdentity(std::string controller_class_name) { identity_ = std::move(controller_class_name); }

  // Main thread only.
  int run();
  // Any thread.
  void abort();

 private:
  struct State;
  AlertContent content_;
  std::string identity_;
  std::shared_ptr<State> state_;
};

}  // namespace quarn::ui
