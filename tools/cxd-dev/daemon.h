// The development daemon: listens on a Unix socket, answers the client's handshake and every
// request with one reply, records accepted sessions and, on request, every received frame.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "answers.h"
#include "recorder.h"
#include "script.h"

struct Lrpc2Message;

struct DaemonOptions {
    std::string socketPath;
    std::string answersPath;  // empty: built-in answers only
    std::string recordDir;    // empty: sessions are not recorded
    std::string capturePath;  // empty: frames are not captured
    DaemonScript script;
};

// A reply to send, or none when the connection is to be closed unanswered.
struct Reply {
    Lrpc2Message* message = nullptr;
    bool close = false;
};

class DevDaemon {
public:
    explicit DevDaemon(DaemonOptions options);
    ~DevDaemon();
    // False with a message when the answers file or the socket cannot be set up.
    bool Setup(std::string* error);
    // Accepts connections until the process is stopped.
    void Run();

private:
    struct Connection;
    // Bytes received from a client beyond the frames taken so far.
    struct FrameInput {
        std::vector<uint8_t> bytes;
        bool nextSoon = true;  // the last request is one that another follows closely
    };
    // One thread at a time waits in accept; the one that takes a connection starts the next
    // waiter once it has shaken hands, so a new client is met by a thread already running.
    void AcceptAndServe();
    void StartAcceptor();
    void Serve(int fd, long number);
    enum class Shake { kDone, kFailed, kNotYet };
    // Without waiting: kNotYet when the client's word has not come or the daemon is stalled.
    Shake QuickHandshake(int fd);
    bool Handshake(int fd);
    bool AnswerHandshake(int fd, uint32_t word);
    // Reads one frame; false when the peer has gone or sent something that is not a frame.
    bool ReceiveFrame(int fd, FrameInput* input, std::vector<uint8_t>* frame);
    void Capture(long connection, const std::vector<uint8_t>& frame);
    Reply Answer(Connection& connection, Lrpc2Message* request);

    Reply AnswerSessionStart(Connection& connection, Lrpc2Message* request);
    Reply AnswerResume(Connection& connection, Lrpc2Message* request);
    Reply AnswerData(Connection& connection, Lrpc2Message* request);
    Reply AnswerWindowSize(Connection& connection, Lrpc2Message* request);
    Reply AnswerPasswdByUid(Lrpc2Message* request);
    int32_t TakeStatus(uint32_t id);

    DaemonOptions options_;
    DaemonAnswers answers_;
    SessionRecorder recorder_;
    int listenFd_ = -1;
    FILE* capture_ = nullptr;
    std::mutex mutex_;   // the script's counters, the capture file, the stall
    long received_ = 0;  // frames received over the daemon's life
    long accepted_ = 0;  // connections over the daemon's life
    bool acceptFailed_ = false;
    std::condition_variable acceptFailedChanged_;
};
