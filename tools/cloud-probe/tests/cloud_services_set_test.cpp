// The cloud services from outside, beside the set the launcher's run script starts (every wave
// scanned), in a private network namespace, with the fakes of tools/cloud-fakes on its loopback
// and the product's settings written with defaults-write: after `ui-probe setup` (the agreement
// given, as the wizard's page has it), quarn-tv on an X server plays the last channel, and the
// event hub receives "activate" naming the tuner's model, live events of the broadcast's
// services and, when quarn-tv quits on SIGTERM, "deactivate", every token valid; with the
// consent taken back a second run sends the hub nothing. cloud-probe's ranking against the
// TV-programme fake gives the ranks and segments the fake's answer implies.
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/paths.h"
#include "platform/foundation/value_json.h"
#include "tools/cloud-fakes/cloud_fakes.h"
#include "tools/testing/json_text.h"
#include "tools/testing/launcher_set.h"
#include "tools/testing/testing.h"
#include "tools/testing/xvfb.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::command_output;
using quarn::testing::read_text;

struct Service {
  int64_t id;
  bool oneSegment;
};

// The services of the test broadcast (of one wave, or of all).
std::vector<Service> broadcastServices(const std::string& channels, const std::string& only = "") {
  std::vector<Service> out;
  quarn::Value v;
  if (!quarn::from_json(read_text(channels), &v) || !v.find("transport_streams")) return out;
  for (const quarn::Value& ts : *v.find("transport_streams")->array()) {
    const quarn::Value* wave = ts.find("wave");
    if (!ts.find("services") || (!only.empty() && (!wave || !wave->string() || *wave->string() != only))) continue;
    for (const quarn::Value& s : *ts.find("services")->array()) {
      const quarn::Value* one = s.find("one_segment");
      out.push_back({s.find("service_id")->to_integer(), one && one->to_bool()});
    }
  }
  return out;
}

std::string type(const quarn::Dictionary& request) {
  const quarn::Value& body = request.at("body");
  const quarn::Value* t = body.find("type");
  return t && t->string() ? *t->string() : "";
}

class CloudServicesSet : public BesideTheLauncherSet {
 protected:
  // The hub's requests so far.
  std::vector<quarn::Dictionary> hub() {
    std::vector<quarn::Dictionary> out;
    for (const quarn::Dictionary& r : fakes->requests())
      if (r.at("service").string() && *r.at("service").string() == "eventhub") out.push_back(r);
    return out;
  }
  // The TV-programme service's ranking requests, each with its key.
  std::vector<quarn::Dictionary> rankings() {
    std::vector<quarn::Dictionary> out;
    for (const quarn::Dictionary& r : fakes->requests())
      if (r.at("service").string() && *r.at("service").string() == "tvprogram") out.push_back(r);
    return out;
  }
  // An event of that type among the hub's requests after the first `from`.
  bool hubHas(const std::string& t, size_t from) {
    const std::vector<quarn::Dictionary> all = hub();
    for (size_t i = from; i < all.size(); ++i)
      if (type(all[i]) == t) return true;
    return false;
  }
  int write(const std::string& args) {
    int status = -1;
    command_output("'" + bin_dir() + "/defaults-write' " + args, &status);
    return status;
  }

  std::unique_ptr<quarn::testing::CloudFakes> fakes;
};

TEST_F(CloudServicesSet, UsageEventsReachTheHubWithConsentAndNoneWithoutAndTheRankingIsRanked) {
  QUARN_ENTER_LAUNCHER_SET();
  const std::string home = BesideTheLauncherSet::home();
  ASSERT_TRUE(useIdleHelper());

  // The TV-programme fake answers a ranking of the broadcast's terrestrial services: counts
  // falling in steps of two, the second and third full-segment ones equal.
  const std::vector<Service> services = broadcastServices(home + "/broadcast/channels.json", "terrestrial");
  ASSERT_GE(services.size(), 3u);
  std::string answer = "[";
  std::vector<int64_t> counts;
  for (size_t i = 0; i < services.size(); ++i) {
    counts.push_back(i == 2 ? counts[1] : int64_t(100 - 2 * i));
    answer += std::string(i ? "," : "") + "{\"program\":{\"service_id\":" + std::to_string(services[i].id) +
              ",\"name\":\"p\"},\"count\":" + std::to_string(counts[i]) + "}";
  }
  answer += "]";
  const std::string ranking = home + "/ranking.json";
  ASSERT_TRUE(quarn::paths::write_file_atomically(ranking, answer.data(), answer.size()));
  fakes = std::make_unique<quarn::testing::CloudFakes>("tvprogram,eventhub", ranking);
  ASSERT_TRUE(fakes->ok()) << read_text(fakes->dir() + "/fakes.err");

  // The settings as a user writes them; the wizard to run again.
  std::istringstream lines(fakes->settingsText());
  int written = 0;
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) f.push_back(field);
    ASSERT_EQ(f.size(), 4u) << line;
    ASSERT_EQ(write("'" + f[0] + "' '" + f[1] + "' --" + f[2] + " '" + f[3] + "'"), 0) << line;
    ++written;
  }
  ASSERT_GE(written, 9);
  ASSERT_EQ(write("tavrel.Kelvane EasySettingIsDone --bool false"), 0);

  // The setup through the wizard, its agreement page given as it stands (checked).
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int status = -1;
  const std::string setup = command_output("'" + bin_dir() + "/ui-probe' setup --area 23 --types 7 --seconds 300 2>'" +
                                               home + "/setup.err'",
                                           &status);
  ASSERT_EQ(status, 0) << setup << read_text(home + "/setup.err");
  EXPECT_EQ(command_output("'" + bin_dir() + "/defaults-write' --read tavrel.Kelvane Persistent+IsEnabledCollectLog"),
            "true\n");
  // The programme guide, which the live events name: the programme list page read once it has
  // the day's programmes (the application keeps the guide it read for its next start).
  const std::string pages = command_output("'" + bin_dir() + "/ui-probe' pages --day 0 --seconds 120 2>'" + home +
                                               "/pages.err'",
                                           &status);
  ASSERT_EQ(status, 0) << pages << read_text(home + "/pages.err");
  const size_t before = hub().size();
  const size_t rankingsBefore = rankings().size();

  // quarn-tv on an X server: the connection, the last channel played, live events.
  {
    quarn::testing::Xvfb x;
    ASSERT_TRUE(x.ok());
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    const std::string log = home + "/quarn-tv.log";
    const pid_t tv = quarn::testing::spawn_program(bin_dir() + "/quarn-tv", nullptr, log);
    ASSERT_GT(tv, 0);
    // The preview page asks the bridge for the channels with their preview points, which asks the
    // TV-programme service for the ranking.
    EXPECT_TRUE(quarn::testing::wait_for(
        [&] { return hubHas("activate", before) && hubHas("live_play", before) && rankings().size() > rankingsBefore; }, 120))
        << read_text(log);
    EXPECT_EQ(quarn::testing::stop_program(tv, 30), 0) << read_text(log);
  }
  std::set<int64_t> broadcastIds;
  for (const Service& s : broadcastServices(home + "/broadcast/channels.json")) broadcastIds.insert(s.id);
  const std::vector<quarn::Dictionary> all = hub();
  const std::vector<quarn::Dictionary> first(all.begin() + long(before), all.end());
  ASSERT_FALSE(first.empty());
  bool activate = false, live = false, deactivate = false;
  for (const quarn::Dictionary& r : first) {
    EXPECT_TRUE(r.at("sas_ok").to_bool()) << quarn::to_json(quarn::Value(r));
    const quarn::Value& body = r.at("body");
    if (type(r) == "activate") {
      activate = true;
      const quarn::Value* device = body.find("device");
      ASSERT_TRUE(device && device->array() && device->array()->size() == 1) << quarn::to_json(body);
      const quarn::Value* name = device->array()->front().find("name");
      const quarn::Value* info = device->array()->front().find("tunerInfo");
      ASSERT_TRUE(name && name->string() && info) << quarn::to_json(body);
      EXPECT_EQ(*name->string(), *info->find("modelNumber")->string());
    }
    deactivate = deactivate || type(r) == "deactivate";
    if (type(r) == "live_play") {
      live = true;
      const quarn::Value* service = body.find("content")->find("service");
      const int64_t id = std::stoll(*service->find("service_id")->string());
      EXPECT_TRUE(broadcastIds.count(id)) << quarn::to_json(body);
    }
  }
  EXPECT_TRUE(activate && live && deactivate);
  const std::vector<quarn::Dictionary> asked = rankings();
  ASSERT_GT(asked.size(), rankingsBefore);
  EXPECT_TRUE(asked.back().at("api_key_ok").to_bool());
  EXPECT_EQ(asked.back().at("query").string()->rfind("broadcast_type=", 0), 0u) << *asked.back().at("query").string();

  // Consent taken back: a second run sends the hub nothing, its quit included.
  ASSERT_EQ(write("tavrel.Kelvane Persistent+IsEnabledCollectLog --bool false"), 0);
  {
    quarn::testing::Xvfb x;
    ASSERT_TRUE(x.ok());
    const std::string log = home + "/quarn-tv-2.log";
    const pid_t tv = quarn::testing::spawn_program(bin_dir() + "/quarn-tv", nullptr, log);
    ASSERT_GT(tv, 0);
    EXPECT_TRUE(quarn::testing::wait_for(
        [&] { return read_text(log).find("DidSelectChannelNotification err 0") != std::string::npos; }, 120))
        << read_text(log);
    EXPECT_EQ(quarn::testing::stop_program(tv, 30), 0) << read_text(log);
  }
  EXPECT_EQ(hub().size(), all.size());

  // The ranking through cloud-probe: full-segment services first, each segment ranked by itself.
  std::string ids;
  for (const Service& s : services) ids += (ids.empty() ? "" : ",") + std::to_string(s.id);
  const std::string out =
      command_output("'" + bin_dir() + "/cloud-probe' ranking --wave 1 --services " + ids + " 2>'" + home + "/probe.err'", &status);
  ASSERT_EQ(status, 0) << out << read_text(home + "/probe.err");
  std::vector<quarn::Dictionary> events = quarn::testing::json_lines(out);
  ASSERT_EQ(events.size(), 1u) << out;
  std::vector<std::pair<int64_t, int64_t>> got, want;
  for (const quarn::Value& e : *events[0].at("entries").array())
    got.emplace_back(e.find("program")->find("service_id")->to_integer(), e.find("rankInSegment")->to_integer());
  for (bool one : {false, true}) {
    int64_t rank = 0, position = 0, last = -1;
    for (size_t i = 0; i < services.size(); ++i) {
      if (services[i].oneSegment != one) continue;
      ++position;
      if (counts[i] != last) rank = position;
      last = counts[i];
      want.emplace_back(services[i].id, rank);
    }
  }
  EXPECT_EQ(got, want) << out;
  EXPECT_TRUE(fakes->requests().back().at("api_key_ok").to_bool());
}

}  // namespace
