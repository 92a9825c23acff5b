/*
 * Tests ReadAuditedList, which reads one path per line from a file, and the path helpers BaseName
 * and DirName. Each list test writes its content with WriteTemp, reads it back and unlinks the
 * file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "candidate_shells.h"
#include "path_util.h"

namespace {

// mkstemp fills in the XXXXXX of the template in place, so the returned path is the real name of
// the file; the caller must remove it.
std::string WriteTemp(const std::string& content) {
    char path[] = "/tmp/audited.XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    return path;
}

TEST(AuditedList, KeepsOnlyCompleteLines) {
    std::string path = WriteTemp("/bin/ksh\n\n/opt/shells/zsh\n/bin/unterminated");
    EXPECT_EQ(ReadAuditedList(path.c_str()), (std::vector<std::string>{"/bin/ksh", "/opt/shells/zsh"}));
    unlink(path.c_str());
}

// The 1022 'a' characters before "/bin/tail" carry no newline, yet only "/bin/tail" is expected,
// so only the last piece of an overlong line, the one ending at the newline, is kept.
TEST(AuditedList, LongLineKeepsItsLastPiece) {
    std::string head(1022, 'a');
    std::string path = WriteTemp(head + "/bin/tail\n/bin/sh\n");
    EXPECT_EQ(ReadAuditedList(path.c_str()), (std::vector<std::string>{"/bin/tail", "/bin/sh"}));
    unlink(path.c_str());
}

TEST(AuditedList, MissingFileAddsNothing) {
    EXPECT_TRUE(ReadAuditedList("/nonexistent/audited.lst").empty());
}

TEST(PathUtil, BaseAndDirectoryNames) {
    EXPECT_EQ(BaseName("/bin/bash"), "bash");
    EXPECT_EQ(BaseName("bash"), "");
    EXPECT_EQ(BaseName("/bin/"), "");
    EXPECT_EQ(DirName("/bin/bash"), "/bin");
    EXPECT_EQ(DirName("bash"), "");
}

}  // namespace
