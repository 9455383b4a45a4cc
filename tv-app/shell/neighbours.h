// What the launch and quit sequences call of modules above or beside the shell: the caption
// font loader, the remote-viewing client's library, the cloud services' shared objects, the
// usage-agreement check and the application's notification handling. Each is defined by its
// own module.
#pragma once

#include <string>

namespace mirsk {

// The caption font (AFLoader's shared loader).
void AFLoaderLoad();
void AFLoaderUnload();
// The caption font's text extension: the title without ARIB external characters.
std::string filterAribGaiji(const std::string& text);
// The remote-viewing client's library, once per process (QvjfClient's class initialiser).
void QvjfClientInitialize();
// The usage-event sender (EventHubsSenderMirsk) and the programme-schedule manager
// (TavrelScheduleProgramsManager), created at launch.
void EventHubsSenderMirskSharedInstance();
void EventHubsSenderMirskSendDeactivate();
void TavrelScheduleProgramsManagerSharedInstance();
void TavrelScheduleProgramsManagerRemoveOldThumbnailCache();
// The receiver model: one receiver made through the receiver factory at launch, ended at quit.
void ReceiverModelStart();
void ReceiverModelStop();
// YES while the usage-data agreement has not been shown ("Persistent+DidShowAgreementKey").
bool AgreementViewControllerNeedsShowAgreement();

}  // namespace mirsk
