#include "pump_data.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cxsh_backend.h"
#include "cxsh_log.h"
#include "masking.h"
#include "process_guard.h"
#include "session_state.h"
#include "stream_channel.h"
#include "zfw/exception.h"

namespace {

// Shared by every call; cleared before each chunk so no typed password stays behind.
char gReadBuffer[kResidualSize + 1];
// Pipe data with a carriage return added before each line feed.
char gCrBuffer[2 * kResidualSize];

[[noreturn]] void ThrowIo(const char* what, int error) {
    throw zfw::IOException("cxsh", 448, zfw::formatMessage("%s: %s", what, strerror(error)), error);
}

// Writes until n bytes are out or the destination would block; returns the bytes written.
int WriteChunk(int fd, const char* data, int n, int chunkLen) {
    int written = 0;
    while (written < n) {
        const ssize_t r = write(fd, data + written, static_cast<size_t>(n - written));
        if (r > 0) {
            written += static_cast<int>(r);
            continue;
        }
        if (r < 0 && errno != EINTR && errno != EAGAIN) {
            const int error = errno;
            throw zfw::IOException(
                "cxsh", 533,
                zfw::formatMessage("PumpData error writing %d bytes: %s", chunkLen, strerror(error)), error);
        }
        break;  // would block, interrupted, or nothing taken: the rest waits as residual
    }
    return written;
}

// The audit copy of a pipe stream: a carriage return before every line feed.
int AddCarriageReturns(const char* data, int n) {
    int out = 0;
    for (int i = 0; i < n; ++i) {
        if (data[i] == '\n') gCrBuffer[out++] = '\r';
        gCrBuffer[out++] = data[i];
    }
    return out;
}

void SendToBackend(int32_t streamId, const char* data, size_t n) {
    if (gSession.backend != nullptr) gSession.backend->Send(streamId, data, n);
}

// Whether the terminal of the child is read by the real shell itself (its process group, which
// has the shell's process id) rather than by a program it started.
bool ShellGroupInForeground(int type) {
    return type == TTY_TYPE && gSession.childPid > 0 &&
           tcgetpgrp(gSession.parentFds[STDIN_INDEX]) == gSession.childPid;
}

bool EndsLine(const char* chunk, int n) {
    return std::memchr(chunk, '\r', strnlen(chunk, static_cast<size_t>(n))) != nullptr;
}

// Prompt tracking for chunk[0..n), then, for audited streams, its audit copy.
void Audit(const PumpChannel& ch, char* chunk, int n, bool audit, int type, int32_t streamId) {
    const bool inputChunk = ch.srcFd == 0 && ch.dstFd == gSession.parentFds[STDIN_INDEX];
    bool shellInFront = false;
    if (gSession.auditStdin) {
        if (inputChunk) {
            const bool lineEnds = EndsLine(chunk, n);
            if (gSession.promptDetected || lineEnds) shellInFront = ShellGroupInForeground(type);
            if (gSession.promptDetected && !MaskingAllowedForLine(shellInFront)) {
                CxLog(CXL_DEBUG, "Prompt of the shell's own process group right after a masked line: not masking.");
                gSession.promptDetected = false;
            }
            TrackInputForPrompt(chunk, static_cast<size_t>(n));
            if (lineEnds && !gSession.maskNextInput) NoteInputLine(shellInFront, false);
        } else {
            TrackOutputForPrompt(chunk, static_cast<size_t>(n));
        }
        // Keys typed at a password prompt before Enter never reach the audit.
        if (inputChunk && gSession.promptDetected) return;
    }
    if (!audit) return;
    if (streamId == BE_DATA_IN && type == PIPE_TYPE && !gSession.sshdNoTerminal) {
        streamId = BE_DATA;
        CxLog(CXL_TRACE, "The streamId is BE_DATA_IN, change it to BE_DATA, so that the data can be recorded.");
    }
    CxLog(CXL_TRACE, "Get %d bytes of data for streamId %d\n", n, streamId);
    if (streamId == BE_DATA) MaskOutputData(chunk, static_cast<size_t>(n));
    if (type == PIPE_TYPE) {
        const int copied = AddCarriageReturns(chunk, n);
        CxLog(CXL_TRACE, "readBuffer2Size size = %ld, type = PIPE", static_cast<long>(copied));
        SendToBackend(streamId, gCrBuffer, static_cast<size_t>(copied));
        return;
    }
    if (gSession.maskNextInput) {
        CxLog(CXL_TRACE, "PumpData is pumping 'xxxxxxxx\\r' to represent shielded password.");
        SendToBackend(streamId, kMaskedInputText, kMaskedInputLength);
        gSession.maskNextInput = false;
        NoteInputLine(shellInFront, true);
        return;
    }
    SendToBackend(streamId, chunk, static_cast<size_t>(n));
}

}  // namespace

void InitPumpChannel(PumpChannel& channel, int srcFd, int dstFd) {
    channel.srcFd = srcFd;
    channel.dstFd = dstFd;
    std::memset(channel.residual, 0, sizeof channel.residual);
    channel.residualLen = 0;
    channel.enterPending = false;
    channel.residualAudited = false;
    channel.residualAuditedLen = 0;
    channel.pendingSince = {0, 0};
    channel.bytesWritten = 0;
}

bool PumpData(PumpChannel& ch, bool audit, int type, int32_t streamId) {
    char* const chunk = gReadBuffer;
    std::memset(gReadBuffer, 0, sizeof gReadBuffer);
    CxLog(CXL_TRACE, "Pumping data from %d to %d with audit: %s", ch.srcFd, ch.dstFd, audit ? "Enabled" : "Disabled");

    int len = 0;
    int auditedPrefix = 0;  // leading bytes of the chunk that already went to the audit
    if (ch.residualLen > 0) {
        CxLog(CXL_TRACE, "Pumping from residual buffer (size %d)", ch.residualLen);
        len = ch.residualLen;
        std::memcpy(chunk, ch.residual, static_cast<size_t>(len));
        auditedPrefix = ch.residualAudited ? len : ch.residualAuditedLen;
        ch.residualLen = 0;
        std::memset(ch.residual, 0, static_cast<size_t>(len));
        if (ch.enterPending) {
            CxLog(CXL_TRACE, "Flushing enter");
            ch.enterPending = false;
        }
        ch.residualAudited = false;
        ch.residualAuditedLen = 0;
    } else {
        const ssize_t r = read(ch.srcFd, chunk, kMaxChunk);
        if (r <= 0) {
            const int error = errno;
            CxLog(CXL_TRACE, "PumpData read returned %d, errno: %d (%s)", static_cast<int>(r), r == 0 ? 0 : error,
                  r == 0 ? "Success" : strerror(error));
            if (r == 0) {
                CloseKeepingStdio(ch.dstFd);
                return true;
            }
            if (error == EINTR || error == EAGAIN) {
                CxLog(CXL_TRACE, "PumpData read would have blocked or was interrupted");
                return false;
            }
            ThrowIo("PumpData error reading", error);
        }
        len = static_cast<int>(r);
    }
    chunk[len] = 0;

    int writeNow = len;
    int auditEnd = len;  // the audit of this call covers chunk[auditedPrefix..auditEnd)
    bool held = false;
    const char* cr = std::strchr(chunk, '\r');
    const int crOffset = cr ? static_cast<int>(cr - chunk) : -1;
    if (crOffset == 0 && gSession.stdoutFlushDelay != 0 && ch.dstFd == 1 &&
        ch.srcFd == gSession.parentFds[STDOUT_INDEX] && len >= 3 && chunk[1] == '\n') {
        writeNow = auditEnd = 2;  // the held-back rest is audited when it is written
        held = true;
        CxLog(CXL_TRACE, "Found <CR> in head of STDOUT. Pending content after it. (len=%d)", len - 2);
    } else if (crOffset >= 1 && gSession.stdinFlushDelay != 0 && ch.srcFd == 0 &&
               ch.dstFd == gSession.parentFds[STDIN_INDEX]) {
        writeNow = crOffset;
        held = true;
        CxLog(CXL_TRACE, "Found <CR> in STDIN offset %d. Pending it and content after. (len=%d)", crOffset,
              len - crOffset);
    }

    const int written = WriteChunk(ch.dstFd, chunk, writeNow, len);
    ch.bytesWritten += static_cast<unsigned long long>(written);
    if (written < len) {
        // Unwritten bytes stay first, held-back ones after them; the order never changes.
        const int rest = len - written;
        std::memcpy(ch.residual, chunk + written, static_cast<size_t>(rest));
        ch.residualLen = rest;
        const int auditedUpTo = auditedPrefix > auditEnd ? auditedPrefix : auditEnd;
        int prefix = auditedUpTo - written;
        if (prefix < 0) prefix = 0;
        if (prefix > rest) prefix = rest;
        ch.residualAudited = prefix == rest;
        ch.residualAuditedLen = ch.residualAudited ? 0 : prefix;
        if (held) {
            ch.enterPending = true;
            gettimeofday(&ch.pendingSince, nullptr);
        }
        if (written < writeNow) CxLog(CXL_TRACE, "Pumping to residual buffer (size %d)", rest);
    }

    if (auditedPrefix >= auditEnd) return false;
    Audit(ch, chunk + auditedPrefix, auditEnd - auditedPrefix, audit, type, streamId);
    return false;
}
