#include "capture_rule.h"
