// What the launch and quit sequences call of modules above or beside the shell: the caption
// font loader, the cloud services' shared objects, the
// usage-agreement check and the application's notification handling. Each is defined by its
// own module.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "tv-app/model/channel.h"

namespace mirsk {

// The TV-programme web client (TavrelDtvApiClient): one entry of a wave's present-programme
// (ranking) list; a refresh of the list for the channels of a wave (1 terrestrial, 2 BS,
// 3 CS), started without waiting; the last list of the wave, or none.
struct PresentProgram {
  uint16_t serviceId = 0;
  int64_t count = 0;
};
void TavrelDtvApiClientRequestPresentPrograms(const ChannelArray& channels, int wave);
std::optional<std::vector<PresentProgram>> TavrelDtvApiClientPresentPrograms(int wave);
// The cloud-recording client's (CloudRecordApiClient) last answer of the storage plan
// request, or none before the first.
struct CloudStorageFreePlanInfo {
  bool isFreePlan = false;
  bool isFreePlanExpired = false;
  int64_t freePlanExpire = 0;  // seconds since 1970, 0 for none
};
std::optional<CloudStorageFreePlanInfo> CloudRecordApiClientCloudStorageFreePlanInfo();

// The caption font (AFLoader's shared loader).
void AFLoaderLoad();
void AFLoaderUnload();
// The caption font's text extension: the title without ARIB external characters.
std::string filterAribGaiji(const std::string& text);
// The usage-event sender (EventHubsSenderMirsk) and the programme-schedule manager
// (TavrelScheduleProgramsManager), created at launch; the sender reads the main window's size
// through the function given.
class MainWindowController;
void EventHubsSenderMirskSharedInstance(std::function<MainWindowController*()> mainWindow);
void EventHubsSenderMirskSendDeactivate();
void TavrelScheduleProgramsManagerSharedInstance();
void TavrelScheduleProgramsManagerRemoveOldThumbnailCache();
// Its programme pictures (image data) by service id and wave (1 terrestrial, 2 BS, 3 CS): of the
// programme on air now on the service, and of one scheduled programme; none without a picture.
std::optional<quarn::Data> TavrelScheduleProgramsManagerGetCurrentThumbnail(uint16_t serviceId, int wave);
std::optional<quarn::Data> TavrelScheduleProgramsManagerGetThumbnail(uint16_t serviceId, int wave, uint16_t eventId);
// The receiver model: one receiver made through the receiver factory at launch, ended at quit.
void ReceiverModelStart();
void ReceiverModelStop();
// YES while the usage-data agreement has not been shown ("Persistent+DidShowAgreementKey").
bool AgreementViewControllerNeedsShowAgreement();
// The user's consent to usage-data collection ("Persistent+IsEnabledCollectLog").
bool AgreementViewControllerIsEnabledCollectLog();

}  // namespace mirsk
