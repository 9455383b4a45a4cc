// The application's stores of recordings and broadcaster mail as the receiver model starts
// them: the recordings store reads Control's contents list, deletes through Control and asks
// Control's storage state; the broadcaster-mail store loads its saved mail and follows the
// mail notifications. Safe to call again; the stores are made once.
#pragma once

namespace mirsk {

void startRecordingStores();

}  // namespace mirsk
