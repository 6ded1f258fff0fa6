// A view source the header check must refuse: it reaches another view, the catalog and the SQL layer.
#include "alpha/Panel.h"
#include "beta/List.h"
#include "catalog/LibraryDatabase.h"

void open(ostrel::sql::Connection& connection);
