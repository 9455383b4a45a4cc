/*
 * Grabs keys and routes each press to the action filed for it. Registration translates the
 * modifier flags, makes the grab and files target and action under the grab's reference; a press
 * brings that reference back for the lookup. The callbacks hold a bare pointer to this object, so
 * the destructor releases the grabs.
 */
#include "tv-app/shell/kln_application.h"

#include <atomic>

#include "platform/ui/hot_keys.h"

namespace mirsk {

namespace {

std::atomic<uint32_t> g_next_id{0};

// Command plus shift arrives as 0x0300 and becomes kSuper | kShift.
unsigned hot_key_modifiers(uint32_t carbon) {
  unsigned m = 0;
  if (carbon & 0x0100) m |= quarn::ui::hot_keys::kSuper;
  if (carbon & 0x0200) m |= quarn::ui::hot_keys::kShift;
  if (carbon & 0x0800) m |= quarn::ui::hot_keys::kAlt;
  if (carbon & 0x1000) m |= quarn::ui::hot_keys::kControl;
  return m;
}

}  // namespace

uint32_t carbonModifiers(unsigned flags) {
  uint32_t m = 0;
  if (flags & kCommandKeyMask) m |= 0x0100;
  if (flags & kShiftKeyMask) m |= 0x0200;
  if (flags & kAlternateKeyMask) m |= 0x0800;
  if (flags & kControlKeyMask) m |= 0x1000;
  return m;
}

KLNApplication::KLNApplication() = default;

KLNApplication::~KLNApplication() { unregisterAllHotKey(); }

std::optional<KLNApplication::HotKey> KLNApplication::registerHotKeyCode(
    unsigned key, unsigned modifier_flags, std::weak_ptr<void> target, std::function<void()> action) {
  // Taken before the grab, so a failed registration uses up a number too.
  const uint32_t id = g_next_id++;
  // The press names its registration, known once the grab has been made.
  auto cell = std::make_shared<uint32_t>(0);
  const uint32_t reference = quarn::ui::hot_keys::register_key(
      key, hot_key_modifiers(carbonModifiers(modifier_flags)), [this, cell] { sendHotKey(*cell); });
  if (reference == 0) return std::nullopt;
  *cell = reference;
  targets_[reference] = Target{std::move(target), std::move(action)};
  return HotKey{reference, id};
}

void KLNApplication::sendHotKey(uint32_t reference) {
  auto it = targets_.find(reference);
  if (it == targets_.end()) return;
  // The target may be gone: the press is then passed on without action.
  std::shared_ptr<void> alive = it->second.target.lock();
  // A copy, because the action may unregister its own key and so erase the entry it was started
  // from.
  std::function<void()> action = it->second.action;
  if (alive && action) action();
}

void KLNApplication::unregisterHotKey(uint32_t reference) {
  quarn::ui::hot_keys::unregister_key(reference);
  targets_.erase(reference);
}

void KLNApplication::unregisterAllHotKey() {
  for (auto& [reference, target] : targets_) quarn::ui::hot_keys::unregister_key(reference);
  targets_.clear();
}

}  // namespace mirsk
