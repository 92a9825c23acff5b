// Texts of the store's status codes.
#include "props_internal.h"

// Texts for the negative codes that openStatusToLoadStatus, saveProperties and the list loader
// return. Any other code, positive open statuses included, gives "unknown status".
const char* propsStatusText(int status) {
    switch (status) {
        case 0: return "success";
        case -1: return "no permission";
        case -2: return "file or entry does not exist";
        case -5: return "read error or unknown failure to open";
        case -12: return "memory exhausted";
        case -22: return "bad handle or argument";
        case -125: return "file failed a security check";
        default: return "unknown status";
    }
}
