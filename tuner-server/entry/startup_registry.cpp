#include "tuner-server/entry/startup_registry.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "tuner-server/entry/start_options.h"

namespace {

// Initialise order; models marked reduced also run after a firmware update (fwup != 2).
struct OrderEntry {
  const char* name;
  bool reduced;
};
constexpr OrderEntry kInitializeOrder[] = {
    {"PrivCfg", true},      {"Mail", false},      {"Dispatcher", true}, {"System", true},
    {"Submicom", true},     {"DtvDispatcher", false}, {"Io", false},    {"Timer", false},
    {"Schedule", false},    {"StillCapture", false}, {"Demo", false},   {"Emergency", false},
    {"Recorder", false},    {"MediaServer", false}, {"Command", false}, {"LogSender", false}};
constexpr OrderEntry kSpawnOrder[] = {
    {"Dispatcher", true},   {"System", true},     {"Submicom", true},   {"Preference", true},
    {"PrivCfg", true},      {"Mail", false},      {"Io", false},        {"DtvDispatcher", false},
    {"Timer", false},       {"Schedule", false},  {"StillCapture", false}, {"Demo", false},
    {"Emergency", false},   {"Recorder", false},  {"MediaServer", false}, {"Command", false},
    {"LogSender", false}};

// "MediaServer" is the media-server back end's main model, "Command" the device-command
// service; "Preference" is the preference manager.
constexpr OrderEntry kFinalizeOrder[] = {
    {"DtvDispatcher", false}, {"Dispatcher", true},  {"Io", false},        {"System", true},
    {"Preference", true},     {"PrivCfg", true},     {"Mail", false},      {"Submicom", true},
    {"Timer", false},         {"Schedule", false},   {"StillCapture", false}, {"Demo", false},
    {"Emergency", false},     {"Recorder", false},   {"MediaServer", false}, {"Command", false},
    {"LogSender", false}};
constexpr const char* kClearOrder[] = {
    "Preference", "PrivCfg",  "Mail",         "Dispatcher", "Io",        "System",
    "Submicom",   "DtvDispatcher", "Timer",   "Schedule",   "StillCapture", "Demo",
    "Emergency",  "Recorder", "MediaServer",  "Command",    "LogSender"};

std::mutex g_mutex;
std::vector<brisca_model_t> g_models;
brisca_startup_services_t g_services{};
std::vector<brisca_model_t> g_spawned;  // in spawn order

bool find_model(const char* name, brisca_model_t* out) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const brisca_model_t& m : g_models)
    if (std::strcmp(m.name, name) == 0) {
      *out = m;
      return true;
    }
  return false;
}

bool normal_start() { return g_options.fwup == 2; }

}  // namespace

bool Brisca_RegisterModel(const brisca_model_t& model) {
  if (!model.name) return false;
  bool known = false;
  for (const OrderEntry& e : kSpawnOrder) known = known || std::strcmp(e.name, model.name) == 0;
  for (const OrderEntry& e : kInitializeOrder)
    known = known || std::strcmp(e.name, model.name) == 0;
  if (!known) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  for (brisca_model_t& m : g_models)
    if (std::strcmp(m.name, model.name) == 0) {
      m = model;
      return true;
    }
  g_models.push_back(model);
  return true;
}

bool Brisca_RegisteredModel(const char* name, brisca_model_t* out) {
  return name != nullptr && out != nullptr && find_model(name, out);
}

void Brisca_SetStartupServices(const brisca_startup_services_t& services) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_services = services;
}

brisca_startup_services_t Brisca_StartupServices() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_services;
}

void Brisca_ResetRegistry() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_models.clear();
  g_spawned.clear();
  g_services = {};
}

uint32_t DRTPF_Model_Initialize() {
  uint32_t result = 0;
  for (const OrderEntry& e : kInitializeOrder) {
    if (!normal_start() && (!e.reduced || std::strcmp(e.name, "Mail") == 0)) continue;
    brisca_model_t m{};
    if (find_model(e.name, &m) && m.initialize) result |= m.initialize();
  }
  return result;
}

uint32_t DRTPF_Model_Spawn() {
  uint32_t result = 0;
  for (const OrderEntry& e : kSpawnOrder) {
    if (!normal_start() && !e.reduced) continue;
    brisca_model_t m{};
    if (!find_model(e.name, &m) || !m.spawn) continue;
    result |= m.spawn();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_spawned.push_back(m);
  }
  return result;
}

uint32_t DRTPF_Model_Finalize() {
  uint32_t result = 0;
  for (const OrderEntry& e : kFinalizeOrder) {
    if (!normal_start() && !e.reduced) continue;
    brisca_model_t m{};
    if (!find_model(e.name, &m) || !m.finalize) continue;
    const uint32_t r = m.finalize();
    if (std::strcmp(e.name, "Preference") != 0) result |= r;
  }
  return result;
}

uint32_t DRTPF_Model_Clear(uint32_t clearType) {
  uint32_t result = 0;
  for (const char* name : kClearOrder) {
    brisca_model_t m{};
    if (find_model(name, &m) && m.clear) result |= m.clear(clearType);
  }
  return result;
}

void Brisca_StopSpawnedModels() {
  std::vector<brisca_model_t> spawned;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    spawned.swap(g_spawned);
  }
  for (auto it = spawned.rbegin(); it != spawned.rend(); ++it)
    if (it->stop) it->stop();
}
