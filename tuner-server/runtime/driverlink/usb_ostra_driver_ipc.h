// The tuner server's link to the USB driver proxy: its distributed-objects service
// "tavrel.UsbOstraDriver" for control calls, the two driver-socket interfaces for stream and
// contents data, and its device notifications, which become MacPD_NotifyDeviceConnected and
// MacPD_NotifyDeviceDisConnected.
//
// The link is looked up once a second until the service answers. When the driver proxy goes
// away (its connection dies), the link drops the service and both sockets, tells the delegate
// and starts looking again, so a restarted proxy is picked up without restarting the tuner
// server. While it looks, and when the service answers, a socket interface whose socket has
// died (the proxy's end went while the service was already gone) is closed and opened again.
// Every relay answers -100 (getCountOfTuner 0) while there is no service.
//
// All state is process-wide; shutdown() stops the link's two threads, joins them and forgets
// everything, so a later connect starts afresh.
#pragma once

#include <cstdint>
#include <string>

#include "platform/records/driver_records.h"

class UsbOstraDriverConnectionDelegete {
 public:
  virtual ~UsbOstraDriverConnectionDelegete() = default;
  virtual void ConnectedToServer() = 0;
  virtual void ConnectToSelectedTuner() = 0;
  virtual void Connected(const std::string& serial, int32_t index, uint32_t vendorId,
                         uint32_t productId) = 0;
  virtual void Disconnected(const std::string& serial, int32_t index) = 0;
  // The driver proxy went away; the link is being looked up again.
  virtual void DisconnectedFromServer() {}
};

// The segment a stream start handed back: its name, and its descriptor when the proxy passed
// it over the socket (owned by the receiver; -1 otherwise).
struct UsbDriverSegment {
  std::string name;
  int fd = -1;
};

class UsbOstraDriverInterProcComm {
 public:
  UsbOstraDriverInterProcComm() = delete;

  // Observes the device notifications (any sender) on the link's event thread.
  static void registTunerDetectionNotification();
  // Starts the connection on the link's thread and returns at once; the delegate's
  // ConnectedToServer runs on that thread once the service answers (again after every loss).
  // The delegate must stay alive until shutdown().
  static void connectToUsbOstraDriverServer(UsbOstraDriverConnectionDelegete* delegate);
  static bool isConnectedToServer();
  // True while both driver-socket interfaces have an open connection.
  static bool isSocketLinkOpen();
  static void shutdown();

  // Distributed-objects relays.
  static uint32_t getCountOfTuner();
  static int32_t getSerialStr(uint32_t tunerIndex, std::string* serial);
  static int32_t getSignalLevel(uint32_t tunerIndex, int32_t systemIndex, SignalLevel_t* level);
  static int32_t selectChannel(uint32_t tunerIndex, int32_t systemIndex, int32_t wave,
                               uint64_t freq, uint16_t tsId, uint16_t serviceId);
  static int32_t getTunerStatus(uint32_t tunerIndex, int32_t systemIndex, TunerStatus_t* status);
  static int32_t sleepTuner(uint32_t tunerIndex);
  static int32_t setServiceID(uint32_t tunerIndex, int32_t systemIndex, uint32_t serviceId);
  static int32_t setSys2ThroughSettings(uint32_t tunerIndex, int32_t systemIndex);
  static int32_t setSys1TranscodeSettings(uint32_t tunerIndex, int32_t systemIndex,
                                          const TranscodeSettings_t& settings);
  static int32_t pushSys1Stream(uint32_t tunerIndex);
  static int32_t getRecInfoCount(const KQ730_RecDateInfo_t& date);
  static int32_t setRecContentSavePath(const char* path, uint64_t length);
  static uint32_t searchContentInfoUniqueId(uint32_t startId);
  static int32_t setRecInfo(uint32_t tunerIndex, int32_t systemIndex, const RecInfo_t& info);
  static int32_t startRecord(uint32_t tunerIndex, int32_t systemIndex);
  static int32_t stopRecord(uint32_t tunerIndex, int32_t systemIndex);
  static int32_t setPlayInfo(uint32_t tunerIndex, const RecInfo_t& info);
  static int32_t getContentInfo(uint32_t uniqueId, KQ730_ContentInfo_t* info);
  static int32_t updateContentInfo(uint32_t tunerIndex, uint32_t uniqueId,
                                   const KQ730_ContentInfo_t& info);
  static int32_t deleteContent(uint32_t tunerIndex, uint32_t uniqueId);
  static int32_t deleteAllContent(uint32_t tunerIndex);
  static int32_t adjustPcrOffset(uint32_t uniqueId, uint64_t offset, uint64_t* adjusted);
  static int32_t getSelectedTunerInfo(int32_t* tunerIndex, std::string* serial, uint32_t* vid,
                                      uint32_t* pid);
  static int32_t setLNAState(uint32_t tunerIndex, int32_t systemIndex, int32_t wave, bool setting);
  static int32_t isSupportLNA(uint32_t tunerIndex, bool* flag);

  // Driver-socket relays. The start relays fill *segment only on 0. The read relays answer
  // where in the stream's segment their *count bytes start (*offset); the caller copies them
  // out before the stream's next read.
  static int32_t startSys1Recv(uint32_t tunerIndex, UsbDriverSegment* segment);
  static int32_t stopSys1Recv(uint32_t tunerIndex);
  static int32_t startSys2Recv(uint32_t tunerIndex, int32_t systemIndex, UsbDriverSegment* segment);
  static int32_t stopSys2Recv(uint32_t tunerIndex);
  static int32_t startPlay(uint32_t tunerIndex, uint64_t offset90k, UsbDriverSegment* segment);
  static int32_t stopPlay(uint32_t tunerIndex);
  static int32_t getSys1Stream(uint32_t tunerIndex, uint64_t bufferLength, uint64_t* count,
                               uint8_t flag, uint64_t* offset);
  static int32_t getSys2Stream(uint32_t tunerIndex, uint64_t bufferLength, uint64_t* count,
                               uint8_t flag, uint64_t* offset);
  static int32_t getPlayStream(uint32_t tunerIndex, uint64_t bufferLength, uint64_t* count,
                               uint8_t flag, uint64_t* offset);
  static int32_t getRecDateListCount(uint32_t* count);
  static int32_t getRecDateList(uint32_t maximum, KQ730_RecDateInfo_t* dates, uint32_t* count);
  static int32_t getRecInfoList(KQ730_ContentInfo_t* titles, uint32_t maximum, uint32_t* count,
                                const KQ730_RecDateInfo_t& date);
  static int32_t setThumbnailData(uint32_t tunerIndex, uint32_t uniqueId, const uint8_t* bytes,
                                  uint32_t length);
  static int32_t getThumbnailOfRecContent(uint32_t uniqueId, uint8_t* buffer, uint64_t bufferLength,
                                          uint64_t* outLength);
};
