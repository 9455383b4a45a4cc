// The psychoacoustic model's 1024-point real FFT. Tables are built on the first call into
// the caller's `ip` (ip[0] == 0 marks them unbuilt; 512 ints) and `w` (1024 floats).
// Output in place: a[0] = X[0], a[1] = X[512] (both real), a[2k] + i a[2k+1] = X[k] for
// k = 1 .. 511, with X[k] = sum x[n] exp(-2 pi i k n / 1024).
#pragma once

void mie_rdft(int n, int isgn, float* a, int* ip, float* w);
