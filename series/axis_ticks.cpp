#include "axis_ticks.h"
