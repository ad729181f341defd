#pragma once

// The library page lives with the library area; the shell hosts it under this name.
#include "library/LibraryFrame.h"
