// KLNApplication: the application object's system-wide hot keys. A caller registers a key
// with modifier keys and a target and action; a press of that combination anywhere on the
// display runs the action on the main loop while its target lives. Registration grabs the key
// on the X11 root window (platform/ui); without an X display, or when another client holds
// the combination, it answers none and stores nothing. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace mirsk {

// The platform's modifier flags.
inline constexpr unsigned kShiftKeyMask = 1u << 17;
inline constexpr unsigned kControlKeyMask = 1u << 18;
inline constexpr unsigned kAlternateKeyMask = 1u << 19;  // option
inline constexpr unsigned kCommandKeyMask = 1u << 20;
// Every hot key carries this signature ("HtKe") and its registration id.
inline constexpr uint32_t kHotKeySignature = 0x48744B65;

// The Carbon modifiers of the platform flags: command 0x0100, shift 0x0200, option 0x0800,
// control 0x1000; other bits dropped.
uint32_t carbonModifiers(unsigned modifier_flags);

class KLNApplication {
 public:
  KLNApplication();
  ~KLNApplication();
  KLNApplication(const KLNApplication&) = delete;
  KLNApplication& operator=(const KLNApplication&) = delete;

  struct HotKey {
    uint32_t reference;  // the platform's registration
    uint32_t id;         // from the process-wide counter
  };

  // key: an X11 key symbol. The action runs while target is alive; a press for a target that
  // is gone is passed on without action.
  std::optional<HotKey> registerHotKeyCode(unsigned key, unsigned modifier_flags,
                                           std::weak_ptr<void> target, std::function<void()> action);
  void unregisterHotKey(uint32_t reference);
  void unregisterAllHotKey();
  size_t count() const { return targets_.size(); }

 private:
  void sendHotKey(uint32_t reference);

  struct Target {
    std::weak_ptr<void> target;
    std::function<void()> action;
  };
  std::map<uint32_t, Target> targets_;
};

}  // namespace mirsk
