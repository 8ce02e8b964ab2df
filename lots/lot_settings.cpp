#include "lot_settings.h"
