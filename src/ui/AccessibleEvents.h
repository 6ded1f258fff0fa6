#pragma once

#include <QAccessible>

#include <functional>

class QObject;

namespace ostrel::AccessibleEvents {

// Whether anyone hears accessibility updates: assistive technology is running, or a listener is set.
// Views check it before working out what to announce.
bool listening();
// Announces `type` on `object`, about its child `child` when one is given (−1: the object itself).
void send(QObject* object, QAccessible::Event type, int child = -1);

// Hears every update sent through `send` besides assistive technology (null: none). For tests on
// platforms without accessibility. Main thread.
using Listener = std::function<void(QObject* object, QAccessible::Event type, int child)>;
void setListener(Listener listener);

} // namespace ostrel::AccessibleEvents
