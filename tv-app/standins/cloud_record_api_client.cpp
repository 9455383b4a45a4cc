// stands in for: tv-app/cloud/cloud_record_api_client.cpp
// The cloud-recording client: no storage plan answer has come.
#include "tv-app/shell/neighbours.h"

namespace mirsk {

std::optional<CloudStorageFreePlanInfo> CloudRecordApiClientCloudStorageFreePlanInfo() { return std::nullopt; }

}  // namespace mirsk
