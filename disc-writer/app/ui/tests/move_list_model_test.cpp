// The move window's list of recordings: the hand-over, the 99 limit with its alerts, known
// recordings handed over again, the order with sort descriptors set, and the stored volume.
#include "disc-writer/app/ui/move_list_model.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "disc-writer/app/ui/alerts.h"
#include "disc-writer/app/ui/move_defaults.h"
#include "disc-writer/app/util/app_utilities.h"
#include "platform/defaults/user_defaults.h"

namespace tolva {
namespace {

namespace fs = std::filesystem;

// Tests the list of recordings a hand-over fills: what is added, in which order, what is refused
// and which alert is shown. A test builds dictionaries with recording(), passes them to
// sendToContents, then compares the album, the stored volume and the messages kept here. This
// service answers with the first button at once, so no alert waits for a user.
class ScriptedAlerts : public AlertService {
 public:
  int runModal(const quarn::ui::AlertContent& content) override {
    messages.push_back(content.message);
    return quarn::ui::kAlertFirstButtonReturn;
  }
  std::vector<std::string> messages;
};

// The alert's message: the "Errors" table's text of the key.
std::vector<std::string> shown(const char* key) { return {localizedString(key, kErrorsStringTable)}; }

// The number makes the Url, and the Url decides whether a recording is already known, so equal
// numbers mean the same recording. The default volume "/" exists on every run.
quarn::Value recording(int n, bool recordingNow = false, std::string volume = "/") {
  return quarn::Dictionary{{"Url", "http://server/rec/" + std::to_string(n)},
                           {"Title", "Programme " + std::to_string(n)},
                           {"IsRecording", recordingNow},
                           {"TempVolumePath", std::move(volume)}};
}

class MoveListModelTest : public ::testing::Test {
 protected:
  // The volume directory has to exist before a hand-over names it, as a missing one would not be
  // stored.
  void SetUp() override {
    setAlertService(&alerts_);
    fs::create_directories(home_ / "volume");
  }
  // The alert service points at a member of this fixture, so it is cleared before the fixture is
  // destroyed. The directory goes last, after the unsaved defaults are dropped.
  void TearDown() override {
    setAlertService(nullptr);
    defaults_.discard_changes();
    fs::remove_all(home_);
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const RecordingRef& r : model_.album().contents()) out.push_back(r->title());
    return out;
  }

  // Must stay above defaults_, whose initializer builds its path from it. The process id keeps
  // test processes running at the same time apart.
  const fs::path home_ = fs::temp_directory_path() / ("dw-window-list-" + std::to_string(getpid()));
  ScriptedAlerts alerts_;
  quarn::UserDefaults defaults_{kDiscWriterDefaultsDomain, (home_ / "defaults").string()};
  MoveListModel model_;
};

TEST_F(MoveListModelTest, AHandOverListsTheMovableInOrderAndRefusesOneBeingRecorded) {
  const quarn::Value contents =
      quarn::Array{recording(3, false, (home_ / "volume").string()), recording(1), recording(9, true), recording(2)};
  // Sorting by title would give 1, 2, 3. The expected 3, 1, 2 therefore proves that the hand-over
  // cleared the descriptors.
  model_.album().setSortDescriptors(std::vector<WDSortDescriptor>{{"Title", true}});
  const auto added = model_.sendToContents(contents, defaults_);
  EXPECT_EQ(added.size(), 3u);
  EXPECT_EQ(titles(), (std::vector<std::string>{"Programme 3", "Programme 1", "Programme 2"}))
      << "in the order they came, the sort descriptors cleared";
  EXPECT_EQ(alerts_.messages, shown("ERR_MOVE_CONTENTS_INVALID"));
  EXPECT_EQ(defaults_.string(kMoveTempVolumePathKey), fs::canonical(home_ / "volume").string());

  // The same hand-over again changes nothing; the one still being recorded is refused again.
  alerts_.messages.clear();
  // All three movable Urls are already listed, so nothing is returned as added, and the order
  // stays.
  EXPECT_TRUE(model_.sendToContents(contents, defaults_).empty());
  EXPECT_EQ(titles(), (std::vector<std::string>{"Programme 3", "Programme 1", "Programme 2"}));
  EXPECT_EQ(alerts_.messages, shown("ERR_MOVE_CONTENTS_INVALID"));
}

TEST_F(MoveListModelTest, TheListHoldsNinetyNine) {
  quarn::Array many;
  // 120 different Urls: 99 go in and 21 do not, yet a single alert covers them all.
  for (int i = 0; i < 120; ++i) many.push_back(recording(i));
  EXPECT_EQ(model_.sendToContents(many, defaults_).size(), 99u);
  EXPECT_EQ(model_.album().count(), 99u);
  EXPECT_EQ(alerts_.messages, shown("ERR_MOVE_CONTENTS_FULL"));

  // A refused recording that leaves the list at 99 shows the full pair.
  MoveListModel other;
  quarn::Array mixed;
  for (int i = 0; i < 99; ++i) mixed.push_back(recording(i));
  mixed.push_back(recording(500, true));
  alerts_.messages.clear();
  std::vector<RecordingRef> refs = other.newRecordings(mixed);
  // Puts the refused recording ahead of the 99 good ones, so the refusal comes while the list
  // still has room. The 99 then fill it, and the one alert must be the "full" one, not the
  // "invalid" one.
  std::rotate(refs.begin(), refs.end() - 1, refs.end());  // the one being recorded first
  other.addItemIDs(refs);
  EXPECT_EQ(other.album().count(), 99u);
  EXPECT_EQ(alerts_.messages, shown("ERR_MOVE_CONTENTS_FULL"));
}

TEST_F(MoveListModelTest, UnusableHandOversAndVolumesLeaveThingsAsTheyWere) {
  defaults_.set(kMoveTempVolumePathKey, "/");
  // Three entries give one recording: the string is skipped and the other two share a Url. Neither
  // volume replaces "/", one being relative and the other not an existing directory.
  const quarn::Value contents = quarn::Array{quarn::Value("not a dictionary"), recording(1, false, "../etc"),
                                             recording(1, false, "/elsewhere")};
  EXPECT_EQ(model_.sendToContents(contents, defaults_).size(), 1u) << "one Url, one recording";
  EXPECT_EQ(defaults_.string(kMoveTempVolumePathKey), "/");
  // A value that is no array, like the empty list below, adds nothing and shows no alert.
  EXPECT_TRUE(model_.sendToContents(quarn::Value("nothing"), defaults_).empty());
  EXPECT_TRUE(model_.addItemIDs({}).empty());
  EXPECT_TRUE(alerts_.messages.empty());
  model_.removeItemIDs(model_.album().contents());
  EXPECT_EQ(model_.album().count(), 0u);
}

}  // namespace
}  // namespace tolva
