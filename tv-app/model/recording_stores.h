// The application's stores of recordings, reservations, the guide and broadcaster mail as the
// receiver model starts them: the recordings store reads Control's contents list, deletes
// through Control and asks Control's storage state; the reservation manager lists, creates,
// changes and deletes reservations through Control and asks its storage state, free space and
// cloud quota; the guide store reads Control's programme lists and the programme on air; the
// broadcaster-mail store loads its saved mail and follows the mail notifications. Safe to call
// again; the sources are set once and the stores are made once.
#pragma once

namespace mirsk {

void startRecordingStores();

}  // namespace mirsk
