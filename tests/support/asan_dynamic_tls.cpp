// Linked into test binaries whose children load the communications library
// at run time (and whose threads may predate it): GCC 12's leak checker,
// tracking that library's dynamic TLS, reads a stale block at exit and dies
// in its tracer; without the tracking it scans less, and hides no leak.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
#endif
