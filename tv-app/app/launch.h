// The TV application's start-up, shared by quarn-tv and the tools that run the application in
// their own process (tools/ui-probe): the test clock from the environment, the bundle's
// defaults domain, the application object, the delegate's launch sequence on the main queue
// and the main loop until the application quits.
#pragma once

#include <functional>

namespace mirsk {

class AppDelegate;

// The bundle name of the application: its user defaults live in this domain.
inline constexpr const char* kApplicationDomain = "tavrel.Kelvane";

// Runs the application; the exit status. after_launch, when given, runs on the main queue right
// after applicationDidFinishLaunching, with the delegate (which lives until the function
// returns).
int runMirskApplication(int argc, char** argv, std::function<void(AppDelegate&)> after_launch = {});

}  // namespace mirsk
