// The index's cache file: its JSON text made from the index, and the text
// read back event by event. Kept apart from the walk and the probes: the
// JSON reader and writer are the heaviest code of the index to compile.

#include "fonts/system_fonts.h"

#include <nlohmann/json.hpp>

#include "common/text.h"

namespace vorn_fonts {

namespace fs = std::filesystem;

namespace {

namespace font_file_index {

using Json = nlohmann::ordered_json;

// Reads the cache file's JSON event by event, so that what a document
// model would let through silently (a member given twice, a number that
// only fits as a float or a negative) makes the file unusable.
class CacheReader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  std::optional<system_fonts::CacheData> result() const {
    if (!done_ || !have_version_ || !have_times_ || !have_fonts_) return std::nullopt;
    return data_;
  }

  bool null() { return scalar(Kind::Other, 0); }
  bool boolean(bool) { return scalar(Kind::Other, 0); }
  bool number_integer(number_integer_t) { return scalar(Kind::Other, 0); }
  bool number_unsigned(number_unsigned_t v) { return scalar(Kind::Unsigned, v); }
  bool number_float(number_float_t, const string_t&) { return scalar(Kind::Other, 0); }
  bool string(string_t& s) {
    text_ = s;
    return scalar(Kind::Text, 0);
  }
  bool binary(binary_t&) { return false; }

  bool start_object(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    key_ = k;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Kind : std::uint8_t { Other, Unsigned, Text };
  enum class Slot : std::uint8_t { None, Version, Times, Fonts, Ignored };

  // Which of the three members the value at the current position is: by
  // key in the top object, by position in a top array.
  Slot top_slot() {
    if (top_is_object_) {
      Slot s = Slot::Ignored;
      bool* seen = nullptr;
      if (key_ == "version") s = Slot::Version, seen = &have_version_;
      if (key_ == "dir_mtimes") s = Slot::Times, seen = &have_times_;
      if (key_ == "fonts") s = Slot::Fonts, seen = &have_fonts_;
      if (seen) {
        if (*seen) return Slot::None;  // given twice
        *seen = true;
      }
      return s;
    }
    const std::size_t i = top_index_++;
    if (i == 0) return have_version_ = true, Slot::Version;
    if (i == 1) return have_times_ = true, Slot::Times;
    if (i == 2) return have_fonts_ = true, Slot::Fonts;
    return Slot::None;  // a longer array is not the record
  }

  bool scalar(Kind kind, std::uint64_t value) {
    if (depth_ == 0) return false;  // the document must be an object or array
    if (depth_ == 1) {
      const Slot s = top_slot();
      if (s == Slot::None) return false;
      if (s == Slot::Ignored) return true;
      if (s != Slot::Version || kind != Kind::Unsigned || value > 0xFFFFFFFFu) return false;
      data_.version = static_cast<std::uint32_t>(value);
      return true;
    }
    if (depth_ == 2 && inner_ == Slot::Times) {
      if (kind != Kind::Unsigned) return false;
      for (auto& [folder, time] : data_.dir_mtimes)
        if (folder == key_) {
          time = value;
          return true;
        }
      data_.dir_mtimes.emplace_back(key_, value);
      return true;
    }
    if (depth_ == 2 && inner_ == Slot::Fonts) {
      if (kind != Kind::Text) return false;
      data_.fonts.insert_or_assign(key_, fs::path(text_));
      return true;
    }
    return depth_ > 1 && inner_ == Slot::Ignored;
  }

  bool open(bool object) {
    if (depth_ >= kMaxDepth) return false;
    if (depth_ == 0) {
      top_is_object_ = object;
    } else if (depth_ == 1) {
      inner_ = top_slot();
      if (inner_ == Slot::None || inner_ == Slot::Version) return false;
      if (inner_ != Slot::Ignored && !object) return false;  // the maps are objects
    } else if (inner_ != Slot::Ignored) {
      return false;  // map values are plain
    }
    ++depth_;
    return true;
  }

  bool close() {
    if (depth_ == 0) return false;
    --depth_;
    if (depth_ == 0) {
      if (!top_is_object_ && top_index_ != 3) return false;
      done_ = true;
    }
    if (depth_ == 1) inner_ = Slot::None;
    return true;
  }

  static constexpr std::size_t kMaxDepth = 512;

  system_fonts::CacheData data_;
  std::string key_, text_;
  std::size_t depth_ = 0, top_index_ = 0;
  Slot inner_ = Slot::None;
  bool top_is_object_ = true, done_ = false;
  bool have_version_ = false, have_times_ = false, have_fonts_ = false;
};

}  // namespace font_file_index
}  // namespace

namespace system_fonts {

std::string cache_text(const SystemFontCache::Fonts& fonts, const FolderTimes& times) {
  font_file_index::Json doc = font_file_index::Json::object();
  doc["version"] = kCacheVersion;
  font_file_index::Json t = font_file_index::Json::object();
  for (const auto& [folder, time] : times) t[vorn_common::lossy_utf8(std::string_view(folder))] = time;
  doc["dir_mtimes"] = std::move(t);
  font_file_index::Json f = font_file_index::Json::object();
  for (const auto& [name, path] : fonts)
    f[vorn_common::lossy_utf8(std::string_view(name))] = vorn_common::lossy_utf8(std::string_view(path.native()));
  doc["fonts"] = std::move(f);
  return doc.dump(2, ' ', false, font_file_index::Json::error_handler_t::replace);
}

std::optional<CacheData> parse_cache_text(const std::string& text) {
  if (!vorn_common::is_valid_utf8(std::string_view(text))) return std::nullopt;
  font_file_index::CacheReader reader;
  if (!font_file_index::Json::sax_parse(text, &reader, font_file_index::Json::input_format_t::json, true))
    return std::nullopt;
  return reader.result();
}

}  // namespace system_fonts
}  // namespace vorn_fonts
