// Placeholder of "[ExternalCoupling]": the coupling stays off and the
// control file is not opened again.  The external-coupling sources replace it.

#include "config/defaultini.h"

void defaultini::GetCouplingParameters() {}
