/*
 * Checks ExtractTarGz and CreateZipFromDir on real files inside a temporary directory. The tar
 * tests build a list of TarEntry values with the short helpers, makeTar turns the list into an
 * archive through libarchive, and the files on disk are compared after extraction. The zip tests
 * go the other way: they lay out a tree, zip it and let the external unzip program judge the
 * result, so unzip and tar must be installed. An Error converts to true on failure, which is why
 * success is written as ASSERT_FALSE.
 */
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "core/log.h"
#include "tmpdir.h"
#include "utils/archive.h"
#include "utils/files.h"
#include "utils/run.h"

namespace vn::utils {
namespace {

using vn::testing::modeOf;
using vn::testing::readFile;
using vn::testing::TempDir;
using vn::testing::writeFile;
namespace fs = std::filesystem;

// Which fields count depends on type and hard: makeTar stores content just for a regular entry
// that is not a hard link, and link just for hard links and symlinks. The helpers fill the fields
// by position, so a new field or another order must be carried over to each of them.
struct TarEntry {
  std::string name;
  mode_t type = AE_IFREG;
  std::string content;
  std::string link;  // symlink target, or hard-link target when hard is set
  bool hard = false;
  mode_t perm = 0600;
};
TarEntry F(std::string name, std::string content, mode_t perm = 0600) {
  return {std::move(name), AE_IFREG, std::move(content), "", false, perm};
}
TarEntry D(std::string name) { return {std::move(name), AE_IFDIR, "", "", false, 0755}; }
TarEntry Sym(std::string name, std::string target) {
  return {std::move(name), AE_IFLNK, "", std::move(target), false, 0777};
}
// A hard link has the regular file type here and is told apart by the hard flag alone.
TarEntry Hard(std::string name, std::string target) {
  return {std::move(name), AE_IFREG, "", std::move(target), true, 0600};
}
TarEntry Special(std::string name, mode_t type) { return {std::move(name), type, "", "", false, 0600}; }

// Writes a tar archive as an attacker could: names are stored exactly as given.
void makeTar(const std::string& path, const std::vector<TarEntry>& entries, bool gzip = true) {
  // The deleters free the archive and each entry on the early returns that the ASSERT macros make.
  // Those macros also force makeTar to return void, and a failure in it ends makeTar but not the
  // test that called it.
  std::unique_ptr<archive, int (*)(archive*)> a(archive_write_new(), archive_write_free);
  if (gzip) archive_write_add_filter_gzip(a.get());
  archive_write_set_format_gnutar(a.get());  // names as raw bytes, whatever the locale
  ASSERT_EQ(archive_write_open_filename(a.get(), path.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> ent(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(ent.get(), e.name.c_str());
    archive_entry_set_filetype(ent.get(), e.type);
    archive_entry_set_perm(ent.get(), e.perm);
    if (e.hard) {
      // The hard flag is tested before the type, since Hard entries carry AE_IFREG and would
      // otherwise be stored as empty files.
      archive_entry_set_hardlink(ent.get(), e.link.c_str());
    } else if (e.type == AE_IFLNK) {
      archive_entry_set_symlink(ent.get(), e.link.c_str());
    }
    if (e.type == AE_IFCHR) archive_entry_set_rdev(ent.get(), makedev(1, 3));
    // A tar header holds the size of the data that follows, so it must be set before the header is
    // written. Links, devices, FIFOs and directories have no data and get 0.
    archive_entry_set_size(ent.get(), e.type == AE_IFREG && !e.hard ? static_cast<la_int64_t>(e.content.size()) : 0);
    ASSERT_EQ(archive_write_header(a.get(), ent.get()), ARCHIVE_OK) << archive_error_string(a.get());
    if (e.type == AE_IFREG && !e.hard) archive_write_data(a.get(), e.content.data(), e.content.size());
  }
  // Closing writes the end of the archive and the last compressed bytes. It is called here, ahead
  // of the deleter, so that its result can be checked.
  ASSERT_EQ(archive_write_close(a.get()), ARCHIVE_OK);
}

TEST(ExtractTarGz, FilesAndDirectories) {
  TempDir t;
  std::string tgz = t / "a.tar.gz";
  // No entry exists for pkg/sub, so extraction has to create that parent on the way to
  // pkg/sub/deep. The "./" entry stands for the destination itself, and the 0755 on pkg/spec is
  // there to show up if the stored mode were used.
  makeTar(tgz, {D("./"), D("pkg/"), D("pkg/sub/deep/"), F("pkg/spec", "Name: x\n", 0755),
                F("pkg/sub/deep/data.bin", std::string(200000, '\x01')), F("top.txt", "top")});
  std::string dest = t / "out";
  fs::create_directory(dest);
  // The old text is longer than the new "top", so a file that was overwritten without being
  // truncated would keep a visible tail.
  writeFile(dest + "/top.txt", "an older and longer text");
  ASSERT_FALSE(ExtractTarGz(tgz, dest));
  EXPECT_EQ(readFile(dest + "/pkg/spec"), "Name: x\n");
  EXPECT_EQ(readFile(dest + "/pkg/sub/deep/data.bin"), std::string(200000, '\x01'));
  EXPECT_EQ(readFile(dest + "/top.txt"), "top");
  const mode_t um = vn::testing::currentUmask();
  // With a umask of 022 this expects 0644, whereas the archive says 0755.
  EXPECT_EQ(modeOf(dest + "/pkg/spec"), 0666 & ~um) << "the entry's own mode is not applied";
  EXPECT_EQ(modeOf(dest + "/pkg/sub/deep"), 0755 & ~um);
}

TEST(ExtractTarGz, NonAsciiNames) {
  TempDir t;
  std::string tgz = t / "a.tar.gz";
  // The destination "out" does not exist yet; the leading directory entry causes it to be made.
  makeTar(tgz, {D("caf\u00e9/"), F("caf\u00e9/\u00fcber \u65e5\u672c.txt", "u")});
  ASSERT_FALSE(ExtractTarGz(tgz, t / "out"));
  EXPECT_EQ(readFile(t / "out/caf\u00e9/\u00fcber \u65e5\u672c.txt"), "u");
}

TEST(ExtractTarGz, DestinationIsMadeForADirectoryEntry) {
  TempDir t;
  std::string tgz = t / "a.tar.gz";
  makeTar(tgz, {D("d/"), F("d/f", "x")});
  ASSERT_FALSE(ExtractTarGz(tgz, t / "new/dest"));
  EXPECT_EQ(readFile(t / "new/dest/d/f"), "x");
}

TEST(ExtractTarGz, NamesThatLeaveTheDestinationAreRefused) {
  // The destination is two levels deep, so each escape lands at a place that can be checked.
  // "a/../../evil" cancels a and climbs once, to sub/evil; "d/../../../evil" cancels d and climbs
  // twice, to evil next to sub.
  for (const std::string bad : {"../evil", "a/../../evil", "/tmp/evil-abs", "..", "d/../../../evil"}) {
    SCOPED_TRACE(bad);
    TempDir t;
    std::string tgz = t / "a.tar.gz";
    makeTar(tgz, {F("ok.txt", "fine"), F(bad, "pwned"), F("after.txt", "no")});
    std::string dest = t / "sub/dest";
    fs::create_directories(dest);
    Error e = ExtractTarGz(tgz, dest);
    ASSERT_TRUE(e);
    // The message must quote the name as stored in the archive, not a cleaned form of it.
    EXPECT_NE(e.message().find("\"" + bad + "\""), std::string::npos) << e.message();
    EXPECT_EQ(readFile(dest + "/ok.txt"), "fine") << "what came before stays";
    EXPECT_FALSE(fs::exists(dest + "/after.txt")) << "extraction stops at the bad entry";
    EXPECT_FALSE(fs::exists(t / "sub/evil"));
    EXPECT_FALSE(fs::exists(t / "evil"));
    EXPECT_FALSE(fs::exists(dest + "/tmp/evil-abs"));
  }
  // This path is outside the temporary directory, so a file left there by anything else fails the
  // test as well.
  EXPECT_FALSE(fs::exists("/tmp/evil-abs"));
}

TEST(ExtractTarGz, InnerDotDotThatStaysInsideIsFine) {
  TempDir t;
  std::string tgz = t / "a.tar.gz";
  // "a/../b.txt" climbs out of a but not out of the destination, and comes down to b.txt.
  makeTar(tgz, {D("a/"), F("a/../b.txt", "b")});
  ASSERT_FALSE(ExtractTarGz(tgz, t / "out"));
  EXPECT_EQ(readFile(t / "out/b.txt"), "b");
}

TEST(ExtractTarGz, LinksDevicesAndFifosAreSkipped) {
  TempDir t;
  std::string tgz = t / "a.tar.gz";
  writeFile(t / "secret", "secret");
  // The hard link points at "f", which is already extracted, so its absence later cannot be blamed
  // on a missing target. "last" shows that skipping an entry does not end the extraction.
  makeTar(tgz, {F("f", "data"), Sym("sym", t / "secret"), Hard("hard", "f"), Special("null", AE_IFCHR),
                Special("pipe", AE_IFIFO), F("last", "end")});
  std::string dest = t / "out";
  fs::create_directory(dest);
  ASSERT_FALSE(ExtractTarGz(tgz, dest));
  EXPECT_EQ(readFile(dest + "/f"), "data");
  EXPECT_EQ(readFile(dest + "/last"), "end");
  for (const char* n : {"sym", "hard", "null", "pipe"}) {
    // symlink_status looks at the name itself. Without it, a link whose target is missing would
    // count as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest + "/" + n))) << n;
  }
}

TEST(ExtractTarGz, ExistingLinksInTheDestinationAreNeverWrittenThrough) {
  TempDir t;
  std::string outside = t / "outside";
  fs::create_directory(outside);
  writeFile(outside + "/victim", "original");
  std::string dest = t / "out";
  fs::create_directory(dest);
  fs::create_symlink(outside + "/victim", dest + "/file-link");
  fs::create_directory_symlink(outside, dest + "/dir-link");

  // Each case gets an archive of its own, because an error ends the extraction and would hide the
  // cases after it. They cover a link as the last part of the name and as a parent, for existing
  // and new files and for a new directory.
  const std::vector<std::vector<TarEntry>> cases = {
      {F("file-link", "pwned")},
      {F("dir-link/victim", "pwned")},
      {F("dir-link/new", "pwned")},
      {D("dir-link/newdir/")},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i][0].name);
    std::string tgz = t / ("case" + std::to_string(i) + ".tar.gz");
    makeTar(tgz, cases[i]);
    EXPECT_TRUE(ExtractTarGz(tgz, dest));
  }
  EXPECT_EQ(readFile(outside + "/victim"), "original");
  EXPECT_FALSE(fs::exists(outside + "/new"));
  EXPECT_FALSE(fs::exists(outside + "/newdir"));
  // The link is still there, so the entry was refused rather than put in the link's place.
  EXPECT_TRUE(fs::is_symlink(dest + "/file-link"));
}

TEST(ExtractTarGz, FileWhoseDirectoryIsMissingFails) {
  TempDir t;
  std::string tgz = t / "a.tar.gz";
  // Nothing in the archive declares nodir. Parents are made for directory entries but not for
  // files, so the second entry fails while the first one stays on disk.
  makeTar(tgz, {F("first", "1"), F("nodir/f", "x")});
  std::string dest = t / "out";
  fs::create_directory(dest);
  Error e = ExtractTarGz(tgz, dest);
  ASSERT_TRUE(e);
  EXPECT_NE(e.message().find("nodir/f"), std::string::npos) << e.message();
  EXPECT_EQ(readFile(dest + "/first"), "1");
  EXPECT_FALSE(fs::exists(dest + "/nodir"));
}

TEST(ExtractTarGz, OnlyGzipCompressedTarArchives) {
  TempDir t;
  std::string dest = t / "out";
  fs::create_directory(dest);
  // The archive is a valid tar and lacks just the compression, so it is the missing gzip layer
  // that has to be rejected.
  makeTar(t / "plain.tar", {F("f", "x")}, false);
  Error e = ExtractTarGz(t / "plain.tar", dest);
  ASSERT_TRUE(e);
  EXPECT_FALSE(fs::exists(dest + "/f"));
  writeFile(t / "garbage.tgz", "definitely not gzip");
  EXPECT_TRUE(ExtractTarGz(t / "garbage.tgz", dest));
  EXPECT_TRUE(ExtractTarGz(t / "missing.tgz", dest));

  // A truncated archive fails once the data runs out.
  makeTar(t / "full.tgz", {F("big", std::string(1 << 20, 'z'))});
  // The cut keeps the first half of the compressed bytes, so the gzip header is intact and the
  // error has to come from reading on, not from recognising the format.
  std::string full = readFile(t / "full.tgz");
  writeFile(t / "cut.tgz", full.substr(0, full.size() / 2));
  EXPECT_TRUE(ExtractTarGz(t / "cut.tgz", dest));
}

TEST(ExtractTarGz, ArchivesMadeByTheTarProgram) {
  TempDir t;
  writeFile(t / "src/a/b.txt", "hello");
  writeFile(t / "src/c", "c");
  writeFile(t / "src/\u00e9t\u00e9.txt", "summer");
  // Archiving "." gives names that start with "./", with "./" itself as a directory entry, a form
  // the hand-made archives mostly do not use.
  auto r = RunCmdInDirectory(t / "src", "tar", {"czf", t / "t.tar.gz", "."});
  ASSERT_FALSE(r.err) << r.output;
  ASSERT_FALSE(ExtractTarGz(t / "t.tar.gz", t / "out"));
  EXPECT_EQ(readFile(t / "out/a/b.txt"), "hello");
  EXPECT_EQ(readFile(t / "out/c"), "c");
  EXPECT_EQ(readFile(t / "out/\u00e9t\u00e9.txt"), "summer");
}

// Reads back a zip with the standard unzip tool.
std::string unzipList(const std::string& zip) {
  auto r = RunCmdInDirectory("/", "unzip", {"-Z1", zip});
  // A failure is returned as text, so the comparison in the caller fails and prints the reason.
  return r.err ? "ERROR: " + r.err.message() + "\n" + r.output : r.output;
}

TEST(CreateZipFromDir, EmptyDirectoryGivesAValidEmptyArchive) {
  TempDir t;
  fs::create_directory(t / "empty");
  ASSERT_FALSE(CreateZipFromDir(t / "empty", t / "e.zip"));
  auto r = RunCmdInDirectory("/", "unzip", {"-l", t / "e.zip"});
  // unzip says so and exits 1 for an archive without entries, but it must read it.
  EXPECT_NE(r.output.find("zipfile is empty"), std::string::npos) << r.output;
  // These four bytes start the end-of-central-directory record. Finding them at offset 0 means
  // that no file entry comes before it.
  EXPECT_EQ(readFile(t / "e.zip").substr(0, 4), std::string("PK\x05\x06", 4));
}

TEST(CreateZipFromDir, ListsAndExtractsIdentically) {
  TempDir t;
  std::string src = t / "d";
  std::string bin(300000, '\0');
  // The pattern changes slowly from one 128-byte block to the next, so lost or swapped blocks show
  // up. At i = 128 the product 16768 has the low byte 0x80, and the shifted part turns it into
  // 0x81.
  for (size_t i = 0; i < bin.size(); ++i) bin[i] = static_cast<char>((i * 131) ^ (i >> 7));
  writeFile(src + "/a/b.txt", "inner text\n");
  writeFile(src + "/z.bin", bin);
  writeFile(src + "/empty", "");
  fs::create_directories(src + "/only/dirs");
  ASSERT_FALSE(CreateZipFromDir(src, t / "out.zip"));

  // Names are relative to the source, in sorted order, and directories get no entry: "only/dirs"
  // holds no files and so leaves no trace.
  EXPECT_EQ(unzipList(t / "out.zip"), "a/b.txt\nempty\nz.bin\n");
  auto v = RunCmdInDirectory("/", "unzip", {"-v", t / "out.zip"});
  ASSERT_FALSE(v.err) << v.output;
  // "Defl:N" is how unzip marks an entry compressed with deflate at normal level; a merely stored
  // one would show "Stored".
  EXPECT_NE(v.output.find("Defl:N"), std::string::npos) << v.output;

  auto x = RunCmdInDirectory("/", "unzip", {"-q", t / "out.zip", "-d", t / "x"});
  ASSERT_FALSE(x.err) << x.output;
  EXPECT_EQ(readFile(t / "x/a/b.txt"), "inner text\n");
  EXPECT_EQ(readFile(t / "x/z.bin"), bin);
  EXPECT_EQ(readFile(t / "x/empty"), "");
  // The -t option makes unzip decompress each entry and compare its checksum.
  auto test = RunCmdInDirectory("/", "unzip", {"-tq", t / "out.zip"});
  EXPECT_FALSE(test.err) << test.output;
}

TEST(CreateZipFromDir, SkipsDirectoryLinksFollowsFileLinksAndLeavesItselfOut) {
  TempDir t;
  std::string src = t / "d";
  writeFile(src + "/real/f.txt", "f");
  writeFile(t / "outside.txt", "linked content");
  fs::create_symlink(t / "outside.txt", src + "/file-link");
  // Following this link would add real/f.txt a second time, and following the next one would walk
  // the whole file system. The FIFO has no writer, so opening it for a blocking read would hang.
  fs::create_directory_symlink(src + "/real", src + "/loop");
  fs::create_directory_symlink("/", src + "/root-link");
  ::mkfifo((src + "/fifo").c_str(), 0600);

  std::string logPath = t / "log.txt";
  vn::log::Logger logger;
  logger.setOutput(std::fopen(logPath.c_str(), "w"));
  std::string zip = src + "/real/self.zip";  // inside the zipped tree
  ASSERT_FALSE(CreateZipFromDir(src, zip, &logger));
  // The logger is detached before the log is read back below.
  logger.setOutput(nullptr);

  // The file link is stored under its own name with its target's content. The directory links, the
  // FIFO and the zip itself are missing, and all but the last must be named in the log.
  EXPECT_EQ(unzipList(zip), "file-link\nreal/f.txt\n");
  auto x = RunCmdInDirectory("/", "unzip", {"-q", zip, "-d", t / "x"});
  ASSERT_FALSE(x.err) << x.output;
  EXPECT_EQ(readFile(t / "x/file-link"), "linked content");
  std::string log = readFile(logPath);
  EXPECT_NE(log.find("level=warning"), std::string::npos) << log;
  EXPECT_NE(log.find(src + "/loop"), std::string::npos) << log;
  EXPECT_NE(log.find(src + "/root-link"), std::string::npos) << log;
  EXPECT_NE(log.find(src + "/fifo"), std::string::npos) << log;

  // Made again: the archive it replaces is not zipped into the new one either.
  ASSERT_FALSE(CreateZipFromDir(src, zip));
  EXPECT_EQ(unzipList(zip), "file-link\nreal/f.txt\n");
}

TEST(CreateZipFromDir, WalkErrorKeepsAFinishedPartialArchive) {
  TempDir t;
  std::string src = t / "d";
  writeFile(src + "/a.txt", "a");
  // The dangling link sorts between a.txt and c.txt, so the walk has stored the first file and has
  // not yet reached the last when it fails.
  fs::create_symlink(t / "nowhere", src + "/b-dangling");
  writeFile(src + "/c.txt", "c");
  Error e = CreateZipFromDir(src, t / "p.zip");
  ASSERT_TRUE(e);
  EXPECT_NE(e.message().find("b-dangling"), std::string::npos) << e.message();
  // unzip can list the archive only if its central directory was written, so the zip is finished
  // in spite of the error.
  EXPECT_EQ(unzipList(t / "p.zip"), "a.txt\n");

  e = CreateZipFromDir(t / "missing", t / "m.zip");
  EXPECT_TRUE(e);
  // Even with no source directory to read, the output file is created.
  EXPECT_TRUE(fs::exists(t / "m.zip"));
}

}  // namespace
}  // namespace vn::utils
