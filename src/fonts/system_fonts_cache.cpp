// The index's cache file as JSON: written member by member with the JSON
// library's own string escaping and object order, and read back event by
// event. Kept apart from the walk and the probes: the JSON library is the
// heaviest code of the index to compile.

#include "fonts/system_fonts_cache.h"

#include <cstddef>
#include <string_view>

// The cache converts no paths: without this the library would include
// <filesystem> for its path conversions.
#define JSON_HAS_FILESYSTEM 0
#define JSON_HAS_EXPERIMENTAL_FILESYSTEM 0
#include <nlohmann/json.hpp>

#include "common/text.h"

namespace vorn_fonts::system_fonts::cache_json {

namespace {

namespace cache_json_text {

// The library's plain document type: its header already makes the parser
// and the string writer for it, which the reader and the writer share. The
// values never form a document, so the type's member order (the writer's
// concern) does not matter here.
using Json = nlohmann::json;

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

  std::optional<Members> result() const {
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
      data_.fonts.emplace_back(key_, text_);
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

  Members data_;
  std::string key_, text_;
  std::size_t depth_ = 0, top_index_ = 0;
  Slot inner_ = Slot::None;
  bool top_is_object_ = true, done_ = false;
  bool have_version_ = false, have_times_ = false, have_fonts_ = false;
};

// A string as the library writes it in a document: quoted and escaped.
std::string string_text(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The members of one object, by name in first-given order with the last
// value given, as the library's ordered document keeps them; values are
// their JSON text.
using OrderedMembers = nlohmann::ordered_map<std::string, std::string>;

// An object one level below the top, as the library lays it out with an
// indent of two: "{}" when empty.
void append_object(std::string& out, const OrderedMembers& members) {
  if (members.empty()) {
    out += "{}";
    return;
  }
  out += "{\n";
  bool first = true;
  for (const auto& [name, value] : members) {
    if (!first) out += ",\n";
    first = false;
    out.append("    ").append(string_text(name)).append(": ").append(value);
  }
  out += "\n  }";
}

}  // namespace cache_json_text
}  // namespace

std::string write_text(std::uint32_t version, const NumberMembers& dir_mtimes, const TextMembers& fonts) {
  using vorn_common::lossy_utf8;
  // Times are written in decimal digits, as the library writes unsigned
  // numbers.
  cache_json_text::OrderedMembers times;
  for (const auto& [folder, time] : dir_mtimes) times[lossy_utf8(std::string_view(folder))] = std::to_string(time);
  cache_json_text::OrderedMembers names;
  for (const auto& [name, path] : fonts)
    names[lossy_utf8(std::string_view(name))] = cache_json_text::string_text(lossy_utf8(std::string_view(path)));
  std::string out = "{\n  \"version\": " + std::to_string(version) + ",\n  \"dir_mtimes\": ";
  cache_json_text::append_object(out, times);
  out += ",\n  \"fonts\": ";
  cache_json_text::append_object(out, names);
  out += "\n}";
  return out;
}

std::optional<Members> read_text(const std::string& text) {
  if (!vorn_common::is_valid_utf8(std::string_view(text))) return std::nullopt;
  cache_json_text::CacheReader reader;
  if (!cache_json_text::Json::sax_parse(text.data(), text.data() + text.size(), &reader,
                                        cache_json_text::Json::input_format_t::json, true))
    return std::nullopt;
  return reader.result();
}

}  // namespace vorn_fonts::system_fonts::cache_json
