// bdav-probe analyse: a clip through the stream-analysis library (see analyse.cpp).
#pragma once

// argv[1] is "analyse"; returns the exit status.
int bdav_probe_analyse(int argc, char** argv);
