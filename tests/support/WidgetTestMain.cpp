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

int main(int argc, char** argv) {
    return ostrel::test::runWidgetTests(argc, argv);
}
