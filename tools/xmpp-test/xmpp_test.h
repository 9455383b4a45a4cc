// Test side of tools/xmpp-test: starts the test service (prosody with mod_qvjf_service, and
// coturn) in a folder of its own and stops it, reads its ports and counts what it logged.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/testing/testing.h"

namespace quarn::testing {

class XmppTestService {
 public:
  // args: the start script's options ("--account a:b --param keep_alive=0 ..."); prefix: what
  // the script runs under ("ip netns exec NS " to start the servers in that namespace).
  bool Start(const std::string& dir, const std::string& args, const std::string& prefix = "") {
    dir_ = dir;
    int status = 0;
    const std::string out =
        command_output(prefix + "'" + source_dir() + "/tools/xmpp-test/start' '" + dir + "' " + args + " 2>&1", &status);
    if (status != 0) {
      std::fprintf(stderr, "xmpp-test start failed: %s\n", out.c_str());
      return false;
    }
    std::istringstream in(read_text(dir + "/ports"));
    std::string word;
    while (in >> word) {
      if (word.rfind("c2s=", 0) == 0) c2s_port = std::atoi(word.c_str() + 4);
      if (word.rfind("stun=", 0) == 0) stun_port = std::atoi(word.c_str() + 5);
    }
    started_ = c2s_port > 0 && stun_port > 0;
    return started_;
  }
  void Stop() {
    if (started_) std::system(("'" + source_dir() + "/tools/xmpp-test/stop' '" + dir_ + "'").c_str());
    started_ = false;
  }
  ~XmppTestService() { Stop(); }
  std::string ca() const { return dir_ + "/ca.pem"; }
  std::string other_ca() const { return dir_ + "/other-ca.pem"; }
  std::string log() const { return read_text(dir_ + "/prosody.log"); }
  std::string turn_log() const { return read_text(dir_ + "/turn.log"); }
  // How many pings of that full JID the module counted.
  int pings_from(const std::string& full_jid) const { return static_cast<int>(ping_times(full_jid).size()); }
  // When each of them came, in seconds after the session's get-params answer.
  std::vector<double> ping_times(const std::string& full_jid) const {
    std::istringstream in(log());
    std::string line;
    std::vector<double> out;
    const std::string from = " from " + full_jid + " after ";
    while (std::getline(in, line)) {
      const size_t at = line.find(from);
      if (line.find("qvjf ping ") != std::string::npos && at != std::string::npos)
        out.push_back(std::atof(line.c_str() + at + from.size()));
    }
    return out;
  }
  int c2s_port = 0;
  int stun_port = 0;

 private:
  std::string dir_;
  bool started_ = false;
};

}  // namespace quarn::testing
