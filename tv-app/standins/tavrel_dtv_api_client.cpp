// stands in for: tv-app/cloud/tavrel_dtv_api_client.cpp
// The TV-programme web client: holds no access token, so it asks for no rankings and has no
// present-programme list.
#include "tv-app/shell/neighbours.h"

namespace mirsk {

void TavrelDtvApiClientRequestPresentPrograms(const ChannelArray&, int) {}
std::optional<std::vector<PresentProgram>> TavrelDtvApiClientPresentPrograms(int) { return std::nullopt; }

}  // namespace mirsk
