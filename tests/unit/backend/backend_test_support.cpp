/*
 * Test fixtures for the backend. ScratchDir creates a private directory under /tmp and deletes it,
 * with its contents, when destroyed. SessionSetup writes a configuration and an empty log file
 * into its own ScratchDir and points the global gSession at them; its destructor sets gSession's
 * fields back to fixed values. Decode parses each captured frame through a local Reader, which
 * frees the parsed message when it goes out of scope, and copies the fields the tests check into
 * Message records. Both SessionSetup's constructor and destructor write the one global gSession,
 * so nested instances would overwrite each other's state.
 */
#include "backend_test_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "log/log_sink.h"
#include "lrpc2/lrpc2_message.h"
#include "lrpc2/lrpc2_message_table.h"
#include "props/properties2.h"
#include "session_state.h"

namespace betest {

ScratchDir::ScratchDir() {
    // mkdtemp replaces the six X's in place, so the pattern must be a writable array; on failure
    // path_ stays empty.
    char pattern[] = "/tmp/backend-test.XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor; an empty
    // path is never removed.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::Write(const std::string& name, const std::string& content) const {
    const std::string path = path_ + "/" + name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete when the path is returned; an existing file of that name is truncated.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

SessionSetup::SessionSetup(const std::string& config, const std::string& user, int auditLevel) {
    const std::string configPath = dir_.Write("zandrelcx.conf", config);
    gSession.props = nullptr;
    EXPECT_EQ(newPropsFromFile(&gSession.props, configPath.c_str(), PROPS_MODE_KEEP_REFS), 0);
    // The log file exists from the start, so Log() reads an empty file when nothing was logged,
    // and tests compare that with "".
    logPath_ = dir_.Write("client.log", "");
    int code = 0;
    gSession.log = logSinkOpenFile("zcx.cxsh", logPath_.c_str(), &code);
    // TRACE lets every message reach the file, so tests can count any log line.
    logSinkSetThreshold(gSession.log, LOG_LEVEL_TRACE);
    gSession.userName = user;
    // Every field the prompts and NoNeedToHang consult gets a known value: no sudo user, no shell
    // process (-1), not quitting.
    gSession.sudoUser.clear();
    gSession.auditLevel = auditLevel;
    gSession.sudoAuditLevel = NO_AUDIT;
    gSession.alwaysPermitted = false;
    gSession.quit = false;
    gSession.childPid = -1;
}

SessionSetup::~SessionSetup() {
    // The destructor leaves alwaysPermitted, childPid and childReaped as they are, which is why
    // tests that change them reset them themselves.
    deleteProps(gSession.props);
    gSession.props = nullptr;
    logSinkClose(gSession.log);
    gSession.log = nullptr;
    gSession.userName.clear();
    gSession.sudoUser.clear();
    gSession.auditLevel = AUDIT_IF_POSSIBLE;
    gSession.sudoAuditLevel = NO_AUDIT;
    gSession.quit = false;
}

std::string SessionSetup::Log() const { return ReadWholeFile(logPath_); }

int SessionSetup::Count(const std::string& text) const {
    std::istringstream lines(Log());
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        // Counts lines, not occurrences: a line holding text twice adds one, and a text spanning a
        // line break is never found.
        if (line.find(text) != std::string::npos) ++count;
    }
    return count;
}

namespace {

// Wraps one parsed frame; Decode calls the getters in the field order of each message id. A getter
// whose read fails records a test failure and returns a zero or empty value.
class Reader {
public:
    explicit Reader(const CapturedFrame& frame) {
        int code = 0;
        msg_ = Lrpc2MsgParse(const_cast<uint8_t*>(frame.body.data()), frame.body.size(), true,
                             Lrpc2GetMessageTable(), 0, &code);
        // On failure msg_ stays null and ok() is false; Decode then drops the frame.
        EXPECT_NE(msg_, nullptr) << "frame " << frame.number << " code " << code;
    }
    ~Reader() { Lrpc2MsgFree(msg_); }
    bool ok() const { return msg_ != nullptr; }
    int32_t Int32() {
        int32_t value = 0;
        EXPECT_EQ(Lrpc2MsgGetInt32(msg_, &value), 0);
        return value;
    }
    uint64_t UInt64() {
        uint32_t high = 0, low = 0;
        EXPECT_EQ(Lrpc2MsgGetUInt32(msg_, &high), 0);
        EXPECT_EQ(Lrpc2MsgGetUInt32(msg_, &low), 0);
        // The value travels as two 32-bit fields, high word first: high 1 and low 2 give
        // 4294967298.
        return static_cast<uint64_t>(high) << 32 | low;
    }
    std::vector<uint8_t> Blob() {
        uint8_t* data = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(Lrpc2MsgGetBlob(msg_, &data, &length), 0);
        // A null data pointer yields an empty vector, whatever length says.
        std::vector<uint8_t> out(data, data + (data != nullptr ? length : 0));
        Lrpc2MsgFreeBlob(data, length, false);
        return out;
    }
    std::string String() {
        char* text = nullptr;
        EXPECT_EQ(Lrpc2MsgGetString(msg_, &text), 0);
        std::string out = text != nullptr ? text : "";
        Lrpc2MsgFreeString(text, false);
        return out;
    }

private:
    Lrpc2Message* msg_ = nullptr;
};

}  // namespace

// Frames that fail to parse are left out, so the result can be shorter than frames and its indices
// need not match; a frame of any other id keeps only its id.
std::vector<Message> Decode(const std::vector<CapturedFrame>& frames) {
    std::vector<Message> out;
    for (const CapturedFrame& frame : frames) {
        Message m;
        m.id = frame.id;
        Reader r(frame);
        if (!r.ok()) continue;
        switch (frame.id) {
            // Id 51, the one DataOnly keeps: stream number, payload bytes copied into a string,
            // then the 64-bit sequence.
            case 51: {
                m.stream = r.Int32();
                const std::vector<uint8_t> blob = r.Blob();
                m.data.assign(blob.begin(), blob.end());
                m.sequence = r.UInt64();
                break;
            }
            case 61:
                for (int i = 0; i < 4; ++i) m.ints.push_back(r.Int32());
                m.sequence = r.UInt64();
                break;
            case 65:
                m.ints.push_back(r.Int32());
                break;
            case 43:
                // Two blobs, a string and two int32 fields, interleaved; both int32 values land in
                // ints, in that order.
                m.guid = r.Blob();
                m.text = r.String();
                m.ints.push_back(r.Int32());
                m.token = r.Blob();
                m.ints.push_back(r.Int32());
                break;
            default:
                break;
        }
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<Message> DataOnly(const std::vector<Message>& messages) {
    std::vector<Message> out;
    for (const Message& m : messages) {
        if (m.id == 51) out.push_back(m);
    }
    return out;
}

// Only builds path strings; neither marker file is created, so a marker exists only if a test
// writes it.
BackendPaths PathsFor(const CxdDevRunner& daemon, const ScratchDir& dir) {
    BackendPaths paths;
    paths.socket = daemon.SocketPath();
    paths.contWithoutCxdMarker = dir.Path() + "/CorvixSessionContWithoutCxd";
    paths.noAutoStartMarker = dir.Path() + "/noautostart";
    return paths;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace betest
