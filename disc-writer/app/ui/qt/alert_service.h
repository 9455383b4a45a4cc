// The disc writer's alert service on the toolkit: each alert is a modal alert of the platform,
// its window named "DiscWriterAlert". A confirmation's "YES" and "NO" buttons also take Y and N.
#pragma once

#include "disc-writer/app/ui/alerts.h"

namespace tolva {

inline constexpr const char* kDiscWriterAlertIdentity = "DiscWriterAlert";

class QtAlertService : public AlertService {
 public:
  int runModal(const quarn::ui::AlertContent& content) override;
};

}  // namespace tolva
