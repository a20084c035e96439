// A library for the LoadLibrary tests: each build answers its own number.
extern "C" __attribute__((visibility("default"))) int dyntest_value() { return DYNTEST_VALUE; }
