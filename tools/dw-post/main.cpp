// dw-post: posts to the running disc writer what the TV application posts.
//   dw-post contents FILE   "tavrel.Kelvane.sendToContentsNotification" with the JSON array of
//                           recording dictionaries in FILE as "contents"
//   dw-post temp-volume PATH  "tavrel.Kelvane.moveTempVolumePathChangedNotification" with PATH
//                           as "TempVolumePath"
// Exit status 0 once posted to at least one observer, 1 when nobody observes, 2 on bad use.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/foundation/run_loop.h"
#include "platform/foundation/value_json.h"
#include "platform/ipc/notifications.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: dw-post contents FILE | dw-post temp-volume PATH\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  std::string name;
  quarn::Dictionary info;
  if (std::strcmp(argv[1], "contents") == 0) {
    std::ifstream in(argv[2]);
    std::stringstream text;
    text << in.rdbuf();
    quarn::Value contents;
    std::string error;
    if (!in || !quarn::from_json(text.str(), &contents, &error) || !contents.array()) {
      std::fprintf(stderr, "dw-post: %s: not a JSON array %s\n", argv[2], error.c_str());
      return 2;
    }
    name = "tavrel.Kelvane.sendToContentsNotification";
    info["contents"] = contents;
  } else if (std::strcmp(argv[1], "temp-volume") == 0) {
    name = "tavrel.Kelvane.moveTempVolumePathChangedNotification";
    info["TempVolumePath"] = std::string(argv[2]);
  } else {
    return usage();
  }
  quarn::RunLoop loop;
  quarn::ipc::DistributedNotificationCenter center(loop);
  std::string error;
  const int reached = center.post(name, "", quarn::Value(info), &error);
  if (reached < 0) {
    std::fprintf(stderr, "dw-post: %s\n", error.c_str());
    return 1;
  }
  if (reached == 0) {
    std::fprintf(stderr, "dw-post: no disc writer observes %s\n", name.c_str());
    return 1;
  }
  return 0;
}
