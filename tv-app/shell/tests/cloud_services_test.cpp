// The cloud services as the shell starts them: with nothing scheduled, a programme's picture is
// the bundle's default image as JPEG data; without the services' settings no ranking is kept.
#include <gtest/gtest.h>

#include "tv-app/shell/neighbours.h"

namespace {

TEST(CloudServicesOfTheShell, TheDefaultPictureIsTheBundlesImageAsJpegAndNoRankingIsKept) {
  mirsk::TavrelScheduleProgramsManagerSharedInstance();
  const std::optional<quarn::Data> picture = mirsk::TavrelScheduleProgramsManagerGetCurrentThumbnail(1024, 1);
  ASSERT_TRUE(picture);
  ASSERT_GE(picture->size(), 4u);
  EXPECT_EQ((*picture)[0], 0xFF);
  EXPECT_EQ((*picture)[1], 0xD8) << "JPEG data";
  EXPECT_FALSE(mirsk::TavrelScheduleProgramsManagerGetThumbnail(1024, 1, 5)) << "no programme of that event";
  mirsk::TavrelDtvApiClientRequestPresentPrograms({}, 1);
  EXPECT_FALSE(mirsk::TavrelDtvApiClientPresentPrograms(1));
}

}  // namespace
