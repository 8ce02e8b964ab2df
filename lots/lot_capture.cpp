#include "lot_capture.h"
