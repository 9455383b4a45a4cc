// The information panel's logic: a selected recording is shown, a target without one leaves
// the panel as it was, the panel stays read-only, edits are cut when it is editable, and the
// two text helpers.
#include "disc-writer/app/ui/info_panel_controller.h"

#include <memory>

#include <gtest/gtest.h>

#include "disc-writer/app/move/recorded_file.h"
#include "disc-writer/app/util/app_utilities.h"

namespace tolva {
namespace {

// Answers whatever recording the test puts in item, null by default, and keeps each reported edit
// as "key=value" so that tests can count them.
class Target : public InfoPanelTarget {
 public:
  std::shared_ptr<TSRecordedFile> infoItem() override { return item; }
  void panelValueChanged(const std::string& key, const std::string& value) override { changes.push_back(key + "=" + value); }
  std::shared_ptr<TSRecordedFile> item;
  std::vector<std::string> changes;
};

TEST(InfoPanel, ShowsTheSelectedRecordingAndKeepsItWithoutOne) {
  InfoPanelController panel;
  auto target = std::make_shared<Target>();
  target->item = std::make_shared<TSRecordedFile>(quarn::Dictionary{
      {"Title", "News"}, {"VideoQuality", "DR"}, {"GenreMainName", "News/Report"},
      {"EventDetailInfo", "Today's news"}, {"FileBytes", uint64_t{3} << 30}});
  panel.setTarget(target);
  panel.show();
  EXPECT_TRUE(panel.window().visible);
  EXPECT_EQ(panel.window().title, "News");
  EXPECT_EQ(panel.window().videoQuality, "DR");
  EXPECT_EQ(panel.window().genre, "News/Report");
  EXPECT_EQ(panel.window().eventText, "Today's news");
  EXPECT_EQ(panel.window().fileSize, target->item->fileSize());
  EXPECT_FALSE(panel.isEditable());
  // All rows deselected, or a target that answers no recording: the last one stays.
  target->item = nullptr;
  panel.updateDisplay();
  EXPECT_EQ(panel.window().title, "News");
  // This new target has a null item, so setTarget alone must not clear what is displayed.
  panel.setTarget(std::make_shared<Target>());
  EXPECT_EQ(panel.window().title, "News");
}

TEST(InfoPanel, ReadOnlyUnlessMadeEditableAndEditsAreCut) {
  InfoPanelController panel;
  auto target = std::make_shared<Target>();
  panel.setTarget(target);
  // The target holds no recording, which shows that reporting an edit depends on the editable
  // switch and not on a selection.
  panel.controlTextDidEndEditing("changed");
  EXPECT_TRUE(target->changes.empty()) << "read-only";
  panel.setEditable(true);
  panel.controlTextDidEndEditing(std::string(120, 'x'));
  EXPECT_EQ(panel.title().size(), 100u);
  std::string longEvent;
  // Each "あ" takes three bytes in UTF-8, so the text is 3300 bytes long. The expected 3000 bytes
  // prove that the limit counts characters.
  for (int i = 0; i < 1100; ++i) longEvent += "あ";
  panel.endEditing(std::nullopt, longEvent);
  EXPECT_EQ(panel.event().size(), 1000u * 3) << "1000 characters";
  // One change comes from the title edit and one from the event text; the missing title in
  // endEditing must not be reported.
  EXPECT_EQ(target->changes.size(), 2u);
}

// In the first list 17 is 0x11 and gets its own line, while 9 yields none, not even an empty one.
// 256 + 16 is 0x110, whose low 8 bits are 0x10.
TEST(InfoPanel, PropertyAndDetailTexts) {
  EXPECT_EQ(InfoPanelController::propertyStringFromList({0, 9, 17}),
            localizedString("EXP_0X00") + "\n" + localizedString("EXP_0X11"));
  EXPECT_EQ(InfoPanelController::propertyStringFromList({}), "");
  EXPECT_EQ(InfoPanelController::propertyStringFromList({256 + 16}), localizedString("EXP_0X10")) << "as 8 bits";
  // The blank EventText gives way to the description, and the entry without an ItemDescription
  // leaves no trace in the result.
  const quarn::Dictionary info{
      {"EventText", " "},
      {"description", "About"},
      {"ExtendedEvent", quarn::Array{quarn::Dictionary{{"ItemDescription", "Cast"}, {"Item", "A, B"}},
                                     quarn::Dictionary{{"Item", "lonely"}}}}};
  EXPECT_EQ(InfoPanelController::detailStringFromInfo(info), "About\n\n***Cast***\nA, B\n\n");
}

}  // namespace
}  // namespace tolva
