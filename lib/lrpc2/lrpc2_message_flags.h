// The codec's view of a message table entry: the sensitive and one-way bits.
#pragma once

#include <cstdint>

#include "lrpc2/lrpc2_message_table.h"

// LRPC2_MSG_SENSITIVE / LRPC2_MSG_ONE_WAY for `id`; 0 for an id missing from the table.
uint32_t Lrpc2MessageFlagsFor(const Lrpc2MessageTable* table, uint32_t id);
