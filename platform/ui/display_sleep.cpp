#include "platform/ui/display_sleep.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace quarn::ui {

namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";

// Whether a session bus is there to reach: its address in the environment, or the socket in
// the user's runtime folder. Without either, libdbus would autolaunch a bus through the X
// display, forking a launcher from this threaded process (and starting a bus no one else uses).
bool have_session_bus() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

uint32_t inhibit_display_sleep(const std::string& application, const std::string& reason) {
  if (!have_session_bus()) return 0;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return 0;
  QDBusInterface saver(kService, kPath, kService, bus);
  if (!saver.isValid()) return 0;
  QDBusReply<uint32_t> reply = saver.call("Inhibit", QString::fromStdString(application),
                                          QString::fromStdString(reason));
  return reply.isValid() ? reply.value() : 0;
}

void release_display_sleep(uint32_t cookie) {
  if (cookie == 0 || !have_session_bus()) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusInterface saver(kService, kPath, kService, bus);
  if (saver.isValid()) saver.call("UnInhibit", cookie);
}

}  // namespace quarn::ui
