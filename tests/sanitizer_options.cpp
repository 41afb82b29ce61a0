// The sanitizers' options for the test programs, built in so that they hold
// however a test is started (CTest, by hand, under a debugger). The real
// programs under test scripts get the same options from the environment.

#ifndef VIEWERS_SANITIZER_DIR
#error "VIEWERS_SANITIZER_DIR names the folder of the suppression files"
#endif

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "detect_leaks=1:check_initialization_order=1"; }
extern "C" const char* __lsan_default_options()
{
    return "suppressions=" VIEWERS_SANITIZER_DIR "/lsan.supp:print_suppressions=0";
}
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
#endif

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options()
{
    return "suppressions=" VIEWERS_SANITIZER_DIR "/tsan.supp:halt_on_error=1:second_deadlock_stack=1";
}
#endif
