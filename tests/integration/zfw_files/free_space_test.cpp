// Free space of a small file system: every block counts, not only whole thousands of blocks.
#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "sandbox.h"
#include "zfw/file_util.h"

namespace {

class FreeSpace : public zcxtest::SandboxTest {};

TEST_F(FreeSpace, SmallFileSystemReportsItsKilobytes) {
    const std::string dir = box->Scratch() + "/small";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    // 1 MiB of 4 KiB pages: 256 blocks, fewer than 1024.
    ASSERT_EQ(mount("zcxtest", dir.c_str(), "tmpfs", 0, "size=1m,mode=0755"), 0);
    std::uint64_t kilobytes = 0;
    EXPECT_EQ(zfw::GetFreeSpaceSize(dir, kilobytes), 0);
    EXPECT_EQ(kilobytes, 1024u);
    std::ofstream(dir + "/half") << std::string(512 * 1024, 'x');
    EXPECT_EQ(zfw::GetFreeSpaceSize(dir + "/half", kilobytes), 0);
    EXPECT_EQ(kilobytes, 512u);
    umount2(dir.c_str(), MNT_DETACH);
}

}  // namespace
