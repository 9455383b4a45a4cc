#include "disc-writer/app/ui/qt/alert_service.h"

#include "platform/ui/alert.h"

namespace tolva {

int QtAlertService::runModal(const quarn::ui::AlertContent& content) {
  quarn::ui::AlertContent named = content;
  named.identity = kDiscWriterAlertIdentity;
  quarn::ui::ModalAlert alert(std::move(named));
  return alert.run();
}

}  // namespace tolva
