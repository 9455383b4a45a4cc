// stands in for: tv-app/model/control_model_lifecycle.cpp
// The receiver model's engine binding: at launch one receiver (type 258) is made through
// ClientMainControl, initialised (its answer logged) and handed the transport with set 243; at
// quit it is ended (term) and deleted with its table.
#include <stdio.h>

#include <mutex>

#include "tv-app/receiver-control/control/client_main_control.h"
#include "tv-app/shell/neighbours.h"
#include "tv-app/stream/player/caption_decoder.h"
#include "tv-app/standins/receiver_standins.h"

namespace mirsk {
namespace {
std::mutex g_lock;
ClientMainControl* g_table = nullptr;
IReceiverControl* g_receiver = nullptr;
}  // namespace

void ReceiverModelStart() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_table != nullptr) return;
  g_table = ClientMainControl::create();
  if (g_table == nullptr) {
    fprintf(stderr, "quarn-tv: no receiver table\n");
    return;
  }
  ReceiverCreateParam create{258, 0, 0};
  g_receiver = g_table->createReceiver(create);
  if (g_receiver == nullptr) {
    fprintf(stderr, "quarn-tv: ClientMainControl made no receiver of type 258\n");
    return;
  }
  fprintf(stderr, "quarn-tv: receiver of type 258 created through ClientMainControl\n");
  // The receiver's captions reach the viewer's caption entry; no caption output registers
  // there yet, so they are dropped.
  SetCaptionEntrySink(nullptr, nullptr);
  const uint32_t r = g_receiver->init();
  fprintf(stderr, "quarn-tv: receiver init answers 0x%08X\n", r);
  CReceiverTunerModule module;
  module.transport = standins::nativeTransport();
  g_receiver->set(&module);
}

void ReceiverModelStop() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_table == nullptr) return;
  if (g_receiver != nullptr) {
    const uint32_t r = g_receiver->term();
    fprintf(stderr, "quarn-tv: receiver term answers 0x%08X\n", r);
    g_table->destroyReceiver(g_receiver);
    g_receiver = nullptr;
  }
  g_table = ClientMainControl::destroy(g_table);
}

}  // namespace mirsk
