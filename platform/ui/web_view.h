// WebView: a transparent HTML view on the toolkit's web engine (Qt WebEngine) that loads
// local page files with a query, for the application's HTML views. Toolkit-free header: the
// view's widget is handed out as an opaque pointer for its owner to place.
//
// Main thread only. prepare_web_engine() must run before the application object is made.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quarn::ui {

// Before the toolkit's application object: shared GL contexts for the web engine, and (as
// root, where the engine's sandbox cannot start) QTWEBENGINE_DISABLE_SANDBOX=1.
void prepare_web_engine();

// The file: URL of a local path with a query ("?a=b&c=d", or "").
std::string file_url(const std::string& path, const std::string& query);

class WebView {
 public:
  virtual ~WebView() = default;
  // A new view, transparent, scrolling off, child of `parent_widget` (the toolkit's widget) or
  // without parent when null; it fills its parent as the parent resizes.
  static std::unique_ptr<WebView> create(void* parent_widget);

  // Stops what loads and loads the URL.
  virtual void load(const std::string& url) = 0;
  virtual void stop() = 0;
  virtual std::string url() const = 0;
  // The toolkit's widget of the view.
  virtual void* widget() = 0;

  // Lets pointer events through to the widgets beneath where the page paints nothing (an
  // overlay over other controls): only the boxes of the page's visible elements that paint
  // (a background, an image, a control, their own text) take the pointer. The boxes are read
  // from the page after each load, on resize and a few times a second; until the first reading
  // the whole view takes the pointer. Off by default.
  virtual void setPointerPassesWhereClear(bool on) = 0;

  // Runs a script in the page; `done` gets its result as JSON text ("null" for none).
  virtual void runJavaScript(const std::string& script, std::function<void(const std::string&)> done) = 0;

  // Load events: started, and finished (true) or failed (false).
  std::function<void()> didStartLoad;
  std::function<void(bool ok)> didFinishLoad;
  // The viewer's use of the view, at most four times a second: a pointer move, press or wheel
  // turn over it (also where the pointer passes through to the widgets beneath), or a key
  // pressed in its window. An overlay that hides while unused shows again on it.
  std::function<void()> userActivity;
};

}  // namespace quarn::ui
