// Built into every test program of the sanitizer build: the options each sanitizer starts
// with, so a test fails at its first report however it is run (ctest, scripts/sanitize.sh or
// by hand). Options in ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS are applied after these.

extern "C" {

__attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:"
           "strict_init_order=1:check_initialization_order=1";
}

__attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1";
}

// Leaks inside third-party libraries are suppressed by the list next to this folder.
__attribute__((visibility("default"), used)) const char* __lsan_default_options() {
    return "suppressions=" SPLITVIEW_LSAN_SUPPRESSIONS ":print_suppressions=0";
}

} // extern "C"
