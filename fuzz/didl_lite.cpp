// Fuzz target: the DIDL-Lite readers of the network tuner's control point on one text: every
// list reader, the channel and programme records, and the additional-symbol normalisation of
// the texts they hand out.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tv-app/network-tuner/cds_item_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 262144) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* didl = text.c_str();
  std::vector<BzVideoBroadcast> broadcasts;
  std::vector<BzVideoItem> recordings;
  std::vector<BzObject> containers;
  std::vector<BzEmmMail> mails;
  std::vector<BzReciverMessage> messages;
  CdsItemParser::getVideoBroadcasts(didl, broadcasts);
  CdsItemParser::getVideoItems(didl, recordings, size % 2 == 0);
  CdsItemParser::getContainerItems(didl, containers);
  CdsItemParser::getEmmMails(didl, mails);
  CdsItemParser::getReceiverMessages(didl, messages);
  BzVideoBroadcast one;
  CdsItemParser::getVideoBroadcast(didl, one);
  static DMXParam::Channel channels[4];
  std::memset(channels, 0, sizeof channels);
  CdsItemParser::getChannel(didl, channels, 4);
  static DMXParam::Program program;
  std::memset(&program, 0, sizeof program);
  uint16_t following = 0;
  CdsItemParser::getProgram(didl, &program, 1, &following);
  // Every stored length stays inside its field.
  if (program.eventNameLength >= sizeof program.eventNameUtf8 ||
      program.eventDescriptionLength >= sizeof program.eventDescriptionUtf8 || program.itemCount > 16)
    __builtin_trap();
  for (int i = 0; i < program.itemCount; ++i)
    if (program.item[i].textLength >= sizeof program.item[i].textUtf8 ||
        program.item[i].nameLength >= sizeof program.item[i].nameUtf8)
      __builtin_trap();
  for (const auto& c : channels)
    if (c.serviceNameLength >= sizeof c.serviceNameUtf8) __builtin_trap();
  std::vector<unsigned char> bytes(one.dc_title.begin(), one.dc_title.end());
  bytes.push_back(0);
  convertArib_JisX0213_2004_Compatible_Utf8(bytes.data(), bytes.size());
  return 0;
}
