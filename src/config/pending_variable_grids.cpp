// Placeholder of "[variable_grids]": no variable grid is read or registered
// yet.  The periodic and variable grid sources replace it.

#include "config/defaultini.h"

void defaultini::readVariableGrids() {}
