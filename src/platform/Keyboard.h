#pragma once

#include <Qt>

namespace ostrel::Keyboard {

// The modifier keys held right now (not as of the last event). Main thread.
Qt::KeyboardModifiers heldModifiers();

} // namespace ostrel::Keyboard
