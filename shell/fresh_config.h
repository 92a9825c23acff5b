// The configuration file loaded afresh for one reading, as the daemon link reads its keys; a file
// that cannot be loaded leaves a null store, whose queries answer their defaults.
#pragma once

#include "lrpc2/client_context.h"
#include "props/properties2.h"

struct FreshConfig {
    Properties2Handle* props = nullptr;
    FreshConfig() {
        if (newPropsFromFile(&props, CX_CONFIG_FILE, PROPS_MODE_KEEP_REFS) != 0) {
            deleteProps(props);  // a failed load may still have made a handle
            props = nullptr;
        }
    }
    ~FreshConfig() { deleteProps(props); }
    FreshConfig(const FreshConfig&) = delete;
    FreshConfig& operator=(const FreshConfig&) = delete;
};
