// The management window: a separate window whose whole content is a transparent HTML view
// showing the recordings, reservations, programme list or search results page.
#include <cstdio>

#include "platform/foundation/paths.h"
#include "platform/ui/plain_window.h"
#include "platform/ui/web_view.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/html_views.h"

namespace mirsk {

namespace {

class ManagementHtmlWindow : public ManagementHtmlWindowController {
 public:
  // The window must exist before the view, which is created as a child of window_->widget().
  ManagementHtmlWindow()
      : window_(quarn::ui::PlainWindow::create(localizedString("ManagementWindowTitle"), 1024, 640,
                                               "ManagementHtmlWindow")),
        view_(quarn::ui::WebView::create(window_->widget())) {
    window_->setMinimumSize(800, 480);
    window_->willClose = [this] {
      // Cleared before notifyWillClose, so that a listener that calls close() in turn finds the
      // window already marked hidden and goes no further.
      shown_ = false;
      notifyWillClose();
    };
    view_->didFinishLoad = [this](bool ok) {
      fprintf(stderr, "management window: %s %s\n", ok ? "[test] webview didFinishLoadForFrame" : "load failed",
              view_->url().c_str());
    };
  }
  void showWindow() override {
    shown_ = true;
    window_->show();
  }
  void close() override {
    // showWindow sets shown_ and willClose clears it, so a second close, or one before the first
    // show, ends here without reaching the window.
    if (!shown_) return;
    window_->close();
  }
  void changeHtml(int windowType) override {
    fprintf(stderr, "management window: changeHtml, windowType = %d\n", windowType);
    const auto page = managementPage(windowType);
    // A window type that has no page leaves the page already loaded in place; the log line above
    // is then the only trace.
    if (!page) return;
    view_->load(quarn::ui::file_url(quarn::paths::join(quarn::paths::join(htmlRoot(), htmlPageFolder()), *page),
                                    htmlPageQuery()));
  }

 private:
  // Declared before view_ because members are initialised in this order and destroyed in reverse:
  // the view goes before the window whose widget holds it.
  std::unique_ptr<quarn::ui::PlainWindow> window_;
  std::unique_ptr<quarn::ui::WebView> view_;
  bool shown_ = false;
};

}  // namespace

std::unique_ptr<ManagementHtmlWindowController> makeManagementHtmlWindowController() {
  return std::make_unique<ManagementHtmlWindow>();
}

}  // namespace mirsk
