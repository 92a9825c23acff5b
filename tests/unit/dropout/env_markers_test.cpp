/*
 * Tests the helpers that keep the CX_AUDIT, CX_CXSH_DEPTH and CX_SESSION_ID markers in an
 * environment array. ExpandEnvironment appends the markers missing from the process's own
 * environment; SetAuditMarker, SetSessionIdMarker and SetShellVariable replace the first entry
 * with the matching name; IncrementExecDepth raises the depth; IsSessionIdText checks identifier
 * texts. EnvArray builds an array the way main receives it, so a test can confirm that the
 * caller's array and texts are left alone. MarkerEnvironment sets the process's own markers for
 * one test. Tests that use gSession.envp set it before the call and clear it afterwards.
 */
#include "env_markers.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "session_state.h"

namespace {

using Strings = std::vector<std::string>;

// A mutable environment array built from texts, as main receives it: each text in a buffer of
// exactly its size, so writing past one is caught under AddressSanitizer.
class EnvArray {
  public:
    // Each text is copied with its terminator into its own heap buffer. pointers_ holds one
    // pointer per buffer plus a closing nullptr, as envp does.
    explicit EnvArray(const Strings& entries) : original_(entries) {
        for (const std::string& text : entries) {
            buffers_.emplace_back(new char[text.size() + 1]);
            memcpy(buffers_.back().get(), text.c_str(), text.size() + 1);
            pointers_.push_back(buffers_.back().get());
        }
        pointers_.push_back(nullptr);
    }
    char** get() { return pointers_.data(); }
    // True when the caller's texts still hold what they were built with.
    bool TextsUntouched() const {
        // Compares each owned buffer, not the current array entry, with the source text. An entry
        // whose pointer was swapped still passes, but writing into the old buffer fails.
        for (size_t i = 0; i < original_.size(); ++i)
            if (original_[i] != buffers_[i].get()) return false;
        return true;
    }

  private:
    Strings original_;
    // buffers_ owns the original texts. pointers_ is the array the code under test may change, so
    // the two can point to different texts after a call.
    std::vector<std::unique_ptr<char[]>> buffers_;
    std::vector<char*> pointers_;
};

// Copies texts up to the closing nullptr; a null array gives an empty list.
Strings Entries(char** envp) {
    Strings out;
    for (char** e = envp; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
    return out;
}

// Sets or clears the three markers in the own environment for one test, restoring them after.
class MarkerEnvironment {
  public:
    // Records each marker's old state before changing any of them, so the destructor can restore
    // all three.
    MarkerEnvironment(const char* audit, const char* depth, const char* sessionId) {
        for (const char* name : {kAuditMarker, kDepthMarker, kSessionIdMarker}) {
            const char* old = getenv(name);
            // The flag keeps an unset marker apart from one set to the empty string; both would
            // otherwise be saved as "".
            saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
        }
        Apply(kAuditMarker, audit);
        Apply(kDepthMarker, depth);
        Apply(kSessionIdMarker, sessionId);
    }
    ~MarkerEnvironment() {
        // Puts each marker back as it was, removing the ones that were absent before the test.
        for (const Saved& s : saved_) Apply(s.name, s.present ? s.value.c_str() : nullptr);
    }

  private:
    // A null value means the marker is removed, not set to empty.
    static void Apply(const char* name, const char* value) {
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    struct Saved {
        const char* name;
        bool present;
        std::string value;
    };
    std::vector<Saved> saved_;
};

struct ExpandCase {
    const char* name;
    const char* audit;
    const char* depth;
    const char* sessionId;
    Strings appended;
};

class ExpandEnvironmentTest : public ::testing::TestWithParam<ExpandCase> {};

// The markers missing from the own environment are expected after the original entries, in the
// order audit, depth, session id.
TEST_P(ExpandEnvironmentTest, AppendsOnlyTheMissingMarkers) {
    const ExpandCase& c = GetParam();
    MarkerEnvironment markers(c.audit, c.depth, c.sessionId);
    const Strings original = {"HOME=/home/alice", "SHELL=/bin/bash", "TERM=xterm"};
    EnvArray array(original);
    char** envp = array.get();
    ExpandEnvironment(&envp);

    Strings expected = original;
    expected.insert(expected.end(), c.appended.begin(), c.appended.end());
    EXPECT_EQ(Entries(envp), expected);
    // With nothing to add, the very same array comes back. Otherwise a new array is built and the
    // caller's array still lists only its original entries.
    if (c.appended.empty())
        EXPECT_EQ(envp, array.get()) << "an environment with every marker is kept as it is";
    else
        EXPECT_EQ(Entries(array.get()), original) << "the caller's array is left alone";
}

// Appended markers take fixed starting values: CX_AUDIT=0, CX_CXSH_DEPTH=1 and an empty
// CX_SESSION_ID. In "all_set" an empty session id still counts as present.
INSTANTIATE_TEST_SUITE_P(
    Markers, ExpandEnvironmentTest,
    ::testing::Values(
        ExpandCase{"none_set",
                   nullptr,
                   nullptr,
                   nullptr,
                   {"CX_AUDIT=0", "CX_CXSH_DEPTH=1", "CX_SESSION_ID="}},
        ExpandCase{"all_set", "1", "2", "", {}},
        ExpandCase{"only_audit_set", "4", nullptr, nullptr, {"CX_CXSH_DEPTH=1", "CX_SESSION_ID="}},
        ExpandCase{"only_session_missing", "1", "3", nullptr, {"CX_SESSION_ID="}},
        ExpandCase{"only_depth_missing",
                   "0",
                   nullptr,
                   "5a6b63d2-1f4e-4c1a-9d55-0c2b7e9f0a11",
                   {"CX_CXSH_DEPTH=1"}}),
    [](const ::testing::TestParamInfo<ExpandCase>& info) { return std::string(info.param.name); });

// An array holding only its closing nullptr still gets all three markers.
TEST(ExpandEnvironment, EmptyArrayGetsTheMarkers) {
    MarkerEnvironment markers(nullptr, nullptr, nullptr);
    char* empty[] = {nullptr};
    char** envp = empty;
    ExpandEnvironment(&envp);
    EXPECT_EQ(Entries(envp), (Strings{"CX_AUDIT=0", "CX_CXSH_DEPTH=1", "CX_SESSION_ID="}));
}

// Whether this process runs under AddressSanitizer, whose shadow memory defeats an address-space
// limit.
bool UnderAddressSanitizer() {
    // dlsym with RTLD_DEFAULT finds the symbol only when the AddressSanitizer runtime is loaded.
    return dlsym(RTLD_DEFAULT, "__asan_init") != nullptr;
}

// The first field of /proc/self/statm is the total size in pages; 5000 pages of 4096 bytes gives
// 20480000 bytes.
long AddressSpaceInUse() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    statm >> pages;
    return pages * sysconf(_SC_PAGESIZE);
}

// Expands an environment whose enlarged copy cannot fit under the address-space limit set here.
void ExpandUnderTightLimit() {
    // Static, so the text outlives the function; every entry of the big array points to this one
    // text.
    static char entry[] = "A=1";
    // 16 << 20 is 16777216 pointers, 128 MiB on a 64-bit system, allocated before the limit is
    // set.
    std::vector<char*> big(size_t{16} << 20, entry);
    big.push_back(nullptr);
    char** envp = big.data();
    // The limit allows 32 MiB above what is in use now, too little for a copy of the 128 MiB
    // array.
    const rlim_t limit = static_cast<rlim_t>(AddressSpaceInUse()) + (rlim_t{32} << 20);
    const struct rlimit cap = {limit, limit};
    setrlimit(RLIMIT_AS, &cap);
    ExpandEnvironment(&envp);
    // Reached only if expansion returns; status 0 then makes the death test fail, since it expects
    // 1.
    exit(0);
}

// The markers are cleared first, so ExpandEnvironment must build an enlarged copy, and that
// allocation runs into the limit in the death test's child.
TEST(ExpandEnvironmentDeathTest, RunningOutOfMemoryExitsWithStatusOne) {
    if (UnderAddressSanitizer())
        GTEST_SKIP() << "an address-space limit cannot be applied under AddressSanitizer";
    MarkerEnvironment markers(nullptr, nullptr, nullptr);
    EXPECT_EXIT(ExpandUnderTightLimit(), ::testing::ExitedWithCode(1), "");
}

struct ReplaceCase {
    const char* name;
    Strings before;
    Strings after;
};

class AuditMarkerTest : public ::testing::TestWithParam<ReplaceCase> {};

// The first entry named exactly CX_AUDIT gets the new digit. TextsUntouched shows that a new text
// was stored in the array instead of the old buffer being edited.
TEST_P(AuditMarkerTest, FirstAuditEntryTakesTheDigit) {
    EnvArray array(GetParam().before);
    SetAuditMarker(array.get(), CX_AUDIT_NO_SPOOL_SPACE);
    EXPECT_EQ(Entries(array.get()), GetParam().after);
    EXPECT_TRUE(array.TextsUntouched()) << "entries are replaced, never written in place";
}

// Later entries with the same name, names that only share a prefix or suffix, and arrays without
// the entry are all expected unchanged; nothing is added.
INSTANTIATE_TEST_SUITE_P(
    Arrays, AuditMarkerTest,
    ::testing::Values(
        ReplaceCase{"undecided", {"A=1", "CX_AUDIT=0", "B=2"}, {"A=1", "CX_AUDIT=5", "B=2"}},
        ReplaceCase{"first_of_two", {"CX_AUDIT=1", "CX_AUDIT=1"}, {"CX_AUDIT=5", "CX_AUDIT=1"}},
        // An inherited empty value has no room for the digit in place.
        ReplaceCase{"inherited_empty", {"CX_AUDIT=", "PATH=/bin"}, {"CX_AUDIT=5", "PATH=/bin"}},
        ReplaceCase{"longer_inherited_value", {"CX_AUDIT=123"}, {"CX_AUDIT=5"}},
        ReplaceCase{"similar_names_untouched",
                    {"CX_AUDITX=0", "XCX_AUDIT=0"},
                    {"CX_AUDITX=0", "XCX_AUDIT=0"}},
        ReplaceCase{"no_entry", {"PATH=/bin"}, {"PATH=/bin"}}),
    [](const ::testing::TestParamInfo<ReplaceCase>& info) { return std::string(info.param.name); });

TEST(AuditMarker, EveryDigitOfTheTable) {
    // Every value from CX_AUDIT_UNDECIDED to CX_AUDIT_NO_SIGNAL_PIPE is written as its decimal
    // digits after "CX_AUDIT=".
    for (int digit = CX_AUDIT_UNDECIDED; digit <= CX_AUDIT_NO_SIGNAL_PIPE; ++digit) {
        EnvArray array({"CX_AUDIT=0"});
        SetAuditMarker(array.get(), digit);
        EXPECT_EQ(Entries(array.get()), Strings{"CX_AUDIT=" + std::to_string(digit)});
    }
}

// Only the first entry named exactly CX_SESSION_ID changes; CX_SESSION_ID_AUTH does not match, and
// an array without the entry gains none.
TEST(SessionIdMarker, ReplacesTheFirstEntryOnly) {
    const char* id = "5a6b63d2-1f4e-4c1a-9d55-0c2b7e9f0a11";
    EnvArray array({"CX_SESSION_ID=", "CX_SESSION_ID_AUTH=abc", "CX_SESSION_ID=old"});
    SetSessionIdMarker(array.get(), id);
    EXPECT_EQ(Entries(array.get()), (Strings{std::string("CX_SESSION_ID=") + id,
                                             "CX_SESSION_ID_AUTH=abc", "CX_SESSION_ID=old"}));

    EnvArray without({"CX_SESSION_ID_AUTH=abc"});
    SetSessionIdMarker(without.get(), id);
    EXPECT_EQ(Entries(without.get()), Strings{"CX_SESSION_ID_AUTH=abc"});
}

// The first SHELL entry takes gSession.realShell and the second SHELL entry stays; SHELLX does not
// match, and no SHELL entry is added.
TEST(ShellVariable, NamesTheRealShellWithoutAddingOne) {
    gSession.realShell = "/bin/bash";
    EnvArray array({"HOME=/root", "SHELL=/usr/share/zandrelpq/bin/zcxsh", "SHELL=/bin/sh"});
    SetShellVariable(array.get());
    EXPECT_EQ(Entries(array.get()), (Strings{"HOME=/root", "SHELL=/bin/bash", "SHELL=/bin/sh"}));

    EnvArray without({"HOME=/root", "SHELLX=1"});
    SetShellVariable(without.get());
    EXPECT_EQ(Entries(without.get()), (Strings{"HOME=/root", "SHELLX=1"}));
}

// With depth 3 inherited both in the array and in the own environment, both read 4 afterwards.
TEST(ExecDepth, InheritedDepthGrowsByOneInBothEnvironments) {
    MarkerEnvironment markers("1", "3", "");
    EnvArray array({"CX_AUDIT=1", "CX_CXSH_DEPTH=3", "CX_SESSION_ID="});
    gSession.envp = array.get();
    IncrementExecDepth();
    EXPECT_EQ(Entries(array.get()), (Strings{"CX_AUDIT=1", "CX_CXSH_DEPTH=4", "CX_SESSION_ID="}));
    EXPECT_STREQ(getenv(kDepthMarker), "4");
    gSession.envp = nullptr;
}

// The own environment has no depth, so the appended CX_CXSH_DEPTH=1 stays at 1 and none is created
// in the own environment.
TEST(ExecDepth, WithoutAnInheritedDepthTheArrayKeepsOne) {
    MarkerEnvironment markers(nullptr, nullptr, nullptr);
    EnvArray array({"PATH=/bin"});
    char** envp = array.get();
    ExpandEnvironment(&envp);
    gSession.envp = envp;
    IncrementExecDepth();
    EXPECT_EQ(Entries(envp),
              (Strings{"PATH=/bin", "CX_AUDIT=0", "CX_CXSH_DEPTH=1", "CX_SESSION_ID="}));
    EXPECT_EQ(getenv(kDepthMarker), nullptr);
    gSession.envp = nullptr;
}

// All three markers are present, so ExpandEnvironment keeps the caller's array. The later calls
// change only the values, leaving each entry in place: depth 1 becomes 2, audit becomes the
// CX_AUDIT_AUDITED digit, and the empty session id becomes id.
TEST(Markers, CallerWithAllThreeGetsThemBackWithNewValuesOnly) {
    const char* id = "5a6b63d2-1f4e-4c1a-9d55-0c2b7e9f0a11";
    MarkerEnvironment markers("0", "1", "");
    EnvArray array(
        {"CX_SESSION_ID=", "HOME=/home/alice", "CX_AUDIT=0", "CX_CXSH_DEPTH=1", "TERM=vt100"});
    char** envp = array.get();
    ExpandEnvironment(&envp);
    gSession.envp = envp;
    IncrementExecDepth();
    SetAuditMarker(envp, CX_AUDIT_AUDITED);
    SetSessionIdMarker(envp, id);
    EXPECT_EQ(envp, array.get());
    EXPECT_EQ(Entries(envp), (Strings{std::string("CX_SESSION_ID=") + id, "HOME=/home/alice",
                                      "CX_AUDIT=1", "CX_CXSH_DEPTH=2", "TERM=vt100"}));
    gSession.envp = nullptr;
}

// Hex digits of either case are accepted. A length of 35 or 37, a missing dash, a non-hex
// character, the empty string and null are rejected.
TEST(SessionIdText, WellFormedIdentifiersOnly) {
    struct {
        const char* text;
        bool wellFormed;
    } const cases[] = {
        {"5a6b63d2-1f4e-4c1a-9d55-0c2b7e9f0a11", true},
        {"5A6B63D2-1F4E-4C1A-9D55-0C2B7E9F0A11", true},
        {"5a6b63d2-1f4e-4c1a-9d55-0c2b7e9f0a1", false},    // 35 characters
        {"5a6b63d2-1f4e-4c1a-9d55-0c2b7e9f0a111", false},  // 37 characters
        {"5a6b63d2f1f4e-4c1a-9d55-0c2b7e9f0a11", false},   // no dash at 8
        {"5a6b63d2-1f4e-4c1a-9d55-0c2b7e9f0a1g", false},   // not hexadecimal
        {"", false},
        {nullptr, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSessionIdText(c.text), c.wellFormed) << (c.text ? c.text : "(null)");
}

}  // namespace
