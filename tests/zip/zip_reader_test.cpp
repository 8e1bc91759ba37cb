/*
 * Exercises the zip reader with archives composed in memory, and the writer by reading back what
 * it wrote. Many tests start from a plain entry and then change a header field such as the size,
 * flags or checksum, so that it disagrees with the data or asks for something the reader refuses.
 * The extraction tests work in temporary folders and, where it matters, check the files left on
 * disk as well as the errors thrown.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "raw_zip.h"
#include "zelvaro/testing/testing.h"
#include "zelvaro/zip/zip_reader.h"
#include "zelvaro/zip/zip_writer.h"

namespace stdfs = std::filesystem;
using zv::testing::compose_zip;
using zv::testing::RawEntry;
using zv::testing::TempDir;
using zv::zip::Reader;
using zv::zip::ZipError;

namespace {

// Every regular file below a folder, as paths relative to it.
std::vector<std::string> files_below(const stdfs::path& root) {
  // Sorted because directory iteration has no fixed order, and written with "/" on every platform,
  // so a test can compare whole lists.
  std::vector<std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(stdfs::relative(e.path(), root).generic_string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(ZipNames, ComponentsAndExtractionPaths) {
  struct Case {
    const char* name;
    std::vector<std::string> components;
    std::vector<std::string> extracted;
  };
  // The first list keeps ".." and a drive prefix and loses "." and empty parts; the second loses
  // ".." and the prefix too. A ".." is dropped, not resolved: "tools\..\x.py" extracts to
  // tools/x.py, not to x.py. A name made of ".." parts alone leaves nothing to extract.
  const Case cases[] = {
      {"a/b.txt", {"a", "b.txt"}, {"a", "b.txt"}},
      {"tools\\..\\x.py", {"tools", "..", "x.py"}, {"tools", "x.py"}},
      {"/abs/x", {"abs", "x"}, {"abs", "x"}},
      {"C:/x.py", {"C:", "x.py"}, {"x.py"}},
      {"C:..\\x", {"C:", "..", "x"}, {"x"}},
      {"./a//b/./c", {"a", "b", "c"}, {"a", "b", "c"}},
      {"a..b/..dane/x", {"a..b", "..dane", "x"}, {"a..b", "..dane", "x"}},
      {"../../..", {"..", "..", ".."}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zv::zip::name_components(c.name), c.components) << c.name;
    EXPECT_EQ(zv::zip::extraction_components(c.name), c.extracted) << c.name;
  }
}

TEST(ZipReader, ListsEntriesAsDeclared) {
  RawEntry cp437 = RawEntry::stored(std::string("\x82t\x82", 3), "x");  // "été" in CP437, no UTF-8 flag
  RawEntry utf8 = RawEntry::stored("żółw.txt", "y");
  utf8.flags = 0x800;
  RawEntry liar = RawEntry::stored("big.bin", "tiny");
  // Listing reports the header's size, here 50 * 1024 * 1024 bytes, although the data has four.
  // The mismatch does not stop the archive from opening.
  liar.declared_size = 52428800;
  RawEntry link = RawEntry::symlink("link", "/etc/passwd");
  link.made_by_system = 0;  // the link test ignores which system wrote the archive
  Reader r = Reader::open_memory(compose_zip({cp437, utf8, liar, link, RawEntry::directory("dir/")}));
  const auto& e = r.entries();
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0].name, "été");
  EXPECT_FALSE(e[0].name_is_utf8);
  EXPECT_EQ(e[1].name, "żółw.txt");
  EXPECT_TRUE(e[1].name_is_utf8);
  EXPECT_EQ(e[2].declared_size, 52428800u);
  EXPECT_TRUE(e[3].is_symlink());
  EXPECT_FALSE(e[0].is_symlink());
  EXPECT_TRUE(e[4].is_directory());
  EXPECT_FALSE(e[4].is_symlink());
}

TEST(ZipReader, HostileNamesStayBelowTheTarget) {
  TempDir tmp;
  stdfs::path target = tmp / "out";
  stdfs::create_directories(target);
  std::string bytes = compose_zip({
      RawEntry::stored("../escape1.txt", "1"),
      RawEntry::stored("/escape2.txt", "2"),
      RawEntry::stored("C:/escape3.txt", "3"),
      RawEntry::stored("a\\..\\..\\escape4.txt", "4"),
      RawEntry::stored("C:..\\escape5.txt", "5"),
      RawEntry::symlink("link", "../../outside"),
      RawEntry::directory("../d/"),
      RawEntry::stored("..", "6"),
  });
  Reader::open_memory(bytes).extract_all(target);
  // Listed from the folder above the target, so a file that got out would show up as an extra
  // path. The entry named ".." has no component left and creates nothing.
  EXPECT_EQ(files_below(tmp.path()),
            (std::vector<std::string>{"out/a/escape4.txt", "out/escape1.txt", "out/escape2.txt", "out/escape3.txt",
                                      "out/escape5.txt", "out/link"}));
  EXPECT_TRUE(stdfs::is_directory(target / "d"));
  // The link entry becomes an ordinary file whose content is the text of the link's target.
  EXPECT_FALSE(stdfs::is_symlink(target / "link"));
  EXPECT_EQ(zv::testing::read_text(target / "link"), "../../outside");
}

TEST(ZipReader, NeverFollowsLinksInTheTarget) {
  ZV_LINUX_ONLY("symbolic links need a privilege on Windows");
  TempDir tmp;
  stdfs::path target = tmp / "out";
  stdfs::path outside = tmp / "outside";
  stdfs::create_directories(target);
  stdfs::create_directories(outside);
  stdfs::create_directory_symlink(outside, target / "sub");
  stdfs::create_symlink(outside / "file.txt", target / "file.txt");

  // A link standing in for a parent folder of the entry ends the extraction with an error.
  EXPECT_THROW(Reader::open_memory(compose_zip({RawEntry::stored("sub/x.txt", "x")})).extract_all(target),
               stdfs::filesystem_error);
  // A link in place of a file is replaced, not written through.
  Reader::open_memory(compose_zip({RawEntry::stored("file.txt", "data")})).extract_all(target);
  // Covers both extractions above, so it has to run before victim.txt is written into this folder.
  EXPECT_TRUE(stdfs::is_empty(outside));
  EXPECT_FALSE(stdfs::is_symlink(target / "file.txt"));
  EXPECT_EQ(zv::testing::read_text(target / "file.txt"), "data");

  // A file in place of an entry that is a second name of a file elsewhere is replaced by a new file; the file
  // elsewhere keeps its content.
  zv::testing::write_text(outside / "victim.txt", "ofiara");
  stdfs::create_hard_link(outside / "victim.txt", target / "second.txt");
  Reader::open_memory(compose_zip({RawEntry::stored("second.txt", "nowe")})).extract_all(target);
  EXPECT_EQ(zv::testing::read_text(outside / "victim.txt"), "ofiara");
  EXPECT_EQ(zv::testing::read_text(target / "second.txt"), "nowe");
  // A count of 1 means that second.txt no longer shares its data with victim.txt.
  EXPECT_EQ(stdfs::hard_link_count(outside / "victim.txt"), 1u);
}

TEST(ZipReader, DataNeverGrowsPastItsDeclaredSize) {
  // A zip bomb: 64 MiB of zeros deflate to a few kilobytes and claim to be 1000 bytes.
  std::string zeros(64u << 20, '\0');
  RawEntry bomb = RawEntry::deflated("bomb.bin", zeros);
  bomb.declared_size = 1000;
  RawEntry longer = RawEntry::stored("long.txt", std::string(100, 'x'));
  longer.declared_size = 5;
  RawEntry shorter = RawEntry::deflated("short.txt", "abc");
  shorter.declared_size = 10;

  // The first two hold more than they declare, 64 MiB against 1000 bytes and 100 bytes against 5;
  // the third holds less, 3 against 10. Both directions must fail, in read as in extract_all.
  for (const RawEntry& e : {bomb, longer, shorter}) {
    TempDir tmp;
    Reader r = Reader::open_memory(compose_zip({e}));
    EXPECT_THROW(r.read(0), ZipError) << e.name;
    EXPECT_THROW(r.extract_all(tmp.path()), ZipError) << e.name;
    std::error_code ec;
    // A failed extraction may leave a partial file or none. The error code form lets a missing
    // file pass, while a file that exists must not exceed its declared size.
    auto size = stdfs::file_size(tmp / e.name, ec);
    if (!ec) {
      EXPECT_LE(size, e.declared_size) << e.name;
    }
  }
}

TEST(ZipReader, TotalBudgetStopsExtraction) {
  TempDir tmp;
  Reader r = Reader::open_memory(
      compose_zip({RawEntry::stored("a", std::string(600, 'a')), RawEntry::stored("b", std::string(600, 'b'))}));
  // Each entry fits the limit of 1000 alone, but 600 + 600 = 1200 does not. The next call shows
  // that a total equal to the limit is allowed, and that extraction can run again over whatever
  // the first attempt left.
  EXPECT_THROW(r.extract_all(tmp.path(), {1000}), ZipError);
  r.extract_all(tmp.path(), {1200});
  EXPECT_EQ(stdfs::file_size(tmp / "b"), 600u);
}

TEST(ZipReader, DamagedArchivesAreZipErrors) {
  TempDir tmp;
  RawEntry bad_crc = RawEntry::deflated("x.txt", "hello");
  // One flipped bit is enough to make the stored checksum differ from that of the data.
  bad_crc.crc ^= 1;
  RawEntry encrypted = RawEntry::stored("x.txt", "hello");
  encrypted.flags = 1;
  RawEntry method = RawEntry::stored("x.txt", "hello");
  method.method = 99;
  for (const RawEntry& e : {bad_crc, encrypted, method}) {
    EXPECT_THROW(Reader::open_memory(compose_zip({e})).extract_all(tmp.path()), ZipError) << e.method << "/" << e.flags;
  }
  stdfs::path empty = tmp / "empty.zip";
  stdfs::path text = tmp / "text.zip";
  zv::testing::write_text(empty, "");
  zv::testing::write_text(text, "to nie jest archiwum");
  EXPECT_THROW(Reader::open(empty), ZipError);
  EXPECT_THROW(Reader::open(text), ZipError);
  std::string truncated = compose_zip({RawEntry::stored("x.txt", "hello")});
  // Cuts into the end of the archive, where the zip format keeps the record that locates its
  // directory of entries, so the failure comes on opening, before an entry is read.
  truncated.resize(truncated.size() - 10);
  EXPECT_THROW(Reader::open_memory(truncated), ZipError);
}

TEST(ZipWriter, RoundTripsThroughTheReader) {
  TempDir tmp;
  zv::testing::write_text(tmp / "src.txt", "z pliku");
  stdfs::path archive = tmp / "a.zip";
  auto w = zv::zip::Writer::to_file(archive);
  w.add_directory("pkg");
  w.add_bytes("pkg/żółty.txt", std::string(100000, 'q'));
  w.add_file("pkg/src.txt", tmp / "src.txt");
  w.close();

  Reader r = Reader::open(archive);
  // Entries keep the order in which they were added, and the directory counts as one: 0 is pkg, 1
  // the bytes and 2 the file.
  ASSERT_EQ(r.entries().size(), 3u);
  EXPECT_EQ(r.entries()[1].name, "pkg/żółty.txt");
  EXPECT_EQ(r.entries()[1].declared_size, 100000u);
  EXPECT_EQ(r.read(2), "z pliku");

  auto m = zv::zip::Writer::to_memory();
  m.add_bytes("x", "y");
  m.close();
  EXPECT_EQ(Reader::open_memory(m.bytes()).read(0), "y");
}

// A link planted at the archive's name is replaced, never written through, and no temporary file stays behind.
TEST(ZipWriter, ReplacesALinkAtTheTargetInsteadOfFollowingIt) {
  ZV_LINUX_ONLY("symbolic links need a privilege on Windows");
  TempDir tmp;
  stdfs::create_directory(tmp / "out");
  zv::testing::write_text(tmp / "victim.txt", "keep");
  // The link leads out of the folder, so a write through it would change the "keep" in victim.txt.
  stdfs::create_symlink(tmp / "victim.txt", tmp / "out" / "a.zip");
  auto w = zv::zip::Writer::to_file(tmp / "out" / "a.zip");
  w.add_bytes("x.txt", "y");
  w.close();
  EXPECT_EQ(zv::testing::read_text(tmp / "victim.txt"), "keep");
  EXPECT_FALSE(stdfs::is_symlink(tmp / "out" / "a.zip"));
  EXPECT_EQ(Reader::open(tmp / "out" / "a.zip").read(0), "y");
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(tmp / "out")) names.push_back(entry.path().filename().string());
  // The list must match exactly, so a leftover under any other name fails the test.
  EXPECT_EQ(names, std::vector<std::string>{"a.zip"});
}
