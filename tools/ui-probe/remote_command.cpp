// ui-probe remote --service SID [--seconds N] [--grab PATH]: once the start-up has run, chooses
// "remote" in the connection window's choice as a user does (its button clicked), then prints
// {"event":"qvjf","type":T} for every "QvjfClientNotification" Control posts, once the
// remote-viewing client exists {"event":"portmap","request","stream","data","eventing"} with the
// tunnels' local ports, and when the three fixed tunnels are open
// {"event":"tunnels","eventing_local","eventing_remote"}; then plays SID and writes the
// framebuffer as `player` does; then {"event":"guide","loads"} (the guide streams the
// application stored, as its guide notifications count them) and
// {"event":"logo","service_id","bytes"} (the service's logo it holds), waiting up to 20 s for
// both (0 when there is none). Exit status 0 when the tunnels
// opened and the playback (and the grab, if asked) did.
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "tools/ui-probe/channels.h"
#include "tools/ui-probe/probe.h"
#include "tv-app/model/control.h"
#include "tv-app/model/control_model.h"
#include "tv-app/ui/epg/epg_item_manager.h"

namespace uiprobe {

int runRemote(Probe& probe, const std::vector<std::string>& args) {
  const int sid = std::atoi(option(args, "service", "0").c_str());
  const double seconds = std::atof(option(args, "seconds", "8").c_str());
  const std::string grab = option(args, "grab", "");
  if (sid <= 0) {
    probe.error("remote needs --service SID");
    return 1;
  }
  // The notifications as they come, printed on this thread.
  std::mutex lock;
  std::vector<std::string> types;
  bool started = false;
  quarn::NotificationCenter& center = quarn::NotificationCenter::default_center();
  const auto observer = center.add_observer(mirsk::kQvjfClientNotification, nullptr, [&](const quarn::Notification& n) {
    const quarn::Value* type = n.user_info.find(mirsk::kQvjfClientNotificationType);
    std::lock_guard<std::mutex> g(lock);
    types.push_back(type && type->string() ? *type->string() : "");
  });
  std::atomic<int> guideLoads{0};
  const auto guideObserver =
      center.add_observer(mirsk::kEpgNotification, nullptr, [&](const quarn::Notification&) { ++guideLoads; });
  struct Unobserve {
    quarn::NotificationCenter& center;
    quarn::NotificationCenter::ObserverId id;
    ~Unobserve() { center.remove_observer(id); }
  } unobserve{center, observer}, unobserveGuide{center, guideObserver};
  auto flush = [&] {
    std::vector<std::string> now;
    {
      std::lock_guard<std::mutex> g(lock);
      now.swap(types);
    }
    for (const std::string& t : now) {
      probe.print(Event("qvjf").add("type", t));
      if (t == "QvjfClientNotification_JingleStarted") started = true;
    }
  };

  const std::string button = "ConnectionWindowController/SelectConnectionViewController/remoteModeButton";
  if (!probe.click(button, 60)) {
    probe.error("no remote choice in the connection window");
    return 1;
  }
  mirsk::Control& control = mirsk::Control::sharedInstance();
  bool mapped = false;
  probe.waitFor([&] {
    flush();
    if (!mapped && control.tunnelClientExists() && !control.portMap().empty()) {
      mapped = true;
      const quarn::Dictionary& map = control.portMap();
      auto local = [&](const char* name) -> int64_t {
        const auto it = map.find(name);
        const quarn::Value* v = it == map.end() ? nullptr : it->second.find("Local");
        return v ? v->to_integer() : -1;
      };
      probe.print(Event("portmap")
                      .add("request", local(mirsk::kQvjfClientRequestTunnel))
                      .add("stream", local(mirsk::kQvjfClientStreamTunnel))
                      .add("data", local(mirsk::kQvjfClientDataTunnel))
                      .add("eventing", local(mirsk::kQvkfClientEventingTunnel)));
    }
    return started;
  }, 120);
  flush();
  if (!started) {
    probe.error("the tunnels did not open");
    return 1;
  }
  probe.print(Event("tunnels")
                  .add("eventing_local", int64_t(control.eventingPortLocal()))
                  .add("eventing_remote", int64_t(control.eventingPortRemote())));
  const int status = playService(probe, sid, seconds, grab);
  flush();
  // What the application fetched of the tuner's files through the tunnel (its content loader,
  // from the URLs the channels publish): the guide streams it stored (each announced with the
  // model's guide notification, which a failed or empty transfer never posts) and the bytes of
  // the service's logo.
  const mirsk::ChannelRef channel = channelWithServiceId(uint16_t(sid));
  size_t logo = 0;
  probe.waitFor([&] {
    const mirsk::ModelRef model = control.controlModel();
    if (!logo && model && channel)
      if (const std::optional<quarn::Data> bytes = model->getLogo(uint16_t(sid), channel->originalNetworkId()))
        logo = bytes->size();
    return guideLoads.load() > 0 && logo > 0;
  }, 20);
  probe.print(Event("guide").add("loads", int64_t(guideLoads.load())));
  probe.print(Event("logo").add("service_id", sid).add("bytes", int64_t(logo)));
  return status;
}

}  // namespace uiprobe
