// The paired tuner's 16-key device information made from its information container: the
// firmware's three numbers and their integer form, the hardware addresses chosen by interface
// kind (unknown kinds and malformed addresses leave zeros), the flags, the disk state in the
// control point's words (anything else, numbers included, is "no disk") and the disk figures.
#include <string>

#include <gtest/gtest.h>

#include "tv-app/network-tuner/dms_cache.h"
#include "tv-app/remote/dms_device_text.h"
#include "tv-app/remote/search_manager.h"

namespace {

// Wraps the items in a root element that declares the prefixes they use (dc, upnp, bz), so that
// each test body needs to give only its items.
std::string didl(const std::string& body) {
  return "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
         "xmlns:bz=\"urn:schemas-tavrel-com:metadata-1-0/bz/\">" + body + "</DIDL-Lite>";
}

std::string tunerItem(const std::string& fields) {
  return "<item id=\"32_0\" parentID=\"32\"><dc:title>T</dc:title>"
         "<upnp:class>object.item.textItem.tunerInfo</upnp:class>" + fields + "</item>";
}

// The id is appended to "32_", so "1" gives "32_1"; tunerItem already holds "32_0", and the tests
// number their networks from 1 to keep the ids apart.
std::string networkItem(const std::string& id, const std::string& lanType, const std::string& mac) {
  return "<item id=\"32_" + id + "\" parentID=\"32\"><dc:title>N</dc:title>"
         "<upnp:class>object.item.textItem.networkInfo</upnp:class><bz:lanType>" + lanType +
         "</bz:lanType><bz:macAddress>" + mac + "</bz:macAddress></item>";
}

// Takes the items the whole way: text to container through getInfoContainer, then container and
// two device records to the dictionary. The check is EXPECT, not ASSERT, because a gtest ASSERT
// cannot be used in a function that returns a value.
quarn::Dictionary information(const std::string& body) {
  BzInfoContainer container;
  EXPECT_EQ(getInfoContainer(didl(body).c_str(), container), 0u);
  // Two records with different fields filled: the expected manufacturer can come only from
  // described, and the two model texts differ so that a mix-up shows.
  DevFinder::DmsDevice device{}, described{};
  mirsk::setDmsText(device.modelName, "NTX-A200W");
  mirsk::setDmsText(device.serialNumber, "SN-1");
  mirsk::setDmsText(device.friendlyName, "Tuner");
  mirsk::setDmsText(described.manufacturer, "TAVREL");
  mirsk::setDmsText(described.modelNumber, "T-1");
  return mirsk::BZSearchManager::tunerInformation(device, described, container);
}

TEST(TunerInformation, FieldsFromTheInformationContainer) {
  // Four networks against three address keys: the "OTHER" item has a well-formed address but no
  // key of its own.
  const quarn::Dictionary info = information(
      tunerItem("<bz:fwVersion>33.10.2</bz:fwVersion><bz:attenuator>true</bz:attenuator>"
                "<bz:powerSupply>0</bz:powerSupply><bz:storageState>READY</bz:storageState>"
                "<bz:storageTotal>953869</bz:storageTotal><bz:storageUsed>1024</bz:storageUsed>"
                "<bz:storageFree>952845</bz:storageFree>"
                "<bz:storageAssumedBitrate>16.500000</bz:storageAssumedBitrate>") +
      networkItem("1", "WIRED", "00-1a-2b-3c-4d-5e") + networkItem("2", "WLAN2.4", "AA-BB-CC-DD-EE-01") +
      networkItem("3", "WLAN5", "00:11:22:33:44:55") + networkItem("4", "OTHER", "99-99-99-99-99-99"));
  // The lookups below cover all sixteen keys, so this count also fails if a key is added for the
  // fourth network.
  EXPECT_EQ(info.size(), 16u);
  EXPECT_EQ(*info.at("manufacturer").string(), "TAVREL");
  EXPECT_EQ(*info.at("modelNumber").string(), "NTX-A200W");  // the model name, not "T-1"
  EXPECT_EQ(*info.at("serialNumber").string(), "SN-1");
  EXPECT_EQ(*info.at("friendlyName").string(), "Tuner");
  EXPECT_EQ(*info.at("firmwareRevision").string(), "33.10.2");
  // One byte for each number from the top, with the lowest byte zero: 33 is 0x21, 10 is 0x0A and 2
  // is 0x02, which gives 0x210A0200.
  EXPECT_EQ(info.at("firmwareRevisionInt").to_integer(), 0x210A0200);
  EXPECT_EQ(*info.at("WifiMacAddreessEther").string(), "00:1a:2b:3c:4d:5e");
  // Capital hex digits come out in lower case and the dashes as colons.
  EXPECT_EQ(*info.at("WifiMacAddreess2GHz").string(), "aa:bb:cc:dd:ee:01");
  // Written with colons, not the dashes the tuner uses: not read.
  EXPECT_EQ(*info.at("WifiMacAddreess5GHz").string(), "00:00:00:00:00:00");
  EXPECT_EQ(info.at("attenuater").to_integer(), 1);
  EXPECT_EQ(info.at("powerSupply").to_integer(), 0);
  EXPECT_EQ(info.at("storageState").to_integer(), 2);
  EXPECT_EQ(info.at("storageTotal").to_integer(), 953869);
  EXPECT_EQ(info.at("storageUsed").to_integer(), 1024);
  EXPECT_EQ(info.at("storageFree").to_integer(), 952845);
  // The kind is checked apart from the number, so a bitrate kept as text or as an integer fails
  // here.
  EXPECT_EQ(info.at("assumedBitrate").kind(), quarn::Value::Kind::Real);
  EXPECT_DOUBLE_EQ(info.at("assumedBitrate").to_real(), 16.5);

  // No tuner item: the numbers are zeros.
  const quarn::Dictionary empty = information(networkItem("1", "WIRED", "00-1a-2b-3c-4d-5e"));
  // The keys stay even without their source item, so a reader of the dictionary finds the same
  // sixteen either way.
  EXPECT_EQ(empty.size(), 16u);
  EXPECT_EQ(*empty.at("firmwareRevision").string(), "0.0.0");
  EXPECT_EQ(empty.at("firmwareRevisionInt").to_integer(), 0);
  EXPECT_EQ(empty.at("storageTotal").to_integer(), 0);
}

TEST(TunerInformation, DiskStateWords) {
  const struct {
    const char* text;
    int state;
  } cases[] = {{"UNCONNECTED", 0}, {"UNINITIALIZED", 1}, {"READY", 2},
               {"DETECTING", 0},   {"2", 0},             {"", 0}};
  for (const auto& c : cases) {
    const quarn::Dictionary info =
        information(tunerItem(std::string("<bz:storageState>") + c.text + "</bz:storageState>"));
    // The word is streamed into the failure message, since all rows share this one check.
    EXPECT_EQ(info.at("storageState").to_integer(), c.state) << c.text;
  }
}

}  // namespace
