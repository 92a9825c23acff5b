/*
 * Tests the zfw exception family: which kinds write a DEBUG record to the "util.except" logger,
 * how long and system messages are formed, and how catch clauses select kinds. CaptureSink
 * collects records that would go to syslog, and configure sets logger levels from in-memory
 * settings before each test. Every kind in kKinds is thrown through the same helper and caught as
 * ZFWException, so the record text can be compared exactly. One test sets only the memory-buffer
 * level and then reads the circular buffer instead of the sink.
 */
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "capture_sink.h"
#include "zfw/circular_buffer.h"
#include "zfw/exception.h"

namespace {

using zfwtest::CaptureSink;
using zfwtest::configure;

struct Kind {
    const char* typeName;
    std::function<void(const char* typeName)> raise;
};

template <typename E>
Kind kind(const char* typeName) {
    // Every kind is thrown with the same file, line, message and code 5; the final 1 contrasts
    // with the 0 in NoRecordWhenLogFlagIsClear, where no record appears.
    return {typeName, [](const char* name) { throw E("site.cpp", 77, "it broke", name, 5, 1); }};
}

const Kind kKinds[] = {
    kind<zfw::SystemException>("zfw::SystemException"),
    kind<zfw::SystemException>("SystemException"),
    kind<zfw::IOException>("zfw::IOException"),
    kind<zfw::NotFoundException>("NotFoundException"),
    kind<zfw::AlreadyException>("zfw::AlreadyException"),
    kind<zfw::BadDataException>("BadDataException"),
    kind<zfw::TryAgainException>("zfw::TryAgainException"),
    kind<zfw::BufferFullException>("BufferFullException"),
    kind<zfw::QueueInterrupted>("QueueInterrupted"),
    kind<LRPC2Exception>("LRPC2Exception"),
    kind<zfw::EndOfFileException>("EndOfFileException"),
};

// Raises, catches as the family root and returns the records "util.except" got.
std::vector<std::string> raiseAndCollect(const Kind& k, CaptureSink& sink) {
    // Cleared first, so only records from this throw are counted.
    sink.records.clear();
    try {
        k.raise(k.typeName);
        ADD_FAILURE() << "nothing thrown for " << k.typeName;
    } catch (const ZFWException& e) {
        EXPECT_STREQ("it broke", e.what());
    }
    return sink.matching("util.except");
}

TEST(ExceptionRecord, OneDebugRecordPerKindExceptEndOfFile) {
    CaptureSink sink;
    configure({{"log.util.except", "DEBUG"}});
    for (const Kind& k : kKinds) {
        const std::vector<std::string> records = raiseAndCollect(k, sink);
        if (std::strcmp(k.typeName, "EndOfFileException") == 0) {
            EXPECT_TRUE(records.empty()) << k.typeName;
            continue;
        }
        ASSERT_EQ(1u, records.size()) << k.typeName;
        // The record is the level, the logger, the type name as passed, the message, then the site
        // and code; for example, "DEBUG util.except zfw::IOException it broke (reference
        // site.cpp:77 rc: 5)".
        EXPECT_EQ(std::string("DEBUG util.except ") + k.typeName + " it broke (reference site.cpp:77 rc: 5)",
                  records[0]);
    }
}

TEST(ExceptionRecord, NoRecordWhenDebugIsOffForUtilExcept) {
    CaptureSink sink;
    // DEBUG for a sibling and for the buffer of another logger must not leak into util.except.
    configure({{"log", "INFO"}, {"log.util.exceptx", "DEBUG"}, {"logger.memory.log.zcx", "DEBUG"}});
    for (const Kind& k : kKinds) EXPECT_TRUE(raiseAndCollect(k, sink).empty()) << k.typeName;
}

TEST(ExceptionRecord, NoRecordWhenLogFlagIsClear) {
    CaptureSink sink;
    configure({{"log.util.except", "DEBUG"}});
    try {
        throw zfw::IOException("site.cpp", 1, "quiet", "zfw::IOException", 0, 0);
    } catch (const zfw::IOException&) {
    }
    EXPECT_TRUE(sink.matching("util.except").empty());
}

TEST(ExceptionRecord, MemoryLevelAloneSendsTheRecordToTheBufferOnly) {
    CaptureSink sink;
    configure({{"log", "INFO"},
               {"logger.memory.log.util.except", "DEBUG"},
               {"logger.memory.enabled", "true"},
               {"logger.memory.bufsize", "10"}});
    try {
        // The message is formatted as with printf, so the buffer holds "no user bob" while the
        // sink receives nothing.
        ZFW_THROW(zfw::NotFoundException, 2, "no user %s", "bob");
    } catch (const zfw::NotFoundException&) {
    }
    EXPECT_TRUE(sink.matching("util.except").empty());
    const std::string contents = zfw::CircularBuffer::instance().contents();
    EXPECT_NE(std::string::npos, contents.find("DEBUG util.except zfw::NotFoundException no user bob"));
}

TEST(ExceptionMessage, LongMessagesAreCutAt511) {
    const std::string long600(600, 'x');
    struct Case {
        const char* how;
        std::function<void()> raise;
    };
    // The same 600-character text arrives through the constructor, ZFW_THROW and ZFW_THROW_SYSTEM.
    const Case cases[] = {
        {"constructor", [&] { throw zfw::BadDataException("f", 1, long600); }},
        {"ZFW_THROW", [&] { ZFW_THROW(zfw::BadDataException, 0, "%s", long600.c_str()); }},
        {"system context", [&] { ZFW_THROW_SYSTEM(EIO, long600.c_str()); }},
    };
    for (const Case& c : cases) {
        try {
            c.raise();
            ADD_FAILURE() << c.how;
        } catch (const zfw::Base_Exception& e) {
            // All three routes keep exactly the first 511 characters.
            EXPECT_EQ(511u, std::strlen(e.what())) << c.how;
            EXPECT_EQ(std::string(511, 'x'), std::string(e.what())) << c.how;
        }
    }
}

TEST(ExceptionMessage, SystemExceptionNamesTheHostErrorText) {
    try {
        ZFW_THROW_SYSTEM(11, "OS call failed");
        FAIL() << "nothing thrown";
    } catch (const zfw::SystemException& e) {
        // The message is the context, then ": ", then strerror of the code; code(), file() and
        // line() record what the macro was given and where it was used.
        EXPECT_EQ(std::string("OS call failed: ") + std::strerror(11), e.what());
        EXPECT_EQ(11, e.code());
        EXPECT_NE(std::string::npos, e.file().find("exception_test.cpp"));
        EXPECT_GT(e.line(), 0);
    }
    EXPECT_EQ(std::string("OS call failed: ") + std::strerror(11), zfw::systemErrorMessage(11));
}

TEST(ExceptionMessage, PercentInTheContextIsNotAFormat) {
    // A context such as a file name with '%' must not be read as printf directives.
    EXPECT_EQ(std::string("rename /tmp/100%s%n: ") + std::strerror(ENOENT),
              zfw::systemErrorMessage(ENOENT, "rename /tmp/100%s%n"));
}

TEST(ExceptionFamily, CatchClausesSelectByClass) {
    bool caughtAsNotFound = false;
    try {
        // NotFoundException is not a subclass of IOException, so only the second clause may catch
        // it.
        throw zfw::NotFoundException("f", 1, "gone");
    } catch (const zfw::IOException&) {
        ADD_FAILURE() << "kinds are siblings, not subclasses of each other";
    } catch (const zfw::NotFoundException&) {
        caughtAsNotFound = true;
    }
    EXPECT_TRUE(caughtAsNotFound);

    bool caughtAsBase = false;
    try {
        throw LRPC2Exception("f", 1, "link down", 3);
    } catch (const zfw::Base_Exception& e) {
        // Base_Exception catches LRPC2Exception as well, and code() returns its last constructor
        // argument.
        caughtAsBase = e.code() == 3;
    }
    EXPECT_TRUE(caughtAsBase);
}

}  // namespace
