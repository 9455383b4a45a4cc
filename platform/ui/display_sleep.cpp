#include "platform/ui/display_sleep.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace quarn::ui {

namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";

}  // namespace

uint32_t inhibit_display_sleep(const std::string& application, const std::string& reason) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return 0;
  QDBusInterface saver(kService, kPath, kService, bus);
  if (!saver.isValid()) return 0;
  QDBusReply<uint32_t> reply = saver.call("Inhibit", QString::fromStdString(application),
                                          QString::fromStdString(reason));
  return reply.isValid() ? reply.value() : 0;
}

void release_display_sleep(uint32_t cookie) {
  if (cookie == 0) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusInterface saver(kService, kPath, kService, bus);
  if (saver.isValid()) saver.call("UnInhibit", cookie);
}

}  // namespace quarn::ui
