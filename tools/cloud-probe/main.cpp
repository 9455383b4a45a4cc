// cloud-probe: the TV application's cloud services driven from a command line, against the
// services its settings name (the application's defaults domain, under QUARN_HOME when set).
//   cloud-probe ranking --wave N --services A,B [--seconds S]
//       waits for the API key, asks for the ranking of those service ids of wave N (1
//       terrestrial, 2 BS, 3 CS) and prints {"event":"ranking","entries":[...]} (the ranked
//       entries, "rankInSegment" added) once the answer's notification has come.
//   cloud-probe event TYPE [--value JSON] [--seconds S]
//       sends one usage event of that type (the value object's members merged in) through the
//       sender, as the application would with the user's consent as stored, waits until the
//       request has ended and prints {"event":"sent","requests":N}.
//   cloud-probe quota|flow|list PREFIX|url PATH|upload FILE PATH|download PATH FILE|remove PREFIX
//               --user U
//       one object-store operation for user U; prints one JSON line {"result": the client's
//       code, and per operation "used"/"total", "entries" (path, name, directory, size,
//       modified), "url" and "bytes", or "stored"}.
// Exit status 0 on success, 1 when the service is not configured, refuses or does not answer
// within S seconds (20), 2 on a wrong command line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/test_clock.h"
#include "tv-app/cloud/baidu_repository.h"
#include "tv-app/cloud/cloud_json.h"
#include "tv-app/cloud/event_hubs_sender.h"
#include "tv-app/cloud/tavrel_dtv_api_client.h"
#include "tv-app/ui/settings/setup_pages.h"

namespace {

constexpr const char* kApplicationDomain = "tavrel.Kelvane";

int usage() {
  std::fprintf(stderr,
               "usage: cloud-probe ranking --wave N --services A,B [--seconds S]\n"
               "       cloud-probe event TYPE [--value JSON] [--seconds S]\n"
               "       cloud-probe quota|flow|list PREFIX|url PATH|upload FILE PATH|download PATH FILE|remove PREFIX"
               " --user U\n");
  return 2;
}

const char* option(int argc, char** argv, const char* name) {
  for (int i = 2; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  return nullptr;
}

// Runs the main loop until done() or the deadline; true when done.
bool runUntil(const std::function<bool()>& done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    quarn::RunLoop::main().run_once(50);
  }
  return true;
}

int ranking(int argc, char** argv, int seconds) {
  const char* wave = option(argc, argv, "--wave");
  const char* services = option(argc, argv, "--services");
  if (!wave || !services) return usage();
  std::vector<uint16_t> ids;
  std::stringstream list(services);
  for (std::string id; std::getline(list, id, ',');)
    if (!id.empty()) ids.push_back(uint16_t(std::strtoul(id.c_str(), nullptr, 0)));
  quarn::NotificationCenter& center = quarn::NotificationCenter::default_center();
  bool authenticated = false;
  std::optional<quarn::Value> entries;
  center.add_observer(mirsk::kTavrelDtvApiClientDidReceiveRequestAuthenticateNotification, nullptr,
                      [&](const quarn::Notification&) { authenticated = true; });
  center.add_observer(mirsk::kTavrelDtvApiClientDidReceivePresentProgramsNotification, nullptr,
                      [&](const quarn::Notification& n) {
                        const quarn::Value* json = n.user_info.find("json");
                        entries = json ? *json : quarn::Value(quarn::Array{});
                      });
  mirsk::TavrelDtvApiClient& client = mirsk::TavrelDtvApiClient::sharedInstance();
  if (!runUntil([&] { return authenticated; }, seconds)) {
    std::printf("{\"event\":\"not-configured\"}\n");
    return 1;
  }
  client.requestPresentProgramsWithServiceIds(ids, std::atoi(wave));
  if (!runUntil([&] { return entries.has_value(); }, seconds)) {
    std::printf("{\"event\":\"timeout\"}\n");
    return 1;
  }
  picojson::object line;
  line["event"] = picojson::value("ranking");
  line["entries"] = mirsk::cloudJsonOf(*entries);
  std::printf("%s\n", picojson::value(line).serialize().c_str());
  return 0;
}

int event(int argc, char** argv, int seconds) {
  if (argc < 3 || argv[2][0] == '-') return usage();
  const std::string type = argv[2];
  std::optional<picojson::object> value;
  if (const char* text = option(argc, argv, "--value")) {
    picojson::value json;
    if (!quarn::json_parse(text, &json) || !json.is<picojson::object>()) return usage();
    value = json.get<picojson::object>();
  }
  mirsk::EventHubsSender::Links links;
  links.isEnabledCollectLog = [] { return quarn::UserDefaults::standard().boolean(mirsk::kIsEnabledCollectLogKey); };
  mirsk::EventHubsSender sender(mirsk::CloudEnv::standard(), nullptr, links);
  sender.setUp();
  sender.sendValue(value ? &*value : nullptr, type);
  const bool ended = sender.transport().waitIdle(std::chrono::seconds(seconds));
  std::printf("{\"event\":\"sent\",\"requests\":%llu}\n", static_cast<unsigned long long>(sender.transport().submitted()));
  return ended && sender.transport().submitted() > 0 ? 0 : 1;
}

// The operand after the command that is not an option or an option's value.
std::vector<std::string> operands(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 2; i < argc; ++i) {
    if (std::strncmp(argv[i], "--", 2) == 0) {
      ++i;
      continue;
    }
    out.push_back(argv[i]);
  }
  return out;
}

int store(int argc, char** argv) {
  const std::string command = argv[1];
  const char* user = option(argc, argv, "--user");
  const std::vector<std::string> args = operands(argc, argv);
  const size_t wanted = command == "quota" || command == "flow" ? 0 : command == "upload" || command == "download" ? 2 : 1;
  if (!user || args.size() != wanted) return usage();
  mirsk::BaiduRepository repository;
  picojson::object line;
  int rc = 0;
  if (command == "quota" || command == "flow") {
    mirsk::BaiduQuota quota;
    rc = command == "quota" ? repository.getQuota(user, quota) : repository.getDownloadFlow(user, quota);
    line["used"] = picojson::value(int64_t(quota.used));
    line["total"] = picojson::value(int64_t(quota.total));
  } else if (command == "list") {
    std::vector<mirsk::BaiduFile> entries;
    rc = repository.list(user, args[0], entries, 1000);
    picojson::array list;
    for (const mirsk::BaiduFile& f : entries) {
      picojson::object e;
      e["path"] = picojson::value(f.path);
      e["name"] = picojson::value(f.name);
      e["directory"] = picojson::value(f.directory);
      e["size"] = picojson::value(int64_t(f.size));
      e["modified"] = picojson::value(int64_t(f.modified));
      list.push_back(picojson::value(e));
    }
    line["entries"] = picojson::value(list);
  } else if (command == "url") {
    std::string url;
    unsigned long long bytes = 0;
    rc = repository.getDownloadUrl(user, args[0], "", url, bytes);
    line["url"] = picojson::value(url);
    line["bytes"] = picojson::value(int64_t(bytes));
  } else if (command == "upload") {
    std::string stored;
    rc = repository.upload(user, args[0], args[1], "", stored);
    line["stored"] = picojson::value(stored);
  } else if (command == "download") {
    rc = repository.download(user, args[0], args[1]);
  } else {
    rc = repository.remove(user, args[0]);
  }
  line["result"] = picojson::value(int64_t(rc));
  std::printf("%s\n", picojson::value(line).serialize().c_str());
  return rc == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  quarn::test_clock::from_environment();
  quarn::Bundle::set_main(kApplicationDomain);
  quarn::RunLoop::main().adopt_current_thread();
  const char* s = option(argc, argv, "--seconds");
  const int seconds = s ? std::atoi(s) : 20;
  if (std::strcmp(argv[1], "ranking") == 0) return ranking(argc, argv, seconds);
  if (std::strcmp(argv[1], "event") == 0) return event(argc, argv, seconds);
  for (const char* c : {"quota", "flow", "list", "url", "upload", "download", "remove"})
    if (std::strcmp(argv[1], c) == 0) return store(argc, argv);
  return usage();
}
