// ThreadSanitizer defaults for the programs that use gRPC; each such executable compiles this file
// in (AGENT_SANITIZER_OPTIONS), since a static library would not pull it in. The gRPC, protobuf
// and abseil libraries come uninstrumented from the distribution, so their own synchronisation is
// invisible to the sanitizer and the memory calls they make through its interceptors look racy.
// Those reports are ignored; races in our own (instrumented) code are still reported. Without the
// sanitizer this function is never called.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
