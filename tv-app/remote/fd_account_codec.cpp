#include "tv-app/remote/fd_account_codec.h"

#include "platform/account-codec/fd_account_codec.h"
#include "platform/defaults/user_defaults.h"

extern "C" {

int FdAccountCodec_encode(const char* text, char* out, size_t size) {
  return FdAccountCodec_encodeWithKey(FdAccountCodecKeyFromDefaults(quarn::UserDefaults::standard()), text, out, size);
}

int FdAccountCodec_decode(const char* hex, char* out, size_t size) {
  return FdAccountCodec_decodeWithKey(FdAccountCodecKeyFromDefaults(quarn::UserDefaults::standard()), hex, out, size);
}

}  // extern "C"
