// The configuration file loaded afresh for one reading, as the daemon link reads its keys; a file
// that cannot be loaded leaves a null store, whose queries answer their defaults.
#pragma once

#include "lrpc2/client_context.h"
#include "props/properties2.h"
#include "props/props_load_or_null.h"

struct FreshConfig {
    Properties2Handle* props = loadConfigOrNull(CX_CONFIG_FILE, PROPS_MODE_KEEP_REFS);
    FreshConfig() = default;
    ~FreshConfig() { deleteProps(props); }
    FreshConfig(const FreshConfig&) = delete;
    FreshConfig& operator=(const FreshConfig&) = delete;
};
