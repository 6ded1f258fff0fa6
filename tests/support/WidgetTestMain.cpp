// main() of the tests of widgets (the UI kit's, the browser's, the sidebar's, the inspector's…): the
// shared widget test run, under a QApplication with settings and standard paths inside a per-run
// temporary home.
#include "support/WidgetTestMain.h"

// Read by the thread sanitizer's runtime in -DOSTREL_SANITIZE=thread builds, unused otherwise. Qt is
// not built with the sanitizer: what a decode thread hands to the GUI thread through Qt's event queue
// (the queued functor and the queue itself) is synchronised inside Qt, where the sanitizer cannot see
// it. The thumbnail cache's hand-over function is where its results enter that queue.
extern "C" const char* __tsan_default_suppressions() {
    return "race:ostrel::ThumbCache::Core::post\n";
}

// Qt's raster engine shares a large fill among threads of its own and waits for them on a semaphore
// the sanitizer cannot see, so every memset and memcpy those threads make into the picture looked
// like a race. Reporting and then suppressing each one took the sanitizer minutes, and a view
// waiting for its scaled thumbnails gave up. Calls into the C library from libraries not built with
// the sanitizer are left unchecked; our own code's accesses are checked as before.
extern "C" const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}

int main(int argc, char** argv) {
    return ostrel::test::runWidgetTests(argc, argv);
}
