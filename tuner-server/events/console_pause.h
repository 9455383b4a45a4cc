// The page break of the settings dumps ("showpref", "showinitset"): prints
// "-*- Press any key to continue -*-" and waits for one key on the console.
#pragma once

void model_console_pause();
// Replaces the key wait (tests); null restores reading one byte of standard input.
void model_console_set_key_wait(void (*wait)());
