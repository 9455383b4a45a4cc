/* The account field codec of the TV application: one field of the tuner's remote-viewing
 * account to its enciphered hexadecimal form and back (the encoding of
 * platform/account-codec/fd_account_codec.h), with the key and initialisation vector of the
 * application's settings "FdAccountCodecKey" and "FdAccountCodecIV". The application only
 * decodes; the encoder is the counterpart the fields are made with. Thread-safe. */
#ifndef TV_APP_REMOTE_FD_ACCOUNT_CODEC_H
#define TV_APP_REMOTE_FD_ACCOUNT_CODEC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 success; 1 a null text or buffer; 2 a size below 2 * n + 19 (n the text's length); 3 the
 * cipher produced nothing. */
int FdAccountCodec_encode(const char* text, char* out, size_t size);
/* The plain text, NUL terminated, from the start of the buffer. 0 success; 1 a null text or
 * buffer; 2 a size below the text's length; 3 fewer than 2 digits, a pair that is not
 * hexadecimal, or data that does not decipher. */
int FdAccountCodec_decode(const char* hex, char* out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
