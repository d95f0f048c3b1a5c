// ThreadSanitizer defaults, compiled into every executable of the tree (AGENT_SANITIZER_OPTIONS;
// a static library would not pull them in). Without the sanitizer they are never called.
//
// The gRPC, protobuf, abseil and ZooKeeper client libraries come uninstrumented from the
// distribution, so their own synchronisation is invisible to the sanitizer and the memory calls
// they make through its interceptors look racy. Those reports are ignored; races in our own
// (instrumented) code are still reported.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }

// - race_top:vsprintf: the ZooKeeper C client formats endpoint texts for its error lines with
//   sprintf into one static buffer, from the I/O thread of every handle, and a process may run
//   several handles at once. Our code formats with fmt, never with vsprintf.
// - thread:libgpr.so: gRPC's own timer and executor threads are detached and outlive the last
//   channel; they are not ours to join.
extern "C" const char* __tsan_default_suppressions() {
  return "race_top:vsprintf\n"
         "thread:libgpr.so\n";
}
