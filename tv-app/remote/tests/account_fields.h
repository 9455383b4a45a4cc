// The tuner's account as the tests hand it to the client: each field enciphered with the
// application's account codec, as data with (or without) its terminating NUL.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/value.h"
#include "tv-app/remote/fd_account_codec.h"

namespace remote_test {

inline std::string Encode(const std::string& text) {
  std::vector<char> out(2 * text.size() + 19);
  EXPECT_EQ(FdAccountCodec_encode(text.c_str(), out.data(), out.size()), 0) << text;
  return out.data();
}

inline quarn::Value Field(const std::string& text, bool nul = true) {
  const std::string hex = Encode(text);
  quarn::Data d(hex.begin(), hex.end());
  if (nul) d.push_back(0);
  return quarn::Value(d);
}

// The "FdAccount" record of the account.
inline quarn::Dictionary Account(const std::string& server, int port, const std::string& user,
                                 const std::string& password, const std::string& id) {
  return {{"eXmppServer", Field(server)}, {"ePort", Field(std::to_string(port))}, {"eUsername", Field(user)},
          {"ePasswd", Field(password)}, {"eResourceid", Field(id)}};
}

}  // namespace remote_test
