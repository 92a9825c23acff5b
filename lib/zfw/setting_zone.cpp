// The zone facts of a joined machine and their consistency checks.
#include <strings.h>

#include "zfw/exception.h"
#include "zfw/setting.h"

namespace zfw {

ZoneSettings readZoneSettings() {
    ZoneSettings zone;
    zone.zoneName = getSetting("zonename");
    zone.schema = getSetting("schema");
    zone.zone = getSetting("zone");
    zone.host = getSetting("host");
    if (zone.host.empty()) ZFW_THROW(NotFoundException, 0, "Cannot find key sets of host.");
    if (zone.schema.empty())
        ZFW_THROW(NotFoundException, 0, "Cannot find key sets of zone schema.");
    // The zone check runs only when the zone name equals kAutoZoneName and compares
    // case-insensitively; for any other zone name, any zone value passes, including an empty one.
    if (zone.zoneName == kAutoZoneName && strcasecmp(zone.zone.c_str(), kAutoZoneGuid) != 0)
        ZFW_THROW(BadDataException, 0, "Incorrect key sets of zone GUID for auto zone.");
    return zone;
}

}  // namespace zfw
