// tv-probe's recordings subcommand (see main.cpp).
#pragma once

#include <optional>
#include <string>

namespace tvprobe {

struct RecordingsOptions {
  // How long each step may wait (the connection, each list).
  int seconds = 30;
  int directRecordSeconds = 0;
  std::optional<std::string> play, remove;
};

// Exit status: 0 done, 1 a step failed, 3 no connection within `seconds`.
int runRecordings(const std::string& address, const RecordingsOptions& options);

}  // namespace tvprobe
