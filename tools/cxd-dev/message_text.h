// Readable renderings of LRPC2 messages for the daemon's logs.
#pragma once

#include <cstdint>
#include <string>

struct Lrpc2Message;

// The name of a message id in the protocol's table, or "unknown".
const char* MessageName(uint32_t id);
// Every remaining field as "kind:value" separated by blanks; texts and blobs quoted and escaped.
// Reads the message to its end.
std::string DescribeFields(Lrpc2Message* msg);
