// The client log buffer: records go to the daemon in ControlLog2 messages until the daemon
// cannot be reached; from then on they go to the emergency sink for good.
#include "log/log_buffer.h"

#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log/log_sink.h"
#include "lrpc2/client_context.h"
#include "lrpc2/lrpc2_connection.h"
#include "lrpc2/lrpc2_message.h"

namespace {

// Keeps null as null; every copy is freed in LogBufferRelease.
char* copyText(const char* text) { return text == nullptr ? nullptr : strdup(text); }

// Falls back to a fixed text when the transport has none for the code.
const char* transportText(int code) {
    const char* text = Lrpc2ErrorText(code);
    return text != nullptr ? text : "Unknown error";
}

// One record: time, program, pid, level, file, line, function, text.
int appendRecord(Lrpc2Message* msg, uint32_t when, const char* program, int32_t pid,
                 int32_t level, const char* file, int32_t line, const char* function,
                 const char* text) {
    // Stops at the first failing field. The field types and their order must match what
    // LogBufferReplay reads back.
    int rc = Lrpc2MsgAddUInt32(msg, when);
    if (rc == 0) rc = Lrpc2MsgAddString(msg, program);
    if (rc == 0) rc = Lrpc2MsgAddInt32(msg, pid);
    if (rc == 0) rc = Lrpc2MsgAddInt32(msg, level);
    if (rc == 0) rc = Lrpc2MsgAddString(msg, file);
    if (rc == 0) rc = Lrpc2MsgAddInt32(msg, line);
    if (rc == 0) rc = Lrpc2MsgAddString(msg, function);
    if (rc == 0) rc = Lrpc2MsgAddString(msg, text);
    return rc;
}

// The terminating record has every number 0 and every string null.
int appendTerminator(Lrpc2Message* msg) {
    return appendRecord(msg, 0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr);
}

// Nulling pending makes the next LogBufferLog start a new message.
void dropPending(LogBuffer* buf) {
    Lrpc2MsgFree(buf->pending);
    buf->pending = nullptr;
}

// Completes the pending message and writes its records into the emergency sink.
void replayPending(LogBuffer* buf) {
    // The message is replayed only if it can be completed, and it is dropped either way.
    if (buf->pending == nullptr) return;
    if (Lrpc2MsgComplete(buf->pending) == 0) LogBufferReplay(buf, buf->pending);
    dropPending(buf);
}

void closeConnection(LogBuffer* buf) {
    Lrpc2Close(buf->connection);
    buf->connection = nullptr;
}

}  // namespace

// code may be null. A null program name becomes "unknown" and a null socket path "", while a null
// destination stays null and later selects discarding.
LogBuffer* LogBufferCreate(const char* programName, const char* emergencyDest, uint32_t threshold,
                           const char* socketPath, uint32_t connectTimeout, uint32_t sendTimeout,
                           const Lrpc2MessageTable* table, uint32_t logMessageId, int* code) {
    int ignored;
    if (code == nullptr) code = &ignored;
    // calloc leaves pending, connection, emergencySink and immediate zeroed, so a new buffer
    // collects records until it is told to send. It also lets LogBufferRelease free a half-built
    // buffer.
    auto* buf = static_cast<LogBuffer*>(calloc(1, sizeof(LogBuffer)));
    if (buf != nullptr) {
        buf->programName = copyText(programName != nullptr ? programName : "unknown");
        buf->emergencyDest = copyText(emergencyDest);
        buf->socketPath = copyText(socketPath != nullptr ? socketPath : "");
    }
    // A null emergencyDest is allowed, so only the failed copy of a non-null one counts as running
    // out of memory.
    if (buf == nullptr || buf->programName == nullptr || buf->socketPath == nullptr ||
        (emergencyDest != nullptr && buf->emergencyDest == nullptr)) {
        LogBufferRelease(buf);
        *code = LOG_BUFFER_NO_MEMORY;
        return nullptr;
    }
    buf->threshold = threshold;
    buf->connectTimeout = connectTimeout;
    buf->sendTimeout = sendTimeout;
    buf->table = table;
    buf->logMessageId = logMessageId;
    *code = LOG_BUFFER_OK;
    return buf;
}

bool LogBufferIsEnabled(const LogBuffer* buf, unsigned level) {
    return buf != nullptr && level >= buf->threshold;
}

int LogBufferLog(LogBuffer* buf, unsigned level, const char* file, int line, const char* function,
                 const char* format, ...) {
    if (buf == nullptr) return LOG_BUFFER_NOT_STORED;
    // Filtering by level is a success, not a failure to store.
    if (level < buf->threshold) return LOG_BUFFER_OK;
    // Text longer than LOG_BUFFER_MAX_TEXT (510) characters is cut; a null format or a formatting
    // error gives empty text.
    char text[LOG_BUFFER_MAX_TEXT + 1];
    va_list args;
    va_start(args, format);
    if (format == nullptr || vsnprintf(text, sizeof text, format, args) < 0) text[0] = '\0';
    va_end(args);
    // After the switch to emergency logging a record never enters a message.
    if (buf->emergencySink != nullptr) {
        logSinkWrite(buf->emergencySink, level, "%s", text);
        return LOG_BUFFER_OK;
    }
    // The message is created on the first record after a send or drop, with room reserved for the
    // frame header.
    if (buf->pending == nullptr) {
        buf->pending = Lrpc2MsgCreate(buf->logMessageId, buf->table, LRPC2_FRAME_HEADER_SIZE, nullptr);
        if (buf->pending == nullptr) return LOG_BUFFER_NOT_STORED;
    }
    const int rc = appendRecord(buf->pending, static_cast<uint32_t>(time(nullptr)), buf->programName,
                                static_cast<int32_t>(getpid()), static_cast<int32_t>(level), file,
                                line, function, text);
    if (rc != 0) {
        // A half-written record leaves the message unusable; start afresh with the next one.
        dropPending(buf);
        return LOG_BUFFER_NOT_STORED;
    }
    // In immediate mode each record travels at once and the transport code is returned. Otherwise
    // records pile up in pending until LogBufferSetImmediate.
    if (buf->immediate) return ConnectAndSend(buf);
    return LOG_BUFFER_OK;
}

int LogBufferSetImmediate(LogBuffer* buf) {
    if (buf == nullptr) return LOG_BUFFER_NOT_STORED;
    buf->immediate = true;
    // The connection is made by the first record that travels, so a start that logs nothing
    // costs the daemon no connection.
    if (buf->pending == nullptr) return LOG_BUFFER_OK;
    return ConnectAndSend(buf);
}

// The connection is made once and reused for later calls; it is closed only when an exchange
// fails.
int ConnectAndSend(LogBuffer* buf) {
    if (buf == nullptr) return LOG_BUFFER_NOT_STORED;
    if (buf->emergencySink != nullptr) {
        // Gone to emergency for good: never try the daemon again.
        replayPending(buf);
        return LOG_BUFFER_OK;
    }
    if (buf->connection == nullptr) {
        int rc = 0;
        // connectTimeout is passed for both the connect and the handshake.
        buf->connection = Lrpc2Connect(buf->socketPath, buf->table, buf->connectTimeout,
                                       buf->connectTimeout, &rc);
        if (buf->connection == nullptr) {
            // A failed connect switches to emergency logging for good, and the pending records are
            // written there instead.
            ConfigureEmergencyLog(buf);
            // Without a sink (no memory) the notice would go into pending and, in immediate mode,
            // come back here.
            if (buf->emergencySink != nullptr) {
                LOG_BUFFER_LOG(buf, LOG_LEVEL_DEBUG,
                               "Failed to open logging connection to cxd through '%s': %s",
                               buf->socketPath, transportText(rc));
            }
            replayPending(buf);
            return rc;
        }
    }
    if (buf->pending == nullptr) return LOG_BUFFER_OK;
    // The terminator marks the end for the daemon. If it or the completion fails, the records are
    // dropped, not replayed.
    int rc = appendTerminator(buf->pending);
    if (rc == 0) rc = Lrpc2MsgComplete(buf->pending);
    if (rc != 0) {
        dropPending(buf);
        return rc;
    }
    // Only the exchange's code matters; the reply is freed unread.
    Lrpc2Message* reply = Lrpc2ClientExchange(buf->connection, buf->pending, buf->sendTimeout, &rc);
    Lrpc2MsgFree(reply);
    if (rc != 0) {
        closeConnection(buf);
        ConfigureEmergencyLog(buf);
        if (buf->emergencySink != nullptr) {
            LOG_BUFFER_LOG(buf, LOG_LEVEL_WARNING, "Failed to send log message: %s",
                           transportText(rc));
        }
        // The whole message is replayed. LogBufferReplay skips the terminator because its text is
        // null.
        LogBufferReplay(buf, buf->pending);
    }
    // The message is gone after every outcome, so a record is never sent twice.
    dropPending(buf);
    return rc;
}

// Runs once: a sink already set returns 0. Example destinations: null or "syslog" give a discard
// sink, "file /var/log/x" opens "/var/log/x", and "local3" opens the system log with LOG_LOCAL3.
int ConfigureEmergencyLog(LogBuffer* buf) {
    if (buf == nullptr || buf->emergencySink != nullptr) return LOG_BUFFER_OK;
    const char* dest = buf->emergencyDest;
    int code = 0;
    int result = LOG_BUFFER_OK;
    const char* failedName = nullptr;
    if (dest == nullptr || strcmp(dest, "syslog") == 0) {
        buf->emergencySink = logSinkOpenDiscard();
    } else if (strncmp(dest, "file ", 5) == 0) {
        failedName = dest + 5;
        buf->emergencySink = logSinkOpenFile(buf->programName, failedName, &code);
    } else if (logFacilityFromName(dest) >= 0) {
        failedName = dest;
        buf->emergencySink = logSinkOpenSyslog(buf->programName, logFacilityFromName(dest),
                                               LOG_PID | LOG_ODELAY, &code);
    } else {
        result = LOG_BUFFER_BAD_DESTINATION;
    }
    // Whatever failed, a discard sink stands in. result keeps LOG_BUFFER_BAD_DESTINATION, or else
    // takes the sink's own code.
    if (buf->emergencySink == nullptr) {
        buf->emergencySink = logSinkOpenDiscard();
        if (result == LOG_BUFFER_OK) result = code;
    }
    logSinkSetThreshold(buf->emergencySink, buf->threshold);
    // These notices pass through the buffer into the sink just set up; without one (no memory)
    // they would go back to the daemon path and round again.
    if (buf->emergencySink == nullptr) return result;
    if (result == LOG_BUFFER_BAD_DESTINATION) {
        LOG_BUFFER_LOG(buf, LOG_LEVEL_ERROR,
                       "Illegal value for log destination '%s': Illegal syslog facility name", dest);
    } else if (result != LOG_BUFFER_OK && strncmp(dest, "file ", 5) == 0) {
        LOG_BUFFER_LOG(buf, LOG_LEVEL_DEBUG, "Failed to open file log '%s': %s", failedName,
                       logSinkErrorText(result));
    } else if (result != LOG_BUFFER_OK) {
        LOG_BUFFER_LOG(buf, LOG_LEVEL_ERROR, "Failed to open syslog facility '%s': %s", failedName,
                       logSinkErrorText(result));
    }
    return result;
}

// Only a completed (readable) message can be replayed. The emergency sink is set up first, so
// replaying also switches the buffer to emergency logging.
int LogBufferReplay(LogBuffer* buf, Lrpc2Message* msg) {
    if (buf == nullptr || msg == nullptr || msg->state != LRPC2_STATE_READABLE) {
        return LRPC2_MSG_INVALID;
    }
    ConfigureEmergencyLog(buf);
    msg->cursor = msg->dataStart + msg->reserve + 2;
    // Strings of a sensitive message are wiped when freed.
    const bool wipe = Lrpc2MsgIsSensitive(msg);
    for (;;) {
        uint32_t when;
        int32_t pid;
        int32_t level;
        int32_t line;
        char* text = nullptr;
        // Reaching the end on a record boundary is the normal exit. Program, file and function are
        // skipped, and only level and text are used.
        int rc = Lrpc2MsgGetUInt32(msg, &when);
        if (rc == LRPC2_MSG_AT_END) return LOG_BUFFER_OK;
        if (rc == 0) rc = Lrpc2MsgGetString(msg, nullptr);
        if (rc == 0) rc = Lrpc2MsgGetInt32(msg, &pid);
        if (rc == 0) rc = Lrpc2MsgGetInt32(msg, &level);
        if (rc == 0) rc = Lrpc2MsgGetString(msg, nullptr);
        if (rc == 0) rc = Lrpc2MsgGetInt32(msg, &line);
        if (rc == 0) rc = Lrpc2MsgGetString(msg, nullptr);
        if (rc == 0) rc = Lrpc2MsgGetString(msg, &text);
        // An end in the middle of a record counts as the end; any other read error is returned.
        if (rc != 0) return rc == LRPC2_MSG_AT_END ? LOG_BUFFER_OK : rc;
        if (text != nullptr) {
            // The sink applies its own threshold, which ConfigureEmergencyLog copied from the
            // buffer.
            logSinkWrite(buf->emergencySink, static_cast<unsigned>(level), "%s", text);
            Lrpc2MsgFreeString(text, wipe);
        }
    }
}

// Records still pending go to the emergency sink, not the daemon, before the sink is closed.
void LogBufferRelease(LogBuffer* buf) {
    if (buf == nullptr) return;
    if (buf->pending != nullptr) {
        ConfigureEmergencyLog(buf);
        replayPending(buf);
    }
    closeConnection(buf);
    logSinkClose(buf->emergencySink);
    free(buf->programName);
    free(buf->emergencyDest);
    free(buf->socketPath);
    free(buf);
}
