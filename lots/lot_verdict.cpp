#include "lot_verdict.h"
