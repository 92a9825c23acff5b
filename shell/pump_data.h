// Moves one chunk on one relay channel: read, write on (keeping what the destination did not take),
// track password prompts and hand the audit copy to the backend exactly once.
#pragma once

#include <sys/time.h>

#include <cstdint>

constexpr int kResidualSize = 4096;
constexpr int kMaxChunk = 4095;

struct PumpChannel {
    int srcFd = -1;
    int dstFd = -1;
    char residual[kResidualSize];
    int residualLen = 0;        // bytes in residual still to be written, in order
    bool enterPending = false;  // residual holds data held back after a carriage return
    bool residualAudited = false;  // every byte of residual already went to the audit
    // Leading bytes of residual that went to the audit when residualAudited is clear: a write cut
    // short inside a leading CR LF keeps its unwritten (audited) bytes ahead of the held-back ones.
    int residualAuditedLen = 0;
    struct timeval pendingSince = {0, 0};
    unsigned long long bytesWritten = 0;  // total delivered to dstFd, to tell progress from stalls
};

// Resets the channel's state and sets its descriptors.
void InitPumpChannel(PumpChannel& channel, int srcFd, int dstFd);

// One chunk from srcFd (or from the residual) to dstFd; audited chunks go to gSession.backend with
// streamId. Returns true when the source reached end of file (dstFd is then closed).
// Throws zfw::IOException on read or write errors other than EINTR and EAGAIN.
bool PumpData(PumpChannel& channel, bool audit, int type, int32_t streamId);
