// The stream parameters a player adds to a tuner's URL go on once: a live URL of a tuner
// without a transcoder already ends in "&transcode=no".
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tv-app/model/control_model.h"
#include "tv-app/model/tests/null_receiver.h"
#include "tv-app/network-tuner/dmx_param.h"
#include "tv-app/network-tuner/url_parameters.h"

using namespace mirsk;

namespace {

TEST(UrlParameters, OnlyTheAbsentOnesAreAdded) {
  struct Case {
    const char* url;
    const char* params;
    const char* added;
  } cases[] = {
      {"http://h/65.bz1", "&transcode=no", "&transcode=no"},
      {"http://h/65.bz1&transcode=no", "&transcode=no", ""},
      {"http://h/65.bz1?transcode=no", "&transcode=no", ""},
      // Another value of the same parameter is the URL's own choice.
      {"http://h/65.bz1&transcode=yes", "&transcode=no", ""},
      // A name that only ends or begins like it is another parameter.
      {"http://h/65.bz1&notranscode=no", "&transcode=no", "&transcode=no"},
      {"http://h/65.bz1&transcoder=1", "&transcode=no", "&transcode=no"},
      {"http://h/transcode=no/65.bz1", "&transcode=no", "&transcode=no"},
      {"http://h/65.bz1&transcode=no&dualMono=LR", "&section=ALL&dualMono=LL&transcode=no", "&section=ALL"},
      {"http://h/65.bz1", "&a=1&&b=2&a=3", "&a=1&b=2"},
      {"", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(url_parameters::absent(c.url, c.params), c.added) << c.url << " + " << c.params;
}

TEST(UrlParameters, TheModelAddsTranscodeNoOnceToALiveUrlThatHasIt) {
  ControlModel m(nullptr, nullptr, nullptr);
  mirsk_test::NullReceiver r;
  m.setReceiverControlForTesting(&r);
  m.setDualMonoMode(0);
  DMXParam::Channel c{};
  snprintf(c.url, sizeof c.url, "%s", "http://192.0.2.1:50125/live.BS.11727.4010.0065.bz1&transcode=no");
  m.addUrlParameter(&c, 0);
  EXPECT_STREQ(c.url, "http://192.0.2.1:50125/live.BS.11727.4010.0065.bz1&transcode=no&section=ALL&vlc=CABAC&dualMono=LL");

  DMXParam::DmsContent rec{};
  snprintf(rec.res, sizeof rec.res, "%s", "http://192.0.2.1:50125/rec.3.bz1&transcode=no");
  m.addUrlParameterRec(&rec, 0);
  EXPECT_STREQ(rec.res, "http://192.0.2.1:50125/rec.3.bz1&transcode=no&section=ALL&vlc=CABAC&dualMono=LL");
  m.setReceiverControlForTesting(nullptr);
}

}  // namespace
