// What the receiver model's stand-in takes from the network-tuner transport's stand-in.
#pragma once

class INativeTransport;

namespace mirsk::standins {

// The transport the receiver gets with set 243: it reports no tuner (no tuning locks, no
// stream comes). One per process.
INativeTransport* nativeTransport();

}  // namespace mirsk::standins
