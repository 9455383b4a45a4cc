// The remote-viewing rules that need no service: the account field codec (its lengths and
// limits, round trips, its settings, and `openssl enc` as an outside oracle both ways), the
// client's reading of the tuner's account, its XMPP resource and its presence check, and the
// agent's JID patterns, stripping, the service's parameters, the router port and the lease.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "tools/testing/testing.h"
#include "tv-app/remote/fd_account_codec.h"
#include "tv-app/remote/qvjf_agent_core.h"
#include "tv-app/remote/qvjf_client.h"
#include "tv-app/remote/tests/account_fields.h"

namespace {

using remote_test::Encode;
using remote_test::Field;

constexpr const char* kKey = "3b07c412d85e9a61f2c04d7e8139ab50";
constexpr const char* kIv = "9d2071af8e36c4b2";

// The bytes (hexadecimal) of `openssl enc` over `bytes` with the key and vector given.
std::string Openssl(const std::string& bytes, bool decrypt, const std::string& key, const std::string& iv) {
  const std::string in = quarn::testing::home() + "/oracle.in";
  std::ofstream(in, std::ios::binary) << bytes;
  return quarn::testing::command_output("openssl enc -bf-cbc -provider legacy -provider default " +
                                        std::string(decrypt ? "-d " : "") + "-K " + key + " -iv " + iv + " -in '" +
                                        in + "' 2>/dev/null | od -An -v -tx1 | tr -d ' \\n'");
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char b[3];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

class RemoteRules : public ::testing::Test {
 protected:
  void SetUp() override { quarn::UserDefaults::reset_standard(); }
  void TearDown() override { quarn::UserDefaults::reset_standard(); }
};

TEST_F(RemoteRules, CodecLengthsAndLimits) {
  EXPECT_EQ(Encode("a").size(), 16u);
  EXPECT_EQ(Encode("abcdefg").size(), 32u) << "8 bytes with the NUL: the last block is padding only";
  EXPECT_EQ(Encode("").size(), 16u);
  char out[64];
  EXPECT_EQ(FdAccountCodec_encode("abcdefg", out, 2 * 7 + 18), 2);
  EXPECT_EQ(FdAccountCodec_encode("abcdefg", out, 2 * 7 + 19), 0);
  EXPECT_EQ(FdAccountCodec_encode(nullptr, out, sizeof out), 1);
  EXPECT_EQ(FdAccountCodec_encode("a", nullptr, sizeof out), 1);

  const std::string hex = Encode("server.example");
  const struct {
    const char* what;
    std::string text;
    size_t size;
    int rc;
    std::string plain;
  } cases[] = {
      {"as encoded", hex, hex.size(), 0, "server.example"},
      {"33 digits use the first 32", hex + "f", hex.size() + 1, 0, "server.example"},
      {"a size below the text's length", hex, hex.size() - 1, 2, ""},
      {"one digit", "a", 8, 3, ""},
      {"a pair that is not hexadecimal", "zz" + hex.substr(2), hex.size(), 3, ""},
      {"a block that does not decipher", hex.substr(0, hex.size() - 2) + (hex.back() == '0' ? "11" : "00"),
       hex.size(), 3, ""},
      {"no whole block", hex.substr(0, 14), 14, 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> plain(c.size + 1, 'x');
    EXPECT_EQ(FdAccountCodec_decode(c.text.c_str(), plain.data(), c.size), c.rc);
    if (c.rc == 0 || c.rc == 3) {
      EXPECT_EQ(std::string(plain.data()), c.plain) << "a terminated text either way";
    }
  }
  EXPECT_EQ(FdAccountCodec_decode(nullptr, out, sizeof out), 1);
  EXPECT_EQ(FdAccountCodec_decode(hex.c_str(), nullptr, 64), 1);
}

TEST_F(RemoteRules, CodecRoundTripsAndMatchesOpenssl) {
  for (size_t n = 0; n <= 40; ++n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += static_cast<char>('!' + (i * 7 + n) % 90);
    const std::string hex = Encode(text);
    EXPECT_EQ(hex.size(), 16 * ((n + 1) / 8 + 1)) << n;
    std::vector<char> plain(hex.size() + 1);
    ASSERT_EQ(FdAccountCodec_decode(hex.c_str(), plain.data(), hex.size()), 0) << n;
    EXPECT_EQ(std::string(plain.data()), text);
    if (n % 5 == 0) {
      // The text with its NUL, enciphered by OpenSSL's own tool, and our form deciphered by it.
      EXPECT_EQ(Openssl(text + '\0', false, kKey, kIv), hex) << n;
      EXPECT_EQ(Openssl(Unhex(hex), true, kKey, kIv), Hex(text + '\0')) << n;
    }
  }
  // The settings replace the key and the vector; a malformed one keeps its default.
  const std::string key = "00112233445566778899aabbccddeeff", iv = "0123456789abcdef";
  quarn::UserDefaults& d = quarn::UserDefaults::standard();
  d.set("FdAccountCodecKey", quarn::Value(key));
  d.set("FdAccountCodecIV", quarn::Value(iv));
  EXPECT_EQ(Encode("tuner.*"), Openssl(std::string("tuner.*") + '\0', false, key, iv));
  d.set("FdAccountCodecKey", quarn::Value("not hexadecimal"));
  EXPECT_EQ(Encode("tuner.*"), Openssl(std::string("tuner.*") + '\0', false, kKey, iv));
}

TEST_F(RemoteRules, AccountFieldsAreReadAsTextsWithinTheirData) {
  quarn::Dictionary account = remote_test::Account("xmpp.example", 5222, "home@qvjf.test", "pass word", "tuner.*");
  const quarn::Dictionary want = {{"XmppHost", quarn::Value("xmpp.example")}, {"Port", quarn::Value(int64_t(5222))},
                                  {"Name", quarn::Value("home@qvjf.test")}, {"Password", quarn::Value("pass word")},
                                  {"Id", quarn::Value("tuner.*")}};
  EXPECT_EQ(mirsk::qvjfClientDecodeAccount(account), want);
  // A field without its NUL ends at its data's end (under AddressSanitizer a read past it
  // would stop the test); one with bytes after its NUL ends at the NUL.
  account["ePasswd"] = Field("pass word", false);
  quarn::Data trailing = *Field("tuner.*").data();
  for (char c : std::string("0123")) trailing.push_back(static_cast<uint8_t>(c));
  account["eResourceid"] = quarn::Value(trailing);
  EXPECT_EQ(mirsk::qvjfClientDecodeAccount(account), want);
  // Unreadable accounts.
  quarn::Dictionary missing = account;
  missing.erase("ePort");
  EXPECT_FALSE(mirsk::qvjfClientDecodeAccount(missing));
  quarn::Dictionary text = account;
  text["eUsername"] = quarn::Value(Encode("home@qvjf.test"));
  EXPECT_FALSE(mirsk::qvjfClientDecodeAccount(text)) << "a text, not data";
  quarn::Dictionary broken = account;
  broken["eXmppServer"] = quarn::Value(quarn::Data{'z', 'z', 0});
  EXPECT_FALSE(mirsk::qvjfClientDecodeAccount(broken));
}

TEST_F(RemoteRules, XmppResourceOfTheVersion) {
  const struct {
    const char* version;
    const char* resource;
  } cases[] = {{"5", "klnm500."},     {"3.2.11", "klnm32b."}, {"2.10.40", "klnm2a0."},
               {"0.1", "klnm010."},   {"", "klnm000."},       {"1.2.35", "klnm12z."},
               {"1.2.36", "klnm120."}, {"17.255.9", "klnm11ff9."}};
  for (const auto& c : cases) EXPECT_EQ(mirsk::qvjfClientXmppId(c.version), c.resource) << c.version;
}

TEST_F(RemoteRules, PresenceOfTheTuner) {
  const struct {
    const char* jid;
    const char* id;
    bool ok;
  } cases[] = {
      {"home@qvjf.test/tuner.0123456789abcdef", "tuner.*", true},
      {"home@qvjf.test/mytuner2.x", "tuner.*", true},   // the first part holds the prefix
      {"home@qvjf.test/klnm010.", "tuner.*", false},    // the application's own resource
      {"home@qvjf.test/tunar.0", "tuner.*", false},
      {"other@qvjf.test/tuner.0", "tuner.*", false},    // another account
      {"home@qvjf.test", "tuner.*", false},             // no resource part
      {"home@qvjf.test/abc.x", "abc.*", true},
      {"home@qvjf.test/anything", "*", true},           // "*" alone asks for no prefix
      {"home@qvjf.test/tuner", "tuner", true},          // an Id without "*" as it stands
  };
  for (const auto& c : cases) EXPECT_EQ(mirsk::qvjfClientPeerConfirms(c.jid, "home@qvjf.test", c.id), c.ok) << c.jid;
}

TEST_F(RemoteRules, AgentPatternsAndStripping) {
  const struct {
    const char* subject;
    const char* pattern;
    bool match;
  } cases[] = {
      {"a@b/abc.0123", "a@b/abc.*", true},  {"a@b/abd.0", "a@b/abc.*", false}, {"a@b/abc.", "a@b/abc.*", true},
      {"a@b/x", "a@b/?", true},             {"a@b/", "a@b/?", false},          {"a@b/xy", "a@b/?", false},
      {"a@b/a*c", "a@b/a\\*c", true},       {"a@b/abc", "a@b/a\\*c", false},   {"a@b/a?", "a@b/a\\?", true},
      {"a@b/ab", "a@b/a\\?", false},        {"a@b/\\", "a@b/\\\\", true},      {"a@b/tuner.x", "*", true},
      {"", "", true},                       {"", "*", true},                   {"a", "", false},
      {"a@b/xaxbxc", "a@b/*a*b*c", true},   {"a@b/xaxbx", "a@b/*a*b*c", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(QvjfAgent::PatternMatch(c.subject, c.pattern), c.match) << c.subject << " ~ " << c.pattern;
  // A pattern of many stars against a long subject that fails at its end ends at once.
  EXPECT_FALSE(QvjfAgent::PatternMatch(std::string(4000, 'a'), std::string(60, '*') + "b"));

  EXPECT_EQ(QvjfAgent::StripJid("a@b/abc.012301234567"), "a@b/abc.0123");
  EXPECT_EQ(QvjfAgent::StripJid("a@b/abc.0123$"), "a@b/abc.0123$") << "a resource ending in $ stays whole";
  EXPECT_EQ(QvjfAgent::StripJid("a@b/1234"), "");
  // As the agent matches them: a tuner's resource with its 8 characters of session.
  EXPECT_TRUE(QvjfAgent::PatternMatch(QvjfAgent::StripJid("h@q/abc.0123ABCDEFGH"), "h@q/abc.*"));
  EXPECT_FALSE(QvjfAgent::PatternMatch(QvjfAgent::StripJid("h@q/abd.0ABCDEFGH"), "h@q/abc.*"));
}

TEST_F(RemoteRules, AgentParametersPortsAndLease) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> params;
    QvjfAgent::MappingTimes want;
  } cases[] = {
      {"a negative duration keeps the previous one", {{"mapping_duration", "-5"}}, {3600, 600000, 108}},
      {"a polling of 0 is 600000", {{"mapping_polling", "0"}}, {3600, 600000, 108}},
      {"no threshold keeps it", {{"mapping_duration", "7200"}, {"mapping_polling", "1000"}}, {7200, 1000, 108}},
      {"a negative threshold is 3 % of the duration", {{"mapping_duration", "7200"}, {"mapping_threshold", "-1"}},
       {7200, 600000, 216}},
      {"other names are ignored", {{"keep_alive", "0"}, {"mapping_threshold", "10"}}, {3600, 600000, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QvjfAgent::MappingTimes t{3600, 600000, 108};
    std::vector<const char*> names, values;
    for (const auto& [n, v] : c.params) names.push_back(n), values.push_back(v);
    QvjfAgent::ApplyParameters(&t, static_cast<int>(names.size()), names.data(), values.data());
    EXPECT_EQ(t.duration, c.want.duration);
    EXPECT_EQ(t.polling_ms, c.want.polling_ms);
    EXPECT_EQ(t.threshold, c.want.threshold);
  }

  const struct {
    int next;
    std::vector<std::pair<int, int>> table;
    int port, after;
  } ports[] = {
      {61000, {{61000, 61000}, {60999, 60999}}, 60998, 60997},
      {61000, {{80, 61000}, {60999, 22}}, 60998, 60997},  // internal ports count too
      {61000, {}, 61000, 60999},
      {50001, {}, 50001, 50000},
      {50000, {}, 50000, 61000},
      {49153, {}, 49153, 61000},
      {49153, {{49153, 49153}}, -1, 49153},  // 49152 is never taken
      {61001, {}, -1, 61001},
      {49152, {}, -1, 49152},
  };
  for (const auto& p : ports) {
    int next = p.next;
    EXPECT_EQ(QvjfAgent::NextMappingPort(&next, p.table), p.port) << p.next;
    EXPECT_EQ(next, p.after) << p.next;
  }

  // A lease of 3600 s with the threshold 108 is renewed at the first poll at or after 3492 s; a
  // permanent one every threshold.
  const QvjfAgent::MappingTimes hour{3600, 600000, 108}, permanent{0, 600000, 108}, never{0, 600000, 0};
  EXPECT_FALSE(QvjfAgent::RefreshDue(hour, 3491999));
  EXPECT_TRUE(QvjfAgent::RefreshDue(hour, 3492000));
  EXPECT_FALSE(QvjfAgent::RefreshDue(permanent, 107999));
  EXPECT_TRUE(QvjfAgent::RefreshDue(permanent, 108000));
  EXPECT_FALSE(QvjfAgent::RefreshDue(never, 1000000000));
}

}  // namespace
