/*
 * Translates a message table entry's flag bits into the codec's sensitive and one-way message
 * bits, giving 0 for an id the table lacks.
 */
#include "lrpc2/lrpc2_message_flags.h"

#include "lrpc2/lrpc2_message.h"

uint32_t Lrpc2MessageFlagsFor(const Lrpc2MessageTable* table, uint32_t id) {
    const Lrpc2MessageTableEntry* entry = Lrpc2MessageTableFind(table, id);
    if (entry == nullptr) return 0;
    uint32_t flags = 0;
    if (entry->flags & LRPC2_TABLE_SENSITIVE) flags |= LRPC2_MSG_SENSITIVE;
    if (entry->flags & LRPC2_TABLE_ONE_WAY) flags |= LRPC2_MSG_ONE_WAY;
    return flags;
}
