#pragma once

namespace ostrel {

// Lets the calling thread yield the processor to the GUI thread when both want it: work the screen
// waits on but that must not make it stutter (pictures made in the background while the user pans).
// The thread still runs whenever a core is free, so its work never starves. Lasts for the thread's
// life; calling it again changes nothing.
void lowerThisThreadsPriority();

} // namespace ostrel
