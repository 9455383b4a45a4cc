// The native side of the HTML views: the player's HTML overlay (the live preview page or the
// player page), the management window's pages (recordings, reservations, programme list,
// search results) and the page URLs they load: the page folder of the paired tuner, the
// query with the bridge's port (and "ohd=3" in cloud-recording playback) and the launch's
// token, which the pages need to reach the bridge.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tv-app/shell/window_controllers.h"

namespace quarn::ui {
class WebView;
}

namespace mirsk {

// Where the pages find the bridge: set by the application delegate once its server runs.
struct BridgeEndpoint {
  uint16_t port = 51101;
  std::string token;
};
void setBridgeEndpoint(BridgeEndpoint endpoint);
BridgeEndpoint bridgeEndpoint();

// The page folder: "mactv" paired with the local tuner, else "quarn_mac_bz_cloud" when the
// paired tuner records to the cloud, else "quarn_mac_bz".
std::string htmlPageFolder();
// "?port=P", then "&ohd=3" in connection mode 3, then "&token=T".
std::string htmlPageQuery();
// The root of the pages: <resources>/html.
std::string htmlRoot();
// The management page of a window type ("recordList/index.html", ...; the "_ohd" folder in
// remote-reservation mode), none for another type.
std::optional<std::string> managementPage(int windowType);

// What the player overlay's loads lead to, beside the shell.
struct HtmlViewLinks {
  // The application delegate's showManagementWindow:.
  std::function<void(int)> showManagementWindow;
  // The JSON bridge's receiverCommand: (default: MirskController's).
  std::function<void(const std::string&)> receiverCommand;
  // The tuner server's tuner connection state and its expected helper version.
  std::function<int64_t()> tunerConnectionState;
  std::function<uint32_t()> expectedHelperVersion;
  // The tuner's firmware version (0 when it cannot be read).
  std::function<uint32_t()> firmwareVersion;
  // A reservation records now.
  std::function<bool()> isRecording;
  // The error alert with a message and an informative key.
  std::function<void(const std::string&, const std::string&)> errorAlert;
  // Runs work on the main queue later (default: the main dispatch queue).
  std::function<void(std::function<void()>)> onMain;
  // Whether the link to the tuner server is up and the application is not quitting (unset:
  // yes). Without it the page-load tasks do nothing: the link's loss ends the application with
  // its own alert, which another alert must not hold up.
  std::function<bool()> isLinked;
  // Whether a guide update the application started runs (unset: Control's). The page's load
  // may end after the settings stopped viewing for the update: tuning then would take the
  // tuner from the update, which the tuner then stops.
  std::function<bool()> guideUpdateRunning;
};
void setHtmlViewLinks(HtmlViewLinks links);

// The start and version tasks that follow each load of the player overlay's page.
void runPlayerPageLoadTasks();

// The player's HTML overlay over a parent widget (the toolkit's, as an opaque pointer).
class PlayerHtmlView : public PlayerHtmlViewController {
 public:
  // Loads the preview page of the current folder with the query.
  explicit PlayerHtmlView(void* parentWidget);
  ~PlayerHtmlView() override;

  void changeToPreviewHtml() override;
  void changeToPlayerHtml() override;
  bool hasPreviewHtml() const override { return hasPreviewHtml_; }
  quarn::ui::WebView& webView() { return *view_; }

 private:
  std::unique_ptr<quarn::ui::WebView> view_;
  bool hasPreviewHtml_ = false;
};

}  // namespace mirsk
