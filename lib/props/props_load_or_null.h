// A property file loaded for reading, or no handle at all: queries on a null handle answer their
// defaults, so callers need not tell a missing or refused file from an empty one.
#pragma once

#include "props/properties2.h"

// Loads `path` into a new handle. On failure the half-made handle is released and null returned;
// status (optional) receives the load's code either way (0, or a negative errno value).
Properties2Handle* loadConfigOrNull(const char* path, int mode, int* status = nullptr);
