// quarn-server: the tuner server's host executable. Everything happens in the library.
#include "tuner-server/host/app_delegate.h"

int main(int argc, char** argv) { return BriscaSystemGarro_Main(argc, argv); }
