// The disc-writer stand-in of the hand-off tests (tv-app/shell/tests/disc_writer_peer.cpp,
// built beside the test programs): installed as quarn-disc-writer in a libexec directory of
// the test's home, and what it received and how often it started, read from that home.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/foundation/value_json.h"
#include "tools/testing/testing.h"

namespace quarn::testing {

// HOME/libexec/quarn-disc-writer becomes a link to the stand-in and QUARN_LIBEXEC_DIR points
// there; false when the stand-in is not built.
inline bool install_disc_writer_peer(const std::string& home) {
  const std::string peer = bin_dir() + "/disc_writer_peer";
  const std::string libexec = home + "/libexec";
  if (::access(peer.c_str(), X_OK) != 0) return false;
  ::mkdir(libexec.c_str(), 0700);
  const std::string link = libexec + "/quarn-disc-writer";
  ::unlink(link.c_str());
  if (::symlink(peer.c_str(), link.c_str()) != 0) return false;
  ::setenv("QUARN_LIBEXEC_DIR", libexec.c_str(), 1);
  return true;
}

// The user information of every "sendToContents" the stand-in received, in order.
inline std::vector<Value> disc_writer_peer_received(const std::string& home) {
  std::vector<Value> out;
  std::istringstream lines(read_text(home + "/disc-writer-peer.jsonl"));
  std::string line;
  while (std::getline(lines, line)) {
    Value v;
    if (from_json(line, &v)) out.push_back(std::move(v));
  }
  return out;
}

// The pids of the stand-ins started with this home, in order; each appears once its main
// window was announced.
inline std::vector<pid_t> disc_writer_peer_started(const std::string& home) {
  std::vector<pid_t> out;
  std::istringstream lines(read_text(home + "/disc-writer-peer.started"));
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty()) out.push_back(static_cast<pid_t>(std::strtol(line.c_str(), nullptr, 10)));
  return out;
}

// Ends the stand-ins of this home that are still unreaped children of this process (SIGTERM,
// then reaped); a pid already reaped may be anyone's by now and is left alone.
inline void stop_disc_writer_peers(const std::string& home) {
  for (pid_t pid : disc_writer_peer_started(home)) {
    if (::waitpid(pid, nullptr, WNOHANG) != 0) continue;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
}

}  // namespace quarn::testing
