// Errors, strings, URLs, the file manager, the atomic text write and file handles.
#include "platform/foundation/foundation.h"
#include "support/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using foundation::Error;

namespace {

using testsupport::readFile;
using testsupport::TempDir;

TEST(Error, StandardDescriptionNamesDomainCodeAndMessage) {
  const auto e = Error::withDescription("org.pulseaudio.error", 6, "Connection refused");
  EXPECT_EQ(e.description(), "Error Domain=org.pulseaudio.error Code=6 \"Connection refused\"");
  EXPECT_EQ(e.localizedDescription(), "Connection refused");
  // With no description set, only the domain and code are certain to appear in the text, so the
  // checks below look for those two parts and leave the rest of the wording free.
  const Error bare("io.corvan.test", -3);
  EXPECT_FALSE(bare.localizedDescriptionIfSet());
  EXPECT_NE(bare.description().find("io.corvan.test"), std::string::npos);
  EXPECT_NE(bare.description().find("Code=-3"), std::string::npos);
}

TEST(Strings, StrictUtf8Decoding) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // Validity is judged on the exact bytes. The "a\0b" case needs its explicit length, since
  // building a string from the literal alone would stop at the zero byte. The overlong pair C0 AF
  // would spell "/", ED A0 80 would be U+D800, F4 90 80 80 would be U+110000, and the last case
  // has a continuation byte with no lead byte.
  const Case cases[] = {
      {"stop", true},
      {"", true},
      {std::string("a\0b", 3), true},
      {"\xC3\xA9", true},          // é
      {"\xF0\x9F\x8E\xA4", true},  // outside the Basic Multilingual Plane
      {"\xFF", false},
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xE2\x82", false},          // truncated
      {"st\x80op", false},
  };
  for (const auto& c : cases) {
    const auto decoded = foundation::decodeUTF8(
        reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(decoded.has_value(), c.valid) << c.bytes;
    if (decoded) {
      EXPECT_EQ(*decoded, c.bytes);
    }
  }
}

TEST(Strings, ReplacingDecodeUsesOneReplacementPerIllFormedSubpart) {
  EXPECT_EQ(foundation::decodeUTF8Replacing("a\xFF"), "a\uFFFD");
  EXPECT_EQ(foundation::decodeUTF8Replacing("a\xFE"), "a\uFFFD");
  // E2 82 begins a three-byte character that "z" cannot continue, so the two bytes together give
  // one U+FFFD and "z" is kept.
  EXPECT_EQ(foundation::decodeUTF8Replacing("\xE2\x82z"), "\uFFFDz");
  EXPECT_EQ(foundation::decodeUTF8Replacing("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(foundation::decodeUTF8Replacing(""), "");
  EXPECT_EQ(foundation::decodeUTF8Replacing(nullptr), "");
}

TEST(Strings, TrimsUnicodeWhiteSpaceAndLineEnds) {
  // The cases go beyond ASCII: no-break space, em space, next line, and the line and paragraph
  // separators. Space inside the text stays, and text made only of white space becomes empty.
  const std::pair<std::string, std::string> cases[] = {
      {"stop\n", "stop"},           {"\tstop\r\n", "stop"}, {"  stop  ", "stop"},
      {"\u00A0stop\u2003", "stop"}, {"stop\u0085", "stop"}, {"\u2028stop\u2029", "stop"},
      {"stop it\n", "stop it"},     {"\n\t ", ""},          {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(foundation::trimmingWhitespaceAndNewlines(in), out);
}

TEST(Strings, CanonicalEquivalence) {
  // The first spelling holds é as C3 A9 and the second as "e" followed by CC 81, so a plain byte
  // comparison would call them different.
  EXPECT_TRUE(foundation::canonicallyEqual("caf\u00E9", "cafe\u0301"));
  EXPECT_FALSE(foundation::canonicallyEqual("cafe", "caf\u00E9"));
  EXPECT_EQ(foundation::normalizedNFC("e\u0301"), "\u00E9");
}

TEST(URL, FileURLsAndParsedStrings) {
  const auto absolute = foundation::URL::fileURLWithPath("/tmp/a b.m4a");
  EXPECT_TRUE(absolute.isFileURL());
  EXPECT_EQ(absolute.path(), "/tmp/a b.m4a");
  // Escaping shows only in the URL's text; path() above still returns the space as given.
  EXPECT_EQ(absolute.absoluteString(), "file:///tmp/a%20b.m4a");
  const auto relative = foundation::URL::fileURLWithPath("--ready-path");
  // Leading dashes get no special treatment: the argument is a relative name like any other and is
  // joined to the current directory.
  EXPECT_EQ(relative.path(), (fs::current_path() / "--ready-path").string());

  const auto web = foundation::URL::URLWithString("https://appleid.apple.com/auth?x=1#y");
  ASSERT_TRUE(web);
  EXPECT_EQ(web->absoluteString(), "https://appleid.apple.com/auth?x=1#y");
  EXPECT_EQ(web->scheme(), "https");
  EXPECT_EQ(foundation::URL::URLWithString("a/b:c")->scheme(), "");  // relative: no scheme
  EXPECT_EQ(absolute.scheme(), "file");
  EXPECT_TRUE(foundation::URL::URLWithString("corvan://callback?code=1"));
  // In order: empty text, a space in the host, nothing before the colon, and an IPv6 bracket that
  // is never closed.
  for (const char* bad : {"", "http://exa mple.com", "://", "http://[::1"}) {
    EXPECT_FALSE(foundation::URL::URLWithString(bad)) << bad;
  }
}

// Enters a directory for the life of the object and then returns to where it was.
class InsideDirectory {
 public:
  // The old directory is opened before the body changes directory. The checks are EXPECT because
  // ASSERT returns from its function and cannot be used in a constructor or destructor.
  explicit InsideDirectory(const std::string& path) : saved_(open(".", O_RDONLY | O_DIRECTORY)) {
    EXPECT_EQ(chdir(path.c_str()), 0);
  }
  ~InsideDirectory() {
    EXPECT_EQ(fchdir(saved_), 0);
    close(saved_);
  }

 private:
  // A descriptor, not a path, so the way back works even from a directory that has been removed or
  // whose absolute path is too long to use.
  int saved_;
};

// A relative path against a directory with no usable absolute path must not be
// taken against "/" (or anywhere else); an absolute path needs no directory.
TEST(URL, ARelativePathFailsWhenTheCurrentDirectoryCannotBeRead) {
  TempDir dir;
  const std::string gone = dir.file("gone");
  ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
  // Declared after dir, so it is destroyed first and the process has left the removed directory
  // before dir is cleaned up.
  InsideDirectory inside(gone);
  // Linux lets an empty directory be removed while a process is in it; asking for the current
  // directory then fails with ENOENT, the code expected below.
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  try {
    const auto url = foundation::URL::fileURLWithPath("x.m4a");
    ADD_FAILURE() << "made " << url.path();
  } catch (const Error& e) {
    EXPECT_EQ(e.domain(), "NSPOSIXErrorDomain");
    EXPECT_EQ(e.code(), ENOENT);
  }
  // The process is still in the removed directory here, which shows that an absolute path does not
  // consult it.
  EXPECT_EQ(foundation::URL::fileURLWithPath("/tmp/x.m4a").path(), "/tmp/x.m4a");
}

TEST(URL, ARelativePathFailsBelowADirectoryLongerThanPathMax) {
  TempDir dir;
  const std::string level(200, 'd');
  // With a PATH_MAX of 4096 this gives 20 + 2 = 22 levels. Each adds 201 bytes with its slash,
  // 4422 in all, while each single name stays within the 255-byte limit.
  const int levels = PATH_MAX / 200 + 2;
  {
    InsideDirectory inside(dir.path());
    for (int i = 0; i < levels; ++i) {
      // Each step uses a short relative name, because an absolute path to the deeper levels would
      // itself exceed the limit.
      ASSERT_EQ(mkdir(level.c_str(), 0755), 0);
      ASSERT_EQ(chdir(level.c_str()), 0);
    }
    EXPECT_THROW(foundation::URL::fileURLWithPath("x.m4a"), Error);
    // Unwinds from the deepest level: step up, then remove the level just left, which is empty by
    // then.
    for (int i = 0; i < levels; ++i) {
      ASSERT_EQ(chdir(".."), 0);
      ASSERT_EQ(rmdir(level.c_str()), 0);
    }
  }
}

TEST(FileManager, RemovesFilesAndLinksButNeverDirectories) {
  TempDir dir;
  auto& fm = foundation::FileManager::defaultManager();
  std::ofstream(dir.file("file")) << "x";
  std::ofstream(dir.file("target")) << "t";
  fs::create_symlink(dir.file("target"), dir.file("link"));
  fs::create_directory(dir.file("dir"));
  std::ofstream(dir.file("dir/inner")) << "i";

  EXPECT_TRUE(fm.removeItemAtPath(dir.file("file")));
  EXPECT_FALSE(fs::exists(dir.file("file")));
  EXPECT_TRUE(fm.removeItemAtPath(dir.file("link")));
  EXPECT_TRUE(fs::exists(dir.file("target")));  // the link, not what it names
  Error error;
  EXPECT_FALSE(fm.removeItemAtPath(dir.file("dir"), &error));
  EXPECT_TRUE(fs::exists(dir.file("dir/inner")));
  EXPECT_FALSE(error.domain().empty());
  EXPECT_FALSE(fm.removeItemAtURL(foundation::URL::fileURLWithPath(dir.file("missing"))));
}

TEST(FileManager, ExistenceFollowsLinksAndCountsDirectories) {
  TempDir dir;
  auto& fm = foundation::FileManager::defaultManager();
  fs::create_directory(dir.file("dir"));
  fs::create_symlink(dir.file("nowhere"), dir.file("dangling"));
  fs::create_symlink(dir.file("dir"), dir.file("dirlink"));
  EXPECT_TRUE(fm.fileExistsAtPath(dir.file("dir")));
  EXPECT_TRUE(fm.fileExistsAtPath(dir.file("dirlink")));
  // The link itself exists, but the answer is about its target, which does not.
  EXPECT_FALSE(fm.fileExistsAtPath(dir.file("dangling")));
  EXPECT_FALSE(fm.fileExistsAtPath(dir.file("missing/below")));
  EXPECT_FALSE(fm.fileExistsAtPath(""));
}

TEST(WriteTextAtomically, WritesExactlyAndReplacesWithoutFollowingLinks) {
  TempDir dir;
  const std::string path = dir.file("ready");
  ASSERT_TRUE(foundation::writeTextAtomically("READY", path));
  EXPECT_EQ(readFile(path), "READY");
  ASSERT_TRUE(foundation::writeTextAtomically("GRANTED", path));
  EXPECT_EQ(readFile(path), "GRANTED");

  // A link planted at the target is replaced; the file it names is untouched.
  std::ofstream(dir.file("victim")) << "keep";
  fs::create_symlink(dir.file("victim"), dir.file("status"));
  ASSERT_TRUE(foundation::writeTextAtomically("DENIED", dir.file("status")));
  EXPECT_EQ(readFile(dir.file("victim")), "keep");
  EXPECT_FALSE(fs::is_symlink(dir.file("status")));
  EXPECT_EQ(readFile(dir.file("status")), "DENIED");

  // A missing parent directory makes the write fail; it is not created.
  EXPECT_FALSE(foundation::writeTextAtomically("READY", dir.file("missing/ready")));
  EXPECT_FALSE(foundation::writeTextAtomically("READY", ""));
  // Nothing but the three targets is left behind.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    (void)e;
    entries++;
  }
  // The three are ready, victim and status. The iterator skips "." and "..", so a leftover
  // temporary file would raise the count.
  EXPECT_EQ(entries, 3);
}

// Every name a file may have gets a temporary name that fits beside it, also
// when cutting it to fit would split a character.
TEST(WriteTextAtomically, WritesTargetsWithNamesUpToTheLimit) {
  TempDir dir;
  std::vector<std::string> names;
  for (std::size_t length : {1, 200, 247, 248, 250, 254, 255}) names.emplace_back(length, 'n');
  std::string wide;
  for (int i = 0; i < 85; ++i) wide += "\u4e2d";  // 255 bytes, cut inside a character
  names.push_back(wide);
  for (const auto& name : names) {
    ASSERT_LE(name.size(), 255u);
    EXPECT_TRUE(foundation::writeTextAtomically("READY", dir.file(name))) << name.size();
    EXPECT_EQ(readFile(dir.file(name)), "READY") << name.size();
  }
  Error error;
  // One byte over the 255-byte limit must be reported as an error, not shortened to a name that
  // fits.
  EXPECT_FALSE(foundation::writeTextAtomically("READY", dir.file(std::string(256, 'n')), &error));
  EXPECT_EQ(error.code(), ENAMETOOLONG);
  // Only the targets are left: no temporary file stays behind.
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    (void)e;
    entries++;
  }
  EXPECT_EQ(entries, names.size());
}

TEST(FileHandle, DeliversChunksThenOneEmptyChunkAtEndOfInput) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto handle = foundation::FileHandle::withDescriptor(fds[0]);
  std::mutex mutex;
  std::vector<std::string> chunks;
  // Starts true and is only ever cleared, so a single call on the test's own thread is remembered
  // to the end.
  std::atomic<bool> onOtherThread{true};
  const auto testThread = std::this_thread::get_id();
  handle->setReadabilityHandler([&](foundation::FileHandle& h) {
    if (std::this_thread::get_id() == testThread) onOtherThread = false;
    auto data = h.availableData();
    std::lock_guard lock(mutex);
    chunks.emplace_back(data.begin(), data.end());
  });
  auto count = [&] {
    std::lock_guard lock(mutex);
    return chunks.size();
  };
  // Gives up after about two seconds without failing by itself; the size check further down
  // reports chunks that never came.
  auto waitCount = [&](std::size_t n) {
    for (int i = 0; i < 2000 && count() < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  ASSERT_EQ(write(fds[1], "stop\n", 5), 5);
  // Waiting for the first chunk before writing again keeps the two writes from merging in the pipe
  // and arriving as one.
  waitCount(1);
  ASSERT_EQ(write(fds[1], "st", 2), 2);
  waitCount(2);
  // This is the pipe's only write end, so closing it is what gives the reader end of input.
  close(fds[1]);
  waitCount(3);
  // Leaves time for a wrongly repeated end-of-input call to add a fourth chunk.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Held to the end of the test, so count() and waitCount() must not be called from here on: they
  // lock the same non-recursive mutex.
  std::lock_guard lock(mutex);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0], "stop\n");
  EXPECT_EQ(chunks[1], "st");
  EXPECT_EQ(chunks[2], "");
  EXPECT_TRUE(onOtherThread.load());
  close(fds[0]);
}

}  // namespace
