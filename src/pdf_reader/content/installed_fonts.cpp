/*
 * Finds an installed font for a PDF font name and hands back its program, either as bytes or as a
 * shared memory mapping. find_installed drives the search: it asks the index for a path, passes
 * path and name to a reader, and moves on to the next candidate when that fails. Both readers,
 * read_font_file and map_font_file, pick a collection's member through chosen_member. The cached_
 * functions run the mapped searches through one process-wide ProgramCache guarded by a mutex.
 * Offsets taken from a font are held in 64 bits and checked or clipped against the file's size
 * before table data is read through them.
 */
#include "pdf_reader/content/installed_fonts.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "common/text.h"
#include "fonts/system_fonts.h"
#include "fonts/truetype.h"
#include "pdf_reader/content/font.h"

namespace vorn_pdf_reader::font {

namespace {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;
using vorn_fonts::truetype::detail::fits;
using vorn_fonts::truetype::detail::read_u16;

// The PDF name is compared exactly, case and style suffix included, so each spelling needs a row
// of its own: "Arial,Bold" and "Arial-BoldMT" are two. A name without a row goes on to the family
// and style match in find_installed.
constexpr SystemFontAlias kSystemFontAliases[] = {
    {"ArialUnicodeMS", "DejaVuSans"},
    {"Arial", "LiberationSans"},
    {"ArialMT", "LiberationSans"},
    {"Calibri", "LiberationSans"},
    {"CenturyGothic", "LiberationSans"},
    {"Arial,Bold", "LiberationSans-Bold"},
    {"Arial-BoldMT", "LiberationSans-Bold"},
    {"ArialBlack", "LiberationSans-Bold"},
    {"ArialBlack,Bold", "LiberationSans-Bold"},
    {"Arial-BlackMT", "LiberationSans-Bold"},
    {"Calibri,Bold", "LiberationSans-Bold"},
    {"CenturyGothic,Bold", "LiberationSans-Bold"},
    {"Arial,Italic", "LiberationSans-Italic"},
    {"Arial-ItalicMT", "LiberationSans-Italic"},
    {"Arial-ItalicMT,Italic", "LiberationSans-Italic"},
    {"Calibri,Italic", "LiberationSans-Italic"},
    {"CenturyGothic,Italic", "LiberationSans-Italic"},
    {"Arial,BoldItalic", "LiberationSans-BoldItalic"},
    {"Arial-BoldItalicMT", "LiberationSans-BoldItalic"},
    {"ArialBlack,Italic", "LiberationSans-BoldItalic"},
    {"ArialBlack,BoldItalic", "LiberationSans-BoldItalic"},
    {"Calibri,BoldItalic", "LiberationSans-BoldItalic"},
    {"CenturyGothic,BoldItalic", "LiberationSans-BoldItalic"},
    {"CourierNew", "LiberationMono"},
    {"CourierNewPSMT", "LiberationMono"},
    {"LucidaConsole", "LiberationMono"},
    {"CourierNew,Bold", "LiberationMono-Bold"},
    {"CourierNewPS-BoldMT", "LiberationMono-Bold"},
    {"LucidaConsole,Bold", "LiberationMono-Bold"},
    {"CourierNew,Italic", "LiberationMono-Italic"},
    {"CourierNewPS-ItalicMT", "LiberationMono-Italic"},
    {"CourierNew,BoldItalic", "LiberationMono-BoldItalic"},
    {"CourierNewPS-BoldItalicMT", "LiberationMono-BoldItalic"},
    {"TimesNewRoman", "LiberationSerif"},
    {"TimesNewRomanPSMT", "LiberationSerif"},
    {"TimesNewRoman,Bold", "LiberationSerif-Bold"},
    {"TimesNewRomanPS-BoldMT", "LiberationSerif-Bold"},
    {"TimesNewRoman,Italic", "LiberationSerif-Italic"},
    {"TimesNewRomanPS-ItalicMT", "LiberationSerif-Italic"},
    {"TimesNewRoman,BoldItalic", "LiberationSerif-BoldItalic"},
    {"TimesNewRomanPS-BoldItalicMT", "LiberationSerif-BoldItalic"},
    {"HeiseiMin-W3", "NotoSerifCJKjp-Regular"},
    {"HeiseiKakuGo-W5", "NotoSansCJKjp-Regular"},
    {"KozMinPr6N-Regular", "NotoSerifCJKjp-Regular"},
    {"KozGoPr6N-Medium", "NotoSansCJKjp-Regular"},
    {"MS-Gothic", "NotoSansCJKjp-Regular"},
    {"MS-Gothic,Italic", "NotoSansCJKjp-Regular"},
    {"MS-PGothic", "NotoSansCJKjp-Regular"},
    {"MS-PGothic,Italic", "NotoSansCJKjp-Regular"},
    {"MS-Mincho", "NotoSerifCJKjp-Regular"},
    {"MS-Mincho,Italic", "NotoSerifCJKjp-Regular"},
    {"MS-PMincho", "NotoSerifCJKjp-Regular"},
    {"MS-PMincho,Italic", "NotoSerifCJKjp-Regular"},
    {"MSGothic", "NotoSansCJKjp-Regular"},
    {"MSPGothic", "NotoSansCJKjp-Regular"},
    {"MSMincho", "NotoSerifCJKjp-Regular"},
    {"MSPMincho", "NotoSerifCJKjp-Regular"},
    {"STHeiti-Regular", "NotoSansCJKsc-Regular"},
    {"STKaiti-Regular", "NotoSerifCJKsc-Regular"},
    {"SimHei", "NotoSansCJKsc-Regular"},
    {"KaiTi", "NotoSerifCJKsc-Regular"},
    {"MHei-Medium", "NotoSansCJKtc-Regular"},
    {"MS-Gothic,Bold", "NotoSansCJKjp-Bold"},
    {"MS-Gothic,BoldItalic", "NotoSansCJKjp-Bold"},
    {"MS-PGothic,Bold", "NotoSansCJKjp-Bold"},
    {"MS-PGothic,BoldItalic", "NotoSansCJKjp-Bold"},
    {"MS-Mincho,Bold", "NotoSerifCJKjp-Bold"},
    {"MS-Mincho,BoldItalic", "NotoSerifCJKjp-Bold"},
    {"MS-PMincho,Bold", "NotoSerifCJKjp-Bold"},
    {"MS-PMincho,BoldItalic", "NotoSerifCJKjp-Bold"},
    {"Batang", "NotoSerifCJKkr-Regular"},
    {"BatangChe", "NotoSerifCJKkr-Regular"},
    {"Dotum", "NotoSansCJKkr-Regular"},
    {"DotumChe", "NotoSansCJKkr-Regular"},
    {"Gulim", "NotoSansCJKkr-Regular"},
    {"GulimChe", "NotoSansCJKkr-Regular"},
    {"STSongStd-Light", "NotoSerifCJKsc-Regular"},
    {"STSong-Light", "NotoSerifCJKsc-Regular"},
    {"AdobeSongStd-Light", "NotoSerifCJKsc-Regular"},
    {"STFangsong-Light", "NotoSerifCJKsc-Regular"},
    {"SimSun", "NotoSerifCJKsc-Regular"},
    {"FangSong", "NotoSerifCJKsc-Regular"},
    {"MSungStd-Light", "NotoSerifCJKtc-Regular"},
    {"MSung-Light", "NotoSerifCJKtc-Regular"},
    {"AdobeMingStd-Light", "NotoSerifCJKtc-Regular"},
    {"MingLiU", "NotoSerifCJKtc-Regular"},
    {"PMingLiU", "NotoSerifCJKtc-Regular"},
    {"SimSunBold", "NotoSerifCJKsc-Bold"},
};
// Adding or removing a row means changing this count too, or the build stops.
static_assert(std::size(kSystemFontAliases) == 88);

// Larger than any installed font collection; keeps a stray huge file from
// being read whole.
constexpr std::uintmax_t kMaxFontFileBytes = std::uintmax_t(512) << 20;
// Collections hold a few dozen members; the name search stops here so that
// a damaged member count cannot make it walk the file millions of times.
constexpr std::uint64_t kMaxCollectionMembers = 4096;

// A path's native bytes need not be valid UTF-8, so they are converted lossily for the message.
PdfError font_file_error(const std::filesystem::path& path, std::string_view what) {
  return PdfError::other("cannot read font file " + vorn_common::lossy_utf8(path.native()) + ": " +
                         std::string(what));
}

// The size is taken first, so that a file over the limit is refused before any memory is set aside
// for it.
PdfResult<Bytes> read_whole_file(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(font_file_error(path, ec.message()));
  if (size > kMaxFontFileBytes) return std::unexpected(font_file_error(path, "file too large"));
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::unexpected(font_file_error(path, std::strerror(errno)));
  Bytes data(static_cast<std::size_t>(size));
  // An empty file skips fread, because the data pointer of an empty vector may be null.
  const std::size_t got = data.empty() ? 0 : std::fread(data.data(), 1, data.size(), f);
  // The error flag has to be read before fclose, after which the stream no longer exists.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::unexpected(font_file_error(path, "read error"));
  // The file may have shrunk since its size was taken, so the buffer is cut to what was really
  // read.
  data.resize(got);
  return data;
}

// The position is 64 bits wide so that callers can add record offsets to a 32-bit file offset
// without wrapping.
std::uint32_t be32(ByteSpan d, std::uint64_t at) { return vorn_fonts::truetype::read_u32(d, std::size_t(at)); }

// Big-endian, as sfnt files store their numbers: 0x1234 is appended as 0x12, 0x34. Bits above the
// low 16 are dropped, which put_be32 relies on being given halves already split.
void put_be16(Bytes& out, std::uint32_t v) {
  out.push_back(std::uint8_t(v >> 8));
  out.push_back(std::uint8_t(v));
}
void put_be32(Bytes& out, std::uint32_t v) {
  put_be16(out, v >> 16);
  put_be16(out, v & 0xFFFF);
}

// The first name ID 6 record of the member at `member` whose string lies
// inside its name table.
std::optional<std::string> member_postscript_name(ByteSpan d, std::uint64_t member) {
  // The caller has checked that the member's 12-byte header lies inside the file; the table count
  // is at byte 4 of it.
  const std::uint32_t num_tables = read_u16(d, std::size_t(member + 4));
  for (std::uint32_t i = 0; i < num_tables; ++i) {
    const std::uint64_t rec = member + 12 + 16 * std::uint64_t{i};
    // Records follow one another, so once one runs past the end the later ones do too.
    if (!fits(d, rec, 16)) break;
    // The first "name" record settles the result: each path below it returns, and a second such
    // record is not looked at.
    if (std::memcmp(d.data() + rec, "name", 4) != 0) continue;
    const std::uint64_t off = be32(d, rec + 8);
    if (off == 0 || off >= d.size()) return std::nullopt;
    // A table that runs past the end of the file is clipped, so that names in the part that is
    // there can still be found.
    const std::uint64_t len = std::min<std::uint64_t>(be32(d, rec + 12), d.size() - off);
    // The table's own header is 6 bytes, and the count and storage offset read below lie within
    // it.
    if (len < 6) return std::nullopt;
    const ByteSpan table = d.subspan(std::size_t(off), std::size_t(len));
    const std::uint32_t count = read_u16(table, 2);
    const std::uint32_t storage = read_u16(table, 4);
    for (std::uint32_t r = 0; r < count; ++r) {
      const std::uint64_t at = 6 + 12 * std::uint64_t{r};
      if (!fits(table, at, 12)) break;
      if (read_u16(table, std::size_t(at + 6)) != 6) continue;
      // A string's offset counts from the storage area, not from the table's start: storage 30 and
      // offset 12 put the string at byte 42 of the table.
      const std::uint64_t str = std::uint64_t{storage} + read_u16(table, std::size_t(at + 10));
      const std::uint32_t str_len = read_u16(table, std::size_t(at + 8));
      // One record with a bad string does not end the search, since a later name ID 6 record may
      // be intact.
      if (!fits(table, str, str_len)) continue;
      const ByteSpan s = table.subspan(std::size_t(str), str_len);
      // Platform 3 is Windows, whose name strings are UTF-16BE.
      if (read_u16(table, std::size_t(at)) == 3) {
        // UTF-16BE of which only the low byte of each unit counts.
        std::string name;
        // The bytes 00 41 00 72 give "Ar". The bound k + 1 leaves out an odd last byte.
        for (std::size_t k = 0; k + 1 < s.size(); k += 2) vorn_common::append_utf8(name, char32_t{s[k + 1]});
        return name;
      }
      return vorn_common::lossy_utf8(s);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

namespace program_finding {

// Installed programs and CJK fallbacks found once, by what was asked; so
// is a search that found nothing, which may have read several large
// files, since the index does not change while the process runs.
class ProgramCache {
 public:
  template <typename Load>
  PdfResult<SharedProgram> get(const std::string& key, Load&& load) {
    {
      // Held for the lookup alone: load() may read large files, and other threads must be able to
      // get their cached programs meanwhile. Two threads asking for the same new key may therefore
      // both load it.
      std::lock_guard lock(mutex_);
      // Found programs are looked up before failures, so if two racing loads of one key end
      // differently, the success is what later calls get.
      if (const auto it = found_.find(key); it != found_.end()) return it->second;
      if (const auto it = missing_.find(key); it != missing_.end()) return std::unexpected(it->second);
    }
    auto r = load();
    std::lock_guard lock(mutex_);
    if (!r) {
      // The error is copied here and moved out on the next line, so these two steps must keep
      // their order.
      missing_.emplace(key, r.error());
      return std::unexpected(std::move(r.error()));
    }
    // Another thread may have found it meanwhile: the first one is kept.
    return found_.emplace(key, std::move(*r)).first->second;
  }

 private:
  std::mutex mutex_;
  // Entries are never removed, so a program found here stays mapped or held until the cache itself
  // is destroyed, even when no font uses it.
  std::map<std::string, SharedProgram> found_;
  std::map<std::string, PdfError> missing_;
};

ProgramCache& program_cache() {
  // Built on the first call; the language makes that initialization happen once even when several
  // threads arrive together.
  static ProgramCache cache;
  return cache;
}

}  // namespace program_finding
}  // namespace

std::span<const SystemFontAlias> system_font_aliases() { return kSystemFontAliases; }

namespace {
namespace collections {

// Where the member of a collection (at least 16 bytes) named `wanted`, else
// the first, starts; "TTC font offset out of range" when its header lies
// outside the file.
PdfResult<std::uint64_t> chosen_member(ByteSpan d, std::string_view wanted) {
  // The member count is at byte 8 of the collection header, and the list of 4-byte member offsets
  // starts at byte 12.
  const std::uint64_t count = be32(d, 8);
  std::optional<std::uint64_t> first, chosen;
  for (std::uint64_t i = 0; i < std::min(count, kMaxCollectionMembers); ++i) {
    const std::uint64_t at = 12 + 4 * i;
    if (!fits(d, at, 4)) break;
    const std::uint64_t member = be32(d, at);
    // Taken before the range check below, so the fallback is the first listed member even when its
    // header lies outside the file; the check after the loop then reports that.
    if (!first) first = member;
    if (!fits(d, member, 12)) continue;
    // A member without a readable name gives an empty optional, which equals no string, so it can
    // be chosen only as the first member.
    if (member_postscript_name(d, member) == wanted) {
      chosen = member;
      break;
    }
  }
  if (!chosen) chosen = first;
  if (!chosen || !fits(d, *chosen, 12)) return std::unexpected(PdfError::other("TTC font offset out of range"));
  return *chosen;
}

}  // namespace collections
}  // namespace

// Works in two passes: the first gathers the usable records and the exact output size, the second
// writes header, directory and tables in the same order, so that each offset written matches where
// its table lands.
PdfResult<Bytes> extract_collection_member(ByteSpan d, std::string_view wanted) {
  if (d.size() < 16) return std::unexpected(PdfError::other("TTC font file too short"));
  const PdfResult<std::uint64_t> chosen = collections::chosen_member(d, wanted);
  if (!chosen) return std::unexpected(chosen.error());

  // The records that lie inside the file, each with the bytes of its
  // table that do; the directory says what was copied, so that offsets,
  // lengths and the table count agree with the bytes that follow.
  struct Record {
    std::uint64_t at = 0;   // the record in the collection
    std::uint64_t src = 0;  // its table in the collection
    std::uint64_t length = 0;
  };
  std::vector<Record> records;
  const std::uint32_t num_tables = read_u16(d, std::size_t(*chosen + 4));
  for (std::uint32_t i = 0; i < num_tables; ++i) {
    const std::uint64_t rec = *chosen + 12 + 16 * std::uint64_t{i};
    if (!fits(d, rec, 16)) break;
    const std::uint64_t src = be32(d, rec + 8);
    const std::uint64_t declared = be32(d, rec + 12);
    // In a file of 1000 bytes, a table at 900 declaring 200 bytes keeps 100, and one at 1000 or
    // beyond keeps 0. Its record stays in the directory with that length.
    const std::uint64_t length = src >= d.size() ? 0 : std::min<std::uint64_t>(declared, d.size() - src);
    records.push_back({rec, src, length});
  }
  // Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
  const auto pad4 = [](std::uint64_t n) { return (n + 3) & ~std::uint64_t{3}; };
  // Two tables of 10 and 8 bytes take 12 + 32 for header and directory, then 12 and 8, so 64 in
  // all.
  std::uint64_t total = 12 + 16 * std::uint64_t(records.size());
  for (const Record& r : records) total += pad4(r.length);
  // Directory offsets are 32 bits wide, and a larger total would be cut off by put_be32. Records
  // may share or overlap tables, so the sum can exceed the size of the collection.
  if (total > UINT32_MAX) return std::unexpected(PdfError::other("TTC font member too large"));

  Bytes out;
  out.reserve(std::size_t(total));
  // The first four header bytes are the member's own; the count after them is rewritten, because
  // records outside the file were left out.
  out.insert(out.end(), d.begin() + std::ptrdiff_t(*chosen), d.begin() + std::ptrdiff_t(*chosen + 4));
  put_be16(out, std::uint32_t(records.size()));
  out.insert(out.end(), d.begin() + std::ptrdiff_t(*chosen + 6), d.begin() + std::ptrdiff_t(*chosen + 12));
  // The first table follows the directory directly. With two tables of 10 and 8 bytes the offsets
  // written are 44 and 56.
  std::uint64_t offset = 12 + 16 * std::uint64_t(records.size());
  for (const Record& r : records) {
    // The tag and checksum are kept as they are; offset and length are written anew.
    out.insert(out.end(), d.begin() + std::ptrdiff_t(r.at), d.begin() + std::ptrdiff_t(r.at + 8));
    put_be32(out, std::uint32_t(offset));
    put_be32(out, std::uint32_t(r.length));
    offset += pad4(r.length);
  }
  for (const Record& r : records) {
    // A record of length 0 may point far past the end, and even forming such an iterator is
    // undefined, so the start is held to the end of the file.
    const auto from = d.begin() + std::ptrdiff_t(std::min<std::uint64_t>(r.src, d.size()));
    out.insert(out.end(), from, from + std::ptrdiff_t(r.length));
    // Header and directory are a multiple of four long, so padding the whole output pads this
    // table exactly as the offsets above assumed.
    out.resize(std::size_t(pad4(out.size())), 0);
  }
  return out;
}

PdfResult<Bytes> read_font_file(const std::filesystem::path& path, std::string_view wanted) {
  auto data = read_whole_file(path);
  if (!data) return data;
  // Anything that does not begin with "ttcf" is returned whole, without checking that it is a
  // font.
  if (data->size() < 13 || std::memcmp(data->data(), "ttcf", 4) != 0) return data;
  return extract_collection_member(*data, wanted);
}

namespace {
namespace mapped_files {

// A file mapped privately: the member directory laid over a collection's
// header is this process's copy of that page alone.
class MappedProgram final : public InstalledProgram {
 public:
  // Takes over the mapping: base must come from a successful mmap of exactly this size, since the
  // destructor unmaps it.
  MappedProgram(void* base, std::size_t size) : base_(base), size_(size) {}
  // A copy would unmap the same range a second time.
  MappedProgram(const MappedProgram&) = delete;
  MappedProgram& operator=(const MappedProgram&) = delete;
  ~MappedProgram() override { ::munmap(base_, size_); }
  std::span<const std::uint8_t> bytes() const override { return {static_cast<const std::uint8_t*>(base_), size_}; }
  // For use before the program is shared; once it is a SharedProgram its readers count on the
  // bytes staying the same.
  std::span<std::uint8_t> writable() { return {static_cast<std::uint8_t*>(base_), size_}; }

 private:
  void* base_;
  std::size_t size_;
};

PdfResult<std::shared_ptr<MappedProgram>> map_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(font_file_error(path, std::strerror(errno)));
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  // Saved at once, because close may overwrite errno before the message is made.
  const int stat_errno = errno;
  // An empty file is refused here because mmap does not accept a length of zero.
  if (!stated || !S_ISREG(st.st_mode) || st.st_size <= 0 || std::uintmax_t(st.st_size) > kMaxFontFileBytes) {
    ::close(fd);
    if (!stated) return std::unexpected(font_file_error(path, std::strerror(stat_errno)));
    return std::unexpected(font_file_error(path, st.st_size <= 0 ? "empty or not a file" : "file too large"));
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  // MAP_PRIVATE allows writing to the memory although the file was opened read-only: a write
  // changes a copy of the page and never reaches the file. The mapping also outlives the
  // descriptor, which is closed right after.
  void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
  const int map_errno = errno;
  ::close(fd);
  if (base == MAP_FAILED) return std::unexpected(font_file_error(path, std::strerror(map_errno)));
  return std::make_shared<MappedProgram>(base, size);
}

// Lays the member's header and table directory over the start of the
// collection, which its tables' offsets (counted from the file's start)
// then serve as a standalone font's; false when one of its tables starts
// inside the bytes the directory would cover.
bool lay_member_over_header(std::span<std::uint8_t> d, std::uint64_t member) {
  const std::uint32_t num_tables = read_u16(d, std::size_t(member + 4));
  const std::uint64_t directory = 12 + 16 * std::uint64_t{num_tables};
  // A directory cut off by the end of the file cannot be laid over; extract_collection_member
  // handles that case by dropping the records outside.
  if (!fits(d, member, directory)) return false;
  // With 20 tables the directory covers bytes 0 to 331, so a table starting at 300 would be
  // overwritten. All tables are checked before anything is written, so a false result leaves the
  // mapping as it was.
  for (std::uint32_t i = 0; i < num_tables; ++i)
    if (be32(d, member + 12 + 16 * std::uint64_t{i} + 8) < directory) return false;
  // The member's directory may itself begin within the covered bytes, so source and destination
  // can overlap, which memcpy does not allow.
  std::memmove(d.data(), d.data() + member, std::size_t(directory));
  return true;
}

}  // namespace mapped_files
}  // namespace

PdfResult<SharedProgram> map_font_file(const std::filesystem::path& path, std::string_view wanted) {
  auto mapped = mapped_files::map_file(path);
  if (!mapped) return std::unexpected(std::move(mapped.error()));
  // This view points into the mapping, so it is good only while the MappedProgram lives.
  const ByteSpan d = (*mapped)->bytes();
  if (d.size() < 13 || std::memcmp(d.data(), "ttcf", 4) != 0) return SharedProgram(std::move(*mapped));
  if (d.size() < 16) return std::unexpected(PdfError::other("TTC font file too short"));
  const PdfResult<std::uint64_t> member = collections::chosen_member(d, wanted);
  if (!member) return std::unexpected(member.error());
  // From here the mapping begins with the member's own header instead of "ttcf", and readers see
  // an ordinary single font.
  if (mapped_files::lay_member_over_header((*mapped)->writable(), *member)) return SharedProgram(std::move(*mapped));
  // The bytes are still those of the file, so the same member is chosen again. The result owns its
  // copy, and the mapping is released on return.
  auto extracted = extract_collection_member(d, wanted);
  if (!extracted) return std::unexpected(std::move(extracted.error()));
  return SharedProgram(std::make_shared<const HeldProgram>(std::move(*extracted)));
}

FontFileReader installed_font_reader() {
  return [](const std::filesystem::path& file, const std::string& name) -> std::optional<Bytes> {
    auto bytes = read_font_file(file, name);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  };
}

namespace {
namespace program_finding {

// The best installed font for the PDF font name, read by `read`.
template <class Program, class Read>
PdfResult<Program> find_installed(std::string_view name, const vorn_fonts::SystemFontCache& index, const Read& read) {
  name = strip_subset_tag(name);
  // A name missing from the index and a file that cannot be read both give nothing, so the search
  // goes on. The name is also passed to the reader, which needs it to pick the right member of a
  // collection.
  const auto try_installed = [&](std::string_view ps_name) -> std::optional<Program> {
    const auto path = index.get_font_path(std::string(ps_name));
    if (!path) return std::nullopt;
    auto bytes = read(*path, ps_name);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  };
  if (auto bytes = try_installed(name)) return std::move(*bytes);
  for (const SystemFontAlias& a : kSystemFontAliases)
    if (a.pdf_name == name)
      if (auto bytes = try_installed(a.installed_name)) return std::move(*bytes);

  // Family and style: the family is the name up to its first "-" or ",";
  // an installed name serves when it holds the family (or the family holds
  // the installed name's own family) and is bold and italic alike.
  const std::string lower = vorn_common::ascii_lower(name);
  // Both style tests expect lower-case text and look at the whole name, so "semibold" and "demi"
  // count as bold.
  const auto bold = [](std::string_view n) {
    return n.find("bold") != std::string_view::npos || n.find("demi") != std::string_view::npos;
  };
  const auto italic = [](std::string_view n) {
    return n.find("italic") != std::string_view::npos || n.find("oblique") != std::string_view::npos;
  };
  // "TimesNewRoman,Bold" gives "timesnewroman"; a name with neither separator is its own family.
  // The view points into `lower`, which must stay alive and unchanged through the loop.
  const std::string_view family = std::string_view(lower).substr(0, lower.find_first_of("-,"));
  const bool want_bold = bold(lower), want_italic = italic(lower);
  // The first entry that matches and can be read wins, so among several equal matches the index's
  // order decides.
  for (const auto& [ps_name, path] : index.iter()) {
    const std::string entry = vorn_common::ascii_lower(ps_name);
    const std::string_view entry_family = std::string_view(entry).substr(0, entry.find('-'));
    // For "DejaVu-Bold", the family "dejavu" is found in "dejavusans-bold". The other way round,
    // "helveticaneue" holds the family of an installed "Helvetica".
    const bool same_family =
        entry.find(family) != std::string::npos || family.find(entry_family) != std::string_view::npos;
    if (!same_family || bold(entry) != want_bold || italic(entry) != want_italic) continue;
    if (auto bytes = read(path, ps_name)) return std::move(*bytes);
  }
  return std::unexpected(PdfError::other("font '" + std::string(name) + "' not found on system"));
}

}  // namespace program_finding
}  // namespace

PdfResult<Bytes> load_system_truetype_font(std::string_view name) {
  return load_system_truetype_font(name, vorn_fonts::system_fonts::get_system_font_cache());
}

PdfResult<Bytes> load_system_truetype_font(std::string_view name, const vorn_fonts::SystemFontCache& index) {
  return program_finding::find_installed<Bytes>(name, index, &read_font_file);
}

// Takes no index, unlike load_system_truetype_font: the cache key says nothing of which index was
// searched, so results from different ones would be mixed up.
PdfResult<SharedProgram> cached_system_truetype_font(std::string_view name) {
  return program_finding::program_cache().get("sys\0" + std::string(name), [&] {
    return program_finding::find_installed<SharedProgram>(name, vorn_fonts::system_fonts::get_system_font_cache(),
                                                          &map_font_file);
  });
}

PdfResult<SharedProgram> cached_cjk_fallback_font(std::span<const std::uint8_t> ordering, std::string_view name,
                                          std::optional<std::int64_t> flags) {
  // Built from all that can change the choice. The zero bytes mark where one part ends, so that
  // ordering "AB" with name "C" and ordering "A" with name "BC" get different keys. The prefix
  // keeps these entries apart from those of cached_system_truetype_font.
  std::string key = "cjk";
  key.push_back('\0');
  key.append(ordering.begin(), ordering.end());
  key.push_back('\0');
  key.append(name);
  // Only the serif bit chooses among the candidates.
  key.push_back(flags && (*flags & kSerifFlag) ? 's' : '-');
  // The lambdas hold references to this call's arguments, which is sound because get runs the
  // loader before it returns and does not keep it.
  return program_finding::program_cache().get(key, [&] {
    // Turns an unreadable file into an empty optional, so the reason is not passed on to the
    // fallback choice.
    const ProgramReader mapped = [](const std::filesystem::path& file, const std::string& wanted) {
      auto program = map_font_file(file, wanted);
      return program ? std::optional<SharedProgram>(std::move(*program)) : std::nullopt;
    };
    return load_cjk_fallback_program(ordering, name, vorn_fonts::system_fonts::get_system_font_cache(), mapped, flags);
  });
}

}  // namespace vorn_pdf_reader::font
