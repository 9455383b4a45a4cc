// Stand-in for builds without sd-bus: logind's notices are never available.
#include "platform/power/power_notices.h"

namespace quarn::power {

struct PowerNotices::Logind {};

PowerNotices::LogindPtr start_logind_source(PowerNotices&, RunLoop&, std::string* error) {
  if (error) *error = "built without sd-bus";
  return nullptr;
}
void release_logind_inhibitor(PowerNotices::Logind&) {}
void PowerNotices::LogindDeleter::operator()(Logind* l) const { delete l; }

}  // namespace quarn::power
