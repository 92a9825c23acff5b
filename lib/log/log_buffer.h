// The client log buffer: records packed into LRPC2 messages for the daemon, or written to an
// emergency sink once the daemon could not be reached.
#pragma once

#include <cstddef>
#include <cstdint>

struct LogSink;
struct Lrpc2Connection;
struct Lrpc2Message;
struct Lrpc2MessageTable;

struct LogBuffer {
    char* programName;
    char* emergencyDest;  // "file /path", "syslog", a facility name, or null
    uint32_t threshold;
    char* socketPath;
    uint32_t connectTimeout;  // seconds, connect and handshake
    uint32_t sendTimeout;     // seconds, exchange of a log message
    Lrpc2Message* pending;
    const Lrpc2MessageTable* table;
    uint32_t logMessageId;
    bool immediate;
    Lrpc2Connection* connection;
    LogSink* emergencySink;  // once set, every record goes here for good
};

enum LogBufferCode {
    LOG_BUFFER_OK = 0,
    LOG_BUFFER_NOT_STORED = 1,
    LOG_BUFFER_NO_MEMORY = 2,
    LOG_BUFFER_BAD_DESTINATION = 3,  // not "file ...", "syslog" or a facility name
};

constexpr size_t LOG_BUFFER_MAX_TEXT = 510;

// Null with *code 2 when memory runs out.
LogBuffer* LogBufferCreate(const char* programName, const char* emergencyDest, uint32_t threshold,
                           const char* socketPath, uint32_t connectTimeout, uint32_t sendTimeout,
                           const Lrpc2MessageTable* table, uint32_t logMessageId, int* code);
bool LogBufferIsEnabled(const LogBuffer* buf, unsigned level);
// 0, 1 when the record could not be stored, or the transport code of a failed send.
int LogBufferLog(LogBuffer* buf, unsigned level, const char* file, int line, const char* function,
                 const char* format, ...) __attribute__((format(printf, 6, 7)));
// Sets immediate mode and sends what is pending; with nothing pending it does not connect.
int LogBufferSetImmediate(LogBuffer* buf);
int ConnectAndSend(LogBuffer* buf);
// Sets up the emergency sink once from the destination. 0 when the destination's own sink was
// opened (or it asks for discarding); otherwise the sink's code (100-102) or 3, and the sink
// is a discard sink.
int ConfigureEmergencyLog(LogBuffer* buf);
// Writes the records of `msg` (read from its start) into the emergency sink.
int LogBufferReplay(LogBuffer* buf, Lrpc2Message* msg);
// Replays anything pending into the emergency sink, closes connection and sink, frees `buf`.
void LogBufferRelease(LogBuffer* buf);

#define LOG_BUFFER_LOG(buf, level, ...) \
    LogBufferLog((buf), (level), __FILE__, __LINE__, __func__, __VA_ARGS__)
