/*
 * Checks typed text against one digits-and-length rule for the validators, and switches off a
 * scroll area's bars.
 */
#include "tv-app/ui/player/number_formatters.h"

#include <QAbstractScrollArea>

namespace mirsk {

bool isPartialDigitStringValid(const std::string& text, size_t maxLength) {
  return text.size() <= maxLength && text.find_first_not_of("1234567890") == std::string::npos;
}

QValidator::State ThreeDigitNumberFormatter::validate(QString& input, int&) const {
  // Never Intermediate: a short text is already complete, as "12" is with a maxLength_ of 4.
  return isPartialDigitStringValid(input.toStdString(), maxLength_) ? Acceptable : Invalid;
}

void TransparentScroller::hideScrollers(QAbstractScrollArea* area) {
  if (!area) return;
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

}  // namespace mirsk
