#pragma once
// Include once, in a test program that opens sound streams: makes a TSan build
// of it load tests/support/tsan_sound.supp (see the reasons there). An explicit
// TSAN_OPTIONS=suppressions=... still wins.

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() {
    return "suppressions=" PARLONET_SOURCE_DIR "/tests/support/tsan_sound.supp";
}
#endif
