/*
 * Tests ZapiLibrary, which loads libzapi.so from a given directory, reports whether it loaded and
 * whether the audit-level functions and all functions were found, and forwards calls, throwing
 * zfw::SystemException for any function it lacks. The prepared directories give a complete
 * library, one without zpqLdapFetch and one without zpqSessionOpen, while a missing directory
 * gives no library. The DirectoryAuditLevel fixture drives resolveAuditLevel with such a library,
 * feeding it levels through ZAPI_STANDIN_LEVELS, and checks both the returned level and the log
 * lines.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "policy_fixture.h"
#include "zcxfw/cx_auditlevel.h"
#include "zcxfw/zapi_library.h"
#include "zfw/exception.h"
#include "zfw/log.h"

namespace {

// Returns the text of the SystemException that RequireLibrary throws, or an empty string if it
// returns normally, so a refusal can be compared with EXPECT_EQ.
std::string requireMessage(ZapiLibrary& zapi) {
    try {
        zapi.RequireLibrary();
    } catch (const zfw::SystemException& e) {
        return e.what();
    }
    return "";
}

// The path is always the directory plus /libzapi.so, whether or not the file exists; a library
// missing only zpqLdapFetch still counts as loaded with the audit level available, while
// AllFunctionsAvailable turns false.
TEST(ZapiLibraryLoad, FlagsFollowWhatTheLibraryExports) {
    const struct {
        const char* what;
        std::string directory;
        bool loaded;
        bool auditLevel;
        bool all;
        const char* refusal;  // null: RequireLibrary accepts
    } cases[] = {
        {"no library file", "/nonexistent/zcx-policy", false, false, false,
         "Load /nonexistent/zcx-policy/libzapi.so failed: libzapi cannot be initialized"},
        {"every function", ZAPI_STANDIN_DIR, true, true, true, nullptr},
        {"without zpqLdapFetch", ZAPI_STANDIN_NOFETCH_DIR, true, true, false, nullptr},
    };
    for (const auto& c : cases) {
        ZapiLibrary zapi(c.directory);
        EXPECT_EQ(zapi.LibraryPath(), c.directory + "/libzapi.so") << c.what;
        EXPECT_EQ(zapi.IsLoaded(), c.loaded) << c.what;
        EXPECT_EQ(zapi.AuditLevelAvailable(), c.auditLevel) << c.what;
        EXPECT_EQ(zapi.AllFunctionsAvailable(), c.all) << c.what;
        // The partial library has a null refusal, so the loop skips it; RequireLibrary does refuse
        // it, with the core-functions message checked below.
        if (c.refusal) {
            EXPECT_EQ(requireMessage(zapi), c.refusal) << c.what;
        }
    }
    ZapiLibrary partial(ZAPI_STANDIN_NOFETCH_DIR);
    EXPECT_EQ(requireMessage(partial), std::string("Load ") + ZAPI_STANDIN_NOFETCH_DIR +
                                           "/libzapi.so failed: Some core functions libzapi "
                                           "cannot be initialized");
    ZapiLibrary full(ZAPI_STANDIN_DIR);
    EXPECT_EQ(&full.RequireLibrary(), &full);
}

TEST(ZapiLibraryForwarding, CallsThroughAndRefusesMissingFunctions) {
    ZapiLibrary full(ZAPI_STANDIN_DIR);
    // Calls go through to the loaded library: code 2 has the text "not found", and LdapFetch
    // answers 1 even with null arguments.
    EXPECT_STREQ(full.GetZpqCodeStr(2), "not found");
    EXPECT_EQ(full.LdapFetch(nullptr, "dn", "attr", nullptr), 1);

    ZapiLibrary partial(ZAPI_STANDIN_NOFETCH_DIR);
    // A function that was not found throws instead of being called, as does any call on a library
    // that never loaded.
    EXPECT_THROW(partial.LdapFetch(nullptr, "dn", "attr", nullptr), zfw::SystemException);
    ZapiLibrary none("/nonexistent/zcx-policy");
    EXPECT_THROW(none.SessionOpen(1, 16, nullptr), zfw::SystemException);
}

TEST(ZapiLibraryForwarding, UnloadClearsEverything) {
    ZapiLibrary zapi(ZAPI_STANDIN_DIR);
    zapi.Unload();
    EXPECT_FALSE(zapi.IsLoaded());
    EXPECT_FALSE(zapi.AuditLevelAvailable());
    EXPECT_THROW(zapi.GetZpqCodeStr(0), zfw::SystemException);
}

// Users whose configured level defers to the directory, asked of the stand-in library.
class DirectoryAuditLevel : public ::testing::Test {
protected:
    void SetUp() override {
        // alice 2 and bob 0 lie on the scale, odd 7 lies outside it, and carol is left out to give
        // the unknown-user case.
        levels = dir.write("levels", "alice 2\nbob 0\nodd 7\n");
        setenv("ZAPI_STANDIN_LEVELS", levels.c_str(), 1);
        logger.setLevel(zfw::LVL_DEBUG);
    }
    void TearDown() override {
        unsetenv("ZAPI_STANDIN_LEVELS");
        logger.setLevel(zfw::kInherited);
    }
    // Every lookup gets a user.ignore list pointing at an absent file plus any extra config, and
    // receives the library through a lambda that resolveAuditLevel calls only when it needs the
    // library.
    int resolve(const ZapiLibrary& zapi, const char* user, const std::string& config = "") {
        policytest::AuditLevelContext ctx(
            dir, "user.ignore = file:" + dir.path() + "/absent.lst\n" + config);
        return resolveAuditLevel(
            logger, ctx.get(), [&zapi]() -> const ZapiLibrary& { return zapi; }, user);
    }

    policytest::ScratchDir dir;
    std::string levels;
    zfw::Logger& logger = zfw::Logger::get("zcx.test.zapi");
};

TEST_F(DirectoryAuditLevel, LevelComesFromTheLibrary) {
    ZapiLibrary zapi(ZAPI_STANDIN_DIR);
    policytest::RecordCapture records;
    EXPECT_EQ(resolve(zapi, "alice"), 2);
    EXPECT_TRUE(records.contains(
        "Get audit level for user alice from peldrix successfully: audit_required."));
    EXPECT_EQ(resolve(zapi, "bob"), 0);
}

TEST_F(DirectoryAuditLevel, LibraryWithoutLdapFetchStillAnswers) {
    ZapiLibrary zapi(ZAPI_STANDIN_NOFETCH_DIR);
    // zpqLdapFetch is not needed for the audit level: the library without it still answers 2.
    EXPECT_EQ(resolve(zapi, "alice"), 2);
}

TEST_F(DirectoryAuditLevel, ConfiguredLevelIsNotAskedOfTheLibrary) {
    ZapiLibrary zapi(ZAPI_STANDIN_DIR);
    policytest::RecordCapture records;
    EXPECT_EQ(resolve(zapi, "alice", "nss.alt.zone.auditlevel = no_audit\n"), 1);
    EXPECT_TRUE(records.records().empty());
}

TEST_F(DirectoryAuditLevel, ExceptionIsLoggedAndLeavesUseSysrights) {
    ZapiLibrary zapi(ZAPI_STANDIN_NOSESSION_DIR);
    ASSERT_TRUE(zapi.AuditLevelAvailable());
    policytest::RecordCapture records;
    // The exception is caught, logged with its text and turned into CXAL_USE_SYSRIGHTS.
    EXPECT_EQ(resolve(zapi, "alice"), CXAL_USE_SYSRIGHTS);
    EXPECT_TRUE(records.contains(
        "Get audit level from peldrix failed for user. Throw an exception: Function "
        "zpqSessionOpen of " ZAPI_STANDIN_NOSESSION_DIR "/libzapi.so is not available"));
}

TEST_F(DirectoryAuditLevel, FailuresLeaveUseSysrights) {
    const struct {
        const char* what;
        std::string directory;
        const char* user;
        bool removeLevels;
        const char* message;
    } cases[] = {
        {"no library", "/nonexistent/zcx-policy", "alice", false,
         "ZAPI does not support retrieving audit levels. Upgrade ZPQ to make it available."},
        {"unknown user", ZAPI_STANDIN_DIR, "carol", false,
         "ZAPI failed to lookup audit level for user carol."},
        {"level outside the scale", ZAPI_STANDIN_DIR, "odd", false,
         "ZAPI failed to lookup audit level for user odd."},
        {"session cannot open", ZAPI_STANDIN_DIR, "alice", true,
         "ZAPI failed in session open for user alice."},
    };
    for (const auto& c : cases) {
        // Pointing the variable at a missing file makes the session fail to open; the end of each
        // pass restores the real file.
        if (c.removeLevels) setenv("ZAPI_STANDIN_LEVELS", (dir.path() + "/absent").c_str(), 1);
        ZapiLibrary zapi(c.directory);
        policytest::RecordCapture records;
        // An out-of-scale level such as 7 is reported the same way as an unknown user.
        EXPECT_EQ(resolve(zapi, c.user), CXAL_USE_SYSRIGHTS) << c.what;
        EXPECT_TRUE(records.contains(c.message)) << c.what;
        setenv("ZAPI_STANDIN_LEVELS", levels.c_str(), 1);
    }
}

}  // namespace
