#include "checkweigh.h"
