// The localized text of a key as the settings views show it, one definition for every view.
#pragma once

#include <QString>
#include <string>

#include "tv-app/shell/alerts.h"

namespace mirsk {

inline QString text(const std::string& key) { return QString::fromStdString(localizedString(key)); }

}  // namespace mirsk
