// The cloud services' fakes (cloud_fakes.py) for tests: one server on 127.0.0.1 over TLS with a
// CA it makes, started in a folder of the test's home and stopped when the object goes; its
// settings written into a defaults domain as defaults-write would, and the requests it logged.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/value_json.h"
#include "tools/testing/json_text.h"
#include "tools/testing/testing.h"

namespace quarn::testing {

class CloudFakes {
 public:
  // services: "tvprogram,eventhub"; ranking: a file of the ranking answer ("" for []).
  explicit CloudFakes(const std::string& services, const std::string& ranking = "") {
    dir_ = make_temp_dir("cloud-fakes");
    std::string command = "exec /usr/bin/python3 '" + source_dir() + "/tools/cloud-fakes/cloud_fakes.py' serve --dir '" +
                          dir_ + "' --services " + services;
    if (!ranking.empty()) command += " --ranking '" + ranking + "'";
    command += " 2>'" + dir_ + "/fakes.err'";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ok_ = wait_for([this] { return !read_text(dir_ + "/ready").empty(); }, 30);
  }
  ~CloudFakes() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  CloudFakes(const CloudFakes&) = delete;
  CloudFakes& operator=(const CloudFakes&) = delete;

  bool ok() const { return ok_; }
  const std::string& dir() const { return dir_; }
  std::string caFile() const { return dir_ + "/ca.pem"; }
  std::string base() const {
    Value ready;
    return from_json(read_text(dir_ + "/ready"), &ready) && ready.find("base") ? *ready.find("base")->string() : "";
  }
  // A key the fakes made ("tvprogram_api_key", "eventhub_key").
  std::string key(const std::string& name) const {
    Value keys;
    return from_json(read_text(dir_ + "/keys.json"), &keys) && keys.find(name) ? *keys.find(name)->string() : "";
  }
  // The settings that point at the fakes, as "domain\tkey\ttype\tvalue" lines.
  std::string settingsText() const {
    return command_output("/usr/bin/python3 '" + source_dir() + "/tools/cloud-fakes/cloud_fakes.py' settings --dir '" +
                          dir_ + "'");
  }
  // Writes them into the defaults (with their domain's keys); false when there were none.
  bool applySettings(UserDefaults& defaults) const {
    int lines = 0;
    const std::string text = settingsText();
    size_t at = 0;
    while (at < text.size()) {
      const size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? text.size() : end + 1;
      std::vector<std::string> f;
      for (size_t p = 0, q; p <= line.size(); p = q + 1) {
        q = line.find('\t', p);
        if (q == std::string::npos) q = line.size();
        f.push_back(line.substr(p, q - p));
      }
      if (f.size() != 4) continue;
      defaults.set(f[1], Value(f[3]));
      ++lines;
    }
    return lines > 0 && defaults.synchronize();
  }
  // Where the fake object store keeps a container's objects, and one object (its name
  // percent-encoded whole, as cloud_fakes.py names the files).
  std::string containerDir(const std::string& container) const { return dir_ + "/store/" + encoded(container); }
  std::string objectFile(const std::string& container, const std::string& name) const {
    return containerDir(container) + "/" + encoded(name);
  }
  static std::string encoded(const std::string& name) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
      const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '.' || c == '_' || c == '~';
      out += plain ? std::string(1, char(c)) : std::string{'%', hex[c >> 4], hex[c & 15]};
    }
    return out;
  }
  // The requests logged so far, one dictionary each.
  std::vector<Dictionary> requests() const { return json_lines(read_text(dir_ + "/requests.jsonl")); }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  bool ok_ = false;
};

}  // namespace quarn::testing
