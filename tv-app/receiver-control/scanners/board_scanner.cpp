#include "tv-app/receiver-control/scanners/board_scanner.h"

uint32_t BoardScanner::init(IVantorBoardScanner* scanner) {
  if (scanner == nullptr) return kReceiverInvalidArgument;
  scanner_ = scanner;
  return kReceiverOk;
}

uint32_t BoardScanner::term() {
  scanner_ = nullptr;
  return kReceiverOk;
}

uint32_t BoardScanner::start() {
  if (scanner_ == nullptr) return kReceiverBusy;
  const uint32_t r = receiverErrorFromVantorError(scanner_->start());
  if (r == kReceiverOk) active_.store(true);
  return r;
}

uint32_t BoardScanner::stop() {
  if (!active_.load() || scanner_ == nullptr) return kReceiverBusy;
  const uint32_t r = receiverErrorFromVantorError(scanner_->stop());
  active_.store(false);
  return r;
}

uint32_t BoardScanner::getBoardList(IUList* list) {
  if (list == nullptr) return kReceiverInvalidArgument;
  if (scanner_ == nullptr) return kReceiverBusy;
  return receiverErrorFromVantorError(scanner_->getBoardInformation(list));
}
