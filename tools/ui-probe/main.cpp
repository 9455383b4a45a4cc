// ui-probe SUBCOMMAND [ARGS]: runs the TV application's start-up in this process and the
// subcommand's script against its windows; one JSON object per line on standard output. The
// exit status is the subcommand's (2 for an unknown one).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/application.h"
#include "tools/ui-probe/probe.h"
#include "tv-app/app/launch.h"

int main(int argc, char** argv) {
  const uiprobe::Subcommand* command = nullptr;
  if (argc >= 2) {
    for (const uiprobe::Subcommand& s : uiprobe::subcommands()) {
      if (std::strcmp(argv[1], s.name) == 0) command = &s;
    }
  }
  if (!command) {
    std::fprintf(stderr, "usage: ui-probe SUBCOMMAND [ARGS]\n");
    for (const uiprobe::Subcommand& s : uiprobe::subcommands()) std::fprintf(stderr, "  %s\n", s.usage);
    return 2;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  int status = 0;
  // The application object takes the program name only: the subcommand's options are ours.
  int app_argc = 1;
  const int exit_code = mirsk::runMirskApplication(app_argc, argv, [&](mirsk::AppDelegate& delegate) {
    uiprobe::Probe probe(delegate);
    status = command->run(probe, args);
    quarn::ui::Application::quit();
  });
  return status != 0 ? status : exit_code;
}
