// The table of every message id the protocol knows, with its flags.
#pragma once

#include <cstdint>

// Bits of Lrpc2MessageTableEntry::flags.
enum : uint32_t { LRPC2_TABLE_SENSITIVE = 1u << 0, LRPC2_TABLE_ONE_WAY = 1u << 2 };

struct Lrpc2MessageTableEntry {
    uint32_t id;
    const char* name;
    uint32_t flags;
};

// Entries sorted by ascending id.
struct Lrpc2MessageTable {
    uint32_t count;
    const Lrpc2MessageTableEntry* entries;
};

// Ids this program sends or handles.
enum Lrpc2MessageId : uint32_t {
    LRPC2_ID_PROCESS_AUTH_CHALLENGE2 = 3,
    LRPC2_ID_CX_PING = 10,
    LRPC2_ID_CX_SESSION_RESUME4 = 43,
    LRPC2_ID_CX_SESSION_DATA2 = 51,
    LRPC2_ID_CX_SESSION_WSIZE_CHANGE2 = 61,
    LRPC2_ID_CX_SESSION_PGID = 65,
    LRPC2_ID_CX_SESSION_END = 70,
    LRPC2_ID_CONTROL_LOG2 = 107,
    LRPC2_ID_CX_SESSION_START11 = 201,
    LRPC2_ID_NSS_GET_PASSWD_DATA_BY_NAME = 500,
    LRPC2_ID_NSS_GET_PASSWD_DATA_BY_UID = 501,
    LRPC2_ID_CX_QUERY_RUNLEVEL = 610,
    LRPC2_ID_CX_GET_AUDIT_LEVEL = 700,
    LRPC2_ID_CX_QUERY_IS_USER_ALWAYS_PERMITTED_LOGIN = 800,
    LRPC2_ID_NSS_GET_PASSWD_DATA_BY_NAME2 = 1500,
    LRPC2_ID_NSS_GET_PASSWD_DATA_BY_UID2 = 1501,
};

// The protocol's table (60 entries).
const Lrpc2MessageTable* Lrpc2GetMessageTable();
// Binary search by id; null when the table is null or lacks the id.
const Lrpc2MessageTableEntry* Lrpc2MessageTableFind(const Lrpc2MessageTable* table, uint32_t id);
// A message of a session's stream (data, window sizes), which comes whenever the shell has
// something to show; every other request comes while a client starts, one after another.
inline bool Lrpc2IsSessionStream(uint32_t id) {
    return id == LRPC2_ID_CX_SESSION_DATA2 || id == LRPC2_ID_CX_SESSION_WSIZE_CHANGE2;
}
