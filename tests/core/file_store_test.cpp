/*
 * Exercises the file store's slot table through its public calls: opening by name and mode,
 * reading, putting back, seeking, flushing and closing. The tests build a store over captured
 * standard streams in a scratch directory, so what was written can be read back from disk and
 * compared. Slots 0 to 2 are the standard streams, and files, memory sources and filters take the
 * following indices, which is why several tests expect exact slot numbers. Order matters within a
 * test, because the calls share the slot's position and its buffers. Expected failures are checked
 * as returned error values with a kind and, where the text is fixed, a message.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <numeric>
#include <string>
#include <vector>

#include "core/file_store.h"
#include "core/filters.h"
#include "file_test_util.h"

using vorn_core::FileKind;
using vorn_core::FileStore;
using vorn_core::IoErrorKind;
using vorn_core::kEof;
using namespace vorn_test;

namespace {

// Keeps just the streams of the capture and drops its paths. A test that has to look at the
// captured output calls captured_streams itself and holds on to the result.
FileStore store_with(const ScratchDir& dir, std::string_view input = {}) {
  return FileStore(captured_streams(dir, input).streams);
}

// Adding i / 251 breaks the 256-byte period that i * 7 alone has in a byte. Bytes 0 and 256 are 0
// and 1 (1792 + 1 = 1793, modulo 256), so a read that is off by 256 bytes shows up as a mismatch.
Bytes counting_bytes(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(i * 7 + i / 251);
  return b;
}

TEST(FileTableOpen, RefusedModesAndNames) {
  ScratchDir dir;
  FileStore fs = store_with(dir);
  // An empty message means that the text is not compared, just the kind.
  struct Case {
    std::string name, mode;
    IoErrorKind kind;
    std::string message;
  };
  // Must stay absent through the whole table. The invalid modes come before "r" and "r+", so if
  // one of them created the file, the two NotFound cases would fail.
  const std::string missing = dir.file("missing.ps");
  const std::vector<Case> cases = {
      {"%stdin", "w", IoErrorKind::PermissionDenied, "%stdin is read-only"},
      {"%stdin", "r+", IoErrorKind::PermissionDenied, "%stdin is read-only"},
      {"%stdout", "r", IoErrorKind::PermissionDenied, "%stdout is write-only"},
      {"%stdout", "a", IoErrorKind::PermissionDenied, "%stdout is write-only"},
      {"%stderr", "r", IoErrorKind::PermissionDenied, "%stderr is write-only"},
      {"%lineedit", "w", IoErrorKind::PermissionDenied, "read-only special file"},
      {"%statementedit", "r+", IoErrorKind::PermissionDenied, "read-only special file"},
      {missing, "rw", IoErrorKind::InvalidInput, "invalid mode"},
      {missing, "x", IoErrorKind::InvalidInput, "invalid mode"},
      {missing, "", IoErrorKind::InvalidInput, "invalid mode"},
      {missing, "w+", IoErrorKind::InvalidInput, "invalid mode"},
      {missing, "r+b", IoErrorKind::InvalidInput, "invalid mode"},
      {missing, "r", IoErrorKind::NotFound, ""},
      {missing, "r+", IoErrorKind::NotFound, ""},
      {std::string(dir.file("a")) + std::string(1, '\0') + "b", "w", IoErrorKind::InvalidInput,
       "file name contains a NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.mode);
    // Taken anew for each case, since one store serves the whole table.
    const std::size_t before = fs.size();
    auto r = fs.open(c.name, c.mode);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.kind);
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message);
    }
    EXPECT_EQ(fs.size(), before);  // a failed open appends nothing
  }
  // The NUL-truncated name was not created either.
  EXPECT_FALSE(std::filesystem::exists(dir.file("a")));
}

TEST(FileTableOpen, WriteAppendAndReadModes) {
  ScratchDir dir;
  FileStore fs = store_with(dir);
  const std::string path = dir.file("out.txt");
  auto w = fs.open(path, "w");
  ASSERT_TRUE(w);
  // The first index after the three standard slots.
  EXPECT_EQ(*w, 3u);
  ASSERT_TRUE(fs.write_from(*w, bytes_of("hello")));
  ASSERT_TRUE(fs.close(*w));
  auto a = fs.open(path, "a");
  ASSERT_TRUE(a);
  ASSERT_TRUE(fs.write_from(*a, bytes_of(" world")));
  ASSERT_TRUE(fs.close(*a));
  EXPECT_EQ(text_of(ScratchDir::read(path)), "hello world");
  auto t = fs.open(path, "w");  // truncates
  ASSERT_TRUE(t);
  // There is no flush or close between this write and the read below, yet the second slot on the
  // same path has to see the byte.
  ASSERT_TRUE(fs.write_byte(*t, 'x'));
  auto r = fs.open(path, "r");
  ASSERT_TRUE(r);
  EXPECT_EQ(drain(fs, *r), "x");
  EXPECT_EQ(fs.entry(*r).name, path);
  EXPECT_EQ(fs.entry(*r).mode, "r");
  // Reading a write-only file and writing a read-only one are system errors.
  EXPECT_FALSE(fs.read_byte(*t));
  EXPECT_FALSE(fs.write_byte(*r, 'y'));
}

// Indices are handed out in rising order across memory sources, files and filters alike, and
// opening a standard name returns its fixed slot instead of a new one.
TEST(FileTableSlots, StandardSlotsStayAndIndicesGrow) {
  ScratchDir dir;
  FileStore fs = store_with(dir, "ab");
  EXPECT_EQ(*fs.open("%stdin", "r"), 0u);
  EXPECT_EQ(*fs.open("%stdin", "r"), 0u);
  EXPECT_EQ(*fs.open("%stdout", "w"), 1u);
  EXPECT_EQ(*fs.open("%stderr", "w"), 2u);
  // Closing a standard slot reports success but changes nothing: the kinds stay and slot 0 still
  // delivers its first byte below.
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(fs.close(i));
  EXPECT_EQ(fs.entry(0).kind(), FileKind::Stdin);
  EXPECT_EQ(fs.entry(1).kind(), FileKind::Stdout);
  EXPECT_EQ(fs.entry(2).kind(), FileKind::Stderr);
  EXPECT_EQ(*fs.read_byte(0), 'a');

  const std::string path = dir.write("f.txt", bytes_of("f"));
  std::uint32_t s = fs.create_string_source(bytes_of("s"));
  EXPECT_EQ(s, 3u);
  EXPECT_EQ(*fs.open(path, "r"), 4u);
  EXPECT_EQ(fs.create_filter(s, vorn_core::FilterKind::AsciiHexDecode{}), 5u);
  ASSERT_TRUE(fs.close(4));
  // Closed slots stay, with their name and mode.
  EXPECT_EQ(fs.entry(4).kind(), FileKind::Closed);
  EXPECT_EQ(fs.entry(4).name, path);
  EXPECT_EQ(fs.entry(5).name, "%filter");
  EXPECT_EQ(fs.entry(3).name, "%stringsource");
  // Slot 4 is closed by now, but its index is not handed out again, so an index kept after a close
  // does not come to mean another file.
  EXPECT_EQ(fs.create_string_source({}), 6u);
  // The open ones, ascending, without the closed one.
  EXPECT_EQ(fs.open_slots(), (std::vector<std::uint32_t>{0, 1, 2, 3, 5, 6}));
  // Closes the source that filter 5 was created on. The filter's own slot stays listed as open.
  ASSERT_TRUE(fs.close(3));
  ASSERT_TRUE(fs.close(6));
  EXPECT_EQ(fs.open_slots(), (std::vector<std::uint32_t>{0, 1, 2, 5}));
}

TEST(FileTableSlots, KindsThatRefuseAnOperation) {
  ScratchDir dir;
  FileStore fs = store_with(dir);
  std::uint32_t s = fs.create_string_source(bytes_of("abc"));
  // Generic because the results carry different value types. An ASSERT inside the lambda returns
  // from the lambda alone, so the remaining checks of the test still run.
  auto expect_other = [](const auto& r, const char* msg) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, IoErrorKind::Other);
    EXPECT_EQ(r.error().message, msg);
  };
  expect_other(fs.write_byte(0, 'x'), "not writable");
  expect_other(fs.write_byte(s, 'x'), "not writable");
  expect_other(fs.read_byte(1), "not readable");
  std::uint8_t buf[4];
  expect_other(fs.read_into(2, buf), "not readable");
  expect_other(fs.position(0), "not seekable");
  expect_other(fs.set_position(1, 0), "not seekable");

  // Closing changes which answer a slot gives: the same write to s was "not writable" above and is
  // "file closed" from here on.
  ASSERT_TRUE(fs.close(s));
  EXPECT_EQ(*fs.read_byte(s), kEof);  // a closed slot reads as end of file...
  expect_other(fs.read_into(s, buf), "file closed");  // ...but refuses buffer reads
  expect_other(fs.write_byte(s, 'x'), "file closed");
  EXPECT_EQ(fs.bytes_available(s), -1);
}

TEST(FileTableSpecial, StdinFromAPipe) {
  ScratchDir dir;
  FileStore fs = store_with(dir, "/abc def");
  // The scanner's look-ahead: reading /abc and the space after it, then
  // putting the space back, must give the name whole and the space again.
  std::string name;
  // The loop has no exit at end of file, so the input must contain a space.
  for (;;) {
    int b = *fs.read_byte(0);
    if (b == ' ') {
      const std::uint8_t back = std::uint8_t(b);
      fs.putback_bytes(0, std::span(&back, 1));
      break;
    }
    name.push_back(char(b));
  }
  EXPECT_EQ(name, "/abc");
  std::uint8_t buf[16];
  // A put-back byte is delivered by itself even though the buffer has room for 16, so a short
  // count does not mean end of input. The next call goes on with "def".
  auto n = fs.read_into(0, buf);  // the put-back byte alone
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, buf + *n), " ");
  n = fs.read_into(0, buf);
  EXPECT_EQ(std::string(buf, buf + *n), "def");
  EXPECT_EQ(*fs.read_byte(0), kEof);
  // At the end a buffer read succeeds with a count of 0, while read_byte returns kEof and
  // bytes_available gives -1.
  EXPECT_EQ(*fs.read_into(0, buf), 0u);
  EXPECT_EQ(fs.bytes_available(0), -1);
}

TEST(FileTableSpecial, StdinThatIsATerminalReadsAsEnd) {
  ScratchDir dir;
  auto c = captured_streams(dir);
  // The input has to be swapped before the store is built from these streams.
  c.streams.in = stdin_from("typed\nnext\n", /*terminal=*/true);
  FileStore fs(c.streams);
  EXPECT_EQ(*fs.read_byte(0), kEof);
  std::uint8_t buf[8];
  EXPECT_EQ(*fs.read_into(0, buf), 0u);
  // %lineedit reads a line even from a terminal.
  auto l = fs.open("%lineedit", "r");
  ASSERT_TRUE(l);
  EXPECT_EQ(drain(fs, *l), "typed");
}

TEST(FileTableSpecial, LineEditTakesOneLine) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;  // each open in turn; "!" marks EOF on stdin
  };
  // The line feed ends the line, and one carriage return directly before it is dropped. So "abc\r"
  // without a line feed keeps its \r, and "x\r\r\n" loses just the second one. An empty line opens
  // as an empty slot, whereas no input left makes the open itself fail.
  const std::vector<Case> cases = {
      {"abc\r\n", {"abc", "!"}},
      {"abc\r", {"abc\r", "!"}},
      {"abc", {"abc", "!"}},
      {"", {"!"}},
      {"one\ntwo\r\nthree", {"one", "two", "three", "!"}},
      {"\n\n", {"", "", "!"}},
      {"x\r\r\n", {"x\r", "!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    ScratchDir dir;
    FileStore fs = store_with(dir, c.input);
    // Alternates the two special names to show that they take lines from the same input. In the
    // fifth case "one" comes through %lineedit, "two" through %statementedit, and "three" through
    // %lineedit again.
    bool statement = false;
    for (const std::string& want : c.lines) {
      auto r = fs.open(statement ? "%statementedit" : "%lineedit", "r");
      statement = !statement;
      if (want == "!") {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, IoErrorKind::NotFound);
        EXPECT_EQ(r.error().message, "EOF on stdin");
        continue;
      }
      ASSERT_TRUE(r);
      // The line lands in a memory slot of its own, so it is drained from there and not from slot
      // 0.
      EXPECT_EQ(fs.entry(*r).kind(), FileKind::Memory);
      EXPECT_EQ(drain(fs, *r), want);
    }
  }
}

TEST(FileTableSpecial, StdoutSlotAndTextOutputShareOneBuffer) {
  ScratchDir dir;
  auto c = captured_streams(dir);
  FileStore fs(c.streams);
  // The sink must wrap the store's own output stream. A second stream with a separate buffer could
  // put the pieces in the file in another order.
  vorn_core::StreamSink sink(fs.std_streams().out);
  ASSERT_TRUE(fs.write_from(1, bytes_of("one ")));
  ASSERT_TRUE(sink.write(bytes_of("two ")));
  ASSERT_TRUE(fs.write_byte(1, '3'));
  EXPECT_EQ(*sink.write(bytes_of(" four")), 5u);
  EXPECT_TRUE(ScratchDir::read(c.out_path).empty());  // still buffered
  ASSERT_TRUE(fs.close(1));                             // closing does nothing
  ASSERT_TRUE(fs.write_from(1, bytes_of("!")));
  // The flush brings out what both writers left in the shared buffer, in the order of the calls.
  ASSERT_TRUE(fs.flush(1));
  EXPECT_EQ(text_of(ScratchDir::read(c.out_path)), "one two 3 four!");
  // Standard error is written at once.
  ASSERT_TRUE(fs.write_from(2, bytes_of("warn")));
  EXPECT_EQ(text_of(ScratchDir::read(c.err_path)), "warn");
}

// Writes alternate between the sink (even i) and slot 1 (odd i), with sizes growing from 1000 to
// 39103 bytes. Small pieces that may wait in the buffer thus meet large ones, and a large write
// must not overtake bytes that are still waiting.
TEST(FileTableSpecial, LargeStdoutWritesKeepOrder) {
  ScratchDir dir;
  auto c = captured_streams(dir);
  FileStore fs(c.streams);
  vorn_core::StreamSink sink(fs.std_streams().out);
  Bytes expect;
  for (int i = 0; i < 40; ++i) {
    // Neighbouring pieces have different letters, so two swapped pieces cannot compare equal.
    Bytes piece(std::size_t(1000 + i * 977), std::uint8_t('a' + i % 26));
    expect.insert(expect.end(), piece.begin(), piece.end());
    if (i % 2)
      ASSERT_TRUE(fs.write_from(1, piece));
    else
      ASSERT_TRUE(sink.write(piece));
  }
  // The tail may still be in the buffer, so the file is complete only after this flush.
  ASSERT_TRUE(sink.flush());
  EXPECT_EQ(ScratchDir::read(c.out_path), expect);
}

TEST(FileTableSpecial, LineBufferingWritesAtLineEnds) {
  ScratchDir dir;
  const std::string path = dir.file("tty.txt");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  vorn_core::OutputStream out(fd, vorn_core::OutputStream::Buffering::Line, true);
  ASSERT_TRUE(out.write(bytes_of("PS>")));
  EXPECT_TRUE(ScratchDir::read(path).empty());
  // The line end sends out everything held so far: "PS>" from the first write, and also the "2"
  // that follows the newline.
  ASSERT_TRUE(out.write(bytes_of("1\n2")));
  EXPECT_EQ(text_of(ScratchDir::read(path)), "PS>1\n2");
}

TEST(FileTableSpecial, LineEditPromptIsFlushedAndLongLinesArrive) {
  ScratchDir dir;
  // The line is long so that it has to arrive whole, and "rest" after the newline must remain for
  // slot 0.
  const std::string longline(20000, 'q');
  auto c = captured_streams(dir, longline + "\nrest");
  FileStore fs(c.streams);
  ASSERT_TRUE(fs.write_from(1, bytes_of("PS>")));
  auto l = fs.open("%statementedit", "r");
  ASSERT_TRUE(l);
  EXPECT_EQ(text_of(ScratchDir::read(c.out_path)), "PS>");  // written before the wait
  EXPECT_EQ(drain(fs, *l), longline);
  EXPECT_EQ(drain(fs, 0), "rest");  // the line is gone from standard input
}

TEST(FileTableResources, LookupAndNormalisation) {
  ScratchDir dir;
  FileStore fs = store_with(dir);
  // The lengths given below (9, 5 and 4) leave out the NUL that ends each literal. The arrays are
  // static, so their bytes outlive the store.
  static const std::uint8_t sysdict[] = "% sysdict";
  static const std::uint8_t other[] = "other";
  static const std::uint8_t ab2[] = "a//b";
  EXPECT_FALSE(fs.get_embedded_file("Init/sysdict.ps"));  // empty map
  fs.add_embedded_file("Init/sysdict.ps", std::span(other, 5));
  fs.add_embedded_file("Init/sysdict.ps", std::span(sysdict, 9));  // replaces
  fs.add_embedded_file("resources/Init/sysdict.ps", std::span(sysdict, 9));
  fs.add_embedded_file("a//b", std::span(ab2, 4));
  fs.add_embedded_file("x/y", std::span(other, 5));

  struct Case {
    const char* asked;
    const char* found;  // nullptr: nothing
  };
  // Lookup drops leading slashes and turns each pair of slashes into one in a single pass. So
  // "x//y" becomes "x/y" and is found, while "x////y" becomes "x//y", which is not in the map.
  const Case cases[] = {
      {"Init/sysdict.ps", "% sysdict"}, {"/Init/sysdict.ps", "% sysdict"}, {"Init//sysdict.ps", "% sysdict"},
      {"///Init//sysdict.ps", "% sysdict"}, {"resources/Init/sysdict.ps", "% sysdict"},
      {"a///b", "a//b"},  // one pass: a///b becomes a//b, not a/b
      {"x//y", "other"}, {"x////y", nullptr}, {"init/sysdict.ps", nullptr}, {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    auto r = fs.get_embedded_file(c.asked);
    if (!c.found) {
      EXPECT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(std::string(r->begin(), r->end()), c.found);
  }

  auto slot = fs.open("Init/sysdict.ps", "r");
  ASSERT_TRUE(slot);
  EXPECT_EQ(fs.entry(*slot).kind(), FileKind::Memory);
  EXPECT_EQ(fs.entry(*slot).name, "Init/sysdict.ps");
  EXPECT_EQ(drain(fs, *slot), "% sysdict");
  // Only "r" consults the map, and only with the exact name.
  auto rw = fs.open("Init/sysdict.ps", "r+");
  ASSERT_FALSE(rw);
  EXPECT_EQ(rw.error().kind, IoErrorKind::NotFound);
  // get_embedded_file finds this spelling above, but open does not normalise the name.
  EXPECT_FALSE(fs.open("/Init/sysdict.ps", "r"));
}

// The count leaves out the line end, and line_end tells whether one was consumed. When it is
// false, the count tells why: equal to the buffer size means that the buffer is full, less means
// that the input ended.
TEST(FileTableReadline, LineEnds) {
  struct Case {
    std::string input;
    std::size_t buf;
    std::vector<std::pair<std::string, bool>> lines;
    std::string rest;
  };
  // With a buffer of 3, "abc\n" fills it before the newline is seen, so the next call returns an
  // empty line with line_end set. In "\n\r\n\r" the three ends are LF, CR LF and CR, which gives
  // three empty lines and not four.
  const std::vector<Case> cases = {
      {"ab\r\ncd", 16, {{"ab", true}}, "cd"},
      {"ab\rcd", 16, {{"ab", true}}, "cd"},
      {"ab\ncd", 16, {{"ab", true}, {"cd", false}}, ""},
      {"ab\r", 16, {{"ab", true}, {"", false}}, ""},
      {"\n\r\n\r", 16, {{"", true}, {"", true}, {"", true}}, ""},
      {"abcdef\n", 3, {{"abc", false}, {"def", false}, {"", true}}, ""},
      {"abc\n", 3, {{"abc", false}, {"", true}}, ""},
      {"x\r\n", 0, {{"", false}}, "x\r\n"},  // a buffer of size 0 reads nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    ScratchDir dir;
    FileStore fs = store_with(dir);
    // The same answers from memory and from a disk file.
    const std::uint32_t slots[] = {fs.create_string_source(bytes_of(c.input)),
                                   *fs.open(dir.write("l.txt", bytes_of(c.input)), "r")};
    for (std::uint32_t slot : slots) {
      for (const auto& [text, end] : c.lines) {
        std::vector<std::uint8_t> buf(c.buf);
        auto r = fs.readline(slot, buf);
        ASSERT_TRUE(r);
        EXPECT_EQ(std::string(buf.begin(), buf.begin() + std::ptrdiff_t(r->count)), text);
        EXPECT_EQ(r->line_end, end);
      }
      // Draining shows what readline left behind, such as the LF of a CR LF pair if it had not
      // been consumed.
      EXPECT_EQ(drain(fs, slot), c.rest);
    }
  }
}

TEST(FileTableReadline, CrLfAcrossTheDiskBufferEdge) {
  ScratchDir dir;
  FileStore fs = store_with(dir);
  // After the CR the next byte must be looked at, and here it lies in the next buffer load. A line
  // feed belongs to the line end and disappears, while 'z' has to stay readable.
  for (char second : {'\n', 'z'}) {
    SCOPED_TRACE(second);
    Bytes content(vorn_core::kDiskBufferSize - 1, 'a');
    content.push_back('\r');  // last byte of the first buffer load
    content.push_back(std::uint8_t(second));
    content.push_back('q');
    auto slot = *fs.open(dir.write("edge.txt", content), "r");
    // Larger than the line, so that the line end stops the read and not a full buffer.
    std::vector<std::uint8_t> buf(vorn_core::kDiskBufferSize * 2);
    auto r = fs.readline(slot, buf);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->count, vorn_core::kDiskBufferSize - 1);
    EXPECT_TRUE(r->line_end);
    EXPECT_EQ(drain(fs, slot), second == '\n' ? "q" : "zq");
  }
}

TEST(FileTableMemory, PositionsAndAvailability) {
  ScratchDir dir;
  FileStore fs = store_with(dir);
  std::uint32_t s = fs.create_string_source(bytes_of("hello"));
  EXPECT_EQ(fs.bytes_available(s), 5);
  EXPECT_EQ(*fs.read_byte(s), 'h');
  EXPECT_EQ(*fs.position(s), 1u);
  EXPECT_EQ(fs.bytes_available(s), 4);
  ASSERT_TRUE(fs.set_position(s, 3));
  EXPECT_EQ(*fs.read_byte(s), 'l');
  const std::uint8_t back[] = {'l', 'l'};
  // The position was 4 after the read, so two bytes back gives 2.
  fs.putback_bytes(s, back);  // moves back by the count
  EXPECT_EQ(*fs.position(s), 2u);
  // The bytes passed in are not stored in a memory source, only their number counts: "ello" is
  // still there below.
  fs.putback_bytes(s, bytes_of("xxxxxxx"));  // stops at 0
  EXPECT_EQ(*fs.position(s), 0u);
  ASSERT_TRUE(fs.set_position(s, 99));  // beyond the end: at the end
  EXPECT_EQ(*fs.position(s), 5u);
  EXPECT_EQ(fs.bytes_available(s), -1);
  EXPECT_EQ(*fs.read_byte(s), kEof);

  // In-place scanning: the engine takes the rest and advances the slot.
  ASSERT_TRUE(fs.set_position(s, 1));
  auto rest = fs.get_remaining_bytes(s);
  ASSERT_TRUE(rest);
  EXPECT_EQ(std::string(rest->begin(), rest->end()), "ello");
  // Moves from 1 to 3, the second 'l' of "hello". Advancing too far below stops at the end.
  fs.advance_string_source(s, 2);
  EXPECT_EQ(*fs.read_byte(s), 'l');
  fs.advance_string_source(s, 100);
  EXPECT_EQ(*fs.read_byte(s), kEof);
  EXPECT_FALSE(fs.get_remaining_bytes(0));

  // Flushing a string source skips to its end.
  std::uint32_t t = fs.create_string_source(bytes_of("abc"));
  EXPECT_EQ(*fs.read_byte(t), 'a');
  ASSERT_TRUE(fs.flush(t));
  EXPECT_EQ(*fs.read_byte(t), kEof);
  // Unlike a disk reader, a flushed string source stays open.
  EXPECT_EQ(fs.entry(t).kind(), FileKind::Memory);
}

TEST(FileTableDisk, AvailabilityPositionAndFlush) {
  ScratchDir dir;
  FileStore fs = store_with(dir);
  const Bytes content = counting_bytes(20000);
  const std::string path = dir.write("d.bin", content);
  auto r = *fs.open(path, "r");
  EXPECT_EQ(fs.bytes_available(r), 20000);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(*fs.read_byte(r), content[std::size_t(i)]);
  EXPECT_EQ(*fs.position(r), 10u);
  // Counts what is left from the logical position, 20000 - 10, whether or not the bytes are
  // already in the read buffer.
  EXPECT_EQ(fs.bytes_available(r), 19990);
  EXPECT_EQ(*fs.read_byte(r), content[10]);  // reading goes on with the same byte
  ASSERT_TRUE(fs.set_position(r, 12345));
  EXPECT_EQ(*fs.position(r), 12345u);
  EXPECT_EQ(*fs.read_byte(r), content[12345]);
  // Unlike in a memory source, a position past the end is accepted here without checking that it
  // is pulled back; availability and reading both report the end.
  ASSERT_TRUE(fs.set_position(r, 30000));
  EXPECT_EQ(fs.bytes_available(r), -1);
  EXPECT_EQ(*fs.read_byte(r), kEof);

  // Writers answer -1 whatever they hold.
  auto w = *fs.open(path, "a");
  EXPECT_EQ(fs.bytes_available(w), -1);
  ASSERT_TRUE(fs.flush(w));  // does not close a writer
  ASSERT_TRUE(fs.write_byte(w, '!'));
  EXPECT_EQ(fs.entry(w).kind(), FileKind::Disk);

  // Flushing a reader closes it.
  ASSERT_TRUE(fs.set_position(r, 0));
  EXPECT_EQ(*fs.read_byte(r), content[0]);
  ASSERT_TRUE(fs.flush(r));
  EXPECT_EQ(fs.entry(r).kind(), FileKind::Closed);
  EXPECT_EQ(*fs.read_byte(r), kEof);
}

TEST(FileTableDisk, BufferReadsPutBackAndReadAll) {
  ScratchDir dir;
  FileStore fs = store_with(dir);
  const Bytes content = counting_bytes(3 * vorn_core::kDiskBufferSize + 123);
  const std::string path = dir.write("d.bin", content);
  auto r = *fs.open(path, "r");
  // Read to just past the first buffer load, put back bytes on both sides
  // of the edge (they are no longer all in the buffer), read them again.
  std::size_t at = vorn_core::kDiskBufferSize + 2;
  for (std::size_t i = 0; i < at; ++i) ASSERT_EQ(*fs.read_byte(r), content[i]);
  // With a buffer of K bytes, at is K + 2, so the five bytes run from K - 3 to K + 1: three from
  // the first load and two from the second.
  fs.putback_bytes(r, std::span(content.data() + at - 5, 5));
  EXPECT_EQ(*fs.position(r), at - 5);
  // Eight bytes are read, the five put back and three new ones, to cover the step from put-back
  // data to the file.
  for (std::size_t i = at - 5; i < at + 3; ++i) ASSERT_EQ(*fs.read_byte(r), content[i]);
  at += 3;
  // A short buffer read takes what the read buffer holds.
  std::uint8_t small[100];
  auto n = fs.read_into(r, small);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 100u);
  EXPECT_TRUE(std::equal(small, small + 100, content.begin() + std::ptrdiff_t(at)));
  at += 100;
  auto rest = fs.read_all(r);
  ASSERT_TRUE(rest);
  EXPECT_TRUE(std::equal(rest->begin(), rest->end(), content.begin() + std::ptrdiff_t(at), content.end()));
  EXPECT_EQ(rest->size(), content.size() - at);

  // A large buffer is filled straight from the file once the buffer is empty.
  auto r2 = *fs.open(path, "r");
  std::vector<std::uint8_t> big(20000);
  // The count may be smaller than the buffer, so the checks below use *n and not 20000.
  n = fs.read_into(r2, big);
  ASSERT_TRUE(n);
  ASSERT_GT(*n, 0u);
  EXPECT_TRUE(std::equal(big.begin(), big.begin() + std::ptrdiff_t(*n), content.begin()));
  EXPECT_EQ(*fs.position(r2), *n);
  fs.putback_bytes(r2, std::span(content.data() + *n - 1, 1));
  EXPECT_EQ(*fs.read_byte(r2), content[*n - 1]);
}

TEST(FileTableDisk, ReadNBytesNeverTrustsTheCount) {
  ScratchDir dir;
  FileStore fs = store_with(dir);
  auto r = *fs.open(dir.write("s.bin", bytes_of("abcdef")), "r");
  EXPECT_EQ(fs.read_n_bytes(r, 0)->size(), 0u);
  EXPECT_EQ(text_of(*fs.read_n_bytes(r, 4)), "abcd");
  // A count from hostile data: an error after the real bytes, no huge buffer.
  auto big = fs.read_n_bytes(r, std::size_t(1) << 46);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message, "unexpected EOF");
}

// Up to the count, across pieces; fewer at the end, and a count from
// hostile data grows no buffer past what the file holds.
TEST(FileTableDisk, ReadUpToStopsAtTheEnd) {
  ScratchDir dir;
  FileStore fs = store_with(dir);
  const Bytes content = counting_bytes(70000);
  auto r = *fs.open(dir.write("u.bin", content), "r");
  EXPECT_EQ(fs.read_up_to(r, 0)->size(), 0u);
  // The expected data is compared from byte 66000 on in the next call, so a piece dropped or read
  // twice at a seam would show in one of the two results.
  const auto first = fs.read_up_to(r, 66000);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, Bytes(content.begin(), content.begin() + 66000));
  const auto rest = fs.read_up_to(r, std::size_t(1) << 46);
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, Bytes(content.begin() + 66000, content.end()));
  // At the end this is an empty success, where read_n_bytes reports an error for missing bytes.
  EXPECT_EQ(fs.read_up_to(r, 10)->size(), 0u);
}

// A write to an "r+" file after buffered reads lands where the reader stands.
TEST(FileTableDisk, ReadWriteModeWritesAtTheLogicalPosition) {
  ScratchDir dir;
  FileStore fs = store_with(dir);
  const Bytes content = counting_bytes(20000);
  const std::string path = dir.write("rw.bin", content);
  auto f = *fs.open(path, "r+");
  for (int i = 0; i < 3; ++i) ASSERT_EQ(*fs.read_byte(f), content[std::size_t(i)]);
  // Reading ahead can leave the descriptor's offset far beyond the three bytes delivered. The
  // write has to go to offset 3, covering bytes 3 to 5, and leave the position at 6.
  ASSERT_TRUE(fs.write_from(f, bytes_of("XYZ")));
  EXPECT_EQ(*fs.position(f), 6u);
  EXPECT_EQ(*fs.read_byte(f), content[6]);  // reading goes on after the written bytes
  ASSERT_TRUE(fs.close(f));
  Bytes expect = content;
  expect[3] = 'X';
  expect[4] = 'Y';
  expect[5] = 'Z';
  // Comparing the whole file also shows that nothing outside those three bytes changed and that
  // the length is the same.
  EXPECT_EQ(ScratchDir::read(path), expect);
}

TEST(FileTableDisk, PositionOfClosedAndFilterSlots) {
  ScratchDir dir;
  FileStore fs = store_with(dir);
  // The hex pairs 61, 62 and 63 decode to "abc", and '>' ends the data.
  std::uint32_t src = fs.create_string_source(bytes_of("616263>"));
  std::uint32_t f = fs.create_filter(src, vorn_core::FilterKind::AsciiHexDecode{});
  EXPECT_EQ(*fs.read_byte(f), 'a');
  EXPECT_EQ(*fs.read_byte(f), 'b');
  EXPECT_EQ(*fs.read_byte(f), 'c');
  const std::uint8_t back = 'c';
  fs.putback_bytes(f, std::span(&back, 1));
  EXPECT_EQ(*fs.read_byte(f), 'c');
  // Three decoded bytes plus the 'c' delivered a second time make 4. Putting a byte back does not
  // lower a filter's position, unlike in memory and disk slots.
  EXPECT_EQ(*fs.position(f), 4u);  // every delivered byte counts
  EXPECT_EQ(*fs.read_byte(f), kEof);
  EXPECT_EQ(fs.bytes_available(f), -1);
  ASSERT_TRUE(fs.close(f));
  EXPECT_FALSE(fs.position(f));
}

}  // namespace
