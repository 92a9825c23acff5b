/*
 * Holds the protocol's message ids with their names and flag words, sorted by ascending id, and
 * looks entries up by id. Lrpc2GetMessageTable hands out the single static table.
 * Lrpc2MessageTableFind does a binary search over any table kept in that order, so a new entry
 * must go in id order or lookups of it and its neighbours can miss.
 */
#include "lrpc2/lrpc2_message_table.h"

namespace {

// Ids are shared with the daemon and must never change; bit 0 sensitive, bit 2 one-way.
const Lrpc2MessageTableEntry kEntries[] = {
    {0, "DISCONNECT", 0},
    {1, "_ProcessAuthChallenge", 0},
    {2, "_ProcessAuthResponse", 0},
    {3, "_ProcessAuthChallenge2", 0},
    {10, "CXPing", 0},
    {20, "CXStop", 3},
    {21, "CXStop2", 3},
    {30, "CXSessionStart", 3},
    {31, "CXSessionStart2", 3},
    {33, "CXSessionStart4", 3},
    {34, "CXSessionStart5", 3},
    {35, "CXSessionStart6", 3},
    {36, "CXSessionStart7", 3},
    {37, "CXSessionStart8", 3},
    {38, "CXSessionStart9", 3},
    {39, "CXSessionStart10", 3},
    {40, "CXSessionResume", 0},
    {41, "CXSessionResume2", 0},
    {42, "CXSessionResume3", 0},
    {43, "CXSessionResume4", 0},
    {50, "CXSessionData", 0},
    {51, "CXSessionData2", 0},
    {60, "CXSessionWSizeChange", 0},
    {61, "CXSessionWSizeChange2", 0},
    {65, "CXSessionPGID", 0},
    {70, "CXSessionEnd", 3},
    {71, "CXSessionPause", 3},
    {72, "CXSessionContinue", 3},
    {73, "CXSessionKill", 3},
    {80, "CXQueryIsDaemonOnline", 0},
    {90, "CXQueryCollectorStatus", 0},
    {91, "CXQueryCollectorStatus2", 0},
    {92, "CXQueryConnectionStatistics", 3},
    {93, "CXQueryCxdParameters", 0},
    {94, "CXQueryCxdParameter", 0},
    {100, "CXQueryDBSize", 0},
    {107, "ControlLog2", 0},
    {110, "CXQueryDespoolRate", 0},
    {120, "CXReloadProps", 3},
    {121, "CXRebindCollector", 3},
    {130, "CXFlushCache", 3},
    {140, "CXQueryATDBSize", 0},
    {150, "CXQueryDespoolATRate", 0},
    {151, "CXQuerySpoolInfo", 3},
    {160, "CXQueryIsATChannelOnline", 0},
    {170, "CXFlushInstallationInfoCache", 3},
    {180, "CXResumeSpool", 3},
    {190, "CXQueryCxdActionCount", 0},
    {201, "CXSessionStart11", 3},
    {500, "NSSGetPasswdDataByName", 1},
    {501, "NSSGetPasswdDataByUID", 1},
    {600, "CXQueryIsHooked", 0},
    {610, "CXQueryRunlevel", 0},
    {700, "CXGetAuditLevel", 0},
    {800, "CXQueryIsUserAlwaysPermittedLogin", 0},
    {1210, "AuditTrailSessionData", 0},
    {1211, "AuditTrailPing", 0},
    {1400, "WatchDogPing", 0},
    {1500, "NSSGetPasswdDataByName2", 1},
    {1501, "NSSGetPasswdDataByUID2", 1},
};

// The count is derived from the array, so adding or removing an entry needs no change here; with
// the entries above it is 60.
const Lrpc2MessageTable kTable = {sizeof(kEntries) / sizeof(kEntries[0]), kEntries};

}  // namespace

// Every call returns the same static object, which lives for the whole program and must not be
// freed.
const Lrpc2MessageTable* Lrpc2GetMessageTable() { return &kTable; }

const Lrpc2MessageTableEntry* Lrpc2MessageTableFind(const Lrpc2MessageTable* table, uint32_t id) {
    if (table == nullptr || table->entries == nullptr) return nullptr;
    uint32_t low = 0;
    uint32_t high = table->count;
    while (low < high) {
        // The search range is half-open, [low, high), and low + (high - low) / 2 keeps the sum
        // from overflowing. Looking up 65, mid goes 30 (id 90), 15 (39), 23 (61), 27 (72), 25 (70)
        // and then 24, which holds 65.
        const uint32_t mid = low + (high - low) / 2;
        const uint32_t midId = table->entries[mid].id;
        if (midId == id) return &table->entries[mid];
        if (midId < id) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    // An empty table (count 0) and an id that is not present both end here.
    return nullptr;
}
