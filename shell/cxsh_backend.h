// The audit backend interface: everything the driver and the relay send to the audit daemon.
#pragma once

#include <cstddef>
#include <cstdint>

// Stream ids of Send.
enum BackendStream : int {
    BE_DATA = 1,      // shell output
    BE_DATA_IN = 2,   // typed input
    BE_DATA_ERR = 3,  // shell error output
    BE_WINSIZE = 4,   // 8-byte window-size record
    BE_PGID = 5,      // no data; the length carries the shell's process id
};

// Results of Open.
enum BackendOpenResult : int {
    BE_OPEN_OK = 0,
    BE_OPEN_SKIP = 1,
    BE_OPEN_FAILED = 2,
    BE_OPEN_NO_DISK = 3,
    BE_OPEN_SPOOL_LIMIT = 4,
};

class CxshBackend {
public:
    virtual int Open(int32_t unixSessionId, const char* parentTty, const char* loginRecordTty,
                     const char* programName, int argc, char** argv, char** envp) {
        (void)unixSessionId, (void)parentTty, (void)loginRecordTty, (void)programName;
        (void)argc, (void)argv, (void)envp;
        return 0;
    }
    virtual int Send(int32_t streamId, const void* data, size_t length) {
        (void)streamId, (void)data, (void)length;
        return 0;
    }
    virtual int Ping() { return 0; }
    virtual int Close() { return 0; }
    virtual int Flush() { return 0; }
    virtual bool HasBufferedData() { return false; }
    virtual int32_t GetAuditLevel(const char* userName) {
        (void)userName;
        return 0;
    }
    virtual bool IsUserAlwaysPermittedLogin(const char* userName) {
        (void)userName;
        return false;
    }
    virtual ~CxshBackend() = default;
    virtual const char* GetSessionId() { return nullptr; }
};
