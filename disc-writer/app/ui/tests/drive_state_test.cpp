// The drive and disc rules of the move window: disc-type texts, valid discs per mode, the
// drive-state text row by row, the start button and the format check box.
#include "disc-writer/app/ui/drive_state.h"

#include <gtest/gtest.h>

namespace tolva {
namespace {

// Checks the move window's drive and disc rules as plain functions of their inputs, mostly through
// tables. Each test builds a media record with medium(), whose unset fields are zero, passes it in
// with the result codes and compares the text, flag or check box state that comes back. No drive,
// engine or window is involved.
QVMC_MEDIA_INFO medium(uint32_t type, uint8_t layers = 1, uint8_t size = 12) {
  QVMC_MEDIA_INFO m{};
  m.discType = type;
  m.layerCount = layers;
  m.physicalSize = size;
  return m;
}

TEST(DriveStateTest, DiscTypeTexts) {
  struct Row {
    uint32_t type, layers, size;
    const char* text;
  };
  // Type, layer count and size must all fit. Type 13 is a BD-RE at 12 cm with one layer but not at
  // 8 cm; type 9 needs two layers, type 4 just one, while 12 and 13 take either.
  const Row rows[] = {
      {3, 1, 12, "DVD-R"},    {4, 1, 12, "DVD-RW"},   {7, 1, 12, "DVD-RAM"},   {9, 2, 12, "DVD-R DL"},
      {12, 1, 12, "BD-R"},    {12, 2, 12, "BD-R DL"}, {13, 1, 12, "BD-RE"},    {13, 2, 12, "BD-RE DL"},
      {13, 1, 8, ""},         {4, 2, 12, ""},         {9, 1, 12, ""},          {5, 1, 12, ""},
      {16, 0, 12, ""},
  };
  for (const Row& r : rows) {
    // Reads as type then layers, so 1302 is type 13 with two layers. Size is not in it: both rows
    // of type 13 with one layer trace as 1301.
    SCOPED_TRACE(r.type * 100 + r.layers);
    EXPECT_EQ(discTypeString(r.type, r.layers, r.size), r.text);
  }
}

TEST(DriveStateTest, ValidDiscsPerMode) {
  struct Row {
    QVMC_MEDIA_INFO media;
    bool bd, dvd;
  };
  const Row rows[] = {
      {medium(3), false, true},      {medium(4), false, true},     {medium(7), false, true},
      {medium(9, 2), false, true},   {medium(12), true, false},    {medium(12, 2), true, false},
      {medium(13, 2), true, false},  {medium(4, 2), false, false}, {medium(9, 1), false, false},
      {medium(13, 1, 8), false, false}, {medium(5), false, false}, {medium(16), false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.media.discType * 100 + r.media.layerCount);
    EXPECT_EQ(isValidDisc(0, r.media, 4), r.bd);
    EXPECT_EQ(isValidDisc(0, r.media, 1), r.dvd);
    EXPECT_EQ(isValidDisc(0, r.media, 2), r.dvd);
    // A nonzero media code makes the disc invalid in either mode, even for rows that are valid
    // with code 0.
    EXPECT_FALSE(isValidDisc(1, r.media, 4));
    EXPECT_FALSE(isValidDisc(1, r.media, 1));
  }
}

TEST(DriveStateTest, DriveStateTextRowByRow) {
  struct Row {
    const char* what;
    int64_t e;
    int32_t t;
    int type;  // move format type
    QVMC_Err code;
    QVMC_MEDIA_INFO media;
    bool room;  // empty bytes and a title can be appended
    const char* key;
  };
  // The rows pin down the order of the checks. With e at 1, t picks the case; with e at 0 the disc
  // itself is judged. For t 4 an 8 cm or unmounted disc is refused before formatting is
  // considered, and DVD-R and DVD-R DL go on to the space check instead of asking for formatting.
  const Row rows[] = {
      {"BD-R in DVD mode", 1, 1, 1, 1, medium(12), true, "MSG_MOVE_DRIVE_STATE_BD_INSERTED"},
      {"CD in DVD mode", 1, 1, 1, 1, medium(1), true, "MSG_MOVE_DRIVE_STATE_DISC_NOT_SUPPORTED"},
      {"DVD-RW in BD mode", 1, 1, 4, 0, medium(4), true, "MSG_MOVE_DRIVE_STATE_DVD_INSERTED"},
      {"CD in BD mode", 1, 1, 4, 0, medium(1), true, "MSG_MOVE_DRIVE_STATE_DISC_NOT_SUPPORTED"},
      {"bad disc", 1, 2, 4, 0, medium(13), true, "MSG_MOVE_DRIVE_STATE_DISC_IS_BAD"},
      {"no disc", 1, 3, 4, QVMC_E_FAIL, medium(0), true, "MSG_MOVE_DRIVE_STATE_NO_DISC"},
      {"needs formatting, 8 cm", 1, 4, 4, 0, medium(13, 1, 8), true, "MSG_MOVE_DRIVE_STATE_DISC_NOT_SUPPORTED"},
      {"needs formatting, not mounted", 1, 4, 4, 1, medium(13), true, "MSG_MOVE_DRIVE_STATE_DISC_NOT_SUPPORTED"},
      {"DVD-R to format: space check", 1, 4, 1, 0, medium(3), true, "MSG_MOVE_DRIVE_STATE_CAN_MOVE"},
      {"DVD-R DL full", 1, 4, 1, 0, medium(9, 2), false, "MSG_MOVE_DRIVE_STATE_DISC_FULL"},
      {"DVD-RW to format", 1, 4, 1, 0, medium(4), true, "MSG_MOVE_DRIVE_STATE_NEED_FORMATTED"},
      {"blank BD-RE", 1, 4, 4, 0, medium(13), true, "MSG_MOVE_DRIVE_STATE_NEED_FORMATTED"},
      {"write protected", 1, 5, 4, 0, medium(13), true, "MSG_MOVE_DRIVE_STATE_WRITE_PROTECTED"},
      {"other result type", 1, 9, 4, 0, medium(13), true, ""},
      {"failed selection", QVMC_E_FAIL, -1, 4, 0, medium(13), true, "MSG_MOVE_DRIVE_STATE_NO_DRIVE"},
      {"ready, 8 cm", 0, -1, 4, 0, medium(13, 1, 8), true, "MSG_MOVE_DRIVE_STATE_DISC_NOT_SUPPORTED"},
      {"ready DVD in BD mode", 0, -1, 4, 0, medium(3), true, "MSG_MOVE_DRIVE_STATE_DVD_INSERTED"},
      {"ready BD in DVD mode", 0, -1, 2, 0, medium(13), true, "MSG_MOVE_DRIVE_STATE_BD_INSERTED"},
      {"ready BD-RE", 0, -1, 4, 0, medium(13), true, "MSG_MOVE_DRIVE_STATE_CAN_MOVE"},
      {"ready but full", 0, -1, 4, 0, medium(13), false, "MSG_MOVE_DRIVE_STATE_DISC_FULL"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    DriveStateInput in;
    in.selectDriveErr = r.e;
    in.selectResultType = r.t;
    in.moveFormatType = r.type;
    in.mediaCode = r.code;
    in.media = r.media;
    // One flag sets both the free bytes and the room for a title, so a "full" row lacks both. The
    // checks after the loop take them apart.
    in.emptyDiscBytes = r.room ? 1'000'000 : 0;
    in.canAppendOne = r.room;
    EXPECT_EQ(driveStateString(in), r.key);
    // Having no drive outranks all the other inputs: every row, the ready ones included, must now
    // give the same key.
    in.hasDrive = false;
    EXPECT_EQ(driveStateString(in), "MSG_MOVE_DRIVE_STATE_NO_DRIVE") << "no drive in the pop-up";
  }
  // The space check: formatting counts as room for a title, not as free bytes.
  DriveStateInput in;
  in.selectDriveErr = 0;
  in.mediaCode = 0;
  in.media = medium(13);
  // Five bytes are enough, so the check asks for some free space, not for a minimum size.
  // canAppendOne is not set here; format stands in for it.
  in.emptyDiscBytes = 5;
  in.format = true;
  EXPECT_EQ(driveStateString(in), "MSG_MOVE_DRIVE_STATE_CAN_MOVE");
  in.emptyDiscBytes = 0;
  EXPECT_EQ(driveStateString(in), "MSG_MOVE_DRIVE_STATE_DISC_FULL");
}

TEST(DriveStateTest, StartButtonAndFormatCheckBox) {
  // Needing formatting does not by itself keep the button off; a BD in DVD mode (type 1) does.
  EXPECT_TRUE(startMoveButtonEnabled(true, 4, true, 10, true, false));
  // The last two arguments are alternatives: the line above passes with true and false, this one
  // with false and true, and only both false turns the button off.
  EXPECT_TRUE(startMoveButtonEnabled(true, -1, true, 10, false, true));
  EXPECT_FALSE(startMoveButtonEnabled(true, 1, true, 10, true, true));
  // From here each call spoils one thing in an otherwise passing set: the first flag, the third,
  // the bytes (10 to 0), both alternatives, or the result type (3).
  EXPECT_FALSE(startMoveButtonEnabled(false, -1, true, 10, true, true));
  EXPECT_FALSE(startMoveButtonEnabled(true, -1, false, 10, true, true));
  EXPECT_FALSE(startMoveButtonEnabled(true, -1, true, 0, true, true));
  EXPECT_FALSE(startMoveButtonEnabled(true, -1, true, 10, false, false));
  EXPECT_FALSE(startMoveButtonEnabled(true, 3, true, 10, true, true)) << "after an eject";

  // The same record is changed step by step, so earlier settings carry over. In the expected pair
  // the first value is whether the user can change the box, the second whether it is ticked.
  QVMC_MEDIA_INFO m = medium(13);
  m.canFormat = 1;
  EXPECT_EQ(formatCheckBoxState(0, m), (FormatCheckBox{true, false})) << "the user chooses";
  m.needsFormat = 1;
  EXPECT_EQ(formatCheckBoxState(0, m), (FormatCheckBox{false, true})) << "forced on";
  // canFormat and needsFormat are both still 1, as in the forced-on case, so it is the disc type
  // alone that turns the box off.
  m.discType = QVMC_DISC_DVDR;
  EXPECT_EQ(formatCheckBoxState(0, m), (FormatCheckBox{false, false})) << "DVD-R forced off";
  m.discType = QVMC_DISC_DVDR_DL;
  EXPECT_EQ(formatCheckBoxState(0, m), (FormatCheckBox{false, false}));
  m.discType = QVMC_DISC_BDRE;
  EXPECT_EQ(formatCheckBoxState(1, m), (FormatCheckBox{false, false})) << "record not read";
  // needsFormat is still 1, yet a disc that cannot be formatted leaves the box off: canFormat is
  // decided first.
  m.canFormat = 0;
  EXPECT_EQ(formatCheckBoxState(0, m), (FormatCheckBox{false, false}));
}

}  // namespace
}  // namespace tolva
