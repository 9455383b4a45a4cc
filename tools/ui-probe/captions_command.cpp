// ui-probe captions --ts FILE --service SID [--seconds N] [--packet-size 188|192] --shots DIR
//   (after the application's start-up, as every subcommand) plays the service of a
//   transport-stream file through the stream layer as stream-probe play plays it (no tuner: the probe transport under the stream layer's local tuner) for N seconds
//   (8), with the product's caption road: the stream layer's caption worker hands each packet
//   to the caption controller's entry point, which gives it to the caption output of a 960 x 540
//   caption overlay (CaptionView) of the player. The stored caption setting is set to 1 (the
//   first language) first, as the overlay then applies it.
//   The view clock is the player's previewing PCR x 100 / 9: in quarn-tv Control's getPcr reads
//   that PCR through the receiver engine; the probe has no engine, so it hands the PCR to the
//   caption outputs itself.
//   Per caption shown (an update with text), one line
//   {"event":"caption","text":...,"clock_us":...,"pts_us":...,"shot":PNG,"cells":[[x,y,w,h],...]}:
//   its characters, the view clock when it was shown, its display time, the overlay rendered
//   over opaque black right after it was shown (a PNG in DIR) and each character's cell in the
//   overlay's coordinates. At the end {"event":"finished","captions":n}. Exit status 0; 1 when
//   the file cannot be played or the service is not found; 2 for a wrong command line.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QImage>
#include <QPointer>

#include "platform/ui/scheduler.h"
#include "tools/ui-probe/captions_stream.h"
#include "tools/ui-probe/probe.h"
#include "tv-app/model/control.h"
#include "tv-app/ui/player/caption_view.h"

namespace uiprobe {

namespace {

constexpr int kWidth = 960, kHeight = 540;

}  // namespace

int runCaptions(Probe& probe, const std::vector<std::string>& args) {
  const std::string ts = option(args, "ts", "");
  const std::string shots = option(args, "shots", "");
  const int service = std::atoi(option(args, "service", "0").c_str());
  const double seconds = std::atof(option(args, "seconds", "8").c_str());
  const int packetSize = std::atoi(option(args, "packet-size", "188").c_str());
  if (ts.empty() || shots.empty() || service < 0 || service > 0xFFFF || !(seconds > 0) ||
      (packetSize != 188 && packetSize != 192)) {
    probe.error("usage: captions --ts FILE --service SID [--seconds N] [--packet-size 188|192] --shots DIR");
    return 2;
  }

  // Shared with the caption outputs' PCR source, which a decoder thread may read for a moment
  // after the overlay has gone; it answers false once the stream has stopped.
  auto stream = std::make_shared<CaptionsStream>(ts, packetSize, static_cast<uint16_t>(service));
  if (!stream->create()) {
    probe.error("no stream layer for " + ts);
    return 1;
  }
  setCaptionPcrSource([stream](uint64_t* pcr) { return stream->readPcr(pcr); });

  mirsk::CaptionController& captions = *mirsk::Control::sharedInstance().captionController();
  captions.setSubtitleSetting(1);
  auto overlay = std::make_unique<CaptionView>(1, QRect(0, 0, kWidth, kHeight));
  overlay->setObjectName("SubtitleCaptionView");
  overlay->show();
  overlay->createCaptionOutput();
  SubtitleView* view = overlay->subtitleView();
  if (!view) {
    probe.error("no caption output");
    return 1;
  }

  int shown = 0, printed = 0;
  QPointer<CaptionView> target(overlay.get());
  view->setShowWatcher([&, target](const SubtitleShown& s) {
    if (s.text.empty()) return;
    uint64_t pcr = 0;
    const int64_t clock = stream->readPcr(&pcr) ? static_cast<int64_t>(pcr * 100 / 9) : -1;
    const std::string path = shots + "/caption-" + std::to_string(++shown) + ".png";
    // After the view's own redisplay, which was posted just before.
    quarn::ui::Scheduler::main().post([&probe, &printed, target, s, clock, path] {
      if (!target) return;
      QImage image(target->size(), QImage::Format_RGB32);
      image.fill(Qt::black);
      target->render(&image);
      const bool saved = image.save(QString::fromStdString(path), "PNG");
      std::vector<std::vector<int64_t>> cells;
      for (const QRect& c : s.cells) cells.push_back({c.x(), c.y(), c.width(), c.height()});
      ++printed;
      probe.print(Event("caption")
                      .add("text", s.text)
                      .add("clock_us", clock)
                      .add("pts_us", s.clock)
                      .add("shot", saved ? path : std::string())
                      .add("cells", cells));
    });
  });

  int status = stream->start() ? 0 : 1;
  bool pids = false;
  if (!status) {
    probe.waitFor([&] {
      pids = pids || stream->poll();
      return false;
    }, seconds);
  }
  if (!status && !pids) {
    probe.error("service " + std::to_string(service) + " not found in the PAT and PMT");
    status = 1;
  }
  view->setShowWatcher(nullptr);
  probe.pause(0.1);  // the last shots
  overlay.reset();
  setCaptionPcrSource({});
  stream->stop();
  probe.print(Event("finished").add("captions", printed));
  return status;
}

}  // namespace uiprobe
