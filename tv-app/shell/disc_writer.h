// The disc writer, a program of its own to which the viewer hands recordings: its application
// identifier and program for the running-applications query, and the bridge's one watch of its
// process (every 5 s while it runs, telling the pages when it quits), which the player starts
// when it refuses to play because the disc writer runs. Main thread.
#pragma once

namespace mirsk {

inline constexpr const char* kDiscWriterBundleId = "tavrel.Quarn-Disk-Writer";
inline constexpr const char* kDiscWriterProgram = "quarn-disc-writer";

void watchDiscBurnAppProcess();

}  // namespace mirsk
