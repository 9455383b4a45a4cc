#include "tv-app/shell/html_views.h"

#include <cstdio>
#include <mutex>

#include "platform/foundation/bundle.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/paths.h"
#include "platform/ui/strings.h"
#include "platform/ui/web_view.h"
#include "tv-app/model/control.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/shell/mirsk_controller.h"

namespace mirsk {

namespace {

std::mutex& endpointLock() {
  static std::mutex lock;
  return lock;
}
BridgeEndpoint& endpoint() {
  static BridgeEndpoint e;
  return e;
}
HtmlViewLinks& viewLinks() {
  static HtmlViewLinks links;
  return links;
}

void htmlLog(const std::string& text) { fprintf(stderr, "html view: %s\n", text.c_str()); }

void onMainQueue(std::function<void()> work) {
  if (viewLinks().onMain)
    viewLinks().onMain(std::move(work));
  else
    quarn::DispatchQueue::main().async(std::move(work));
}

std::string pageUrl(const std::string& relative, bool withQuery) {
  return quarn::ui::file_url(quarn::paths::join(htmlRoot(), relative), withQuery ? htmlPageQuery() : "");
}

}  // namespace

void setBridgeEndpoint(BridgeEndpoint e) {
  std::lock_guard<std::mutex> lock(endpointLock());
  endpoint() = std::move(e);
}

BridgeEndpoint bridgeEndpoint() {
  std::lock_guard<std::mutex> lock(endpointLock());
  return endpoint();
}

void setHtmlViewLinks(HtmlViewLinks links) { viewLinks() = std::move(links); }

std::string htmlPageFolder() {
  if (Control::sharedInstance().isPairedInLocalTuner()) return "mactv";
  if (ProductNameManager::sharedInstance().isCloudRecSupported()) return "quarn_mac_bz_cloud";
  return "quarn_mac_bz";
}

std::string htmlPageQuery() {
  const BridgeEndpoint e = bridgeEndpoint();
  // No system version applies on this platform, so there is no "macos" parameter.
  std::string query = "?port=" + std::to_string(e.port);
  if (Control::sharedInstance().getConnectionMode() == 3) query += "&ohd=3";
  // The pages show their texts in the language of the string tables.
  return query + "&token=" + e.token + "&lang=" + quarn::ui::string_table_language();
}

std::string htmlRoot() { return quarn::paths::join(quarn::install::resources_dir(), "html"); }

std::optional<std::string> managementPage(int windowType) {
  const char* page = nullptr;
  switch (windowType) {
    case 4: page = "recordList"; break;
    case 5: page = "reservationList"; break;
    case 6: page = "programList"; break;
    case 9: page = "searchResult"; break;
    default: return std::nullopt;
  }
  const bool remote = Control::sharedInstance().isRemoteReservation();
  return std::string(page) + (remote ? "_ohd" : "") + "/index.html";
}

namespace {

bool pageLoadTasksMayRun(const HtmlViewLinks& links) {
  if (!links.isLinked || links.isLinked()) return true;
  htmlLog("no link to the tuner server: the page-load task is left out");
  return false;
}

}  // namespace

void runPlayerPageLoadTasks() {
  // Start task: tune the last channel, or show the recordings when there is nothing to tune.
  onMainQueue([] {
    Control& control = Control::sharedInstance();
    const HtmlViewLinks& links = viewLinks();
    if (!pageLoadTasksMayRun(links)) return;
    if (control.getConnectionMode() != 3) {
      if (!control.lastChannel()) {
        if (links.errorAlert) links.errorAlert("CSS-EA-001", "CSS-EA-001_INFO");
        return;
      }
      auto command = [&links](const std::string& c) {
        if (links.receiverCommand)
          links.receiverCommand(c);
        else
          MirskController::sharedInstance().receiverCommand(c);
      };
      if (!control.isPairedInLocalTuner() || (links.tunerConnectionState ? links.tunerConnectionState() : 0) == 0) {
        // Viewing was stopped for a guide update (the page's load may end after that): the
        // last channel plays again when the update ends.
        if (links.guideUpdateRunning ? links.guideUpdateRunning() : control.isEpgUpdateRunning()) {
          htmlLog("a guide update holds the tuner: the last channel is not tuned");
          return;
        }
        return command("lastChannel");
      }
    }
    if (links.showManagementWindow) links.showManagementWindow(4);
  });
  // Version task, paired with the local tuner: the tuner server's helper must be the one the
  // server expects.
  if (!Control::sharedInstance().isPairedInLocalTuner()) return;
  onMainQueue([] {
    const HtmlViewLinks& links = viewLinks();
    if (!pageLoadTasksMayRun(links)) return;
    const uint32_t firmware = links.firmwareVersion ? links.firmwareVersion() : 0;
    const uint32_t expected = links.expectedHelperVersion ? links.expectedHelperVersion() : 0;
    if (firmware == expected) return;
    htmlLog("helper version " + std::to_string(firmware) + ", expected " + std::to_string(expected));
    const bool recording = links.isRecording && links.isRecording();
    if (links.errorAlert)
      links.errorAlert("CSS-EA-INVALID_HELPER_VERSION", recording ? "CSS-EA-INVALID_HELPER_VERSION_INFO_AFTER_RECSTOP"
                                                                  : "CSS-EA-INVALID_HELPER_VERSION_INFO");
  });
}

PlayerHtmlView::PlayerHtmlView(void* parentWidget) : view_(quarn::ui::WebView::create(parentWidget)) {
  // The overlay lies above the whole player: where its page is clear, the pointer reaches the
  // on-screen display and the tab panes beneath.
  view_->setPointerPassesWhereClear(true);
  view_->didStartLoad = [this] { htmlLog("webViewDidStartLoad: " + view_->url()); };
  view_->didFinishLoad = [this](bool ok) {
    if (!ok) {
      htmlLog("webView:didFailLoadWithError: " + view_->url());
      return;
    }
    htmlLog("[test] webview didFinishLoadForFrame " + view_->url());
    runPlayerPageLoadTasks();
  };
  // The preview page's channel panel leaves the picture while unused; the viewer's moves over
  // the player (which mostly pass through the page to the controls beneath) and keys bring it.
  view_->userActivity = [this] {
    if (hasPreviewHtml_) view_->runJavaScript("window.QuarnPanel && window.QuarnPanel.use()", nullptr);
  };
  view_->load(pageUrl(htmlPageFolder() + "/preview/index.html", true));
  hasPreviewHtml_ = true;
}

PlayerHtmlView::~PlayerHtmlView() = default;

void PlayerHtmlView::changeToPreviewHtml() {
  if (hasPreviewHtml_) {
    htmlLog("すでに視聴画面のコントローラを使っている");
    return;
  }
  // The page needs the bridge's port and token too, so it gets the query.
  view_->load(pageUrl("preview.html", true));
  hasPreviewHtml_ = true;
}

void PlayerHtmlView::changeToPlayerHtml() {
  if (!hasPreviewHtml_) {
    htmlLog("すでに再生のコントローラを使っている");
    return;
  }
  view_->load(pageUrl("player.html", true));
  hasPreviewHtml_ = false;
}

}  // namespace mirsk
