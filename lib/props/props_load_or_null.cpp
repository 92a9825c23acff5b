#include "props/props_load_or_null.h"

Properties2Handle* loadConfigOrNull(const char* path, int mode, int* status) {
    Properties2Handle* props = nullptr;
    const int rc = newPropsFromFile(&props, path, mode);
    if (status != nullptr) *status = rc;
    if (rc != 0) {
        deleteProps(props);  // a failed load may still have made a handle
        return nullptr;
    }
    return props;
}
