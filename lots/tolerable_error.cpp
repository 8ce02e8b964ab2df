#include "tolerable_error.h"
