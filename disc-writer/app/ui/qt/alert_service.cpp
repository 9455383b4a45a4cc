#include "disc-writer/app/ui/qt/alert_service.h"

#include "disc-writer/app/util/app_utilities.h"
#include "platform/ui/alert.h"

namespace tolva {

int QtAlertService::runModal(const quarn::ui::AlertContent& content) {
  quarn::ui::AlertContent withKeys = content;
  // A confirmation's Yes and No also answer to Y and N.
  withKeys.keys.assign(content.buttons.size(), "");
  for (size_t i = 0; i < content.buttons.size(); ++i) {
    if (content.buttons[i] == localizedString("YES")) withKeys.keys[i] = "Y";
    else if (content.buttons[i] == localizedString("NO")) withKeys.keys[i] = "N";
  }
  quarn::ui::ModalAlert alert(withKeys);
  alert.setIdentity(kDiscWriterAlertIdentity);
  return alert.run();
}

}  // namespace tolva
