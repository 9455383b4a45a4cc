// The tuner, stream and recording components over a layer with stream devices: what they pass
// to the platform objects, their answers without them, and their running flags after failures.
#include <gtest/gtest.h>

#include "tv-app/receiver/core/arib_record.h"
#include "tv-app/receiver/core/arib_stream.h"
#include "tv-app/receiver/core/arib_tuner.h"
#include "tv-app/receiver/core/tests/device_layer.h"
#include "tv-app/receiver/core/vantor_recorder.h"
#include "tv-app/receiver/vantor/vantor_channel.h"

namespace {

using core_test::DeviceRig;

// Drives each component through its interface and checks two sides: what reached the fake device
// in rig.layer, and what the caller got back. The fakes' start_result and stop_result set the
// answer a device gives next, which is how failures are produced. Unsetting the layer takes the
// devices away, after which the tuner and stream answer 0xC0030008 but the record component
// answers 3. The last test goes one level higher, through CVantorRecorder to the same record
// component.
TEST(CoreBridges, TunerPassesTheChannelRecordAndAnswersWithoutATuner) {
  DeviceRig rig;
  auto* tuner = rig.get<ICoreAribTuner>(1);
  ASSERT_NE(tuner, nullptr);
  EXPECT_FALSE(tuner->isRunning());
  CVantorChannel channel;
  channel.physical_frequency = 1318000;
  channel.transport_stream_id = 0x4031;
  channel.service_id = 0x0067;
  ASSERT_EQ(tuner->setChannel(2, &channel, true), 0u);
  EXPECT_EQ(rig.layer->tuner.channel.broadcastType, 2);
  EXPECT_EQ(rig.layer->tuner.channel.frequency, 1318000);
  EXPECT_EQ(rig.layer->tuner.channel.transportStreamId, 0x4031);
  EXPECT_EQ(rig.layer->tuner.channel.serviceId, 0x0067);
  EXPECT_TRUE(rig.layer->tuner.flag);
  uint32_t level = 0;
  bool locked = false;
  EXPECT_EQ(tuner->getSignalIntensity(&level), 0u);
  EXPECT_EQ(level, 57u);
  EXPECT_EQ(tuner->getSyncState(locked), 0u);
  EXPECT_TRUE(locked);
  EXPECT_EQ(tuner->start(nullptr, nullptr, 0), 0u);
  EXPECT_EQ(tuner->stop(), 0u);

  rig.factory->unsetPDLayer();
  EXPECT_EQ(rig.layer->tuner.count.load(), 0);
  EXPECT_EQ(tuner->setChannel(2, &channel, false), 0xC0030008u);
  EXPECT_EQ(tuner->getSignalIntensity(&level), 0xC0030008u);
  EXPECT_EQ(tuner->getSyncState(locked), 0xC0030008u);
  // A layer without a tuner holds none.
  rig.layer->refuse_devices = true;
  rig.factory->setPDLayer(rig.layer);
  EXPECT_EQ(tuner->setChannel(2, &channel, false), 0xC0030008u);
}

TEST(CoreBridges, StreamRunsOnlyAfterTheStreamerStarted) {
  DeviceRig rig;
  auto* stream = rig.get<ICoreAribStream>(0);
  ASSERT_NE(stream, nullptr);
  // The scripted result stays in force until it is overwritten, so it must be set back to 0 before
  // the start that is meant to succeed.
  rig.layer->streamer.start_result = 0xC0010005u;
  EXPECT_EQ(stream->start(), 0xC0010005u);  // the failure as the streamer gave it
  EXPECT_FALSE(stream->isRunning());
  rig.layer->streamer.start_result = 0;
  ASSERT_EQ(stream->start(), 0u);
  EXPECT_TRUE(stream->isRunning());
  rig.layer->streamer.stop_result = 0xC0010005u;
  EXPECT_EQ(stream->stop(), 0xC0010005u);
  EXPECT_FALSE(stream->isRunning());  // not running whatever the streamer answered
  rig.factory->unsetPDLayer();
  // The streamer's count is back at 0 once the layer is unset, so the component no longer holds
  // it.
  EXPECT_EQ(rig.layer->streamer.count.load(), 0);
  EXPECT_EQ(stream->start(), 0xC0030008u);
  EXPECT_EQ(stream->stop(), 0xC0030008u);
}

TEST(CoreBridges, RecordStartAndStopWithAndWithoutARecorder) {
  DeviceRig rig;
  auto* record = rig.get<ICoreAribRecord>(9);
  ASSERT_NE(record, nullptr);
  rig.layer->recorder.start_result = 0xC0010001u;
  EXPECT_EQ(record->start(), 0xC0010001u);
  EXPECT_FALSE(record->isRunning());
  // A stop after the failed start still leaves the component not running.
  rig.layer->recorder.stop_result = 0xC0010001u;
  // The stop reaches the recorder even though the component is not running: the answer is the
  // recorder's own code, not one for a wrong state.
  EXPECT_EQ(record->stop(), 0xC0010001u);
  EXPECT_FALSE(record->isRunning());
  rig.layer->recorder.start_result = 0;
  ASSERT_EQ(record->start(), 0u);
  EXPECT_TRUE(record->isRunning());
  // stop_result still holds the failure here, so this stop fails after a good start and must clear
  // the running flag all the same.
  EXPECT_EQ(record->stop(), 0xC0010001u);
  EXPECT_FALSE(record->isRunning());

  rig.factory->unsetPDLayer();
  EXPECT_EQ(record->start(), 3u);  // no recorder: not a failure
  EXPECT_EQ(record->stop(), 3u);
  EXPECT_FALSE(record->isRunning());
  ICoreComponentBase* out = nullptr;
  ASSERT_EQ(rig.factory->getCoreComponentInterfaceWithType(CCoreComponentType(0, 9, ""), &out), 0u);
  // 6 is the position in the factory's list, not the type id 9. The comparison below confirms that
  // both lead to the same component, and it fails if the factory's order changes.
  CCoreComponentBase* component = rig.factory->getCoreComponentAtIndex(6);
  ASSERT_EQ(component->getInterface(), out);
  EXPECT_EQ(component->setPDLayer(nullptr), 0xC0030005u);
}

TEST(CoreBridges, VantorRecorderGoesThroughTheRecordComponent) {
  DeviceRig rig;
  CVantorStatus status;
  // The object is created with new and given up through release at the end, not with delete.
  auto* recorder = new CVantorRecorder(&status);
  EXPECT_EQ(recorder->startRecord(), 0xC0040003u);  // not initialised: no component
  EXPECT_EQ(recorder->initialize(nullptr), 0xC0040003u);
  ASSERT_EQ(recorder->initialize(rig.factory), 0u);
  rig.layer->recorder.start_result = 0xC0010001u;
  EXPECT_EQ(recorder->startRecord(), 0xC0010001u);
  // Stopping after a failed start succeeds here because this rig's recorder has no stop failure
  // scripted.
  EXPECT_EQ(recorder->stopRecord(), 0u);
  // The running flag is read from the record component itself, fetched by id 9, since that is
  // where the start and stop end up.
  EXPECT_FALSE(rig.get<ICoreAribRecord>(9)->isRunning());
  rig.layer->recorder.start_result = 0;
  EXPECT_EQ(recorder->startRecord(), 0u);
  EXPECT_TRUE(rig.get<ICoreAribRecord>(9)->isRunning());
  EXPECT_EQ(recorder->stopRecord(), 0u);
  EXPECT_EQ(recorder->finalize(), 0u);
  // After finalize the recorder answers as it did before initialize.
  EXPECT_EQ(recorder->stopRecord(), 0xC0040003u);
  EXPECT_EQ(recorder->release(), 0u);
}

}  // namespace
