// The firmware information document fetched by the HTTP downloader from a loopback server,
// the update-file header (its checks at 331 and 332 bytes, the version without byte 55, the
// URL field's bounds), the saved copy against the bundle copy, the information address, and
// the HTTP downloader's own cases (404 body, redirect, missing request, no handlers).
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/paths.h"
#include "tools/testing/http_server.h"
#include "tv-app/model/crypt.h"
#include "tv-app/model/firmware_files.h"
#include "tv-app/remote/qis_downloader.h"

namespace fs = std::filesystem;
using namespace mirsk;

namespace {

struct Result {
  std::mutex lock;
  std::condition_variable done;
  std::optional<std::vector<uint8_t>> body;
  std::optional<QisDownloaderError> error;
  bool onMainThread = false;
  bool wait() {
    std::unique_lock<std::mutex> g(lock);
    return done.wait_for(g, std::chrono::seconds(20), [&] { return body || error; });
  }
};

struct Outcome {
  std::optional<std::vector<uint8_t>> body;
  std::optional<QisDownloaderError> error;
  bool onMainThread = false;
};

Outcome fetch(std::optional<std::string> url) {
  auto r = std::make_shared<Result>();
  const auto caller = std::this_thread::get_id();
  QisDownloader d(std::move(url));
  d.setCompletion([r, caller](const std::vector<uint8_t>& b) {
    std::lock_guard<std::mutex> g(r->lock);
    r->body = b;
    r->onMainThread = std::this_thread::get_id() == caller;
    r->done.notify_all();
  });
  d.setFailure([r, caller](const QisDownloaderError& e) {
    std::lock_guard<std::mutex> g(r->lock);
    r->error = e;
    r->onMainThread = std::this_thread::get_id() == caller;
    r->done.notify_all();
  });
  d.startDownload();
  EXPECT_TRUE(r->wait());
  std::lock_guard<std::mutex> g(r->lock);
  return Outcome{r->body, r->error, r->onMainThread};
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// A firmware file: magic, header digest, version bytes, body digest, URL, body.
FirmwareBytes firmware(uint8_t major, uint8_t minor, uint8_t rev, uint8_t byte55,
                       const std::string& body = "BODY", const char* magic = "NTX-C530_UPDATE_v1b") {
  FirmwareBytes f(kFirmwareHeaderSize, 0);
  std::memcpy(f.data(), magic, std::strlen(magic));
  f[52] = major, f[53] = minor, f[54] = rev, f[55] = byte55;
  const std::string url = "http://example.invalid/fw.bin";
  std::memcpy(f.data() + 76, url.data(), url.size());
  f.insert(f.end(), body.begin(), body.end());
  const auto bodyDigest = SHA1(Bytes(f.begin() + kFirmwareHeaderSize, f.end()));
  std::memcpy(f.data() + 56, bodyDigest.data(), 20);
  const auto headerDigest = SHA1(Bytes(f.begin() + 52, f.begin() + kFirmwareHeaderSize));
  std::memcpy(f.data() + 32, headerDigest.data(), 20);
  return f;
}

}  // namespace

TEST(FirmwareInfo, DocumentsFromALoopbackServer) {
  const fs::path root = fs::current_path() / "www";
  write(root / "firm_update/retail/NTX-A200W/info.json",
        R"({"VERSION":"1.2.3-beta-2","URL":"http://example.invalid/a.firm","FORCE_VERSION":"1.0.0-rc"})");
  write(root / "firm_update/retail/NTX-A210W/info.json", R"({"VERSION":"2.0.1"})");
  write(root / "firm_update/retail/NTX-A150/info.json", R"(["VERSION","1.0.0"])");
  write(root / "firm_update/retail/NTX-A220CW/info.json", R"({"VERSION":)");
  write(root / "firm_update/retail/NTX-B900T/info.json", R"("1.0.0")");
  quarn::testing::LoopbackHttpServer server(root.string());
  ASSERT_TRUE(server.running());
  quarn::UserDefaults::standard().set(kFirmwareInfoBaseURLKey, server.url("/firm_update/"));

  struct Case {
    const char* model;
    int result;
    std::optional<std::string> version, url, force;
  } cases[] = {
      {"NTX-A200W", 0, "1.2.3", "http://example.invalid/a.firm", "1.0.0"},
      {"NTX-A210W", 0, "2.0.1", std::nullopt, std::nullopt},
      {"NTX-A150", -1, std::nullopt, std::nullopt, std::nullopt},   // a top-level array
      {"NTX-A220CW", -1, std::nullopt, std::nullopt, std::nullopt}, // not JSON
      {"NTX-B900T", -1, std::nullopt, std::nullopt, std::nullopt},  // a fragment, not an object
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    const auto url = firmwareInfoURL(c.model);
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, server.url(std::string("/firm_update/retail/") + c.model + "/info.json"));
    const Outcome r = fetch(*url);
    ASSERT_TRUE(r.body);
    EXPECT_FALSE(r.onMainThread);
    std::optional<std::string> version, link, force;
    EXPECT_EQ(getFwVerAndUrl(*r.body, &version, &link, &force), c.result);
    if (c.result == 0) {
      EXPECT_EQ(version, c.version);
      EXPECT_EQ(link, c.url);
      EXPECT_EQ(force, c.force);
    }
  }
  // The address: none without a base, for another scheme, and for a code that is no code.
  EXPECT_FALSE(firmwareInfoURL("../../etc"));
  EXPECT_FALSE(firmwareInfoURL("NTX A200W"));
  quarn::UserDefaults::standard().set(kFirmwareInfoBaseURLKey, std::string("file:///tmp/"));
  EXPECT_FALSE(firmwareInfoURL("NTX-A200W"));
  quarn::UserDefaults::standard().remove(kFirmwareInfoBaseURLKey);
  EXPECT_FALSE(firmwareInfoURL("NTX-A200W"));
}

TEST(QisDownloader, BodiesOfAnyStatusRedirectsAndErrors) {
  const fs::path root = fs::current_path() / "www2";
  write(root / "folder/index.txt", "listed");
  quarn::testing::LoopbackHttpServer server(root.string());
  ASSERT_TRUE(server.running());
  // A 404 answer's body is delivered.
  Outcome missing = fetch(server.url("/nothing-here"));
  ASSERT_TRUE(missing.body);
  EXPECT_NE(text(*missing.body).find("404"), std::string::npos);
  // The folder without its "/" is redirected: only the listing, the last body, arrives.
  Outcome moved = fetch(server.url("/folder"));
  ASSERT_TRUE(moved.body);
  EXPECT_NE(text(*moved.body).find("index.txt"), std::string::npos);
  EXPECT_EQ(text(*moved.body).find("301"), std::string::npos) << text(*moved.body);
  // No request: code -1 with the system's description, off the calling thread.
  Outcome none = fetch(std::nullopt);
  ASSERT_TRUE(none.error);
  EXPECT_EQ(none.error->code, -1);
  EXPECT_EQ(none.error->domain, "NSURLErrorDomain");
  EXPECT_EQ(none.error->description, "NSURLRequestがnil");
  EXPECT_FALSE(none.onMainThread);
  // A refused connection is a failure.
  Outcome refused = fetch("http://127.0.0.1:" + std::to_string(quarn::testing::free_loopback_port()) + "/");
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code, -1004);
  // Without handlers nothing happens (and nothing crashes).
  { QisDownloader(server.url("/folder/")).startDownload(); }
  QisDownloader(std::nullopt).startDownload();
}

TEST(FirmwareFiles, HeaderChecksVersionsAndUrl) {
  const FirmwareBytes f = firmware(33, 1, 2, 0x55);
  EXPECT_TRUE(checkFwMagicNumber(f));
  EXPECT_FALSE(checkMetaMagicNumber(f));
  EXPECT_TRUE(checkFwData(f));
  EXPECT_TRUE(checkMetaData(f));
  EXPECT_EQ(getFwVer(f), 0x21010200u);
  EXPECT_EQ(getFwUrl(f), "http://example.invalid/fw.bin");
  // Byte 55 takes no part in the version.
  EXPECT_EQ(getFwVer(firmware(33, 1, 2, 0x00)), getFwVer(f));
  EXPECT_TRUE(checkMetaMagicNumber(firmware(1, 0, 0, 0, "", "NTX-C530_UPDATE_v1a")));
  // A damaged body fails its digest.
  FirmwareBytes damaged = f;
  damaged.back() ^= 1;
  EXPECT_FALSE(checkFwData(damaged));
  // A whole header of 332 bytes (empty body) passes; 331 bytes fail every header check.
  FirmwareBytes header = firmware(1, 2, 3, 0, "");
  ASSERT_EQ(header.size(), 332u);
  EXPECT_TRUE(checkFwData(header));
  EXPECT_TRUE(checkMetaData(header));
  EXPECT_EQ(getFwVer(header), 0x01020300u);
  header.pop_back();
  EXPECT_FALSE(checkFwData(header));
  EXPECT_FALSE(checkMetaData(header));
  EXPECT_EQ(getFwVer(header), 0u);
  EXPECT_EQ(getFwUrl(header), "");
  EXPECT_TRUE(checkFwMagicNumber(header));
  EXPECT_FALSE(checkFwMagicNumber(FirmwareBytes(10, 'N')));
  EXPECT_EQ(getFwVer({}), 0u);
  // A URL field without a zero byte is read to its 256 bytes and no further.
  FirmwareBytes full = firmware(1, 0, 0, 0, "ZZZZ");
  std::memset(full.data() + 76, 'u', 256);
  EXPECT_EQ(getFwUrl(full), std::string(256, 'u'));
}

TEST(FirmwareFiles, SavedCopyFollowsTheBundle) {
  std::optional<FirmwareBytes> bundle;
  setFirmwareBundleForTesting([&](const std::string& name) -> std::optional<FirmwareBytes> {
    return name == "updatefileA200W" ? bundle : std::nullopt;
  });
  EXPECT_FALSE(savedFirmwarePath(5));
  EXPECT_EQ(fs::path(*savedFirmwarePath(3)).filename(), "updatefileN520.firm");
  EXPECT_EQ(*savedFirmwarePath(4), *savedFirmwarePath(3));
  EXPECT_EQ(fs::path(*savedFirmwarePath(7)).parent_path(), fs::path(quarn::paths::quarn_home()) / "cache");
  // No saved file, no bundle copy: nothing.
  checkAppSavedFW(7);
  EXPECT_FALSE(getAppSavedFW(7));
  EXPECT_EQ(getAppSavedFWVer(7), 0u);
  // The bundle copy is written; an equal version stays; a lower saved one is replaced.
  bundle = firmware(2, 0, 0, 1, "bundle");
  checkAppSavedFW(7);
  EXPECT_EQ(getAppSavedFW(7), bundle);
  saveAppSavedFW(firmware(2, 0, 0, 9, "saved"), 7);
  checkAppSavedFW(7);
  EXPECT_EQ(getAppSavedFW(7), firmware(2, 0, 0, 9, "saved"));
  saveAppSavedFW(firmware(1, 9, 9, 0, "older"), 7);
  checkAppSavedFW(7);
  EXPECT_EQ(getAppSavedFW(7), bundle);
  // A damaged saved file is replaced by the bundle copy.
  FirmwareBytes damaged = firmware(9, 0, 0, 0, "newer");
  damaged.back() ^= 1;
  saveAppSavedFW(damaged, 7);
  checkAppSavedFW(7);
  EXPECT_EQ(getAppSavedFW(7), bundle);
  // Types without a file do nothing.
  saveAppSavedFW(*bundle, 6);
  checkAppSavedFW(6);
  EXPECT_FALSE(getAppSavedFW(6));
  EXPECT_EQ(checkTmpFWFromiTunes(), 1);
  setFirmwareBundleForTesting({});
}
