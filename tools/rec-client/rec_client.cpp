// rec-client: reservations of a tuner-server instance over the instance-to-instance connection
// (type 10), as another instance's media-server back end makes them. One JSON object per
// answer on standard output: {"op", "result", then "id" or "reservations": [...]}.
//
//   rec-client [--instance N] add --wave W --service S --start T --end T [--class C]
//   rec-client [--instance N] modify ID [--start T] [--end T]
//   rec-client [--instance N] cancel ID
//   rec-client [--instance N] list
//   rec-client [--instance N] status
//
// T is an ISO 8601 time in Japan time (YYYY-MM-DDTHH:MM:SS) or +SECONDS from now, both on the
// tuner server's clock (seconds of Japan time, the test clock when QUARN_TEST_CLOCK is set, as
// the instances read it); listed times are on that clock too. W 1, 2, 3 as
// the probes take it; numbers decimal or 0x hex. The connection carries no recording class: a
// reservation made here is a timer reservation (class 2) of the given times, and lasts at least
// 60 s (a shorter one is refused with 0x80020008, cannot set). Exit status 0 when
// the instance answered 0, 1 otherwise, 2 for a bad command line.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tuner-server/models/recorder/recScheduler/reservation_info.h"
#include "tuner-server/proxy/proxy_client.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/proxy/proxy_records.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

static_assert(sizeof(RESERVATION_INFO_T) == kReservationInfoSize);

constexpr uint32_t kBadArgument = 0x80000001u;

int usage(const std::string& why) {
  std::fprintf(stderr,
               "rec-client: %s\n"
               "usage: rec-client [--instance N] add --wave W --service S --start T --end T [--class C]\n"
               "       rec-client [--instance N] modify ID [--start T] [--end T]\n"
               "       rec-client [--instance N] cancel ID | list | status\n",
               why.c_str());
  return 2;
}

bool parse_number(const std::string& text, uint32_t* out) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == nullptr || *end != '\0' || v > 0xFFFFFFFFull) return false;
  *out = uint32_t(v);
  return true;
}

// T on the server's clock: YYYY-MM-DDTHH:MM:SS in Japan time, or +SECONDS from now.
bool parse_time(const std::string& text, int64_t* out) {
  if (!text.empty() && text[0] == '+') {
    uint32_t s = 0;
    if (!parse_number(text.substr(1), &s)) return false;
    *out = int64_t(pmo_time_getsystem()) + s;
    return true;
  }
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6) return false;
  if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return false;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  const int64_t local = int64_t(timegm(&tm));
  std::tm back{};
  const time_t t = time_t(local);
  gmtime_r(&t, &back);
  if (back.tm_mday != d) return false;  // the 31st of a shorter month
  *out = local;  // the server counts Japan time as its seconds
  return true;
}

std::string reservation_json(const RESERVATION_INFO_T& r) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "{\"id\":%u,\"start\":%d,\"end\":%d,\"wave\":%u,\"service\":%u,\"event\":%d,\"repeat\":%u}",
                r.reservationId, r.startTime, r.endTime, unsigned(r.source), unsigned(r.serviceId),
                r.eventId == kReservationEventNone ? -1 : int32_t(r.eventId), r.repeat);
  return buf;
}

void print(const std::string& op, uint32_t result, const std::string& rest) {
  std::printf("{\"op\":\"%s\",\"result\":%u%s}\n", op.c_str(), result, rest.c_str());
  std::fflush(stdout);
}

// The instance's reservation list; false when it did not answer.
bool fetch_list(int32_t target, uint32_t* result, std::vector<RESERVATION_INFO_T>* out) {
  TunerIFProxyReservationListOut list{};
  *result = TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_GET_RESERVATION_LIST, target, nullptr, &list);
  if (list.records != nullptr) {
    out->resize(list.count);
    if (list.count) std::memcpy(out->data(), list.records, size_t(list.count) * kReservationInfoSize);
    std::free(list.records);
  }
  return *result == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The instances' clock: a test clock given to them is this client's too.
  pmo_clock_from_text(std::getenv("QUARN_TEST_CLOCK"));
  int i = 1;
  uint32_t instance = 0;
  if (i + 1 < argc && std::string(argv[i]) == "--instance") {
    if (!parse_number(argv[i + 1], &instance) || instance > 11) return usage("bad --instance");
    i += 2;
  }
  if (i >= argc) return usage("no verb");
  const std::string verb = argv[i++];
  uint32_t id = 0;
  if (verb == "modify" || verb == "cancel") {
    if (i >= argc || !parse_number(argv[i], &id) || id == 0 || id > 0xFFFF) return usage(verb + " needs a reservation id");
    ++i;
  } else if (verb != "add" && verb != "list" && verb != "status") {
    return usage("unknown verb " + verb);
  }
  int64_t start = -1, end = -1;
  uint32_t wave = 0, service = 0, rec_class = 2;
  while (i < argc) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage("missing value for " + a);
    const std::string v = argv[i + 1];
    i += 2;
    const bool times = verb == "add" || verb == "modify";
    if (times && a == "--start") {
      if (!parse_time(v, &start)) return usage("bad --start");
    } else if (times && a == "--end") {
      if (!parse_time(v, &end)) return usage("bad --end");
    } else if (verb == "add" && a == "--wave") {
      if (!parse_number(v, &wave) || wave < 1 || wave > 3) return usage("bad --wave");
    } else if (verb == "add" && a == "--service") {
      if (!parse_number(v, &service) || service == 0 || service > 0xFFFF) return usage("bad --service");
    } else if (verb == "add" && a == "--class") {
      if (!parse_number(v, &rec_class) || rec_class != 2) return usage("bad --class (2: timer)");
    } else {
      return usage("unknown option " + a);
    }
  }
  if (verb == "add" && (wave == 0 || service == 0 || start < 0 || end < 0))
    return usage("add needs --wave, --service, --start and --end");
  if ((start >= 0 && start > INT32_MAX) || (end >= 0 && end > INT32_MAX)) return usage("time out of range");

  // This client calls as another instance than the one it asks.
  const int32_t target = int32_t(instance);
  TunerIFProxy_SetStartOptions(target == 0 ? 1 : 0, 0);
  uint32_t result = 0;
  if (verb == "status") {
    uint32_t word = 300;
    TunerIFProxyStatusReply reply{};
    result = TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_GET_STATUS, target, &word, &reply);
    print(verb, result,
          ",\"status\":" + std::to_string(reply.status) + ",\"has_value\":" + std::to_string(reply.has_value) +
              ",\"has_tuner\":" + std::to_string(reply.has_tuner));
  } else if (verb == "list") {
    std::vector<RESERVATION_INFO_T> list;
    fetch_list(target, &result, &list);
    std::string rs = ",\"reservations\":[";
    for (size_t k = 0; k < list.size(); ++k) rs += (k ? "," : "") + reservation_json(list[k]);
    print(verb, result, rs + "]");
  } else if (verb == "cancel") {
    result = TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_DELETE_RESERVATION, target, &id, nullptr);
    print(verb, result, ",\"id\":" + std::to_string(id));
  } else {
    RESERVATION_INFO_T r{};
    if (verb == "modify") {
      std::vector<RESERVATION_INFO_T> list;
      if (fetch_list(target, &result, &list)) {
        result = kBadArgument;  // not in the list
        for (const RESERVATION_INFO_T& e : list)
          if (e.reservationId == id) {
            r = e;
            result = 0;
          }
      }
      if (result != 0) {
        print(verb, result, ",\"id\":0");
        TunerIFProxyClient_Reset();
        return 1;
      }
    } else {
      r.reservationId = kReservationIdNone;
      r.source = uint8_t(wave);
      r.serviceId = uint16_t(service);
      r.eventId = kReservationEventNone;
    }
    if (start >= 0) r.startTime = int32_t(start);
    if (end >= 0) r.endTime = int32_t(end);
    uint32_t made = 0;
    result = TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_ADD_RESERVATION, target, &r, &made);
    print(verb, result, ",\"id\":" + std::to_string(result == 0 ? made : 0));
  }
  TunerIFProxyClient_Reset();
  return result == 0 ? 0 : 1;
}
