// quarn-disc-writer: the disc writer's host executable. Everything happens in TolvaMain.
#include "disc-writer/app/host/tolva_main.h"

int main(int argc, char** argv) { return TolvaMain_Main(argc, argv); }
