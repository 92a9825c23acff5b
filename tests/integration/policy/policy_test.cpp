/*
 * Checks the policy answers by writing policy files into the sandbox and then running policy_probe
 * as root for each question. Each test writes a library, a levels list, ignore lists or the main
 * configuration, then calls ask. ask compares the probe's first output line with the expected
 * answer and keeps the whole run in last. logged searches only that latest run's standard error,
 * so every log check must follow the ask it belongs to. Writing a file again at the same path
 * replaces the previous case's file.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "read_file.h"
#include "sandbox.h"

namespace {

// Fixed location from which the probe loads the library. installLibrary copies a built library
// here, and each copy replaces the one before it.
constexpr char kLibraryPath[] = "/usr/share/zandrelpq/lib64/libzapi.so";
constexpr char kLevelsPath[] = "/etc/zandrelpq/test-zapi-levels";

class Policy : public zcxtest::SandboxTest {
protected:
    // Runs the probe as root inside the sandbox; returns its first output line.
    std::string ask(const std::string& question, const std::string& user = "") {
        zcxtest::RunOptions options;
        options.program = zcxtest::BinDir() + "/policy_probe";
        options.argv = {"policy_probe", question};
        if (!user.empty()) options.argv.push_back(user);
        options.env = {{"PATH", "/usr/bin:/bin"}};
        options.asUser = false;
        last = zcxtest::Run(options);
        EXPECT_EQ(last.status, 0) << last.err;
        // A run with a nonzero status adds a failure but still returns its output. If the output
        // has no newline, find gives npos and substr returns the whole text.
        return last.out.substr(0, last.out.find('\n'));
    }
    void installLibrary(const char* built) {
        // Reads the built library from the host path given and installs it executable (0755).
        box->WriteFile(kLibraryPath, zcxtest::ReadFile(built), 0755);
    }
    bool logged(const std::string& text) const { return last.err.find(text) != std::string::npos; }

    zcxtest::RunResult last;
};

// With no library installed, alice falls back to level 3. The load failure text comes from the
// probe's catch block, so it is searched in last.out rather than last.err.
TEST_F(Policy, NoConfigurationDefersToMissingDirectoryLibrary) {
    EXPECT_EQ(ask("level", "alice"), "3");
    EXPECT_TRUE(logged(
        "ZAPI does not support retrieving audit levels. Upgrade ZPQ to make it available."))
        << last.err;
    EXPECT_EQ(ask("zapi"),
              "loaded=no audit=no all=no");
    EXPECT_NE(last.out.find("Load /usr/share/zandrelpq/lib64/libzapi.so failed: libzapi cannot "
                            "be initialized"),
              std::string::npos)
        << last.out;
}

TEST_F(Policy, DirectoryLibraryAnswersDeferredLevels) {
    // Both libraries answer the same levels. The one lacking zpqLdapFetch still reports audit
    // support, but AllFunctionsAvailable is false and RequireLibrary throws with the longer
    // message.
    const struct {
        const char* what;
        const char* library;
        const char* flags;
        const char* requirement;
    } cases[] = {
        {"every function", ZAPI_STANDIN_LIBRARY, "loaded=yes audit=yes all=yes", "required"},
        {"without zpqLdapFetch", ZAPI_STANDIN_NOFETCH_LIBRARY, "loaded=yes audit=yes all=no",
         "Load /usr/share/zandrelpq/lib64/libzapi.so failed: Some core functions libzapi cannot "
         "be initialized"},
    };
    // Written once for both cases. carol has no line here, so she gets level 3 and the library
    // logs a lookup failure.
    box->WriteFile(kLevelsPath, "alice 2\nbob 0\n");
    for (const auto& c : cases) {
        installLibrary(c.library);
        EXPECT_EQ(ask("level", "alice"), "2") << c.what;
        EXPECT_TRUE(logged("Get audit level for user alice from peldrix successfully: "
                           "audit_required."))
            << c.what << "\n" << last.err;
        EXPECT_EQ(ask("level", "bob"), "0") << c.what;
        EXPECT_EQ(ask("level", "carol"), "3") << c.what;
        EXPECT_TRUE(logged("ZAPI failed to lookup audit level for user carol.")) << c.what;
        EXPECT_EQ(ask("zapi"), c.flags) << c.what;
        EXPECT_NE(last.out.find(c.requirement), std::string::npos) << c.what << "\n" << last.out;
    }
}

TEST_F(Policy, SharedUserIgnoreListSetsLevelsAndNonBlockingUsers) {
    installLibrary(ZAPI_STANDIN_LIBRARY);
    box->WriteFile(kLevelsPath, "carol 2\n");
    // A "bob:no_audit" line gives bob level 1 and makes him non-blocking, while dave, who is not
    // listed, stays blocking. A bare "carol" line clashes with her level 2 from the levels file.
    box->WriteFile("/etc/zandrelpq/user.ignore", "bob:no_audit\ncarol\n");
    EXPECT_EQ(ask("level", "bob"), "1");
    EXPECT_EQ(ask("nonblocking", "bob"), "yes");
    EXPECT_EQ(ask("nonblocking", "dave"), "no");
    // carol defers to the directory but is also in user.ignore: the conflict level applies.
    EXPECT_EQ(ask("level", "carol"), "0");
    // With nss.audit.compat set, the levels-file value (2) wins over the user.ignore entry for
    // carol.
    box->WriteConfig("nss.audit.compat = true\n");
    EXPECT_EQ(ask("level", "carol"), "2");
}

TEST_F(Policy, UnsafeSharedListIsNotRead) {
    // Owned by uid 1000 instead of root, so the list is ignored: bob gets the default level 3 and
    // is not non-blocking.
    box->WriteFile("/etc/zandrelpq/user.ignore", "bob:no_audit\n", 0644, 1000);
    EXPECT_EQ(ask("level", "bob"), "3");
    EXPECT_EQ(ask("nonblocking", "bob"), "no");
}

TEST_F(Policy, AlwaysPermittedListAtItsConfiguredPath) {
    const struct {
        const char* what;
        const char* config;
        const char* path;
        const char* content;
        uid_t owner;
        const char* alice;
    } cases[] = {
        {"default path", "", "/etc/zandrelpq/apu.lst", "alice:x:1001:1001::/home/alice:/bin/sh\n",
         0, "yes"},
        {"owned by a user", "", "/etc/zandrelpq/apu.lst",
         "alice:x:1001:1001::/home/alice:/bin/sh\n", 1000, "no"},
        {"configured path", "rk.apu.file.path = /etc/zandrelpq/other.lst\n",
         "/etc/zandrelpq/other.lst", "+::::::\n", 0, "yes"},
        {"configured path elsewhere", "rk.apu.file.path = /etc/zandrelpq/missing.lst\n",
         "/etc/zandrelpq/apu.lst", "+::::::\n", 0, "no"},
    };
    for (const auto& c : cases) {
        box->WriteConfig(c.config);
        box->WriteFile(c.path, c.content, 0644, c.owner);
        EXPECT_EQ(ask("permitted", "alice"), c.alice) << c.what << "\n" << last.err;
        EXPECT_EQ(ask("zpermitted", "alice"), c.alice) << c.what;
        // Removes the list so the next case starts without it; the first two cases share the same
        // path.
        unlink(c.path);
    }
}

TEST_F(Policy, AlwaysAllowedUsersFromTheMainConfiguration) {
    EXPECT_EQ(ask("allowed", "root"), "yes");
    EXPECT_EQ(ask("allowed", "alice"), "no");
    // Setting the list replaces the built-in set, so root is no longer allowed once alice and bob
    // are listed.
    box->WriteConfig("cxsh.user.alwaysallowed.list = alice, bob\n");
    EXPECT_EQ(ask("allowed", "alice"), "yes");
    EXPECT_EQ(ask("allowed", "bob"), "yes");
    EXPECT_EQ(ask("allowed", "root"), "no");
}

TEST_F(Policy, ContinuationMarkerRemoval) {
    const char* marker = "/var/CorvixSessionContWithoutCxd";
    unlink(marker);
    // An absent marker still counts as success, and the missing file is logged. A present marker
    // is removed, which the failing lstat confirms.
    EXPECT_EQ(ask("marker"), "yes");
    EXPECT_TRUE(logged("File /var/CorvixSessionContWithoutCxd does not exist.")) << last.err;
    box->WriteFile(marker, "");
    EXPECT_EQ(ask("marker"), "yes");
    struct stat info;
    EXPECT_NE(lstat(marker, &info), 0);
}

TEST_F(Policy, LocalAccountsFromThePasswordFile) {
    // Answers come from the sandbox's password file as "uid shell". An unknown name prints "none".
    EXPECT_EQ(ask("account", "zcxtest"), "4242 /bin/bash");
    EXPECT_EQ(ask("account", "root"), "0 /bin/bash");
    EXPECT_EQ(ask("account", "nobody-here"), "none");
}

}  // namespace
