// What the dispatcher's tests share: the bridge and the stores it reads reset around a test, and
// one request's reply parsed.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/json_read.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/shell/mirsk_controller.h"

namespace bridge_test {

inline void resetBridgeAndStores() {
  mirsk::MirskController::resetForTesting();
  mirsk::ProductNameManager::resetSharedInstance();
  mirsk::ChannelList::sharedInstance().reset();
}

inline mirsk::Json parse(const std::string& text) {
  mirsk::Json v;
  EXPECT_TRUE(quarn::json_parse(text, &v)) << text;
  return v;
}

// The reply to one request, parsed and checked for its four keys; null when none was sent.
inline mirsk::Json ask(const std::string& request) {
  const auto bytes = mirsk::MirskController::sharedInstance().makeSendData(request);
  if (!bytes) return mirsk::Json();
  mirsk::Json v = parse(*bytes);
  EXPECT_TRUE(v.is<mirsk::JsonObject>());
  if (v.is<mirsk::JsonObject>()) EXPECT_EQ(v.get<mirsk::JsonObject>().size(), 4u) << *bytes;
  return v;
}

}  // namespace bridge_test
