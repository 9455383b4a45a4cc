// wakeplan: one power-event call; see wakeplan.h.
#include "helpers/wakeplan/wakeplan.h"

int main(int argc, char** argv) { return wakeplan::run(argc, argv); }
