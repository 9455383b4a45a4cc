// The move window's list rules: "MoveItem" drops, the size texts, column moves, arrow keys.
#include "disc-writer/app/ui/move_list.h"

#include <gtest/gtest.h>

namespace tolva {
namespace {

// Values of mixed kinds fit in one list, so a test can put a fraction or a string among the row
// numbers.
quarn::Value rows(std::initializer_list<quarn::Value> numbers) { return quarn::Array(numbers); }

TEST(MoveListTest, DroppingRowsThreeAndFiveBetweenZeroAndOne) {
  WDAlbum<int64_t> album;
  album.setContents({100, 101, 102, 103, 104, 105});
  // The drop row counts in the list as it stands before the move: 103 and 105 leave their places
  // and go in ahead of 101, in their old order, so the range is location 1, length 2.
  const auto range = dropMoveItems(album, rows({3, 5}), 1);
  ASSERT_TRUE(range);
  EXPECT_EQ(range->location, 1);
  EXPECT_EQ(range->length, 2);
  EXPECT_EQ(album.contents(), (std::vector<int64_t>{100, 103, 105, 101, 102, 104}));
}

TEST(MoveListTest, NumbersThatAreNoRowAreLeftOutAndNoneLeftRefuses) {
  // Another client's drag under the same type can carry any numbers.
  EXPECT_EQ(moveItemDropRows(rows({2, 6, -1, 1.5, "3", 0}), 6), (std::vector<size_t>{2, 0}));
  EXPECT_TRUE(moveItemDropRows(quarn::Value("not a list"), 6).empty());
  WDAlbum<int64_t> album;
  album.setContents({100, 101, 102});
  // Row 7 falls away and row 2 alone moves, which brings 102 to the front.
  const auto range = dropMoveItems(album, rows({7, 2}), 0);
  ASSERT_TRUE(range);
  EXPECT_EQ(album.contents(), (std::vector<int64_t>{102, 100, 101}));
  EXPECT_FALSE(dropMoveItems(album, rows({3, 99}), 0)) << "nothing left: refused";
  EXPECT_FALSE(dropMoveItems(album, rows({}), 0));
  // Row 0 exists here, so the drop row alone causes the refusal. None of the three refusals may
  // touch the album, as the last check shows.
  EXPECT_FALSE(dropMoveItems(album, rows({0}), 9)) << "a drop row past the list";
  EXPECT_EQ(album.contents(), (std::vector<int64_t>{102, 100, 101}));
}

TEST(MoveListTest, SizeTextsAndTheirStoredForm) {
  constexpr uint64_t GiB = 1024ull * 1024 * 1024;
  // Multiplying before halving keeps 9.5 GiB exact in integers. The unit shown is GB, though it
  // counts 1024 cubed.
  EXPECT_EQ(sizeCellText(GiB * 19 / 2), "9.50 GB");
  EXPECT_EQ(sizeAfterMoveText(GiB * 19 / 2), "  9.50 GB");
  // The number is padded with spaces to six characters, the width of 120.00.
  EXPECT_EQ(sizeAfterMoveText(GiB * 10), " 10.00 GB");
  EXPECT_EQ(sizeAfterMoveText(GiB * 120), "120.00 GB");
  EXPECT_EQ(sizeAfterMoveText(0), "  0.00 GB");
}

TEST(MoveListTest, FixedColumnsGoBack) {
  struct Row {
    const char* id;
    int from, to;
    bool thumbnail;
    std::optional<int> back;
  };
  // Title moved from 3 to 1 goes back only with the thumbnail column shown.
  const Row cases[] = {
      {"Title", 3, 0, false, 3},         {"Title", 3, 1, false, std::nullopt}, {"Title", 3, 1, true, 3},
      {"Title", 3, 4, true, std::nullopt}, {"StateIcon", 0, 2, false, 0},      {"Thumbnail", 1, 3, true, 1},
      {"StateIcon", 0, 0, false, std::nullopt},
  };
  for (const Row& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.from) + ">" + std::to_string(c.to));
    EXPECT_EQ(columnMoveCorrection(c.id, c.from, c.to, c.thumbnail), c.back);
  }
}

TEST(MoveListTest, ArrowKeys) {
  // The answer counts from row 0; from row 2, the last of three, there would be none.
  EXPECT_EQ(rowBelow({2, 0}, 3), 1u);
  EXPECT_EQ(rowBelow({2}, 3), std::nullopt) << "the last row";
  EXPECT_EQ(rowBelow({}, 3), std::nullopt);
  EXPECT_EQ(rowAbove({2, 1}), 0u);
  EXPECT_EQ(rowAbove({0}), std::nullopt) << "the first row";
  EXPECT_EQ(rowAbove({}), std::nullopt);
}

}  // namespace
}  // namespace tolva
