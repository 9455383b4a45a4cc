// Device-record texts: a field filled to its last byte without a terminating zero reads as
// exactly the field, and writing cuts to the field size - 1 bytes with a terminating zero.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tv-app/network-tuner/dev_finder.h"
#include "tv-app/remote/dms_device_text.h"

using namespace mirsk;

TEST(DmsDeviceText, ReadsNeverPassTheField) {
  DevFinder::DmsDevice d{};
  // The model name filled completely, the next field right behind it.
  std::memset(d.modelName, 'M', sizeof d.modelName);
  std::strcpy(d.modelNumber, "NEXT");
  EXPECT_EQ(dmsText(d.modelName), std::string(sizeof d.modelName, 'M'));
  std::strcpy(d.udn, "uuid:1");
  EXPECT_EQ(dmsText(d.udn), "uuid:1");
  EXPECT_EQ(dmsText(d.serialNumber), "");
}

TEST(DmsDeviceText, WritesCutAndTerminate) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"NTX-A200W", "NTX-A200W"},
      {std::string(31, 'a'), std::string(31, 'a')},
      {std::string(32, 'b'), std::string(31, 'b')},
      {std::string(200, 'c'), std::string(31, 'c')},
      {"", ""},
  };
  for (const Case& c : cases) {
    DevFinder::DmsDevice d;
    std::memset(&d, 'x', sizeof d);
    setDmsText(d.modelName, c.in);
    EXPECT_EQ(dmsText(d.modelName), c.want);
    EXPECT_EQ(d.modelName[sizeof d.modelName - 1], '\0');
    EXPECT_EQ(d.modelNumber[0], 'x');  // the next field is untouched
  }
}
