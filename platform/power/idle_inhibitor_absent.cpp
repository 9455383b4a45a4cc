// Stand-in for builds without sd-bus: no idle inhibitor is ever held.
#include "platform/power/idle_inhibitor.h"

namespace quarn::power {

IdleInhibitor::IdleInhibitor(const std::string&, const std::string&) {}
IdleInhibitor::~IdleInhibitor() = default;

}  // namespace quarn::power
