/*
 * Asks the window system for the modifiers when called.
 */
#include "platform/Keyboard.h"

#include <QGuiApplication>

namespace ostrel::Keyboard {

Qt::KeyboardModifiers heldModifiers() {
    return QGuiApplication::queryKeyboardModifiers();
}

} // namespace ostrel::Keyboard
