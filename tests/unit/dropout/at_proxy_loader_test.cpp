/*
 * Tests ATProxyLibLoader, which loads the audit trail proxy library from a path, checks its
 * version and forwards events to it. SetUp points ZCX_AT_PROXY_RECORD at a scratch file, where the
 * library loaded in the tests records each event as a tab-separated line read back by Events. It
 * also swaps the framework logger's record sink for a RecordCollector, so the loader's messages
 * can be matched. Send packs each call's tagged parameters, ended by 0, into a va_list for
 * SendAuditTrailEventVia.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_files.h"
#include "zcxfw/audit_trail_proxy_libloader.h"
#include "zfw/log.h"

namespace {

using dropout_test::ReadFile;
using dropout_test::ScratchDir;

// getline returns no empty piece after a final separator, so a record file ending in a newline
// gives no empty last entry, and an empty or missing file gives an empty vector.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

// Collects the records of the framework logger.
class RecordCollector : public zfw::RecordSink {
  public:
    void write(int, const std::string& text) override { records.push_back(text); }
    bool Contains(const std::string& needle) const {
        for (const std::string& r : records)
            if (r.find(needle) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> records;
};

// va_start needs the last named parameter, eventId, and va_end must run before returning.
void Send(ATProxyLibLoader& loader, const char* category, int eventId, ...) {
    va_list params;
    va_start(params, eventId);
    SendAuditTrailEventVia(loader, category, eventId, params);
    va_end(params);
}

class AtProxyLoaderTest : public ::testing::Test {
  protected:
    // DEBUG level on the loader's logger lets lines such as the version line reach the collector.
    // The previous sink is saved so TearDown can restore it.
    void SetUp() override {
        record_ = dir_.path() + "/events";
        setenv("ZCX_AT_PROXY_RECORD", record_.c_str(), 1);
        zfw::Logger::get("atproxy.libloader").setLevel(zfw::LVL_DEBUG);
        previous_ = zfw::Logger::setRecordSink(&collector_);
    }
    void TearDown() override {
        zfw::Logger::setRecordSink(previous_);
        unsetenv("ZCX_AT_PROXY_RECORD");
    }
    // Installs a library file at the loader's path as a new file, as a package update would.
    std::string Install(const std::string& source) {
        // Copying under a staged name and renaming it over the target gives the target a new file
        // rather than rewriting it in place, so a library already loaded from the old file is left
        // as it was.
        const std::string staged = dir_.path() + "/staged.so";
        std::filesystem::copy_file(source, staged,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::rename(staged, libraryPath());
        return libraryPath();
    }
    std::string libraryPath() const { return dir_.path() + "/libat_proxy.so"; }
    std::vector<std::string> Events() const { return Split(ReadFile(record_), '\n'); }

    ScratchDir dir_;
    std::string record_;
    RecordCollector collector_;
    zfw::RecordSink* previous_ = nullptr;
};

TEST_F(AtProxyLoaderTest, EventReachesTheLibraryWithEveryArgument) {
    ATProxyLibLoader loader(Install(STAND_IN_AT_PROXY));
    ASSERT_TRUE(loader.initialise());
    Send(loader, kAuditTrailSessionCategory, kAuditTrailSessionEvent, kAuditTrailTextParam, "sshd",
         kAuditTrailTextParam, "/dev/pts/3", 0);
    Send(loader, kAuditTrailCommandCategory, kAuditTrailCommandEvent, kAuditTrailTextParam,
         "/bin/bash", 0);

    const std::vector<std::string> events = Events();
    ASSERT_EQ(events.size(), 2u);
    const std::string user = AuditTrailUserName(getuid(), nullptr);
    const std::string pid = std::to_string(getpid());
    // Each record line holds the suite and category names, the event id, the user, the pid, a
    // fixed "0,0,0,0" field and then one entry per text parameter in the order given.
    EXPECT_EQ(Split(events[0], '\t'),
              (std::vector<std::string>{"Zandrel Suite", "Zandrel Commands", "200", user, pid,
                                        "0,0,0,0", "8:sshd", "8:/dev/pts/3"}));
    EXPECT_EQ(Split(events[1], '\t'),
              (std::vector<std::string>{"Zandrel Suite", "Command", "100", user, pid, "0,0,0,0",
                                        "8:/bin/bash"}));
    EXPECT_TRUE(collector_.Contains("Current: 1.2.0 Minimum: 1.0.0"));
}

TEST_F(AtProxyLoaderTest, MissingLibraryMakesEventsNoOps) {
    ATProxyLibLoader loader(libraryPath());
    EXPECT_FALSE(loader.initialise());
    Send(loader, kAuditTrailSessionCategory, kAuditTrailSessionEvent, kAuditTrailTextParam, "sshd",
         0);
    EXPECT_TRUE(Events().empty());
    EXPECT_TRUE(collector_.Contains("Failed to locate audit trail proxy library " + libraryPath() +
                                    " (errno=2)"));
    EXPECT_TRUE(collector_.Contains("Audit trail proxy library is unavailable."));
}

// initialise is tried again on each call rather than remembering a refusal, so once a compatible
// file is installed at the same path the same loader becomes usable.
TEST_F(AtProxyLoaderTest, RefusedVersionIsRetriedOnTheNextAccess) {
    ATProxyLibLoader loader(Install(STAND_IN_AT_PROXY_OLD));
    EXPECT_FALSE(loader.initialise());
    Send(loader, kAuditTrailSessionCategory, kAuditTrailSessionEvent, kAuditTrailTextParam, "sshd",
         0);
    EXPECT_TRUE(Events().empty());
    EXPECT_TRUE(
        collector_.Contains("The minimum required library version is 1.0.0, but the audit trail "
                            "proxy library is 0.9.0.Please use a "
                            "compatible audit trail proxy library"));

    // Still refused: the next access tries again and fails again.
    EXPECT_FALSE(loader.initialise());

    // A compatible library installed in its place is taken up by the next access.
    Install(STAND_IN_AT_PROXY);
    ASSERT_TRUE(loader.initialise());
    Send(loader, kAuditTrailSessionCategory, kAuditTrailSessionEvent, kAuditTrailTextParam, "sshd",
         0);
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Split(Events()[0], '\t').back(), "8:sshd");
}

TEST_F(AtProxyLoaderTest, LibraryWithoutTheEntryPointsIsUnusable) {
    // The C library itself: loadable, but none of the entry points are there.
    Dl_info info;
    // dladdr on getpid names the file of the already loaded C library, a real shared object
    // without the proxy entry points. The version line is never logged, so the missing symbols end
    // initialise before any version check.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&getpid), &info), 0);
    ATProxyLibLoader loader(info.dli_fname);
    EXPECT_FALSE(loader.initialise());
    EXPECT_FALSE(loader.isUsable());
    EXPECT_FALSE(collector_.Contains("Checking AT proxy library version..."));
}

TEST_F(AtProxyLoaderTest, FileThatIsNoLibraryIsUnusable) {
    // dir_.Write puts plain text at the path libraryPath returns, so loading fails and the message
    // gives a reason after "reason: ".
    ATProxyLibLoader loader(dir_.Write("libat_proxy.so", "not a library"));
    EXPECT_FALSE(loader.initialise());
    EXPECT_TRUE(collector_.Contains("Failed to load audit trail proxy library " + libraryPath() +
                                    ", reason: "));
}

TEST_F(AtProxyLoaderTest, VersionCheckAgainstOtherMinimums) {
    ATProxyLibLoader loader(Install(STAND_IN_AT_PROXY));
    ASSERT_TRUE(loader.initialise());
    struct {
        int major, minor, patch;
        bool accepted;
    } const cases[] = {
        {1, 0, 0, true}, {1, 2, 0, true}, {0, 9, 9, true}, {1, 2, 1, false}, {2, 0, 0, false}};
    for (const auto& c : cases)
        EXPECT_EQ(loader.atProxyCheckVersion(c.major, c.minor, c.patch), c.accepted)
            << c.major << "." << c.minor << "." << c.patch;
}

// The variable is changed after initialise, so the library is loaded normally but cannot write its
// record, and the loader logs the event id with the code the call returned.
TEST_F(AtProxyLoaderTest, FailedEventIsLogged) {
    ATProxyLibLoader loader(Install(STAND_IN_AT_PROXY));
    ASSERT_TRUE(loader.initialise());
    // The stand-in answers 1 when it cannot record.
    setenv("ZCX_AT_PROXY_RECORD", (dir_.path() + "/no/such/dir/events").c_str(), 1);
    Send(loader, kAuditTrailSessionCategory, kAuditTrailSessionEvent, kAuditTrailTextParam, "sshd",
         0);
    EXPECT_TRUE(
        collector_.Contains("Failed to send audit trail event (eventID: 200). Return code: 1"));
}

// A uid with no passwd entry comes back as "uid " followed by the number and sets found to false;
// uid 0 resolves to "root" and sets it to true.
TEST(AuditTrailUserName, UnknownUidIsReportedByNumber) {
    bool found = true;
    EXPECT_EQ(AuditTrailUserName(3999999, &found), "uid 3999999");
    EXPECT_FALSE(found);
    EXPECT_EQ(AuditTrailUserName(0, &found), "root");
    EXPECT_TRUE(found);
}

}  // namespace
