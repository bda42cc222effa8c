/*
 * Checks two layers: text parsing that turns a mount table into records and finds the one holding
 * a path, and the drive queries built on a replaceable VolumeServices object. The mount tests run
 * on a fixed sample, so their results don't depend on the machine. One volume test installs a
 * double, drives it through the free functions and puts the former services back before the double
 * goes out of scope. The last test asks the real system about a temporary folder, so it checks
 * ranges and success where exact values would vary.
 */
#include "storage/volume_services.h"

#include <gtest/gtest.h>

#include "storage/mount_table.h"
#include "storage/platform_files.h"
#include "support/temp_folder.h"

namespace tarnex {
namespace {

// Line order matters, because tests index the parsed records by position and the later of the two
// /media/cdrom lines must win. The last three lines must be dropped: one has no fields to parse,
// one has a device number that isn't numeric, and one lacks the dash.
constexpr std::string_view kMountInfo =
    "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
    "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw,discard\n"
    "40 28 8:17 / /media/user/My\\040Stick rw,nosuid shared:7 master:2 - vfat /dev/sdb1 rw\n"
    "41 28 0:50 / /home rw - nfs4 server:/export/home rw,vers=4.2\n"
    "42 41 0:51 / /home/user/remote rw - fuse.sshfs user@host:/ rw\n"
    "43 28 11:0 / /media/cdrom ro - iso9660 /dev/sr0 ro\n"
    "44 28 8:33 / /media/cdrom ro - udf /dev/sr1 ro\n"  // mounted over the one before
    "garbage line\n"
    "45 28 x:y / /bad rw - ext4 /dev/x rw\n"
    "46 28 8:1 / /no-dash rw ext4\n";

TEST(MountTable, ParsesMountInfo) {
  const std::vector<MountRecord> mounts = ParseMountInfo(kMountInfo);
  // Ten lines less three malformed ones leaves seven. ASSERT stops the test here, since the
  // indexing below would run past a shorter vector.
  ASSERT_EQ(mounts.size(), 7u);
  EXPECT_EQ(mounts[1].mountPoint, "/");
  EXPECT_EQ(mounts[1].fileSystem, "ext4");
  EXPECT_EQ(mounts[1].major, 254u);
  // Optional fields come before the dash; escapes are decoded.
  EXPECT_EQ(mounts[2].mountPoint, "/media/user/My Stick");
  EXPECT_EQ(mounts[2].fileSystem, "vfat");
  EXPECT_EQ(mounts[2].source, "/dev/sdb1");
  EXPECT_EQ(mounts[2].major, 8u);
  EXPECT_EQ(mounts[2].minor, 17u);
  EXPECT_EQ(mounts[4].fileSystem, "fuse.sshfs");
}

TEST(MountTable, TheMountThatHoldsAPath) {
  const std::vector<MountRecord> mounts = ParseMountInfo(kMountInfo);
  struct Case {
    std::string_view path;
    std::string_view mountPoint;
  };
  // The longest mount point that holds the path wins: /home/user/remote/deep/file lies below /,
  // /home and /home/user/remote, and the last is expected.
  const Case cases[] = {
      {"/", "/"},
      {"/etc/passwd", "/"},
      {"/homework/x", "/"},  // "/home" holds only what is below it
      {"/home", "/home"},
      {"/home/user/file", "/home"},
      {"/home/user/remote/deep/file", "/home/user/remote"},
      {"/media/user/My Stick/archive.zip", "/media/user/My Stick"},
  };
  for (const Case& c : cases) {
    const MountRecord* mount = MountHolding(mounts, c.path);
    ASSERT_NE(mount, nullptr) << c.path;
    EXPECT_EQ(mount->mountPoint, c.mountPoint) << c.path;
  }
  const MountRecord* cd = MountHolding(mounts, "/media/cdrom/setup.exe");
  ASSERT_NE(cd, nullptr);
  EXPECT_EQ(cd->fileSystem, "udf");  // the later of two mounts on one point
  EXPECT_EQ(MountHolding({}, "/x"), nullptr);
  // A relative path matches nothing, even though the sample has a mount at the root.
  EXPECT_EQ(MountHolding(mounts, "relative"), nullptr);
}

TEST(MountTable, NetworkFileSystems) {
  for (const char* name : {"nfs", "nfs4", "cifs", "smb3", "sshfs", "fuse.sshfs", "9p", "ceph"}) {
    EXPECT_TRUE(IsNetworkFileSystem(name)) << name;
  }
  // A fuse prefix doesn't decide by itself: fuse.sshfs counts as network, while plain fuse and
  // fuse.ntfs-3g don't.
  for (const char* name : {"ext4", "vfat", "tmpfs", "fuse", "fuse.ntfs-3g", "overlay", ""}) {
    EXPECT_FALSE(IsNetworkFileSystem(name)) << name;
  }
  EXPECT_EQ(DecodeUdevName("My\\x20Stick\\x2fA"), "My Stick/A");
  // An escape needs two hex digits; with just one, the text stays as it is.
  EXPECT_EQ(DecodeUdevName("plain\\x2"), "plain\\x2");
}

// A removable disk stood in by a test.
class FakeVolumes : public VolumeServices {
 public:
  int DriveKind(std::u16string_view) override { return kDriveRemovable; }
  bool FreeSpace(std::u16string_view, uint64_t& freeBytes) override {
    freeBytes = free;
    return true;
  }
  bool GetLabel(std::u16string_view, std::u16string& out) override {
    out = label;
    return true;
  }
  bool SetLabel(std::u16string_view, std::optional<std::u16string_view> value) override {
    // No value is stored as an empty string, so a removed label and an empty one look the same
    // here.
    label = value ? std::u16string(*value) : std::u16string();
    return true;
  }
  uint64_t free = 1457664;
  std::u16string label = u"PKBACK# 001";
};

TEST(VolumeServices, ATestDoubleStandsInForTheSystem) {
  FakeVolumes fake;
  VolumeServices* previous = InstallVolumeServices(&fake);
  EXPECT_EQ(GetDriveKind(u"A:\\"), kDriveRemovable);
  std::u16string label;
  EXPECT_TRUE(GetVolumeName(u"A:\\", label));
  EXPECT_EQ(label, u"PKBACK# 001");
  EXPECT_TRUE(SetVolumeName(u"A:\\", u"PKBACK# 002"));
  EXPECT_EQ(fake.label, u"PKBACK# 002");
  EXPECT_TRUE(SetVolumeName(u"A:\\", std::nullopt));
  EXPECT_EQ(fake.label, u"");
  // Cluster figures made from the free bytes by default.
  ClusterSpace space;
  EXPECT_TRUE(GetClusterFreeSpace(u"A:\\", space));
  // 1457664 bytes hold 355 whole clusters of 4096, so the product must be 1454080, with the
  // remainder dropped. Widening the first factor keeps the multiplication in 64 bits.
  EXPECT_EQ(uint64_t{space.freeClusters} * space.sectorsPerCluster * space.bytesPerSector,
            1457664u / 4096 * 4096);
  fake.free = uint64_t{1} << 50;
  EXPECT_TRUE(GetClusterFreeSpace(u"A:\\", space));
  // 2^50 bytes make 2^38 clusters of 4096, too many for 32 bits, so the count must stop at the
  // maximum and not wrap.
  EXPECT_EQ(space.freeClusters, 0xFFFFFFFFu);
  // Installing returns the services being replaced. The checks above use EXPECT, so a failed one
  // still reaches this restore and no pointer to the local double is left behind.
  EXPECT_EQ(InstallVolumeServices(previous), &fake);
  EXPECT_NE(&Volumes(), &fake);
}

TEST(VolumeServices, TheSystemsVolumeOfAFolder) {
  TempFolder temp;
  const int kind = GetDriveKind(temp.Path(u""));
  EXPECT_TRUE(kind >= kDriveRemovable && kind <= kDriveCdRom) << kind;
  // A file still to be written is on the volume of its folder.
  EXPECT_EQ(GetDriveKind(temp.Path(u"not/yet/there.zip")), kind);
  // Starting from zero makes a call that reports success without writing a figure fail below.
  uint64_t freeBytes = 0;
  EXPECT_TRUE(Volumes().FreeSpace(temp.Path(u"new.zip"), freeBytes));
  EXPECT_GT(freeBytes, 0u);
  ClusterSpace space;
  EXPECT_TRUE(GetClusterFreeSpace(temp.Path(u""), space));
  EXPECT_GT(space.bytesPerSector * space.sectorsPerCluster, 0u);
  EXPECT_GT(space.totalClusters, 0u);
  std::u16string label = u"junk";
  EXPECT_TRUE(GetVolumeName(temp.Path(u""), label));
  // Labels are set by each file system's own tools, not here.
  EXPECT_FALSE(SetVolumeName(temp.Path(u""), u"PKBACK# 001"));
  // Read straight after the refused call, before another call can replace the error.
  EXPECT_EQ(GetLastError(), kErrorCallNotImplemented);
  // Virtual file systems are fixed drives.
  EXPECT_EQ(GetDriveKind(u"/proc/self"), kDriveFixed);
}

}  // namespace
}  // namespace tarnex
