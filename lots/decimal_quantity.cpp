#include "decimal_quantity.h"
