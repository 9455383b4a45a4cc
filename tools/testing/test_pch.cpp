// The one source of the test programs' shared precompiled header targets (cmake/Quarn.cmake,
// quarn_test_pch). They are programs, so that the header is made with the test programs' own
// code-generation flags; the header itself is all they are for.
int main() { return 0; }
