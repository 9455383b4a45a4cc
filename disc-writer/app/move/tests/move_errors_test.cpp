// The information keys of failed starts and resumptions, code by code.
#include "disc-writer/app/move/move_errors.h"

#include <gtest/gtest.h>

#include "disc-writer/move/engine/qvmc.h"

namespace tolva {
namespace {

// Codes as the engine hands them to the application: generic codes positive, move codes
// sign-extended.
int64_t generic(QVMC_Err c) { return static_cast<uint32_t>(c); }
int64_t move(QVMC_Err c) { return c; }

TEST(MoveErrorsTest, StartCodesGiveTheirKeys) {
  const std::pair<int64_t, const char*> rows[] = {
      {generic(QVMC_E_UNEXPECTED), "ERR_MOVE_FAILED_NO_DISC_INFO"},
      {generic(QVMC_E_INVALIDARG), "ERR_MOVE_FAILED_INVALID_SETTING_INFO"},
      {move(QVMC_E_TOO_MANY_PLAYLISTS), "ERR_MOVE_FAILED_EXCEED_MAX_PLAYLIST_INFO"},
      {move(QVMC_E_TOO_MANY_PLAYITEMS), "ERR_MOVE_FAILED_EXCEED_MAX_PLAYITEM_INFO"},
      {move(QVMC_E_TOO_MANY_CHAPTERS), "ERR_MOVE_FAILED_EXCEED_MAX_CHAPTER_INFO"},
      {move(QVMC_E_PLAYITEM_TOO_SHORT), "ERR_MOVE_FAILED_LESS_THAN_MIN_INTERVAL_INFO"},
      {move(QVMC_E_PLAYITEMS_TOO_CLOSE), "ERR_MOVE_FAILED_OVERLAP_PLAYITEM_INFO"},
      {move(QVMC_E_DISC_FULL), "ERR_MOVE_FAILED_DISK_FULL_INFO"},
      {move(QVMC_E_STAGING_FOLDER), "ERR_MOVE_FAILED_TEMP_DIR_CREATE_FAIL_INFO"},
      {move(QVMC_E_CANNOT_FORMAT), "ERR_MOVE_FAILED_INVALID_DISC_STATUS_INFO"},
      {move(QVMC_E_PLAYITEM_ORDER), "ERR_MOVE_FAILED_INVALID_PLAYLIST_ORDER_INFO"},
      {move(QVMC_E_CHAPTER_OUTSIDE), "ERR_MOVE_FAILED_INVALID_CHAPTER_POS_INFO"},
      // Not listed: a move code the table leaves out, a generic code, and the generic codes in
      // the form the table does not use.
      {move(QVMC_E_PLAYITEM_OUTSIDE), "ERR_MOVE_FAILED_START_FAIL_INFO"},
      {generic(QVMC_E_FAIL), "ERR_MOVE_FAILED_START_FAIL_INFO"},
      {move(QVMC_E_UNEXPECTED), "ERR_MOVE_FAILED_START_FAIL_INFO"},
      {generic(QVMC_E_DISC_FULL), "ERR_MOVE_FAILED_START_FAIL_INFO"},
  };
  for (const auto& [code, key] : rows) {
    SCOPED_TRACE(code);
    EXPECT_EQ(startMoveErrorInfoString(code), std::optional<std::string>(key));
  }
  EXPECT_EQ(startMoveErrorInfoString(0), std::nullopt);
}

TEST(MoveErrorsTest, ResumeCodesGiveTheirKeys) {
  const std::pair<int64_t, const char*> rows[] = {
      {generic(QVMC_E_FAIL), "ERR_MOVE_FAILED_NOT_SAME_DISC_INFO"},
      {generic(QVMC_E_UNEXPECTED), "ERR_MOVE_FAILED_NO_DISC_INFO"},
      {generic(QVMC_E_INVALIDARG), "ERR_MOVE_FAILED_INVALID_SETTING_INFO"},
      {move(QVMC_E_DISC_FULL), "ERR_MOVE_FAILED_DISK_FULL_INFO"},
      {move(QVMC_E_CANNOT_FORMAT), "ERR_MOVE_FAILED_INVALID_DISC_STATUS_INFO"},
      // The start table's temporary-folder code is not the resume table's.
      {move(QVMC_E_STAGING_FOLDER), "ERR_MOVE_FAILED_START_FAIL_INFO"},
      {move(QVMC_E_TOO_MANY_PLAYITEMS), "ERR_MOVE_FAILED_START_FAIL_INFO"},
      {0, "ERR_MOVE_FAILED_START_FAIL_INFO"},
  };
  for (const auto& [code, key] : rows) {
    SCOPED_TRACE(code);
    EXPECT_EQ(resumeMoveErrorInfoString(code), key);
  }
}

}  // namespace
}  // namespace tolva
