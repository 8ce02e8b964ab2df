#include "sampling_plan.h"
