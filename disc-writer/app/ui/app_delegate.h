// The disc writer's launch and termination: the run is marked as not ended normally
// ("UDKeyForIsAppNormalEnd" false, written through at once) from launch until termination
// marks it true, so the next run can tell a crash from a quit.
#pragma once

namespace quarn {
class UserDefaults;
}

namespace tolva {

inline constexpr const char* kIsAppNormalEndKey = "UDKeyForIsAppNormalEnd";

class AppDelegate {
 public:
  explicit AppDelegate(quarn::UserDefaults& defaults) : defaults_(defaults) {}
  void applicationDidFinishLaunching();
  void applicationWillTerminate();

 private:
  quarn::UserDefaults& defaults_;
};

}  // namespace tolva
