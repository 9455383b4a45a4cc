// ui-probe player --service SID [--seconds N] [--grab PATH]: once the tuner is connected and
// the main window is up, plays the service SID in the main window as a channel selection does;
// prints {"event":"first-frame","service_id":S} when "kFIRST_FRAME_DISPLAYED" comes, lets it
// play N seconds (8), then writes the shared 1280 x 720 framebuffer, read in the video layer's
// (root) context, as PNG at PATH and prints {"event":"grab","width","height","path"}, then
// {"event":"finished"}. Exit status 0 when the first frame came and the grab (if asked) was
// written.
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLWidget>

#include "platform/foundation/notification_center.h"
#include "platform/gl/opengl_manager.h"
#include "tools/ui-probe/channels.h"
#include "tools/ui-probe/probe.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/connection_establish_session.h"
#include "tv-app/shell/app_delegate.h"

namespace uiprobe {

namespace {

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

int runPlayer(Probe& probe, const std::vector<std::string>& args) {
  const int sid = std::atoi(option(args, "service", "0").c_str());
  const double seconds = std::atof(option(args, "seconds", "8").c_str());
  const std::string grab = option(args, "grab", "");
  if (sid <= 0) {
    probe.error("player needs --service SID");
    return 1;
  }
  mirsk::AppDelegate& delegate = probe.delegate();
  // A first frame while the service is the current channel (the start-up may play it as the
  // last channel before the selection below, which then changes nothing).
  auto firstFrame = std::make_shared<std::atomic<bool>>(false);
  quarn::NotificationCenter& center = quarn::NotificationCenter::default_center();
  const auto observer = center.add_observer("kFIRST_FRAME_DISPLAYED", nullptr, [firstFrame, sid](const quarn::Notification&) {
    const mirsk::ChannelRef current = mirsk::ChannelList::sharedInstance().currentChannel();
    if (current && current->serviceId() == sid) firstFrame->store(true);
  });
  struct Unobserve {
    quarn::NotificationCenter& center;
    quarn::NotificationCenter::ObserverId id;
    ~Unobserve() { center.remove_observer(id); }
  } unobserve{center, observer};
  // The tuner connected, the connection window gone and the main window up.
  if (!probe.waitFor([&] {
        return Probe::tunerConnected() &&
               delegate.mainWindowController() && Probe::window("MainWindowController");
      }, 60)) {
    probe.error("no connection to the tuner or no main window");
    return 1;
  }
  mirsk::ChannelRef channel;
  if (!probe.waitFor([&] { return (channel = channelWithServiceId(static_cast<uint16_t>(sid))) != nullptr; }, 30)) {
    probe.error("no channel of service " + std::to_string(sid));
    return 1;
  }
  delegate.mainWindowController()->selectChannel(channel, true, false);
  const bool shown = probe.waitFor([&] { return firstFrame->load(); }, 30);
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
    if (readSharedFramebuffer(&rgba, &width, &height) &&
        QImage(rgba.data(), width, height, width * 4, QImage::Format_RGBA8888)
            .convertToFormat(QImage::Format_RGB888)
            .save(QString::fromStdString(grab), "PNG")) {
      probe.print(Event("grab").add("width", width).add("height", height).add("path", grab));
    } else {
      probe.error("the shared framebuffer could not be read or saved");
      status = 1;
    }
  }
  probe.print(Event("finished"));
  return status;
}

}  // namespace uiprobe
