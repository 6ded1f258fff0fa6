#pragma once

#include "catalog/Migrator.h"

namespace ostrel {

// The catalog's 25 migrations in order ("v1" … "v25-import-order"). A fresh catalog is built by
// applying all of them; an older one runs those it has not recorded.
const Migrator& catalogMigrator();

} // namespace ostrel
