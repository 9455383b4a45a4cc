// The vendor control vocabulary of the control point against quarn-dms's own service
// descriptions: every argument the control point sends or asks for is an argument of that
// action in the media server's description of the service; and the value readers and the
// address writer.
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <upnp/ixml.h>

#include "tuner-server/media-server/dms/dms_app.h"
#include "tv-app/network-tuner/vendor_vocabulary.h"

namespace {

using Arguments = std::map<std::string, std::set<std::string>>;  // action -> argument names

const char* text_of(IXML_Element* parent, const char* tag) {
  IXML_NodeList* list = ixmlElement_getElementsByTagName(parent, tag);
  const char* value = nullptr;
  if (list && ixmlNodeList_length(list) > 0) {
    IXML_Node* child = ixmlNode_getFirstChild(ixmlNodeList_item(list, 0));
    if (child) value = ixmlNode_getNodeValue(child);
  }
  if (list) ixmlNodeList_free(list);
  return value;
}

Arguments read_scpd(const std::string& scpd) {
  Arguments out;
  IXML_Document* doc = ixmlParseBuffer(scpd.c_str());
  EXPECT_NE(doc, nullptr);
  if (!doc) return out;
  IXML_NodeList* actions = ixmlDocument_getElementsByTagName(doc, "action");
  for (unsigned long i = 0; actions && i < ixmlNodeList_length(actions); ++i) {
    auto* action = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(actions, i));
    const char* name = text_of(action, "name");
    std::set<std::string>& args = out[name ? name : ""];
    IXML_NodeList* list = ixmlElement_getElementsByTagName(action, "argument");
    for (unsigned long j = 0; list && j < ixmlNodeList_length(list); ++j) {
      const char* a = text_of(reinterpret_cast<IXML_Element*>(ixmlNodeList_item(list, j)), "name");
      if (a) args.insert(a);
    }
    if (list) ixmlNodeList_free(list);
  }
  if (actions) ixmlNodeList_free(actions);
  ixmlDocument_free(doc);
  return out;
}

TEST(VendorVocabulary, EveryVendorArgumentIsInTheMediaServersDescription) {
  const std::map<std::string, Arguments> services = {
      {vendor::kScheduledRecording, read_scpd(quarn::dms_app::ScheduledRecordingScpd())},
      {vendor::kBriscaControl, read_scpd(quarn::dms_app::BriscaControlScpd())},
  };
  int checked = 0;
  for (const vendor::Action& a : vendor::actions()) {
    auto service = services.find(a.service);
    if (service == services.end()) continue;  // the content directory is the standard one
    auto action = service->second.find(a.name);
    ASSERT_NE(action, service->second.end()) << a.service << " lacks " << a.name;
    for (const auto* names : {&a.in, &a.out})
      for (const char* n : *names) {
        EXPECT_TRUE(action->second.count(n)) << a.name << " lacks " << n;
        ++checked;
      }
  }
  EXPECT_GT(checked, 60);
}

TEST(VendorVocabulary, ServiceIdsFollowTheDomainSetting) {
  EXPECT_EQ(vendor::serviceId(vendor::kBriscaControl, "example-com"),
            "urn:example-com:serviceId:X_BriscaControl");
  EXPECT_EQ(vendor::serviceId(vendor::kScheduledRecording),
            "urn:schemas-tavrel-com:serviceId:X_ScheduledRecording");
}

TEST(VendorVocabulary, ValueReadersAndTheAddressWriter) {
  EXPECT_EQ(vendor::readDecimal("12abc"), 12u);
  EXPECT_EQ(vendor::readDecimal(""), 0u);
  EXPECT_EQ(vendor::readHex("0x1F"), 0x1Fu);
  EXPECT_EQ(vendor::readHex("7fe0"), 0x7fe0u);
  EXPECT_EQ(vendor::readInt("x1"), 0);
  EXPECT_EQ(vendor::readInt("-3"), -3);
  EXPECT_TRUE(vendor::readFlag("yes"));
  EXPECT_FALSE(vendor::readFlag("on"));
  const uint8_t address[4] = {192, 168, 0, 1};
  EXPECT_EQ(vendor::writeAddress(address), "0xc0a80001");
  const uint8_t none[4] = {};
  EXPECT_EQ(vendor::writeAddress(none), "0x00000000");
  const ActionArguments out = vendor::outArguments(*vendor::findAction("X_GetRecordState"));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2].first, "ServiceId");
  EXPECT_TRUE(out[2].second.empty());
  EXPECT_EQ(vendor::findAction("X_Nothing"), nullptr);
}

}  // namespace
