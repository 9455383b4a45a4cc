#include "tv-app/receiver-control/control/client_main_control.h"

#include <new>

#include "tv-app/receiver-control/control/receiver_control_lt.h"

ClientMainControl::ClientMainControl() { init(); }

ClientMainControl* ClientMainControl::create() { return new (std::nothrow) ClientMainControl(); }

ClientMainControl* ClientMainControl::destroy(ClientMainControl* table) {
  if (table == nullptr) return nullptr;
  table->term();
  delete table;
  return nullptr;
}

uint32_t ClientMainControl::init() {
  for (int i = 0; i < kSlots; ++i) slots_[i] = Slot{i + 1, nullptr};
  return 0;
}

IReceiverControl* ClientMainControl::createReceiver(ReceiverCreateParam& param) {
  IReceiverControl** slot = getEmptyReceiverRef();
  if (slot == nullptr) return nullptr;
  ReceiverInitParam init{param.type, 0, 0, param.flag, param.standard};
  IReceiverControl* made = nullptr;
  // A member allocation failing inside a constructor throws; it ends here as null.
  try {
    switch (param.type) {
      case 257:
      case 1284:
        init.isFullseg = 0;
        made = new (std::nothrow) ReceiverControlLT(init);
        break;
      case 258:
      case 260:
      case 20485:
        init.isFullseg = 1;
        made = new (std::nothrow) ReceiverControlLT(init);
        break;
      case 259: {
        init.isFullseg = 1;
        auto* pair = new (std::nothrow) ReceiverControlClient(init);
        if (pair != nullptr && !pair->complete()) {
          delete pair;
          pair = nullptr;
        }
        made = pair;
        break;
      }
      default:
        return nullptr;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (made == nullptr) return nullptr;
  *slot = made;
  return made;
}

IReceiverControl* ClientMainControl::destroyReceiver(IReceiverControl* receiver) {
  if (receiver == nullptr) return nullptr;
  Slot* slot = getReceiver(receiver);
  if (slot == nullptr) return nullptr;
  delete slot->receiver;
  slot->receiver = nullptr;
  return nullptr;
}

ClientMainControl::Slot* ClientMainControl::getEmptyReceiver() {
  for (Slot& s : slots_)
    if (s.receiver == nullptr) return &s;
  return nullptr;
}

IReceiverControl** ClientMainControl::getEmptyReceiverRef() {
  Slot* s = getEmptyReceiver();
  return s ? &s->receiver : nullptr;
}

ClientMainControl::Slot* ClientMainControl::getReceiver(IReceiverControl* receiver) {
  if (receiver == nullptr) return nullptr;
  for (Slot& s : slots_)
    if (s.receiver == receiver) return &s;
  return nullptr;
}

int ClientMainControl::getReceiverCount() {
  int n = 0;
  for (const Slot& s : slots_)
    if (s.receiver != nullptr) ++n;
  return n;
}

uint32_t ClientMainControl::term() {
  for (Slot& s : slots_) {
    delete s.receiver;
    s.receiver = nullptr;
  }
  return 0;
}
