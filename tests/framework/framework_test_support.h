#pragma once
// Helpers of the framework tests: the shared scratch directory, file
// reading, captured logger and error code check.

#include "support/test_support.h"
