#include "t_quantile.h"
