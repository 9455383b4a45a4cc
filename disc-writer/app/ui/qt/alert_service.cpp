#include "disc-writer/app/ui/qt/alert_service.h"

#include "platform/ui/alert.h"

namespace tolva {

int QtAlertService::runModal(const quarn::ui::AlertContent& content) {
  quarn::ui::ModalAlert alert(content);
  alert.setIdentity(kDiscWriterAlertIdentity);
  return alert.run();
}

}  // namespace tolva
