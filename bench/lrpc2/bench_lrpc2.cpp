// Building and parsing a data message with a 4 KiB blob, and one exchange over a socket pair.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "lrpc2/lrpc2_connection.h"
#include "lrpc2/lrpc2_message.h"
#include "lrpc2/lrpc2_message_table.h"

namespace {

// Each parse and build iteration counts exactly these 4096 bytes in SetBytesProcessed, so the blob
// size and those figures must change together.
const std::vector<uint8_t> kBlob(4096, 0x5A);

// Adds three fields in a fixed order (a string, a uint32, then the blob) and completes the
// message; BM_ParseDataMessage reads them back in that same order. The caller owns the result and
// releases it with Lrpc2MsgFree.
Lrpc2Message* buildData() {
    int code = 0;
    Lrpc2Message* msg =
        Lrpc2MsgCreate(LRPC2_ID_CX_SESSION_DATA2, Lrpc2GetMessageTable(), 8, &code);
    Lrpc2MsgAddString(msg, "0123456789abcdef0123456789abcdef0123");
    Lrpc2MsgAddUInt32(msg, 1);
    Lrpc2MsgAddBlob(msg, kBlob.data(), kBlob.size());
    Lrpc2MsgComplete(msg);
    return msg;
}

void BM_BuildDataMessage(benchmark::State& state) {
    for (auto _ : state) {
        Lrpc2Message* msg = buildData();
        benchmark::DoNotOptimize(msg->dataStart);
        Lrpc2MsgFree(msg);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_BuildDataMessage);

void BM_ParseDataMessage(benchmark::State& state) {
    // The frame is built and copied once, outside the timed loop, so every iteration parses
    // identical bytes and the built message can be freed before timing starts.
    Lrpc2Message* built = buildData();
    uint8_t* frame = nullptr;
    uint32_t length = 0;
    Lrpc2MsgGetFrame(built, &frame, &length);
    const std::vector<uint8_t> bytes(frame, frame + length);
    Lrpc2MsgFree(built);
    for (auto _ : state) {
        // The transport's way: the received buffer is handed over, not copied.
        auto* owned = static_cast<uint8_t*>(malloc(bytes.size()));
        memcpy(owned, bytes.data(), bytes.size());
        int code = 0;
        Lrpc2Message* msg = Lrpc2MsgParse(owned, bytes.size(), false, Lrpc2GetMessageTable(), 8, &code);
        char* session = nullptr;
        uint32_t stream = 0;
        uint8_t* blob = nullptr;
        uint32_t blobLength = 0;
        // The getters run in the order buildData added the fields; the string and blob they return
        // are released with their own free calls before the message itself.
        Lrpc2MsgGetString(msg, &session);
        Lrpc2MsgGetUInt32(msg, &stream);
        Lrpc2MsgGetBlob(msg, &blob, &blobLength);
        benchmark::DoNotOptimize(blob);
        Lrpc2MsgFreeBlob(blob, blobLength, false);
        Lrpc2MsgFreeString(session, false);
        Lrpc2MsgFree(msg);
    }
    // Only the blob's 4096 bytes are counted, not the frame header or the string field.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_ParseDataMessage);

// A peer thread that answers the handshake and then every frame with a small status reply.
void answerFrames(int fd) {
    // Handshake: one 4-byte word is read and answered with the value 1 before any frame is
    // handled.
    uint32_t word = 0;
    if (read(fd, &word, 4) != 4) return;
    const uint32_t one = 1;
    if (write(fd, &one, 4) != 4) return;
    std::vector<uint8_t> buf;
    const uint8_t reply[] = {0x12, 0x80, 0xCD, 0xAB, 16, 0, 0, 0, 51, 0, 2, 0, 0, 0, 0, 0};
    for (;;) {
        // Each frame opens with two 32-bit words in host byte order; the second is taken as the
        // whole frame length including these 8 bytes, so a frame of 4200 bytes leaves 4192 body
        // bytes to read into buf.
        uint32_t header[2];
        size_t got = 0;
        // Stream sockets may deliver partial reads, so both loops repeat until the count is met; a
        // read of 0 or an error ends the thread, which is how it leaves once the connection is
        // closed.
        while (got < sizeof header) {
            const ssize_t n = read(fd, reinterpret_cast<uint8_t*>(header) + got, sizeof header - got);
            if (n <= 0) return;
            got += static_cast<size_t>(n);
        }
        buf.resize(header[1] - 8);
        got = 0;
        while (got < buf.size()) {
            const ssize_t n = read(fd, buf.data() + got, buf.size() - got);
            if (n <= 0) return;
            got += static_cast<size_t>(n);
        }
        // The same fixed reply answers every frame; the body read into buf is never inspected.
        if (write(fd, reply, sizeof reply) != static_cast<ssize_t>(sizeof reply)) return;
    }
}

void BM_ExchangeOverSocketPair(benchmark::State& state) {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    std::thread peer(answerFrames, fds[1]);
    int code = 0;
    // fds[0] serves as both the read and the write descriptor; fds[1] belongs to the peer thread.
    Lrpc2Connection* conn = Lrpc2ConnectPair(fds[0], fds[0], Lrpc2GetMessageTable(), 5, &code);
    // The request is built once and reused, so each timed exchange covers sending it and receiving
    // the reply, not building it.
    Lrpc2Message* request = buildData();
    for (auto _ : state) {
        Lrpc2Message* reply = Lrpc2Exchange(conn, request, 5, &code);
        if (reply == nullptr) {
            state.SkipWithError("exchange failed");
            break;
        }
        Lrpc2MsgFree(reply);
    }
    Lrpc2MsgFree(request);
    Lrpc2Close(conn);  // closes fds[0]; the peer sees the end of the stream
    peer.join();
    // fds[1] is closed only after join, so the peer never reads from a descriptor that is already
    // closed.
    close(fds[1]);
}
// Real time is used because each exchange mostly waits on the peer thread, which the main thread's
// CPU time would not show.
BENCHMARK(BM_ExchangeOverSocketPair)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
