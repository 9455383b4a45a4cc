// quarn-server -p 0 killed with SIGKILL at random moments while rec-client adds, modifies and
// cancels reservations, then started again: every acknowledged reservation that was not
// acknowledged as cancelled comes back field for field, ids stay unique, and the saved list
// parses with this test's own reader. Only the request in flight at the kill may go either way.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/json_read.h"
#include "tools/testing/testing.h"
#include "tuner-server/models/recorder/tests/saved_lists.h"
#include "tuner-server/runtime/core/pmo_time.h"
#include "tuner-server/runtime/macpd/macpd_host.h"

namespace {

// Fifty kills in a plain build, shared out among kParts tests that shard the program into
// programs side by side (each in its own QUARN_HOME); the sanitizer builds run slower, so
// fewer there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kAllRounds = 12;
#else
constexpr int kAllRounds = 50;
#endif
constexpr int kParts = 4;
constexpr size_t kMostReservations = 6;

struct Rsv {
  int64_t start = 0, end = 0;
  uint32_t wave = 1, service = 0x0400;
  bool operator==(const Rsv& o) const {
    return start == o.start && end == o.end && wave == o.wave && service == o.service;
  }
};
using Model = std::map<uint32_t, Rsv>;

// What the request in flight at the kill may have left: it either happened or not.
struct InFlight {
  enum Kind { kNone, kAdd, kModify, kCancel } kind = kNone;
  uint32_t id = 0;
  Rsv fields;
};

std::string client(const std::string& args, int* rc) {
  return quarn::testing::command_output(quarn::testing::bin_dir() + "/rec-client " + args + " 2>/dev/null", rc);
}

// The first answer line; nullopt unless rec-client exited 0 with result 0.
std::optional<picojson::value> answer(const std::string& args) {
  int rc = -1;
  const std::string out = client(args, &rc);
  picojson::value v;
  if (rc != 0 || !quarn::json_parse(out.substr(0, out.find('\n')), &v) || !v.is<picojson::object>() ||
      !v.get("result").is<double>() || v.get("result").get<double>() != 0)
    return std::nullopt;
  return v;
}

// The listed reservations; false while the server does not answer.
bool listed(Model* out, std::vector<uint32_t>* ids) {
  const auto v = answer("list");
  if (!v || !v->get("reservations").is<picojson::array>()) return false;
  out->clear();
  ids->clear();
  for (const picojson::value& r : v->get("reservations").get<picojson::array>()) {
    const uint32_t id = uint32_t(r.get("id").get<double>());
    ids->push_back(id);
    (*out)[id] = Rsv{int64_t(r.get("start").get<double>()), int64_t(r.get("end").get<double>()),
                     uint32_t(r.get("wave").get<double>()), uint32_t(r.get("service").get<double>())};
  }
  return true;
}

// The saved list as stored: count, next id, then 1024-byte blocks of a magic word and the
// 808-byte record (id, start, end, source, service at their offsets).
bool read_saved_list(Model* out, std::string* why) {
  quarn::UserDefaults::reset_standard();  // read the store afresh, not this process's copy
  MacPD_resetHostState();
  MacPD_setSavedDataInstance(0);
  uint32_t length = 0;
  std::vector<uint8_t> blob;
  if (MacPD_isExistSavedData("/data/RecReservation.data", &length)) {
    blob.resize(length);
    uint32_t got = 0;
    MacPD_LoadData("/data/RecReservation.data", blob.data(), length, &got);
    blob.resize(got);
  }
  MacPD_resetHostState();
  quarn::UserDefaults::reset_standard();
  out->clear();
  if (blob.empty()) return true;  // nothing saved yet
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, blob.data() + at, 4);
    return v;
  };
  if (blob.size() < 8) return *why = "short header", false;
  const uint32_t count = u32(0);
  if (blob.size() != 8 + size_t(count) * 1024) return *why = "size " + std::to_string(blob.size()), false;
  for (uint32_t i = 0; i < count; i++) {
    const size_t at = 8 + size_t(i) * 1024;
    if (u32(at) != 0xC0541EB5u) return *why = "bad magic in record " + std::to_string(i), false;
    const uint32_t id = u32(at + 4);
    int32_t start = 0, end = 0;
    uint16_t service = 0;
    std::memcpy(&start, blob.data() + at + 8, 4);
    std::memcpy(&end, blob.data() + at + 12, 4);
    std::memcpy(&service, blob.data() + at + 18, 2);
    if (out->count(id)) return *why = "id " + std::to_string(id) + " saved twice", false;
    (*out)[id] = Rsv{start, end, blob[at + 16], service};
  }
  return true;
}

// Compares what the server lists with what was acknowledged; the request in flight may have
// been carried out or not. The model takes what the server kept of it.
void check_round(int round, Model* model, const InFlight& flight, const Model& got,
                 const std::vector<uint32_t>& ids) {
  SCOPED_TRACE("round " + std::to_string(round));
  EXPECT_EQ(std::set<uint32_t>(ids.begin(), ids.end()).size(), ids.size()) << "ids are unique";
  for (auto it = model->begin(); it != model->end();) {
    const auto found = got.find(it->first);
    const bool in_flight = flight.kind != InFlight::kNone && flight.id == it->first;
    if (found == got.end()) {
      EXPECT_TRUE(in_flight && flight.kind == InFlight::kCancel) << "reservation " << it->first << " lost";
      it = model->erase(it);
      continue;
    }
    if (in_flight && flight.kind == InFlight::kModify && found->second == flight.fields) it->second = flight.fields;
    EXPECT_TRUE(found->second == it->second) << "reservation " << it->first << " changed: start "
                                             << found->second.start << " want " << it->second.start;
    ++it;
  }
  for (const auto& [id, r] : got) {
    if (model->count(id)) continue;
    // Only an add in flight may have left one more.
    EXPECT_TRUE(flight.kind == InFlight::kAdd && r == flight.fields) << "unknown reservation " << id;
    (*model)[id] = r;
  }
}

class RecKillLoop : public ::testing::TestWithParam<int> {};

TEST_P(RecKillLoop, AcknowledgedReservationsSurviveKillsAtAnyMoment) {
  const int part = GetParam();
  // This part's rounds are the rounds part, part + kParts, ... of all kAllRounds.
  const int rounds = (kAllRounds + kParts - 1 - part) / kParts;
  const std::string bin = quarn::testing::bin_dir();
  const std::string home = quarn::testing::home();
  ASSERT_TRUE(quarn::testing::use_test_broadcast(home + "/broadcast"));
  setenv("QUARN_TUNER_LOCK_DELAY_MS", "0", 1);
  ASSERT_TRUE(rec_test::save_instance0_lists());

  const unsigned seed = unsigned(std::time(nullptr)) + unsigned(part) * 7919u;
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  const pid_t driver = quarn::testing::spawn_program(bin + "/UsbOstraDriver");
  ASSERT_GT(driver, 0);

  // Reservations far ahead, one slot of 20 minutes each, so none records or overlaps.
  const int64_t base = int64_t(pmo_time_getsystem()) + 6 * 3600;
  Model model;
  int slot = 0, acknowledged = 0, kills_in_traffic = 0;
  std::string log;
  // The part's last round with traffic (every fifth round kills the start-up instead).
  int last_traffic_round = -1;
  for (int r = part; r < kAllRounds; r += kParts)
    if (r % 5 != 4) last_traffic_round = r;
  for (int round = part; round < kAllRounds && !::testing::Test::HasFailure(); round += kParts) {
    const std::string out = home + "/server" + std::to_string(round) + ".out";
    const pid_t server = quarn::testing::spawn_program(bin + "/quarn-server", "-p 0", out);
    ASSERT_GT(server, 0);
    Model got;
    std::vector<uint32_t> ids;
    // Every fifth round the kill falls into the start-up, before the lists answer.
    if (round % 5 == 4) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 2500)(rng)));
      kill(server, SIGKILL);
      waitpid(server, nullptr, 0);
      continue;
    }
    const bool up = quarn::testing::wait_for([&] { return listed(&got, &ids); }, 60);
    if (!up) {
      kill(server, SIGKILL);
      waitpid(server, nullptr, 0);
      FAIL() << "round " << round << ": the lists never answered\n" << quarn::testing::read_text(out);
    }
    check_round(round, &model, InFlight{}, got, ids);

    // Requests one after the other until the kill cuts one off.
    std::atomic<bool> killed{false};
    std::atomic<int> round_acknowledged{0};
    // A part whose kills all fell before the server's first answer would check nothing, and on a
    // loaded machine (a sanitizer build's part has two rounds with traffic) that answer can take
    // longer than the longest delay: the part's last round with traffic, when nothing was
    // acknowledged before, draws its delay from the first answer.
    const bool delay_from_first_answer = round == last_traffic_round && acknowledged == 0;
    InFlight flight;
    std::mt19937 ops_rng(rng());
    std::thread traffic([&] {
      while (!killed.load()) {
        std::uniform_int_distribution<int> pick(0, 2);
        const int op = model.size() >= kMostReservations ? 1 + pick(ops_rng) % 2 : model.empty() ? 0 : pick(ops_rng);
        InFlight f;
        std::string args;
        if (op == 0) {
          f.kind = InFlight::kAdd;
          f.fields.start = base + int64_t(slot++) * 1200;
          f.fields.end = f.fields.start + 600;
          args = "add --wave 1 --service 0x0400 --start " + quarn::testing::clock_text(f.fields.start) +
                 " --end " + quarn::testing::clock_text(f.fields.end);
        } else {
          auto it = model.begin();
          std::advance(it, std::uniform_int_distribution<size_t>(0, model.size() - 1)(ops_rng));
          f.id = it->first;
          if (op == 1) {
            f.kind = InFlight::kModify;
            f.fields = it->second;
            f.fields.start += 60;
            f.fields.end += 60;
            args = "modify " + std::to_string(f.id) + " --start " + quarn::testing::clock_text(f.fields.start) +
                   " --end " + quarn::testing::clock_text(f.fields.end);
          } else {
            f.kind = InFlight::kCancel;
            args = "cancel " + std::to_string(f.id);
          }
        }
        flight = f;
        const auto v = answer(args);
        if (!v) return;  // cut off (or refused): stays in flight
        acknowledged++;
        round_acknowledged++;
        if (f.kind == InFlight::kAdd) model[uint32_t(v->get("id").get<double>())] = f.fields;
        if (f.kind == InFlight::kModify) model[f.id] = f.fields;
        if (f.kind == InFlight::kCancel) model.erase(f.id);
        flight = InFlight{};
      }
    });
    if (delay_from_first_answer)
      quarn::testing::wait_for([&] { return round_acknowledged.load() > 0; }, 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 1500)(rng)));
    kill(server, SIGKILL);
    killed = true;
    waitpid(server, nullptr, 0);
    traffic.join();
    kills_in_traffic++;
    log = quarn::testing::read_text(out);

    // The saved list as left at the kill parses, and what it holds is what the next run lists.
    Model saved;
    std::string why;
    EXPECT_TRUE(read_saved_list(&saved, &why)) << "round " << round << ": " << why;
    const pid_t again = quarn::testing::spawn_program(bin + "/quarn-server", "-p 0", out);
    ASSERT_GT(again, 0);
    const bool back = quarn::testing::wait_for([&] { return listed(&got, &ids); }, 60);
    quarn::testing::stop_program(again, 30);
    ASSERT_TRUE(back) << "round " << round << ": no list after the restart\n" << quarn::testing::read_text(out);
    EXPECT_TRUE(saved == got) << "round " << round << ": the saved list (" << saved.size()
                              << ") is not what the server loaded (" << got.size() << ")";
    check_round(round, &model, flight, got, ids);
  }
  quarn::testing::stop_program(driver);
  quarn::Bundle::reset_main();
  EXPECT_GE(kills_in_traffic, rounds / 2);
  EXPECT_GT(acknowledged, 0) << log;
}

INSTANTIATE_TEST_SUITE_P(Parts, RecKillLoop, ::testing::Range(0, kParts));

}  // namespace
