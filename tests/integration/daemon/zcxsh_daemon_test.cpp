// zcxsh asking cxd-dev for the user's shell, and what happens when it cannot.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "cxd_dev_runner.h"
#include "sandbox.h"

namespace {

// Collects what the program sends to syslog through a socket at /dev/log. A reader thread keeps
// the socket drained: a full datagram queue would block the program's syslog calls.
class SyslogCollector {
public:
    explicit SyslogCollector(zcxtest::Sandbox& box) {
        box.MakeWritable("/dev");
        unlink("/dev/log");
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "/dev/log");
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(chmod("/dev/log", 0666), 0);
        reader_ = std::thread([this] { Read(); });
    }
    ~SyslogCollector() {
        stop_ = true;
        reader_.join();
        close(fd_);
        unlink("/dev/log");
    }
    // Every record received so far, one per line.
    std::string Records() {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the reader catch up
        std::lock_guard<std::mutex> guard(mutex_);
        return records_;
    }

private:
    void Read() {
        char buffer[4096];
        while (!stop_) {
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 50) != 1) continue;
            const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
            if (n <= 0) continue;
            std::lock_guard<std::mutex> guard(mutex_);
            records_.append(buffer, static_cast<size_t>(n)).push_back('\n');
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string records_;
    std::thread reader_;
};

class ZcxshDaemonTest : public zcxtest::SandboxTest {
protected:
    void SetUp() override {
        zcxtest::SandboxTest::SetUp();
        if (IsSkipped() || box == nullptr) return;
        syslog_ = std::make_unique<SyslogCollector>(*box);
        daemon_.SetSocketPath("/var/zandrelcx/audit");
    }
    void TearDown() override {
        daemon_.Stop();
        syslog_.reset();
        zcxtest::SandboxTest::TearDown();
    }
    zcxtest::RunResult RunZcxsh() {
        zcxtest::RunOptions options;
        options.argv = {"-zcxsh", "-c", "true"};
        options.env = zcxtest::LoginEnv(box->DefaultUser());
        options.timeoutSeconds = 20;
        return zcxtest::Run(options);
    }
    bool AskedFor(uint32_t id) {
        for (const CapturedFrame& frame : daemon_.Frames()) {
            if (frame.id == id) return true;
        }
        return false;
    }

    std::unique_ptr<SyslogCollector> syslog_;
    CxdDevRunner daemon_;
};

TEST_F(ZcxshDaemonTest, PreferredShellComesFromTheDaemon) {
    box->WriteConfig("log=DEBUG\ncxd.watch.check.frequency=0\n");
    ASSERT_TRUE(daemon_.Start({}, "passwd zcxtest:x:4242:4242::/home/zcxtest:/bin/sh\n"));
    const zcxtest::RunResult result = RunZcxsh();
    EXPECT_FALSE(result.timedOut);
    EXPECT_TRUE(AskedFor(10));
    EXPECT_TRUE(AskedFor(501));
    EXPECT_NE(syslog_->Records().find("Cxd returns user's shell: /bin/sh"), std::string::npos);
}

TEST_F(ZcxshDaemonTest, AdministratorMarkerKeepsTheDaemonUnasked) {
    box->WriteConfig("log=DEBUG\ncxd.watch.check.frequency=0\n");
    box->WriteFile("/var/zandrelcx/noautostart", "");
    ASSERT_TRUE(daemon_.Start({}, "passwd zcxtest:x:4242:4242::/home/zcxtest:/bin/sh\n"));
    const zcxtest::RunResult result = RunZcxsh();
    EXPECT_FALSE(result.timedOut);
    EXPECT_FALSE(AskedFor(10));
    EXPECT_FALSE(AskedFor(501));
    EXPECT_NE(syslog_->Records().find(
                  "Couldn't query cxd for user's shell, as cxd has been stopped by administrator"),
              std::string::npos);
}

TEST_F(ZcxshDaemonTest, UnreachableDaemonEndsABlockingUserWithStatusTwo) {
    box->WriteConfig("log=DEBUG\ncxd.watch.check.frequency=0\n");
    const zcxtest::RunResult result = RunZcxsh();
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_NE(syslog_->Records().find("Couldn't query cxd for user's shell, and program exits now"),
              std::string::npos);
}

}  // namespace
