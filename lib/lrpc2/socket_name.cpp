// The daemon's socket path from the configured name inside the fixed socket directory.
#include <cstdio>

#include "lrpc2/client_context.h"
#include "props/properties2.h"

namespace {

bool writePath(char* buf, size_t size, const char* name) {
    const int n = snprintf(buf, size, "%s/%s", CX_SOCKET_DIR, name);
    return n >= 0 && static_cast<size_t>(n) < size;
}

}  // namespace

int Lrpc2BuildSocketNameFrom(Properties2Handle* props, char* buf, size_t size) {
    if (buf == nullptr || size == 0) return 0;
    const char* name = getPropertyWithDefault(props, "cxd.socket", CX_DEFAULT_SOCKET_NAME, nullptr);
    if (name != nullptr && writePath(buf, size, name)) return 1;
    // A configured name too long for the buffer falls back to the default name.
    if (writePath(buf, size, CX_DEFAULT_SOCKET_NAME)) return 1;
    buf[0] = '\0';
    return 0;
}

int Lrpc2BuildSocketName(char* buf, size_t size) {
    Properties2Handle* props = nullptr;
    newPropsFromFile(&props, CX_CONFIG_FILE, PROPS_MODE_KEEP_REFS);
    const int written = Lrpc2BuildSocketNameFrom(props, buf, size);
    deleteProps(props);
    return written;
}
