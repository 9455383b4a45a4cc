// ui-probe player --service SID [--seconds N] [--grab PATH]: once the tuner is connected and
// the main window is up, plays the service SID in the main window as a channel selection does;
// prints {"event":"first-frame","service_id":S} when "kFIRST_FRAME_DISPLAYED" comes, lets it
// play N seconds (8), then writes the shared 1280 x 720 framebuffer, read in the video layer's
// (root) context, as PNG at PATH and prints {"event":"grab","width","height","path","draws"}
// (draws: the pictures drawn since that first frame, -1 without one), then
// {"event":"finished"}. Exit status 0 when the first frame came and the grab (if asked) was
// written.
//
// The grab is of a presented picture: live viewing that starts again (a channel selection, or
// a restart of a stream the player could not keep up with) clears the framebuffer and waits for
// a first frame of its own, and on a loaded machine a playback can present its first picture
// (damaged when its data came short) and then none for seconds. So the grab waits (at most
// kSettleSeconds more) until N seconds have passed since the first frame of the playback now
// running and the renderer has drawn kPresentedDraws pictures since, and is made again when the
// playback started over meanwhile.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QEvent>
#include <QImage>
#include <QString>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLWidget>

#include "platform/foundation/notification_center.h"
#include "platform/gl/opengl_manager.h"
#include "platform/gl/video_layer.h"
#include "tools/ui-probe/channels.h"
#include "tools/ui-probe/probe.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/connection_establish_session.h"
#include "tv-app/model/control_model.h"
#include "tv-app/shell/app_delegate.h"
#include "tv-app/ui/player/av_player_view_controller.h"

namespace uiprobe {

namespace {

// Pictures (fields of interlaced ones) the renderer draws after the first frame before a grab.
constexpr int kPresentedDraws = 10;
// How long the grab waits, beyond the pause, for a playback that started over to present.
constexpr double kSettleSeconds = 30;

// The playback of the service as the notifications tell it, from whichever thread posts them.
class Playback {
 public:
  explicit Playback(int sid) : sid_(sid) {}
  // "kFIRST_FRAME_DISPLAYED": the playback now running presented its first picture.
  void firstFrame() {
    const mirsk::ChannelRef current = mirsk::ChannelList::sharedInstance().currentChannel();
    if (!current || current->serviceId() != sid_) return;
    std::lock_guard<std::mutex> g(lock_);
    shown_ = true;
    at_ = std::chrono::steady_clock::now();
    draws_ = quarn::gl::DrawCount(0);
  }
  // Live viewing starts again: what was presented before is gone.
  void startedOver() {
    std::lock_guard<std::mutex> g(lock_);
    shown_ = false;
    ++generation_;
  }
  bool shown() {
    std::lock_guard<std::mutex> g(lock_);
    return shown_;
  }
  // The generation of the playback when it has played `seconds` since its first frame and
  // drawn kPresentedDraws pictures since; -1 before.
  int64_t presented(double seconds) {
    std::lock_guard<std::mutex> g(lock_);
    if (!shown_ || std::chrono::steady_clock::now() - at_ < std::chrono::duration<double>(seconds) ||
        quarn::gl::DrawCount(0) - draws_ < kPresentedDraws)
      return -1;
    return generation_;
  }
  int64_t generation() {
    std::lock_guard<std::mutex> g(lock_);
    return shown_ ? generation_ : -1;
  }
  // Pictures drawn since the first frame of the playback now running (-1 before it).
  int drawsSinceFirstFrame() {
    std::lock_guard<std::mutex> g(lock_);
    return shown_ ? quarn::gl::DrawCount(0) - draws_ : -1;
  }

 private:
  const int sid_;
  std::mutex lock_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point at_;
  int draws_ = 0;
  int64_t generation_ = 0;
};

// The shared framebuffer read in the root context (the video layer's) under the root lock:
// RGBA, top row first.
bool readSharedFramebuffer(std::vector<uint8_t>* rgba, int* width, int* height) {
  auto* layer = qobject_cast<QOpenGLWidget*>(Probe::find("MainWindowController/VideoLayer"));
  if (!layer || !layer->context()) return false;
  auto& manager = quarn::gl::OpenGLManager::sharedinstance();
  layer->makeCurrent();
  if (QOpenGLContext::currentContext() != layer->context()) return false;
  manager.viewSize(width, height);
  const unsigned texture = manager.sharedTexture();
  bool ok = texture != 0 && *width > 0 && *height > 0 && manager.lock(2) == quarn::gl::kOk;
  if (ok) {
    // Framebuffer objects are not shared: a short-lived one of the root context over the
    // shared texture.
    QOpenGLExtraFunctions* gl = layer->context()->extraFunctions();
    GLuint fbo = 0;
    gl->glGenFramebuffers(1, &fbo);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    ok = gl->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE &&
         quarn::gl::ReadFramebuffer(fbo, *width, *height, rgba);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, layer->defaultFramebufferObject());
    gl->glDeleteFramebuffers(1, &fbo);
    manager.unlock(2);
  }
  layer->doneCurrent();
  return ok;
}

}  // namespace

// The notifications a playback of the probe follows, observed while it lives.
struct PlaybackObservers {
  quarn::NotificationCenter& center = quarn::NotificationCenter::default_center();
  std::vector<quarn::NotificationCenter::ObserverId> ids;
  explicit PlaybackObservers(const std::shared_ptr<Playback>& playback) {
    ids.push_back(center.add_observer("kFIRST_FRAME_DISPLAYED", nullptr,
                                      [playback](const quarn::Notification&) { playback->firstFrame(); }));
    for (const char* name : {mirsk::kWillSelectChannelNotification, mirsk::kChSwitchRestartNotification})
      ids.push_back(center.add_observer(name, nullptr, [playback](const quarn::Notification&) { playback->startedOver(); }));
  }
  ~PlaybackObservers() {
    for (const auto id : ids) center.remove_observer(id);
  }
};

// Once the tuner is connected and the main window up, selects the service as a channel
// selection does; false (with the reason printed) when it cannot.
bool selectService(Probe& probe, int sid) {
  mirsk::AppDelegate& delegate = probe.delegate();
  if (!probe.waitFor([&] {
        return Probe::tunerConnected() &&
               delegate.mainWindowController() && Probe::window("MainWindowController");
      }, 60)) {
    probe.error("no connection to the tuner or no main window");
    return false;
  }
  mirsk::ChannelRef channel;
  if (!probe.waitFor([&] { return (channel = channelWithServiceId(static_cast<uint16_t>(sid))) != nullptr; }, 30)) {
    probe.error("no channel of service " + std::to_string(sid));
    return false;
  }
  delegate.mainWindowController()->selectChannel(channel, true, false);
  return true;
}

// Counts the paints a widget receives.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* w) : QObject(w) {
    if (w) w->installEventFilter(this);
  }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

int runPlayer(Probe& probe, const std::vector<std::string>& args) {
  const int sid = std::atoi(option(args, "service", "0").c_str());
  const double seconds = std::atof(option(args, "seconds", "8").c_str());
  const std::string grab = option(args, "grab", "");
  if (sid <= 0) {
    probe.error("player needs --service SID");
    return 1;
  }
  return playService(probe, sid, seconds, grab);
}

int playService(Probe& probe, int sid, double seconds, const std::string& grab) {
  // A first frame while the service is the current channel (the start-up may play it as the
  // last channel before the selection below, which then changes nothing).
  auto playback = std::make_shared<Playback>(sid);
  PlaybackObservers observers(playback);
  if (!selectService(probe, sid)) return 1;
  const bool shown = probe.waitFor([&] { return playback->shown(); }, 30);
  // Without a first frame the grab is still made: it tells what the framebuffer holds.
  int status = 0;
  if (shown) {
    probe.print(Event("first-frame").add("service_id", sid));
  } else {
    probe.error("no first frame of service " + std::to_string(sid));
    status = 1;
  }
  probe.pause(seconds);
  if (!grab.empty()) {
    std::vector<uint8_t> rgba;
    int width = 0, height = 0;
    // A presented picture, read while the playback that presented it still runs.
    bool read = false, presented = false;
    probe.waitFor([&] {
      const int64_t generation = playback->presented(seconds);
      if (generation < 0) return false;
      read = readSharedFramebuffer(&rgba, &width, &height);
      presented = playback->generation() == generation;
      return !read || presented;
    }, kSettleSeconds);
    if (!presented) {
      probe.error("no picture presented " + QString::number(seconds).toStdString() +
                  " s after a first frame of service " + std::to_string(sid) +
                  ": the grab is of what the framebuffer holds");
      status = 1;
      read = readSharedFramebuffer(&rgba, &width, &height);
    }
    if (read &&
        QImage(rgba.data(), width, height, width * 4, QImage::Format_RGBA8888)
            .convertToFormat(QImage::Format_RGB888)
            .save(QString::fromStdString(grab), "PNG")) {
      probe.print(Event("grab").add("width", width).add("height", height).add("path", grab)
                      .add("draws", playback->drawsSinceFirstFrame()));
    } else {
      probe.error("the shared framebuffer could not be read or saved");
      status = 1;
    }
  }
  probe.print(Event("finished"));
  return status;
}

// ui-probe render --service SID [--seconds N] [--settle S]: plays the service as player does;
// from S seconds (2) after its first frame, for N seconds (20), counts what the main window
// draws: the video layer's paints, the pictures the renderer drew into the shared framebuffer
// (fields of an interlaced picture count one each) and the subtitle caption view's paints;
// prints {"event":"render","seconds","paints","draws","caption_paints","started_over"}
// (seconds: the count's length as measured)
// (started_over: the playback started again within the count, whose figures then tell
// little), then {"event":"finished"}. Exit status 0 when the first frame came.
int runRender(Probe& probe, const std::vector<std::string>& args) {
  const int sid = std::atoi(option(args, "service", "0").c_str());
  const double seconds = std::atof(option(args, "seconds", "20").c_str());
  const double settle = std::atof(option(args, "settle", "2").c_str());
  if (sid <= 0) {
    probe.error("render needs --service SID");
    return 1;
  }
  auto playback = std::make_shared<Playback>(sid);
  PlaybackObservers observers(playback);
  if (!selectService(probe, sid)) return 1;
  if (!probe.waitFor([&] { return playback->shown(); }, 30)) {
    probe.error("no first frame of service " + std::to_string(sid));
    return 1;
  }
  probe.print(Event("first-frame").add("service_id", sid));
  probe.pause(settle);
  auto* layer = dynamic_cast<quarn::gl::VideoLayer*>(Probe::find("MainWindowController/VideoLayer"));
  if (!layer) {
    probe.error("no video layer in the main window");
    return 1;
  }
  auto* captions = new PaintCounter(Probe::find("MainWindowController/SubtitleCaptionView"));
  const int64_t generation = playback->generation();
  const int paints = layer->paintCount(), draws = quarn::gl::DrawCount(0);
  const auto began = std::chrono::steady_clock::now();
  probe.pause(seconds);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  probe.print(Event("render")
                  .add("seconds", elapsed)
                  .add("paints", layer->paintCount() - paints)
                  .add("draws", quarn::gl::DrawCount(0) - draws)
                  .add("caption_paints", captions->paints)
                  .add("started_over", playback->generation() != generation));
  delete captions;
  probe.print(Event("finished"));
  return 0;
}

}  // namespace uiprobe
