#pragma once

#include <QString>

#include <optional>

namespace ostrel {

// The machine's own identifier (systemd's /etc/machine-id, else D-Bus's copy). Secret-ish: callers
// must hash it with a key of their own before it goes anywhere others can read.
class MachineId {
public:
    // Nothing when no readable, non-empty identifier exists.
    static std::optional<QString> read();
};

} // namespace ostrel
