// quarn-dms: the thinnest media server through which a UPnP client browses the tuner
// server's content directory. It reads the settings the media-server model stored, reaches
// tuner server 0 through the tuner-interface proxy (content directory, virtual files, vendor
// control for the UDN), publishes MediaServer:1 with ContentDirectory:1 and ConnectionManager:1,
// counts the container updates the tuner server announces into ContainerUpdateIDs and
// SystemUpdateID, and serves the virtual files on its own HTTP port (and on the device's port,
// which is all a remote-viewing tunnel to the tuner's request port reaches).
//
// Settings of its own (domain "tavrel.Kelvane-DMS"): "ListenAddress" (default 127.0.0.1),
// "AllowRemoteEdits" (default false: DestroyObject, UpdateObject and the record-schedule
// create and delete not from the LAN), "AllowRemoteControl" (default false: the vendor actions
// that reset, format, change the network or user settings or update the firmware not from
// the LAN), "VendorDomain" (the domain of the vendor services' URNs, default
// "schemas-tavrel-com"), "ModelName" (default: the product information of the tuner server's
// initial settings). On this host those actions are served only to the server's own user,
// whatever the settings say. As a tuner that can be viewed remotely it hands out the account of
// "RemoteAccountServer", "RemoteAccountPort", "RemoteAccountUser", "RemoteAccountPassword" and
// "RemoteAccountResourceId" (X_GetXmppAccount, each field enciphered with the account field
// codec under "FdAccountCodecKey" and "FdAccountCodecIV"; served as the changing actions are)
// and keeps its remote setting in "RemoteTypeMask", "RemoteUdpStatic" and "RemoteTcpStatic".
// The user id of the cloud-recording storage account it records to is
// "BaiduStorageAccountUserId" (X_GetBaiduStorageAccountUserID answers "" while none is set;
// X_SetBaiduStorageAccountUserID is served as the changing actions are).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/media-server/didl.h"
#include "platform/media-server/http_server.h"
#include "platform/media-server/upnp_device.h"
#include "tuner-server/proxy/dms-client/dms_client.h"

struct X_ScheduledRecordingItem;

namespace quarn {
class UserDefaults;
}

namespace quarn::dms_app {

struct Settings {
  uint16_t httpd_port = 50125;
  int max_connections = 2;
  std::string server_name = "TAVREL Digital MediaServer";
  std::string listen_address = "127.0.0.1";
  bool allow_remote_edits = false;
  bool allow_remote_control = false;
  std::string vendor_domain = "schemas-tavrel-com";
  std::string model_name;  // empty: the tuner server's product information
};
// Parses the stored "key:value" CR LF lines over the defaults.
void ParseConfigText(const std::string& text, Settings* settings);

// Object ids: "0" the root, the containers by their number ("10", "20", ...), a channel
// "<container>_<service id>", a title "20_<uid>".
inline constexpr const char* kBriscaControl = "X_BriscaControl";
inline constexpr const char* kScheduledRecording = "X_ScheduledRecording";
// The vendor control service's description, and whether an action of it is one that only a
// loopback peer may call (unless the setting allows the LAN).
std::string BriscaControlScpd();
// The scheduled-recording service's description, and the record-schedule vocabulary
// (dms_schedule.cpp): items as a document of "item" elements, and the one item of a create
// request (false when it names no known class or wave, or its time cannot be read).
std::string ScheduledRecordingScpd();
std::string XsrsItemElement(const X_ScheduledRecordingItem& item);
// A resource's duration attribute: hours, minutes and seconds, each of at least two digits
// (the TV application's control point reads a shorter text as no duration).
inline std::string ResourceDuration(uint32_t seconds) {
  char b[32];
  std::snprintf(b, sizeof b, "%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return b;
}
std::string XsrsDocument(const std::vector<X_ScheduledRecordingItem>& items);
bool XsrsParseElements(const std::string& elements, X_ScheduledRecordingItem* item);
bool IsDestructiveVendorAction(const std::string& action);

// The media server's own settings domain.
inline constexpr const char* kDmsDomain = "tavrel.Kelvane-DMS";
inline constexpr const char* kRemoteAccountServer = "RemoteAccountServer";
inline constexpr const char* kRemoteAccountPort = "RemoteAccountPort";
inline constexpr const char* kRemoteAccountUser = "RemoteAccountUser";
inline constexpr const char* kRemoteAccountPassword = "RemoteAccountPassword";
inline constexpr const char* kRemoteAccountResourceId = "RemoteAccountResourceId";
inline constexpr const char* kRemoteTypeMask = "RemoteTypeMask";
inline constexpr const char* kRemoteUdpStatic = "RemoteUdpStatic";
inline constexpr const char* kRemoteTcpStatic = "RemoteTcpStatic";
inline constexpr const char* kStorageAccountUserId = "BaiduStorageAccountUserId";
// The remote-viewing actions' back end in those settings (dms_remote.cpp): the five account
// fields enciphered (602 while any is not set), the remote setting as stored (mask 0 and empty
// rules when none is), and its change (402 for a mask that is no unsigned decimal or a rule
// that is not "[internal:]host:external").
media_server::ActionResult RemoteAccountAction(const UserDefaults& own);
media_server::ActionResult GetRemoteSettingAction(const UserDefaults& own);
media_server::ActionResult SetRemoteSettingAction(UserDefaults& own, const media_server::ActionArgs& in);
// A byte range of a title of `size` bytes ("bytes=A-B", "bytes=A-", "bytes=-N"): 1 with its
// first and last byte, 0 when the header asks for nothing this server serves as one range (the
// whole title is answered), -1 when no byte of it exists (416).
int ParseByteRange(const std::string& header, uint64_t size, uint64_t* first, uint64_t* last);

// What the media server has learnt of a finished title's bytes while it streamed them
// (dms_streams.cpp): the PID of its first PCR (its clock) and that PCR (its time 0), and
// packets of the clock, some 256 KiB apart, by byte offset with their PCR.
struct TitleMap {
  std::mutex lock;
  uint64_t size = 0;
  int clock_pid = -1;
  int64_t origin = -1;
  std::map<uint64_t, int64_t> noted;
};

class MediaServerApp : public media_server::ActionHandler {
 public:
  MediaServerApp() = default;
  ~MediaServerApp() override { Stop(); }

  // Connects to tuner server 0 (retrying until stop is set), then reads the settings (which
  // the tuner server's media-server model stores before it serves the proxy), registers the
  // update callback, starts the HTTP server and the UPnP device. false with the reason.
  bool Start(const std::function<Settings()>& load_settings, const std::atomic<bool>& stop,
             std::string* error);
  void Stop();

  media_server::ActionResult OnAction(const std::string& service, const std::string& action,
                                      const media_server::ActionArgs& in,
                                      const media_server::ControlPeer& peer) override;
  // Whether a control point may call an action that changes or deletes: on this host only
  // when its socket is the server's own user's, from elsewhere only when lan_allowed.
  static bool MayChange(const media_server::ControlPeer& peer, bool lan_allowed) {
    return peer.loopback ? peer.same_user : lan_allowed;
  }
  std::vector<std::pair<std::string, std::string>> EventedState(
      const std::string& service) override;

 private:
  // The objects' URLs name `host` (UrlHost of the control point).
  media_server::ActionResult Browse(const media_server::ActionArgs& in, const std::string& host);
  std::string UrlHost(const media_server::ControlPeer& peer) const;
  media_server::ActionResult DestroyObject(const media_server::ActionArgs& in,
                                           const media_server::ControlPeer& peer);
  bool ChildrenOf(const std::string& id, const std::string& host, std::vector<media_server::DidlObject>* out,
                  int* error);
  bool ObjectOf(const std::string& id, const std::string& host, media_server::DidlObject* out, int* error);
  bool InformationItems(const std::string& parent, std::vector<media_server::DidlObject>* out);
  void OnContainerUpdate(const std::string& container);
  // Keeps the container updates of tuner-server instance 1 registered (opened again after
  // that instance restarts) until Stop.
  void FollowSecondInstance();
  std::string ContainerUpdateIDs_locked() const;
  // The update id a Browse of the object answers (under lock_).
  uint32_t BrowseUpdateId_locked(const std::string& id) const;
  bool VirtualFile(const std::string& path, std::string* body, std::string* type, int* status);
  std::string ProtocolInfoList();
  std::string ProductName();
  // The vendor control service (dms_vendor.cpp).
  media_server::ActionResult VendorAction(const std::string& action,
                                          const media_server::ActionArgs& in,
                                          const media_server::ControlPeer& peer);
  // The scheduled-recording service (dms_schedule.cpp).
  media_server::ActionResult ScheduleAction(const std::string& action,
                                            const media_server::ActionArgs& in,
                                            const media_server::ControlPeer& peer);
  // The live and recorded streams (dms_streams.cpp).
  bool OpenStream(const media_server::StreamRequest& request, media_server::StreamResponse* response);
  // The size in bytes of a title whose recording has ended; false for one being recorded.
  bool FinishedTitleSize(uint32_t uid, uint64_t* size);
  std::shared_ptr<TitleMap> TitleMapOf(uint32_t uid, uint64_t size);
  std::string Udn();

  Settings settings_;
  dms::Connection cds_;    // type 7
  dms::Connection vdir_;   // type 9
  dms::Connection vendor_;  // type 4
  std::mutex vendor_lock_;   // its opening
  dms::Connection schedule_;  // type 5
  std::mutex schedule_lock_;
  std::unique_ptr<dms::CallbackListener> schedule_events_;
  std::string state_change_;  // the last StateChange, under lock_
  std::unique_ptr<dms::CallbackListener> listener_;
  // Instance 1 records the reservations instance 0 hands over; its titles land in the shared
  // title store, so its recordings-container updates are ours too.
  dms::Connection cds1_;  // type 7 to instance 1
  std::unique_ptr<dms::CallbackListener> listener1_;
  std::thread follow1_;
  std::mutex follow1_lock_;
  std::condition_variable follow1_wake_;
  bool follow1_stop_ = false;
  media_server::HttpFileServer http_;
  media_server::UpnpMediaServer upnp_;
  std::mutex lock_;  // the update ids
  uint32_t system_update_id_ = 0;
  std::map<std::string, uint32_t> container_update_ids_;
  std::mutex titles_lock_;
  std::map<uint32_t, std::shared_ptr<TitleMap>> titles_;
  bool started_ = false;
};

}  // namespace quarn::dms_app
