// The service provider's tuner, network and remote settings operations: each reads the
// information container (object "32") where the tuner publishes the value, or calls one vendor
// action, on the caller's thread.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <thread>

#include "tv-app/network-tuner/cds_item_parser.h"
#include "tv-app/network-tuner/service_provider.h"
#include "tv-app/network-tuner/vendor_vocabulary.h"

namespace {

// Turns tuner state into the application's records, and settings into vendor action arguments.
// Reads come either from the cached information container, under its lock and with an updateId of
// "-1" meaning not filled yet, or from a call through devFinder_ whose reply is a list of named
// texts. getDms joins the two: it tries the cache, browses when needed, stores the answer and
// reads the cache again. The versatile state has its own lock, value and valid flag, and stays
// cached until it is invalidated. Some operations sleep between tries, so callers can be blocked
// for seconds.
constexpr const char* kInfoObject = "32";

// Copies a text into a fixed field, cut to the field and zero-terminated.
template <size_t N>
void copyText(char (&field)[N], const char* text) {
  // A null text leaves the field as it was, so callers start from a cleared record.
  if (!text) return;
  // The scan stops at N - 1, which leaves room for the zero and never reads further into a source
  // without a terminator in that range.
  const size_t n = strnlen(text, N - 1);
  memcpy(field, text, n);
  field[n] = '\0';
}

// Takes dotted decimal text. Anything inet_pton refuses, an empty text included, becomes four zero
// bytes, so a failure looks like an unset address.
void readAddress(const std::string& text, uint8_t out[4]) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) {
    memset(out, 0, 4);
    return;
  }
  memcpy(out, &a.s_addr, 4);  // network order: first octet first
}

// An unknown text gives 0, the same value as "UNCONNECTED".
uint8_t storageStateOf(const std::string& s) {
  return s == "UNCONNECTED" ? 0 : s == "UNINITIALIZED" ? 1 : s == "READY" ? 2 : 0;
}

// Unlike the storage state, an unknown or missing text has its own value, 2, and so is not taken
// for "READY".
uint32_t recordStateOf(const std::string& s) {
  return s == "READY" ? 0 : s == "RECORDING" ? 1 : 2;
}

// "TB" 1, "BS" 2, "CS" 4, else 0.
uint32_t waveOf(const std::string& s) { return s == "TB" ? 1 : s == "BS" ? 2 : s == "CS" ? 4 : 0; }

// Scans to the end, so the last of several items with the same type wins. The pointer refers into
// the vector and holds only while the container's lock is kept; null means no such item.
const BzNetworkInfo* lastOfType(const std::vector<BzNetworkInfo>& networks, const char* type) {
  const BzNetworkInfo* found = nullptr;
  for (const BzNetworkInfo& n : networks)
    if (n.bz_lanType == type) found = &n;
  return found;
}

// Blocks the calling thread, so no lock that others wait for should be held around it.
void settingsPauseMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

uint32_t ServiceEventObserver::getAreaCode(CAreaCode* out) {
  BzInfoContainer& info = cache_.originalContainer().info;
  Lock l(info.lock);
  if (info.updateId == "-1") return kNotCached;
  // A null out still tells the caller, by the return code, whether the container is cached.
  if (out) out->areaCode = uint8_t(vendor::readDecimal(info.tuner.bz_areaCode));
  return 0;
}

// Builds the object id of the channel's item, browses its metadata and reads the signal strength
// from the first item. A failed browse, an unreadable answer or a missing devFinder_ gives level 0
// with a success code, so 0 can also mean that nothing was measured.
uint32_t ServiceEventObserver::getAntennaLevel(const DMXParam::Channel& channel,
                                               CAntennaLevel& out) {
  std::string model;
  DevFinder::DmsDevice device{};
  // The model name decides the form of the object id below. If the device is not found, model
  // stays empty and the prefixed form is used.
  if (devFinder_ && devFinder_->getDevice(udn_.c_str(), device) == 0)
    model.assign(device.modelName, strnlen(device.modelName, sizeof device.modelName));
  // Network 4 selects container "11", networks 6 and 7 select "12", and the rest "00".
  // getStateVarsatile pairs the same "11" and "12" with the BS and CS waves.
  const char* wave = channel.originalNetworkId == 4                                     ? "11"
                     : channel.originalNetworkId == 6 || channel.originalNetworkId == 7 ? "12"
                                                                                        : "00";
  char id[64];
  // The service id is four hexadecimal digits with leading zeros: network 4 with urlServiceId 0x65
  // gives "110065".
  snprintf(id, sizeof id, "%s%04x", wave, unsigned(channel.urlServiceId));
  static const char* const kPlainIds[] = {"NTX-A410", "NTX-A411", "NTX-C530",
                                          "NTX-C540", "NTX-D602", "NTX-D603"};
  bool plain = false;
  for (const char* m : kPlainIds) plain = plain || model == m;
  // The listed models take the bare id, such as "110065"; others take "SHOWSHAREDEVENT/110065".
  const std::string objectId = plain ? std::string(id) : std::string("SHOWSHAREDEVENT/") + id;
  // This return comes before out.level is set, so on kBadArgument the caller's old level remains.
  if (channel.serviceId == 0) return kBadArgument;
  out.level = 0;
  if (!devFinder_) return 0;
  ActionArguments reply =
      vendor::outArguments({"Result", "NumberReturned", "TotalMatches", "UpdateID"});
  // From here on a failure is not reported, and the level already set to 0 stands.
  if (devFinder_->browseMetadata(objectId.c_str(), reply) != 0) return 0;
  std::vector<BzVideoBroadcast> items;
  const std::string result = vendor::valueOf(reply, "Result");
  if (CdsItemParser::getVideoBroadcasts(result.c_str(), items) == 0 && !items.empty())
    out.level = vendor::readInt(items.front().upnp_signalStrength);
  return 0;
}

// Asks the tuner on each call, without the cache. The record is filled after the action has
// succeeded, so on kActionFailed it is unchanged.
uint32_t ServiceEventObserver::getOfdmTunerInfo(COfdmTunerInfo& out) {
  if (!devFinder_) return kActionFailed;
  ActionArguments reply = vendor::outArguments(*vendor::findAction("X_GetOfdmTunerInfo"));
  if (devFinder_->invoke(nullptr, vendor::serviceId(vendor::kBriscaControl).c_str(),
                         "X_GetOfdmTunerInfo", {}, reply) != 0)
    return kActionFailed;
  out.cn = uint8_t(vendor::readInt(vendor::valueOf(reply, "Cn")));
  out.frequency = uint32_t(vendor::readInt(vendor::valueOf(reply, "Frequency")));
  out.ber = uint32_t(vendor::readInt(vendor::valueOf(reply, "Ber")));
  out.agc = uint32_t(vendor::readInt(vendor::valueOf(reply, "Agc")));
  // Both flags are true for the number 1 alone; another number reads as false.
  out.sync = vendor::readInt(vendor::valueOf(reply, "Sync")) == 1;
  out.needNetworkStationSearch =
      vendor::readInt(vendor::valueOf(reply, "NeedNetworkStationSearch")) == 1;
  return 0;
}

// Fills the record from the last 2.4 GHz and 5 GHz items in the cache. The mode, the DHCP flag and
// the addresses come from the 2.4 GHz item, the 5 GHz item supplies its channel and can supply the
// station SSID. In modes 0 and 1 the address and station fields keep what the caller had in them.
uint32_t ServiceEventObserver::getWlanInfo(CWlanInfo& out) {
  BzInfoContainer& info = cache_.originalContainer().info;
  // The lock stays held to the end because w24, w5, a and b refer to items inside the cached
  // vector.
  Lock l(info.lock);
  if (info.updateId == "-1") return kNotCached;
  // The tuners publish both items; a missing one reads as empty texts.
  static const BzNetworkInfo kNone;
  const BzNetworkInfo* w24 = lastOfType(info.networks, "WLAN2.4");
  const BzNetworkInfo* w5 = lastOfType(info.networks, "WLAN5");
  const BzNetworkInfo& a = w24 ? *w24 : kNone;
  const BzNetworkInfo& b = w5 ? *w5 : kNone;
  // The mode is worked out before anything is written, so an unknown word, or no 2.4 GHz item at
  // all, leaves out untouched.
  int32_t mode;
  if (a.bz_connectonMode == "AUTO") mode = 0;
  else if (a.bz_connectonMode == "STAND_ALONE") mode = 1;
  else if (a.bz_connectonMode == "AP") mode = 2;
  else if (a.bz_connectonMode == "ST") mode = 3;
  else return kNoObserver;  // 0x80000004: a mode the record has no value for
  out.mode = mode;
  if (mode == 3) {
    // The whole station area is cleared first.
    out.dhcp = 0;
    memset(out.ipAddress, 0, sizeof out.ipAddress);
    memset(out.subnetMask, 0, sizeof out.subnetMask);
    memset(out.gateway, 0, sizeof out.gateway);
    memset(out.dns, 0, sizeof out.dns);
    memset(out.ssid, 0, sizeof out.ssid);
    memset(out.passphrase, 0, sizeof out.passphrase);
    out.band = 0;
  }
  out.channel24 = uint8_t(vendor::readDecimal(a.bz_wlanChannel));
  out.channel5 = uint8_t(vendor::readDecimal(b.bz_wlanChannel));
  // Modes 2 and 3, access point and station, are the two that carry addresses.
  if (mode >= 2) {
    // Only the exact text "0" means that DHCP is off. An empty or unexpected text counts as on,
    // and the addresses are then zeroed instead of read.
    out.dhcp = a.bz_dhcp == "0" ? 0 : 1;
    if (out.dhcp == 0) {
      readAddress(a.bz_ipAddress, out.ipAddress);
      readAddress(a.bz_subnetMask, out.subnetMask);
      readAddress(a.bz_gateWay, out.gateway);
      readAddress(a.bz_dns, out.dns);
    } else {
      memset(out.ipAddress, 0, 4);
      memset(out.subnetMask, 0, 4);
      memset(out.gateway, 0, 4);
      memset(out.dns, 0, 4);
    }
  }
  if (mode == 3) {
    // The 2.4 GHz item is preferred when both carry a station SSID. If neither does, band stays 0
    // and ssid stays empty from the clearing above.
    const BzNetworkInfo* station = !a.bz_stationSSID.empty() ? &a
                                   : !b.bz_stationSSID.empty() ? &b
                                                               : nullptr;
    if (station) {
      out.band = station == &a ? 2 : 5;
      // An SSID longer than the record holds stays empty rather than cut.
      if (station->bz_stationSSID.size() <= 32)
        memcpy(out.ssid, station->bz_stationSSID.data(), station->bz_stationSSID.size());
    }
  }
  return 0;
}

// Translates the record into the text arguments of X_SetNetworkSetting and sends them, trying up
// to ten times. The mode decides which arguments are filled; the others go out as empty texts or,
// for addresses, as "0x00000000". Bad modes and bands are refused before anything is sent.
uint32_t ServiceEventObserver::setWlanInfo(const CWlanInfo& info) {
  char c24[8], c5[8];
  snprintf(c24, sizeof c24, "%u", unsigned(info.channel24));
  snprintf(c5, sizeof c5, "%u", unsigned(info.channel5));
  const std::string zero = "0x00000000";
  std::string mode, ch24, ch5, dhcp, ip = zero, mask = zero, gw = zero, dns = zero, ssid, pass,
                                       band;
  // With DHCP on, the four address texts keep their zero form and just the switch changes. With
  // DHCP off, all four are written from the record, even if they are zero.
  auto addresses = [&] {
    if (info.dhcp != 0) {
      dhcp = "ON";
    } else {
      dhcp = "OFF";
      ip = vendor::writeAddress(info.ipAddress);
      mask = vendor::writeAddress(info.subnetMask);
      gw = vendor::writeAddress(info.gateway);
      dns = vendor::writeAddress(info.dns);
    }
  };
  switch (info.mode) {
    // Automatic mode sends no channels, no DHCP switch and no band.
    case 0: mode = "AUTO"; break;
    case 1:
      mode = "STAND_ALONE";
      ch24 = c24;
      ch5 = c5;
      break;
    case 2:
      mode = "AP";
      ch24 = c24;
      ch5 = c5;
      addresses();
      break;
    case 3:
      // A station must name its band, as 2 or 5. It is sent as "2.4" or "5", and getWlanInfo
      // reports the same two numbers.
      if (info.band != 2 && info.band != 5) return kBadArgument;
      mode = "ST";
      addresses();
      // The strnlen bound lets an SSID or passphrase fill its whole field without a terminating
      // zero.
      ssid.assign(info.ssid, strnlen(info.ssid, sizeof info.ssid));
      pass.assign(info.passphrase, strnlen(info.passphrase, sizeof info.passphrase));
      band = info.band == 5 ? "5" : "2.4";
      break;
    default: return kBadArgument;
  }
  if (!devFinder_) return kActionFailed;
  ActionArguments in{{"ConnectionMode", mode}, {"Channel2G", ch24}, {"Channel5G", ch5},
                     {"Dhcp", dhcp},           {"IpAddress", ip},   {"SubnetMask", mask},
                     {"GateWay", gw},          {"Dns", dns},        {"Ssid", ssid},
                     {"Passphrase", pass},     {"Band", band}};
  // The passphrase's copies are overwritten before they are freed.
  auto wipePassphrase = [&] {
    // Index 9 is the Passphrase pair in the list above, counting from ConnectionMode as 0. Adding
    // or moving an argument before it means changing this index too. explicit_bzero is used
    // because a plain memset of a buffer about to be freed may be optimised away.
    for (std::string* secret : {&pass, &in[9].second})
      if (!secret->empty()) explicit_bzero(secret->data(), secret->size());
  };
  const std::string service = vendor::serviceId(vendor::kBriscaControl);
  // Each failed try is followed by a 100 ms pause, so ten failures add about one second to the
  // time of the calls themselves.
  for (int attempt = 0; attempt < 10; ++attempt) {
    ActionArguments out;
    if (devFinder_->invoke(nullptr, service.c_str(), "X_SetNetworkSetting", in, out) == 0) {
      // finish() runs on success alone; after a failure devFinder_ stays in use for the next try.
      devFinder_->finish();  // the tuner leaves this network
      wipePassphrase();
      return 0;
    }
    settingsPauseMs(100);
  }
  wipePassphrase();
  return kActionFailed;
}

// Answers from the cache unless a refresh is forced or the container is not filled. The cache lock
// is not held during the browse, since getDmsCache takes and releases it by itself.
uint32_t ServiceEventObserver::getDms(CDms& dms, const char* udn) {
  if (!dms.forceRefresh) {
    const uint32_t rc = getDmsCache(dms, udn);
    // Only kNotCached leads on to the browse. Success and errors such as an unknown udn are
    // returned at once, because a new browse would not change them.
    if (rc != kNotCached) return rc;
  }
  if (!devFinder_) return kActionFailed;
  ActionArguments reply =
      vendor::outArguments({"Result", "NumberReturned", "TotalMatches", "UpdateID"});
  // A browse error is returned with its own code, not mapped to kActionFailed.
  if (const int rc = devFinder_->browse(kInfoObject, "BrowseDirectChildren", reply); rc != 0)
    return uint32_t(rc);
  updateDmsCache(kCdsInformation, vendor::valueOf(reply, "Result").c_str(),
                 vendor::valueOf(reply, "UpdateID").c_str(),
                 uint32_t(vendor::readDecimal(vendor::valueOf(reply, "NumberReturned"))),
                 dms.forceRefresh);
  // The record is always built by getDmsCache, so fresh and cached answers have the same form. If
  // the update did not fill the container, kNotCached comes back from here.
  return getDmsCache(dms, udn);
}

// Joins two sources: the device description from devFinder_ and the tuner and network items from
// the cache. The record is built in a local and copied to dms at the end, so an error leaves
// dms.info unchanged.
uint32_t ServiceEventObserver::getDmsCache(CDms& dms, const char* udn) {
  BzInfoContainer& info = cache_.originalContainer().info;
  Lock l(info.lock);
  if (info.updateId == "-1") return kNotCached;
  DevFinder::DmsDevice device{};
  if (!devFinder_ || !udn || devFinder_->getDevice(udn, device) != 0) return kBadArgument;
  CDmsInfo r{};
  copyText(r.udn, device.udn);
  copyText(r.friendlyName, device.friendlyName);
  copyText(r.modelName, device.modelName);
  copyText(r.modelNumber, device.modelNumber);
  copyText(r.serialNumber, device.serialNumber);
  copyText(r.tunerDeviceName, info.tuner.bz_deviceName.c_str());
  copyText(r.tunerSerialNumber, info.tuner.bz_serialNumber.c_str());
  // Parts that do not parse stay 0: "3.12" gives 3, 12, 0.
  int major = 0, minor = 0, revision = 0;
  sscanf(info.tuner.bz_fwVersion.c_str(), "%d.%d.%d", &major, &minor, &revision);
  r.firmwareVersion[0] = uint8_t(major);
  r.firmwareVersion[1] = uint8_t(minor);
  r.firmwareVersion[2] = uint8_t(revision);
  for (const BzNetworkInfo& n : info.networks) {
    uint8_t* mac = n.bz_lanType == "WIRED"     ? r.wiredMacAddress
                   : n.bz_lanType == "WLAN2.4" ? r.wlan24MacAddress
                   : n.bz_lanType == "WLAN5"   ? r.wlan5MacAddress
                                               : nullptr;
    if (mac) {
      // The six bytes go through m so that a partly read address never reaches the record. The
      // text needs dashes between its pairs, as in 00-1A-2B-3C-4D-5E; otherwise the field stays
      // zero.
      uint8_t m[6] = {};
      if (sscanf(n.bz_macAddress.c_str(), "%02hhx-%02hhx-%02hhx-%02hhx-%02hhx-%02hhx", &m[0],
                 &m[1], &m[2], &m[3], &m[4], &m[5]) == 6)
        memcpy(mac, m, 6);
    }
    if (n.bz_lanType == "WLAN2.4") r.wlan24Channel = uint8_t(vendor::readDecimal(n.bz_wlanChannel));
    const std::string& c = n.bz_connectonMode;
    // These codes are not those of getWlanInfo: "AUTO" is 4 here and 0 there, "AP" is 1 here and 2
    // there. The two must not be compared.
    r.connectionMode = c == "AUTO" ? 4 : c == "AP" ? 1 : c == "ST" ? 2 : c == "STAND_ALONE" ? 3 : 0;
  }
  r.attenuator = vendor::readFlag(info.tuner.bz_attenuator) ? 1 : 0;
  r.powerSupply = vendor::readFlag(info.tuner.bz_powerSupply) ? 1 : 0;
  r.storageState = storageStateOf(info.tuner.bz_storageState);
  r.storageTotal = uint32_t(vendor::readDecimal(info.tuner.bz_storageTotal));
  r.storageUsed = uint32_t(vendor::readDecimal(info.tuner.bz_storageUsed));
  r.storageFree = uint32_t(vendor::readDecimal(info.tuner.bz_storageFree));
  // strtod yields 0 for a text that does not begin with a number.
  r.storageAssumedBitrate = strtod(info.tuner.bz_storageAssumedBitrate.c_str(), nullptr);
  dms.info = r;
  return 0;
}

// Always browses, since a signal level goes stale, and parses the answer into a container of its
// own so that the shared cache is not touched. Without devFinder_ or after a failed browse it
// returns 0 and leaves the three outputs as they were, so callers should preset them.
uint32_t ServiceEventObserver::getWiFiLevel(uint32_t* quality, uint32_t* noise, uint32_t* level) {
  if (!devFinder_) return 0;
  ActionArguments reply =
      vendor::outArguments({"Result", "NumberReturned", "TotalMatches", "UpdateID"});
  if (devFinder_->browse(kInfoObject, "BrowseDirectChildren", reply) != 0) return 0;
  BzInfoContainer own;
  Lock l(own.lock);
  getInfoContainer(vendor::valueOf(reply, "Result").c_str(), own);
  // The first network item must be in station mode; an empty list or another mode gives
  // kWrongState.
  if (own.networks.empty() || own.networks.front().bz_connectonMode != "ST") return kWrongState;
  for (const BzNetworkInfo& n : own.networks) {
    // The values come from the first item that has a station SSID, and later ones are not looked
    // at.
    if (n.bz_stationSSID.empty()) continue;
    if (quality) *quality = uint32_t(vendor::readInt(n.bz_signalQuality));
    if (level) *level = uint32_t(vendor::readInt(n.bz_signalLevel));
    if (noise) *noise = uint32_t(vendor::readInt(n.bz_signalNoise));
    return 0;
  }
  return kWrongState;
}

// The three outputs are optional, and none is written unless the action succeeds. An error from
// invoke is passed on with its own code.
uint32_t ServiceEventObserver::getRecordState(DMXParam::RecordState* state,
                                              DMXParam::BroadcastWave* wave, uint16_t* sid) {
  if (!devFinder_) return kActionFailed;
  ActionArguments reply = vendor::outArguments(*vendor::findAction("X_GetRecordState"));
  const int rc = devFinder_->invoke(nullptr, vendor::serviceId(vendor::kScheduledRecording).c_str(),
                                    "X_GetRecordState", {}, reply);
  if (rc != 0) return uint32_t(rc);
  if (state) *state = DMXParam::RecordState(recordStateOf(vendor::valueOf(reply, "RecordState")));
  if (wave) *wave = DMXParam::BroadcastWave(waveOf(vendor::valueOf(reply, "BroadcastWave")));
  if (sid) *sid = uint16_t(vendor::readHex(vendor::valueOf(reply, "ServiceId")));
  return 0;
}

// The stored value itself is kept, because the next getStateVarsatile starts from it and replaces
// just what the tuner reports.
void ServiceEventObserver::invalidateStateVarsatile() {
  Lock l(versatileLock_);
  versatileValid_ = false;
}

// Returns the stored state while it is valid; otherwise asks the tuner, finds the last channel's
// record and stores the result. The lock is taken three times for short copies and never across
// the action or the wait for the channel list, which can last over five seconds.
uint32_t ServiceEventObserver::getStateVarsatile(DMXParam::StateVarsatile* out) {
  {
    Lock l(versatileLock_);
    if (versatileValid_) {
      if (out) *out = versatileState_;
      return 0;
    }
  }
  if (!devFinder_) return kNotSupported;
  ActionArguments reply = vendor::outArguments(*vendor::findAction("X_GetStateVersatile"));
  if (devFinder_->invoke(nullptr, vendor::serviceId(vendor::kBriscaControl).c_str(),
                         "X_GetStateVersatile", {}, reply) != 0)
    return kNotSupported;
  DMXParam::StateVarsatile state;
  {
    Lock l(versatileLock_);
    // Starting from the stored state lets values the reply does not supply survive, such as the
    // last channel when LastObjectID is "-1".
    state = versatileState_;
  }
  const std::string last = vendor::valueOf(reply, "LastObjectID");
  if (last != "-1") {
    // Any id other than "11" and "12" is treated as terrestrial, wave 1 with the item from
    // TbObjectID.
    uint32_t lastWave = 1;
    std::string itemId = vendor::valueOf(reply, "TbObjectID");
    if (last == "11") {
      lastWave = 2;
      itemId = vendor::valueOf(reply, "BsObjectID");
    } else if (last == "12") {
      lastWave = 4;
      itemId = vendor::valueOf(reply, "CsObjectID");
    }
    DMXParam::Channel channel = state.lastChannel;
    const auto first = std::chrono::steady_clock::now();
    for (;;) {
      // Every 100 ms the channel is looked up again while the list is uncached. Any other result,
      // an error included, ends the wait.
      if (getChannel(channel, itemId.c_str(), DMXParam::BroadcastWave(lastWave)) != kNotCached)
        break;
      // The steady clock keeps the five-second limit right when the system time is changed.
      if (std::chrono::steady_clock::now() - first > std::chrono::milliseconds(5000)) {
        // The channel list is not cached yet: fetch the container itself, then look once more.
        ActionArguments browse =
            vendor::outArguments({"Result", "NumberReturned", "TotalMatches", "UpdateID"});
        if (devFinder_->browse(last.c_str(), "BrowseDirectChildren", browse) == 0)
          updateDmsCache(CdsContainerType(vendor::readDecimal(last)),
                         vendor::valueOf(browse, "Result").c_str(),
                         vendor::valueOf(browse, "UpdateID").c_str(),
                         uint32_t(vendor::readDecimal(vendor::valueOf(browse, "NumberReturned"))),
                         false);
        getChannel(channel, itemId.c_str(), DMXParam::BroadcastWave(lastWave));
        break;
      }
      settingsPauseMs(100);
    }
    state.lastChannel = channel;
    state.lastChannelWave = lastWave;
  }
  state.recordState = recordStateOf(vendor::valueOf(reply, "RecordState"));
  // With no wave in the reply the earlier broadcastWave is kept instead of being set to 0.
  if (const uint32_t w = waveOf(vendor::valueOf(reply, "BroadcastWave")); w != 0)
    state.broadcastWave = w;
  state.serviceId = uint16_t(vendor::readHex(vendor::valueOf(reply, "ServiceId")));
  state.storageState = storageStateOf(vendor::valueOf(reply, "StorageState"));
  int major = 0, minor = 0, revision = 0;
  sscanf(vendor::valueOf(reply, "FwVersion").c_str(), "%d.%d.%d", &major, &minor, &revision);
  // The version is packed from the top byte down with the lowest byte zero: "1.2.3" becomes
  // 0x01020300. The masks keep a part above 255 from spilling into its neighbour.
  state.firmwareVersion = uint32_t(major & 0xFF) << 24 | uint32_t(minor & 0xFF) << 16 |
                          uint32_t(revision & 0xFF) << 8;
  Lock l(versatileLock_);
  versatileState_ = state;
  versatileValid_ = true;
  if (out) *out = versatileState_;
  return 0;
}

// Splits "internal:host:external" or "host:external". "5000:tuner:6000" gives internal port 5000,
// host "tuner" and external port 6000. A text with no colon leaves the rule at its defaults.
void ServiceEventObserver::parsePortRule(const std::string& text, DMXParam::PortTransRule& out) {
  out = DMXParam::PortTransRule{};
  const size_t first = text.find(':');
  if (first == std::string::npos) return;
  const size_t last = text.rfind(':');
  auto port = [](const std::string& digits) {
    // An absent port is -1, which writePortRule takes as not set. Text that does not start with a
    // number reads as 0.
    return digits.empty() ? -1 : int32_t(strtol(digits.c_str(), nullptr, 10));
  };
  std::string host;
  if (first == last) {
    host = text.substr(0, first);
  } else {
    out.internalPort = port(text.substr(0, first));
    // The host is all that lies between the first and last colon, so with two ports given it may
    // contain colons itself.
    host = text.substr(first + 1, last - first - 1);
  }
  out.externalPort = last + 1 == text.size() ? -1 : port(text.substr(last + 1));
  // A long host is cut to leave one byte, already zeroed by the reset above, as the terminator.
  const size_t n = std::min(host.size(), sizeof out.host - 1);
  memcpy(out.host, host.data(), n);
}

// The reverse of parsePortRule. A rule without an external port becomes an empty text, and one
// without an internal port is written in the short form "tuner:6000".
std::string ServiceEventObserver::writePortRule(const DMXParam::PortTransRule& rule) {
  if (rule.externalPort < 0) return "";
  const std::string host(rule.host, strnlen(rule.host, sizeof rule.host));
  if (rule.internalPort < 0) return host + ":" + std::to_string(rule.externalPort);
  return std::to_string(rule.internalPort) + ":" + host + ":" + std::to_string(rule.externalPort);
}

// Null outputs are skipped, and on an error none of them is written.
uint32_t ServiceEventObserver::getRemoteSetting(uint32_t* typeMask, DMXParam::PortTransRule* udp,
                                                DMXParam::PortTransRule* tcp) {
  if (!devFinder_) return kActionFailed;
  ActionArguments reply = vendor::outArguments(*vendor::findAction("X_GetRemoteSetting"));
  const int rc = devFinder_->invoke(nullptr, vendor::serviceId(vendor::kBriscaControl).c_str(),
                                    "X_GetRemoteSetting", {}, reply);
  if (rc != 0) return uint32_t(rc);
  if (typeMask) *typeMask = uint32_t(vendor::readDecimal(vendor::valueOf(reply, "TypeMask")));
  if (udp) parsePortRule(vendor::valueOf(reply, "UdpStatic"), *udp);
  if (tcp) parsePortRule(vendor::valueOf(reply, "TcpStatic"), *tcp);
  return 0;
}

// Sends the mask and both rules in one action, so a caller who wants to change one value should
// first read the others with getRemoteSetting.
uint32_t ServiceEventObserver::setRemoteSetting(uint32_t typeMask, DMXParam::PortTransRule udp,
                                                DMXParam::PortTransRule tcp) {
  if (!devFinder_) return kActionFailed;
  const ActionArguments in{{"TypeMask", std::to_string(typeMask)},
                           {"UdpStatic", writePortRule(udp)},
                           {"TcpStatic", writePortRule(tcp)}};
  ActionArguments out;
  return uint32_t(devFinder_->invoke(nullptr, vendor::serviceId(vendor::kBriscaControl).c_str(),
                                     "X_SetRemoteSetting", in, out));
}

uint32_t ServiceEventObserver::getFdXmppAccount(char* server, size_t* serverLength, char* port,
                                                size_t* portLength, char* username,
                                                size_t* usernameLength, char* password,
                                                size_t* passwordLength, char* id,
                                                size_t* idLength) {
  if (!devFinder_) return kActionFailed;
  ActionArguments reply = vendor::outArguments(*vendor::findAction("X_GetXmppAccount"));
  const int rc = devFinder_->invoke(nullptr, vendor::serviceId(vendor::kBriscaControl).c_str(),
                                    "X_GetXmppAccount", {}, reply);
  if (rc != 0) return uint32_t(rc);
  // Each field as received (still enciphered), with its terminating zero, bounded by the
  // field's limit and by the caller's buffer.
  auto copy = [&](const char* name, size_t bound, char* buffer, size_t* length) {
    // The length is both input and output: the buffer's size going in, the bytes written with the
    // zero coming out. A field without a buffer or with size 0 is reported as length 0.
    if (!buffer || !length || *length == 0) {
      if (length) *length = 0;
      return;
    }
    const std::string v = vendor::valueOf(reply, name);
    const size_t limit = std::min(bound, *length);
    // Neither bound can be 0 here, so limit - 1 does not wrap. A value of 20 bytes for a 10-byte
    // buffer stores 9 and the zero, and the length becomes 10.
    const size_t n = std::min(v.size(), limit - 1);
    memcpy(buffer, v.data(), n);
    buffer[n] = '\0';
    *length = n + 1;
  };
  copy("Server", 147, server, serverLength);
  copy("Port", 31, port, portLength);
  copy("Username", 4115, username, usernameLength);
  copy("Password", 147, password, passwordLength);
  copy("Id", 41, id, idLength);
  return 0;
}

// The lengths passed on do not count the terminating zeros.
uint32_t ServiceEventObserver::setServerInfo(const char* udn, const char* location) {
  if (!devFinder_ || !udn || !location) return kBadArgument;
  return uint32_t(devFinder_->setDeviceLocation(udn, uint32_t(strlen(udn)), location,
                                                uint32_t(strlen(location))));
}

uint32_t ServiceEventObserver::setAttenuator(bool on) {
  if (!devFinder_) return kActionFailed;
  // PowerSupply goes out as "OFF" in both cases, so a call changes the attenuator and also
  // requests that the supply be off.
  const ActionArguments in{{"Attenuator", on ? "ON" : "OFF"}, {"PowerSupply", "OFF"}};
  ActionArguments out;
  return uint32_t(devFinder_->invoke(nullptr, vendor::serviceId(vendor::kBriscaControl).c_str(),
                                     "X_SetTunerSetting", in, out));
}

// Returns 0 whether or not the action ran or succeeded, so the caller cannot learn the outcome
// from the result.
uint32_t ServiceEventObserver::formatStorage() {
  if (devFinder_) {
    ActionArguments out;
    devFinder_->invoke(nullptr, vendor::serviceId(vendor::kBriscaControl).c_str(),
                       "X_FormatDrive", {}, out);
  }
  return 0;
}
