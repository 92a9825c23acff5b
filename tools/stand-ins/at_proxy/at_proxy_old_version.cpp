#include "at_proxy_version.h"

const int kStandInVersion[3] = {0, 9, 0};
