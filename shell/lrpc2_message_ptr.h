// An owned LRPC2 message, released (and wiped when sensitive) on every path.
#pragma once

#include <memory>

#include "lrpc2/lrpc2_message.h"

struct Lrpc2MessageDeleter {
    void operator()(Lrpc2Message* msg) const { Lrpc2MsgFree(msg); }
};
using Lrpc2MessagePtr = std::unique_ptr<Lrpc2Message, Lrpc2MessageDeleter>;
