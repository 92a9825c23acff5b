/*
 * Maps each transport result code to a fixed message; any other code goes to Lrpc2MsgErrorText, so
 * the codec's own codes and anything unknown get whatever that function gives. The returned text
 * is a string literal, so the caller must not free or change it.
 */
#include "lrpc2/lrpc2_connection.h"
#include "lrpc2/lrpc2_message.h"

const char* Lrpc2ErrorText(int code) {
    switch (code) {
        case LRPC2_NO_SOCKET_PATH: return "Socket path does not exist";
        case LRPC2_CANNOT_OPEN_SOCKET: return "Cannot open socket";
        case LRPC2_WRONG_PROTOCOL: return "Wrong protocol in handshake";
        case LRPC2_TABLE_MISMATCH: return "Message table version mismatch";
        case LRPC2_SOCKET_CLOSED: return "Socket closed";
        case LRPC2_SOCKET_ERROR: return "Socket error";
        case LRPC2_INVALID_OPERATION: return "Invalid message handle or operation";
        case LRPC2_NO_MEMORY: return "Out of memory";
        case LRPC2_TIMEOUT: return "Timeout during operation";
        case LRPC2_AUTH_FAILED: return "Process authentication failed";
        case LRPC2_IDENTITY_UNKNOWN: return "Process identity is not known at this point";
        case LRPC2_BAD_SESSION: return "Bad or invalid session handle";
        case LRPC2_TIMEOUT_REQUIRED: return "A timeout value is required";
        case LRPC2_BAD_MAGIC:
            return "Bad magic number in communication, potential network or byte order issue";
        case LRPC2_STORAGE_LOW: return "Temporary storage is running out of space";
        case LRPC2_CANNOT_OPEN_FILE: return "Cannot open file";
        case LRPC2_FILE_ERROR: return "File operation error";
        case LRPC2_CONNECT_TIMEOUT: return "Timeout while connecting";
        // Code 417 has no enum value and so lands here too, as do codes below 400 and above 418.
        default: return Lrpc2MsgErrorText(code);  // codec codes pass through
    }
}
