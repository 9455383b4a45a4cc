/*
 * Sends an address to the installed opener, or to the desktop's default handler when none is
 * installed.
 */
#include "platform/ui/link_opener.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include <mutex>

namespace quarn::ui {

namespace {

std::mutex& openerLock() {
  static std::mutex lock;
  return lock;
}
LinkOpener& opener() {
  static LinkOpener o;
  return o;
}

}  // namespace

void setLinkOpener(LinkOpener o) {
  std::lock_guard<std::mutex> g(openerLock());
  opener() = std::move(o);
}

bool openLink(const std::string& url) {
  LinkOpener o;
  {
    // Copied under the lock but called after it is released, so an opener may itself call
    // setLinkOpener() without deadlock.
    std::lock_guard<std::mutex> g(openerLock());
    o = opener();
  }
  if (o) return o(url);
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

}  // namespace quarn::ui
