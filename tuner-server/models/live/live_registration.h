// The live reception models entered in the tuner server's start-up: the DTV dispatcher with
// the DTV models built so far (demux, section manager, tuner manager, communication manager),
// still capture, the emergency-warning model, the Io model with its debug-shell rows, and the model core's peers they answer
// (the AIFF-C reader among them, for the demux's RAM-audio clips).
#pragma once

// Registers everything above; called once by the host before the start-up runs.
void DRTPF_Model_Live_Register();

// The DTV models built so far (demux, section manager, tuner manager, channel lists, live
// player with its companions: captions, clock, alternative service, parental control;
// communication manager) with the DTV dispatcher, and the peers they answer for; part
// of the above, and used alone by the live harness of the probes.
void DRTPF_Model_Live_RegisterDtvModels();
