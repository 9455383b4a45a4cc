// quarn-tv: the TV application's host executable. Everything happens in TvSystemMirsk.
#include "tv-app/app/mirsk_main.h"

int main(int argc, char** argv) { return TvSystemMirsk_Main(argc, argv); }
