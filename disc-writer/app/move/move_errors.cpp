/*
 * Finds the information key of a move failure alert by a linear search of one of two tables, one
 * for a failed start and one for a failed resumption. The rows hold the codes already widened to
 * 64 bits, so a caller has to widen its code the same way before asking, or no row matches. A code
 * without a row gets the general start failure key, for resumptions too.
 */
#include "disc-writer/app/move/move_errors.h"

#include "disc-writer/move/engine/qvmc.h"

namespace tolva {

namespace {

struct CodeKey {
  int64_t code;
  const char* key;
};

// The engine's generic codes come through as positive 64-bit values, its move codes as
// sign-extended 32-bit ones.
constexpr int64_t generic(QVMC_Err c) { return static_cast<int64_t>(static_cast<uint32_t>(c)); }
// Keeps the sign: 0x80043A01 becomes -2147206655 here, while generic() would make it 2147760641.
constexpr int64_t move(QVMC_Err c) { return static_cast<int64_t>(c); }

constexpr CodeKey kStartKeys[] = {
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
};

constexpr CodeKey kResumeKeys[] = {
    {generic(QVMC_E_FAIL), "ERR_MOVE_FAILED_NOT_SAME_DISC_INFO"},
    {generic(QVMC_E_UNEXPECTED), "ERR_MOVE_FAILED_NO_DISC_INFO"},
    {generic(QVMC_E_INVALIDARG), "ERR_MOVE_FAILED_INVALID_SETTING_INFO"},
    {move(QVMC_E_DISC_FULL), "ERR_MOVE_FAILED_DISK_FULL_INFO"},
    {move(QVMC_E_CANNOT_FORMAT), "ERR_MOVE_FAILED_INVALID_DISC_STATUS_INFO"},
};

template <size_t N>
std::string lookUp(const CodeKey (&table)[N], int64_t code) {
  for (const CodeKey& row : table)
    if (row.code == code) return row.key;
  return kErrMoveFailedStartFailInfo;
}

}  // namespace

std::optional<std::string> startMoveErrorInfoString(int64_t code) {
  // Success is tested first, because lookUp would return the general failure key for 0.
  if (code == 0) return std::nullopt;
  return lookUp(kStartKeys, code);
}

// Ask after a failure: 0 has no row and would also give the start failure key.
std::string resumeMoveErrorInfoString(int64_t code) { return lookUp(kResumeKeys, code); }

}  // namespace tolva
