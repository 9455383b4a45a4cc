// The content-directory item records: every property of a media server's item kept as the
// text the server sent (UTF-8), lists in document order; numbers are read only where a value is
// used. The equality of the video records decides whether a broadcast item has changed.
#pragma once

#include <string>
#include <vector>

using TextList = std::vector<std::string>;

struct BzObject {
  std::string object_id, parentID, restricted, dc_title, upnp_class;
};

struct BzVideoInfo : BzObject {
  std::string res, arib_objectType;
  TextList upnp_genre;
  std::string upnp_channelName, upnp_channelNr, upnp_scheduledStartTime, upnp_scheduledEndTime,
      dc_description;
  TextList arib_longDescription;
  std::string upnp_rating, upnp_icon, upnp_icon_arib_resolution;
  TextList arib_videoComponentType, arib_audioComponentType;
  std::string arib_dataProgramInfo, arib_dataProgramInfo_sync, arib_captionInfo,
      arib_multiESInfo, bz_networkID, bz_transportStreamID, bz_serviceID, bz_serviceType,
      bz_genreCode, bz_originalMpeg2;

  // Every property but the object's own fields and bz_originalMpeg2.
  bool operator==(const BzVideoInfo& other) const;
};

struct BzVideoBroadcast : BzVideoInfo {
  std::string upnp_signalStrength, upnp_signalLocked, upnp_tuned, bz_epg, bz_presentEventID,
      bz_followingEventID, bz_onesegServiceID, bz_frequency, bz_transportStreamName;
  TextList bz_affiliationID;
  std::string bz_lastScanNotSynced, bz_channelOriginalMpeg2;

  // The video properties and the channel's own; the signal strength alone is no change.
  bool operator==(const BzVideoBroadcast& other) const;
};

struct BzVideoItem : BzVideoInfo {
  std::string res_duration, dc_date, bz_protection, bz_label, bz_thumbnail, bz_thumbnail_count,
      bz_thumbnail_interval, bz_recordingState, bz_recordedState, bz_startOffset,
      bz_resumeOffset, bz_viewingState, bz_relationTag, bz_relationSiteURI, bz_recordedSize,
      bz_recordedTotalSize, bz_recordedFileSize, bz_recordedQuality, bz_detachable,
      bz_canPlayContent;
};

struct BzEmmMail : BzObject {
  std::string dc_date, dc_description, bz_caBroadcasterGroupID, bz_messageID, bz_reading;
};

struct BzReciverMessage : BzObject {
  std::string dc_date, dc_description, bz_reading, bz_receiverMessageType;
};

struct BzNetworkInfo : BzObject {
  std::string bz_signalQuality, bz_signalLevel, bz_signalNoise, bz_connectonMode, bz_macAddress,
      bz_lanType, bz_wlanChannel, bz_dhcp, bz_ipAddress, bz_subnetMask, bz_gateWay, bz_dns,
      bz_stationSSID, bz_stationBand;
};

struct BzTunerInfo : BzObject {
  std::string bz_deviceName, bz_serialNumber, bz_fwVersion, bz_attenuator, bz_powerSupply,
      bz_storageState, bz_storageTotal, bz_storageUsed, bz_storageFree, bz_storageAssumedBitrate,
      bz_areaCode, bz_remoteControl, bz_remoteControl_type, bz_remoteControl_Account;
};

struct BzProgressInfo : BzObject {
  std::string bz_progressType, bz_progressState, bz_progressCurrent, bz_progressTotal;
};

struct BzAutoMessage : BzObject {
  std::string dc_description, bz_display, bz_horizontalPosition, bz_verticalPosition;
};

struct BzTunerState : BzObject {
  TextList bz_stateCodes;
  std::string bz_recplayStateCode;
};
