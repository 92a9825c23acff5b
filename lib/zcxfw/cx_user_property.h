// Parsing list entries with the override level already known (list walks read it once).
#pragma once

#include "zcxfw/cx_auditlevel.h"

// As parseUserProperty; log may be null.
int parseUserPropertyWith(LogBuffer* log, int overrideLevel, const char* entry,
                          UserProperty* record);
