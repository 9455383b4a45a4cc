#include "tv-app/network-tuner/cds_records.h"

#include <tuple>

namespace {

auto video_properties(const BzVideoInfo& r) {
  return std::tie(r.res, r.arib_objectType, r.upnp_genre, r.upnp_channelName, r.upnp_channelNr,
                  r.upnp_scheduledStartTime, r.upnp_scheduledEndTime, r.dc_description,
                  r.arib_longDescription, r.upnp_rating, r.upnp_icon, r.upnp_icon_arib_resolution,
                  r.arib_videoComponentType, r.arib_audioComponentType, r.arib_dataProgramInfo,
                  r.arib_dataProgramInfo_sync, r.arib_captionInfo, r.arib_multiESInfo,
                  r.bz_networkID, r.bz_transportStreamID, r.bz_serviceID, r.bz_serviceType,
                  r.bz_genreCode);
}

auto channel_properties(const BzVideoBroadcast& r) {
  return std::tie(r.upnp_signalLocked, r.upnp_tuned, r.bz_epg, r.bz_presentEventID,
                  r.bz_followingEventID, r.bz_onesegServiceID, r.bz_frequency,
                  r.bz_transportStreamName, r.bz_affiliationID, r.bz_lastScanNotSynced,
                  r.bz_channelOriginalMpeg2);
}

}  // namespace

bool BzVideoInfo::operator==(const BzVideoInfo& other) const {
  return video_properties(*this) == video_properties(other);
}

bool BzVideoBroadcast::operator==(const BzVideoBroadcast& other) const {
  return BzVideoInfo::operator==(other) && channel_properties(*this) == channel_properties(other);
}
