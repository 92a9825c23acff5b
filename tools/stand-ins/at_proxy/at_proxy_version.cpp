/*
 * Reports version 1.2.0, above the 0.9.0 of the old-version build.
 */
#include "at_proxy_version.h"

const int kStandInVersion[3] = {1, 2, 0};
