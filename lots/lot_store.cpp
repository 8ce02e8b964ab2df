#include "lot_store.h"
