// A library with one exported symbol, for qx::exec::SharedLibrary.
extern "C" __attribute__((visibility("default"))) int qxExecProbe(int x) { return x * 3 + 1; }
