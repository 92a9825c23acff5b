// A client's bytes as cxd handles them: the handshake, frames cut at any point, every request
// answered against a real spool. The first byte of the input chooses how the rest is cut into
// reads; the handshake word is put in front so the fuzzer reaches the requests.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "client_connection.h"
#include "daemon_log.h"
#include "spool.h"

namespace {

struct World {
    std::string dir;
    cxd::CxdConfig config;
    cxd::Spool spool;
    std::unique_ptr<cxd::Requests> requests;
    long runs = 0;

    World() {
        cxd::SetLogSink(nullptr, false, cxd::kFatal + 1);
        char pattern[] = "/tmp/fuzz-cxd-frames.XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        dir = pattern;
        std::string error;
        if (!spool.Open(dir + "/spool", &error)) std::abort();
        spool.SetLimits(0, 0);
        requests = std::make_unique<cxd::Requests>(spool, config, nullptr);
    }
    ~World() {
        requests.reset();
        std::filesystem::remove_all(dir);
    }
    // Session records pile up; remove them now and then.
    void Tidy() {
        if (++runs % 512 != 0) return;
        if (DIR* d = opendir((dir + "/spool").c_str())) {
            while (dirent* entry = readdir(d)) {
                if (entry->d_name[0] != '.') unlink((dir + "/spool/" + entry->d_name).c_str());
            }
            closedir(d);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    if (size == 0) return 0;
    const size_t chunk = 1 + data[0] % 64;
    std::string bytes("\x03\x00\x00\x00", 4);
    bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);
    cxd::ClientInfo info;
    info.serial = static_cast<uint64_t>(world.runs + 1);
    info.peer = {1234, 1001, 1001};
    info.peerUser = "alice";
    {
        cxd::ClientConnection connection(*world.requests, info);
        bool keep = true;
        for (size_t at = 0; keep && at < bytes.size(); at += chunk) {
            const size_t n = bytes.size() - at < chunk ? bytes.size() - at : chunk;
            keep = connection.Feed(reinterpret_cast<const uint8_t*>(bytes.data()) + at, n);
            while (keep && connection.ReplyPending()) {
                connection.Sent(connection.Output().size());
                keep = connection.Process();
            }
        }
    }
    // With its connection gone, no request may have left a record open: each would be a
    // descriptor cxd holds for ever.
    if (!world.spool.Sessions().empty()) std::abort();
    world.Tidy();
    return 0;
}
