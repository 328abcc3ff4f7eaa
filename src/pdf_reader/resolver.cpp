/*
 * Turns object numbers into parsed objects and stream objects into decoded bytes, reading from a
 * span of the file that the caller keeps alive. A look-up goes through the object cache, then the
 * cross-reference entry, which leads to an offset in the file or into an object stream; where that
 * gives no good object, the file is scanned for object headers and the best definition is taken.
 * Stream data is cut from the file, deciphered if there is an encryption state, then run through
 * its filters. The const methods share the caches and a nesting counter that bounds recursion.
 */
#include "pdf_reader/resolver.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>

#include "pdf_reader/crypto.h"
#include "pdf_reader/diagnostics.h"
#include "pdf_reader/filters.h"
#include "pdf_reader/lexer.h"
#include "pdf_reader/stream_reader.h"

namespace vorn_pdf_reader {

namespace {

std::string_view resolver_text(std::span<const std::uint8_t> d) {
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

// The position is compared with the size before the subtraction, so an offset from a damaged file
// cannot wrap it. With 10 bytes, p = 8 and "obj", 2 bytes are left for 3 and the answer is false.
bool resolver_bytes_at(std::span<const std::uint8_t> d, std::uint64_t p, std::string_view s) {
  return p <= d.size() && d.size() - p >= s.size() && std::memcmp(d.data() + p, s.data(), s.size()) == 0;
}

bool resolver_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// Removes `num` from the set on every way out.
struct InProgress {
  // A reference, so the set must outlive the guard. Create the guard after the insertion has
  // succeeded: one made for a number already present would erase the mark of the outer call.
  std::unordered_set<std::uint32_t>& set;
  std::uint32_t num;
  ~InProgress() { set.erase(num); }
};

}  // namespace

// Held behind a pointer so that const look-ups can fill it. The maps are keyed by object number
// without the generation: whichever generation of a number was stored first answers later requests
// for another one.
struct Resolver::Caches {
  // Objects as resolve returns them, with their strings already deciphered. A stream is held as
  // its dictionary, offset and length, not its data.
  std::unordered_map<std::uint32_t, PdfObj> object_cache_;
  // Numbers whose resolution is still running; meeting one again means the objects refer to each
  // other in a circle.
  std::unordered_set<std::uint32_t> in_progress_;
  std::unordered_map<std::uint32_t, std::vector<std::uint8_t>> stream_cache_;
  // Sum of the sizes put into stream_cache_. Nothing is evicted, so it just grows, and it stays
  // within kStreamCacheBudget; the subtractions from the budget rely on that.
  std::size_t stream_cache_bytes_ = 0;
  // Streams over kStreamCacheLimit that stream_data has decoded once. A second decode shows that
  // they are used again and makes them worth caching.
  std::unordered_set<std::uint32_t> large_streams_seen_;
  // Streams whose data could not be decoded: the same bytes through the
  // same filters fail the same way, and a JBIG2 image that ran out of time
  // would take its whole time-out again at every use.
  std::unordered_map<std::uint32_t, PdfError> undecodable_streams_;
  std::unordered_map<std::uint32_t, ObjStmCache> objstm_cache_;
  // Sorted by object number, then by place in the file. An empty list still counts as filled, so a
  // file without headers is scanned once too.
  std::optional<std::vector<ScannedHeader>> scanned_offsets_;
  // Every "endstream" of the file in ascending order, found on first need,
  // so that repeated searches for a stream's end cost a look-up each.
  std::optional<std::vector<std::size_t>> endstream_positions_;
  // Failures of nested resolutions, by nesting level, kept only while the
  // call one level up runs: its later attempts (a stream retried at the
  // offset the header scan found) would fail the same way, and redoing
  // them at every level of a chain would double the work per level.
  std::vector<std::unordered_map<std::uint32_t, PdfError>> nested_failures_ =
      std::vector<std::unordered_map<std::uint32_t, PdfError>>(kMaxNesting + 2);
};

// Leaves a nesting level: the failures its callees left behind are
// forgotten (the next call at this level runs with other objects in
// progress).
struct Resolver::NestingGuard {
  const Resolver& r;
  ~NestingGuard() {
    auto& failures = r.caches_->nested_failures_;
    // The counter still stands at the level being left, so + 1 is the level of its callees.
    // Leaving level 2 clears the failures of level 3; those of level 2 itself stay until level 1
    // is left.
    if (r.nesting_ + 1 < failures.size() && !failures[r.nesting_ + 1].empty()) failures[r.nesting_ + 1].clear();
    --r.nesting_;
  }
};

Resolver::Resolver(std::span<const std::uint8_t> data, const XrefTable& table)
    : data_(data), xref_(table), caches_(std::make_unique<Caches>()) {}

// Takes over the table and the encryption state. With a null state, strings and stream data are
// used as they stand in the file.
Resolver::Resolver(std::span<const std::uint8_t> data, XrefTable&& table, std::unique_ptr<EncryptionState> encryption)
    : data_(data), xref_(std::move(table)), encryption_(std::move(encryption)), caches_(std::make_unique<Caches>()) {}

// Defaulted here because Caches is complete only in this source, and unique_ptr needs the whole
// type to destroy it. A moved-from resolver has no caches, and the look-ups use them unchecked, so
// it may only be assigned to or destroyed.
Resolver::Resolver(Resolver&&) noexcept = default;
Resolver& Resolver::operator=(Resolver&&) noexcept = default;
Resolver::~Resolver() = default;

bool Resolver::is_stream_cached(std::uint32_t num) const { return caches_->stream_cache_.contains(num); }
bool Resolver::is_objstm_cached(std::uint32_t num) const { return caches_->objstm_cache_.contains(num); }
bool Resolver::is_object_cached(std::uint32_t num) const { return caches_->object_cache_.contains(num); }

// On failure the counter is left alone, so a NestingGuard must be created just after a successful
// call and not after a failed one; otherwise the counter would drift.
std::expected<void, PdfError> Resolver::enter() const {
  if (nesting_ >= kMaxNesting)
    return std::unexpected(PdfError::other("objects nested deeper than " + std::to_string(kMaxNesting) +
                                           " levels of resolution"));
  ++nesting_;
  return {};
}

// ---------------------------------------------------------------------------
// Objects

PdfResult<PdfObj> Resolver::resolve(std::uint32_t num, std::uint16_t gen) const {
  // The cache is asked before the nesting limit, so an object already known can be had at any
  // depth.
  if (const auto it = caches_->object_cache_.find(num); it != caches_->object_cache_.end()) return it->second;
  const unsigned level = nesting_ + 1;
  // Level 1 keeps no failures: there is no call above it that could try again. A failure found
  // here saves repeating the whole chain below this object.
  if (level >= 2 && level < caches_->nested_failures_.size())
    if (const auto it = caches_->nested_failures_[level].find(num); it != caches_->nested_failures_[level].end())
      return pdf_fail(it->second);
  if (auto e = enter(); !e) return pdf_fail(std::move(e.error()));
  PdfResult<PdfObj> r;
  {
    NestingGuard nesting{*this};
    // This return skips the recording of failures below. Whether a number is in progress depends
    // on the callers, so the refusal is not kept as a property of the object.
    if (!caches_->in_progress_.insert(num).second) return pdf_fail(PdfError::circular_reference(num, gen));
    // Destroyed before the nesting guard, so the number is free again by the time the level is
    // left.
    InProgress guard{caches_->in_progress_, num};
    r = resolve_uncached(num, gen);
  }
  if (r) {
    // The entry may exist already: resolve_compressed stores the object under the number its
    // stream lists, which is normally this one.
    caches_->object_cache_.insert_or_assign(num, *r);
  } else if (level >= 2) {
    caches_->nested_failures_[level].insert_or_assign(num, r.error());
  }
  return r;
}

namespace {
namespace definition_choice {

// How good a definition of an object is, for one of generation `gen`:
// one that ends as an object ends (by "endobj", or a stream by its end
// keyword) beats one cut short or run into other bytes, then one of the
// generation asked for beats another.
int score(bool complete, std::uint16_t header_generation, std::uint16_t gen) {
  // Completeness weighs more than the generation: a complete object of another generation scores 2
  // and beats one of the right generation that is cut short, which scores 1.
  return (complete ? 2 : 0) + (header_generation == gen ? 1 : 0);
}
// Both points together, 2 + 1. It has to change with the weights above, since the searches stop as
// soon as it is reached.
constexpr int kBest = 3;

}  // namespace definition_choice
}  // namespace

// Tries the place the table gives, then the definitions found by the header scan. Objects written
// directly in the file are deciphered on the way out; those from object streams are not, as their
// stream was deciphered whole.
PdfResult<PdfObj> Resolver::resolve_uncached(std::uint32_t num, std::uint16_t gen) const {
  const XrefEntry* e = xref_.get(num);
  // A missing or free entry ends the look-up here, without a header scan: a deleted object whose
  // old bytes are still in the file stays deleted.
  if (!e || e->is_free()) return pdf_fail(PdfError::object_not_found(num, gen));
  if (e->is_compressed()) return resolve_compressed(num, gen, e->stream(), e->index());
  // Definitions are weighed against the generation in the table, not the one asked for; the latter
  // goes into the messages and the deciphering.
  const std::uint16_t listed = e->generation();
  auto placed = read_object_at(e->offset(), true, num);
  if (placed && definition_choice::score(placed->complete, placed->generation, listed) == definition_choice::kBest) {
    // The object is good, but its entry came from a scan and not from the table, which is worth a
    // note as well.
    if (xref_.found_by_scan.contains(num))
      note_repair("object " + std::to_string(num) + " " + std::to_string(gen) +
                  " is missing from the cross-reference table");
    return decrypt_object(std::move(placed->obj), num, gen);
  }
  // Garbage at the table's offset, another object there, an object cut
  // short, or another generation of this one: the file's definitions of
  // the object are weighed, the last of the best taken (a later one is
  // what an update left); the table's own stays unless one is better.
  auto found = best_definition(num, listed, placed ? std::optional(placed->header) : std::nullopt);
  // The comparison is strict, so on equal scores the table's own object stays. If that one is
  // complete but of another generation (2), a complete one of the listed generation (3) replaces
  // it, while one cut short (1) does not.
  if (found && *found &&
      (!placed || definition_choice::score((*found)->complete, (*found)->generation, listed) >
                      definition_choice::score(placed->complete, placed->generation, listed))) {
    note_repair("object " + std::to_string(num) + " " + std::to_string(gen) +
                " is not where the cross-reference table places it");
    return decrypt_object(std::move((*found)->obj), num, gen);
  }
  // The object at the table's offset is imperfect but nothing better was found, so it is used
  // without a repair note.
  if (placed) return decrypt_object(std::move(placed->obj), num, gen);
  if (!found) return pdf_fail(PdfError::object_not_found(num, 0));
  return pdf_fail(std::move(found->error()));
}

// Nullopt means there was no definition to try, an error means that those tried could not be read.
// `skip` is the header of a definition the caller has read already. The object comes back
// undeciphered; the caller does that.
std::optional<PdfResult<Resolver::PlacedObject>> Resolver::best_definition(std::uint32_t num, std::uint16_t gen,
                                                                          std::optional<std::size_t> skip) const {
  const std::span<const ScannedHeader> headers = scanned_offsets();
  // The comparison looks at the number alone, which matches the order of the list, so the range
  // holds the headers of this number in file order.
  const auto [lo, hi] = std::equal_range(headers.begin(), headers.end(), ScannedHeader{num, 0, 0},
                                         [](const ScannedHeader& a, const ScannedHeader& b) { return a.num < b.num; });
  std::optional<PlacedObject> best;
  int best_score = -1;
  std::optional<PdfError> first_failure;
  for (auto it = hi; it != lo;) {
    const auto next = it;
    --it;
    if (it->offset == skip) continue;
    // An earlier definition is read up to the next one (its stream data
    // may reach beyond): a file of many broken definitions of one object
    // is then read once per look-up, not once per definition.
    auto r = read_object_at(it->offset, false, 0, next == hi ? SIZE_MAX : next->offset);
    if (!r) {
      // The walk goes backwards, so this is the failure of the last readable header position tried
      // first, the one nearest the end of the file.
      if (!first_failure) first_failure = std::move(r.error());
      continue;
    }
    const int score = definition_choice::score(r->complete, r->generation, gen);
    // Being strict while walking backwards, this lets the later definition win a tie. With scores
    // 2, 2 and 1 in file order, the third is taken first, the second replaces it, and the first
    // does not.
    if (score > best_score) {
      best_score = score;
      best = std::move(*r);
      if (score == definition_choice::kBest) break;
    }
  }
  if (best) return PdfResult<PlacedObject>(std::move(*best));
  if (first_failure) return PdfResult<PlacedObject>(pdf_fail(std::move(*first_failure)));
  return std::nullopt;
}

// While repair_notes_ is unset, the first repair is put aside in withheld_repair_ and nothing is
// printed. Once it is set, one warning is printed and later repairs stay silent, so a badly
// damaged file does not flood the output.
void Resolver::note_repair(std::string_view what, std::string_view remedy) const {
  if (!repair_notes_) {
    if (!withheld_repair_) withheld_repair_ = RepairNote{std::string(what), std::string(remedy)};
    return;
  }
  if (repair_noted_) return;
  repair_noted_ = true;
  diagnostics::print_warning("damaged file: " + std::string(what) + "; " + std::string(remedy));
}

namespace {
namespace object_stream_places {

// Where object `num` is in the stream's header table, for an index that
// does not lead to it: the place whose low 16 bits are `index` (an index
// field that wrapped), else the last place listing the number.
std::optional<std::size_t> place_of(ObjStmCache& c, std::uint32_t num, std::uint16_t index) {
  // Built on first need, as most look-ups do not come here. The pairs sort by number and then by
  // place, so searching for (num, 0) finds the lowest place of that number.
  if (!c.places_by_number) {
    std::vector<std::pair<std::uint32_t, std::size_t>> places;
    places.reserve(c.objects.size());
    for (std::size_t k = 0; k < c.objects.size(); ++k) places.emplace_back(c.objects[k].first, k);
    std::sort(places.begin(), places.end());
    c.places_by_number = std::move(places);
  }
  const auto& places = *c.places_by_number;
  auto it = std::lower_bound(places.begin(), places.end(), std::pair<std::uint32_t, std::size_t>(num, 0));
  std::optional<std::size_t> found;
  for (; it != places.end() && it->first == num; ++it) {
    // A 16-bit index cannot express places from 65536 on: place 65541 is stored as 5, and the
    // narrowing cast here gives 5 again.
    if (std::uint16_t(it->second) == index) return it->second;
    found = it->second;
  }
  return found;
}

}  // namespace object_stream_places
}  // namespace

// Takes the object from the given place in the object stream if the number there agrees. Otherwise
// the stream's own table, the definitions written out in the file, and finally the given place are
// tried in that order.
PdfResult<PdfObj> Resolver::resolve_compressed(std::uint32_t num, std::uint16_t gen, std::uint32_t stream,
                                               std::uint16_t index) const {
  const std::string where = "object " + std::to_string(num) + " " + std::to_string(gen) + " is not at index " +
                            std::to_string(index) + " of object stream " + std::to_string(stream);
  // The object as written out in the file, for one its stream does not give.
  auto written_out = [&](std::string_view why) -> std::optional<PdfObj> {
    // No header is skipped, since none has been read for this object yet. Such a copy stands
    // outside the object stream, so its strings are deciphered by its own number.
    auto direct = best_definition(num, gen, std::nullopt);
    if (!direct || !*direct) return std::nullopt;
    note_repair(where + std::string(why));
    return decrypt_object(std::move((*direct)->obj), num, gen);
  };
  if (auto r = ensure_objstm_cached(stream); !r) {
    if (auto direct = written_out(", which cannot be read")) return std::move(*direct);
    return pdf_fail(std::move(r.error()));
  }
  const auto it = caches_->objstm_cache_.find(stream);
  if (it == caches_->objstm_cache_.end())
    return pdf_fail(PdfError::other("ObjStm " + std::to_string(stream) + " not in cache"));
  // Kept as a reference because written_out can resolve further objects and add object streams to
  // the map. Growth of an unordered_map invalidates iterators but not references to its elements.
  ObjStmCache& c = it->second;
  std::size_t place = index;
  if (place >= c.objects.size() || c.objects[place].first != num) {
    // The stream does not hold the object at that place: it is looked up
    // by its number in the stream's own table, then among the objects
    // written out in the file; the place given is the last resort.
    if (const auto found = object_stream_places::place_of(c, num, index)) {
      place = *found;
      note_repair(where + " where the cross-reference table places it", "found by its number in the stream's table");
    } else if (auto direct = written_out(" where the cross-reference table places it")) {
      return std::move(*direct);
    }
  }
  // Reached with an index past the table when the number was found nowhere. An index within the
  // table goes on, even though another number is listed there.
  if (place >= c.objects.size())
    return pdf_fail(PdfError::other("index " + std::to_string(index) + " out of range in object stream " +
                                    std::to_string(stream)));
  const auto [listed, rel] = c.objects[place];
  // Offsets count from /First: with first = 50 and rel = 12 the object starts at byte 62. The sum
  // is held at SIZE_MAX instead of wrapping, so the check below refuses it.
  const std::size_t pos = rel > SIZE_MAX - c.first ? SIZE_MAX : c.first + rel;
  if (pos >= c.data.size())
    return pdf_fail(PdfError::other("object offset " + std::to_string(pos) + " out of range in stream " +
                                    std::to_string(stream)));
  Lexer lx(c.data, pos);
  auto obj = parse_object(lx);
  if (!obj) return obj;
  ++stats_.objects_parsed;
  // The whole object stream was deciphered. The object goes into the cache
  // under the number its stream lists as well.
  caches_->object_cache_.try_emplace(listed, *obj);
  return obj;
}

// Follows one reference. If the object it names is itself a reference, that one is returned as it
// is.
PdfResult<PdfObj> Resolver::deref(const PdfObj& obj) const {
  if (const auto r = obj.as_ref()) return resolve(r->num, r->gen);
  return obj;
}

// The function holds a pointer to this resolver, so it must not be used after the resolver is
// moved or destroyed. A failure becomes nullopt and its reason is lost.
ObjectDeref Resolver::object_deref() const {
  return [this](const PdfObj& o) -> std::optional<PdfObj> {
    auto r = deref(o);
    if (!r) return std::nullopt;
    return std::move(*r);
  };
}

// Deciphers the strings in an object written directly in the file. The number and generation go
// into the deciphering, so they must be those of the enclosing object, also for strings nested
// deep inside it.
PdfObj Resolver::decrypt_object(PdfObj obj, std::uint32_t num, std::uint16_t gen) const {
  if (!encryption_) return obj;
  // Parsed objects nest at most as deep as the lexer allows, so a
  // recursive walk is bounded.
  struct Walk {
    const EncryptionState& enc;
    std::uint32_t num;
    std::uint16_t gen;
    void dict(PdfDict& d) const {
      for (PdfDictEntry& e : d.entries) value(e.value);
    }
    void value(PdfObj& o) const {
      if (const Bytes* s = o.as_string()) {
        // The plain bytes are a separate result, so replacing `o` afterwards, which ends the life
        // of the string `s` points to, does no harm.
        const auto plain = enc.decrypt_data(s->span(), num, gen, enc.string_method);
        o = PdfObj::make_string(Bytes(plain.data(), plain.size()));
      } else if (PdfArray* a = o.as_array()) {
        for (PdfObj& e : *a) value(e);
      } else if (PdfDict* d = o.as_dict()) {
        dict(*d);
      } else if (PdfStream* st = o.as_stream()) {
        // Just the dictionary: the stream's data is still in the file and is deciphered when it is
        // read, with the stream method in place of the string method.
        dict(st->dict);
      }
    }
  };
  Walk{*encryption_, num, gen}.value(obj);
  return obj;
}

// Tests the shape of a header, two integers and "obj", and says nothing about which object it is.
// The lexer splits the tokens, so this accepts spacing that the stricter header scan passes over.
bool Resolver::try_parse_obj_header_relaxed(std::uint64_t offset) const {
  if (offset >= data_.size()) return false;
  Lexer lx(data_, std::size_t(offset));
  auto a = lx.next_token();
  if (!a || a->kind() != TokenKind::Int) return false;
  auto b = lx.next_token();
  if (!b || b->kind() != TokenKind::Int) return false;
  auto c = lx.next_token();
  return c && c->is_keyword("obj");
}

// Gives the object as written: its strings are not deciphered and it is not put into the object
// cache.
PdfResult<PdfObj> Resolver::parse_object_at(std::uint64_t offset, bool verify, std::uint32_t expected) const {
  auto placed = read_object_at(offset, verify, expected);
  if (!placed) return pdf_fail(std::move(placed.error()));
  return std::move(placed->obj);
}

// With `verify` the number in the header must be `expected`. `end` bounds the parsing of the
// header and the object, but not the stream data, which is measured against the whole file. An
// object that parses but lacks its end keyword is returned as not complete instead of failing.
PdfResult<Resolver::PlacedObject> Resolver::read_object_at(std::uint64_t offset, bool verify, std::uint32_t expected,
                                                          std::size_t end) const {
  const std::size_t n = data_.size();
  if (offset >= n) return pdf_fail(PdfError::invalid_object(offset));
  std::optional<std::size_t> start;
  if (try_parse_obj_header_relaxed(offset)) {
    start = std::size_t(offset);
  } else {
    // An offset slightly too far is walked back. If "12 0 obj" starts at 1000 and the table says
    // 1003, the third step arrives at 1000. The blank required before the start keeps the walk
    // from stopping at 1001 and reading "2 0 obj".
    for (std::uint64_t back = 1; back <= 20 && back <= offset; ++back) {
      const std::size_t p = std::size_t(offset - back);
      const bool after_space =
          p == 0 || data_[p - 1] == '\t' || data_[p - 1] == '\n' || data_[p - 1] == '\r' || data_[p - 1] == ' ';
      if (after_space && try_parse_obj_header_relaxed(p)) {
        start = p;
        break;
      }
    }
  }
  if (!start) return pdf_fail(PdfError::invalid_object(offset));

  // Raising the bound to at least the start keeps it from lying before the lexer's first position
  // when the header was found elsewhere than at `offset`.
  Lexer lx(data_.first(std::max(std::min(end, n), *start)), *start);
  auto num = lx.next_token();
  if (!num) return pdf_fail(std::move(num.error()));
  auto generation = lx.next_token();
  if (!generation) return pdf_fail(std::move(generation.error()));
  if (auto t = lx.next_token(); !t) return pdf_fail(std::move(t.error()));
  if (num->kind() != TokenKind::Int) return pdf_fail(PdfError::invalid_object(offset));
  if (verify && std::uint32_t(std::uint64_t(num->integer())) != expected)
    return pdf_fail(PdfError::invalid_object(offset));
  // The relaxed header test made it an integer.
  const auto header_generation = std::uint16_t(std::uint64_t(generation->integer()));
  auto placed = [&](PdfObj obj, bool complete) {
    ++stats_.objects_parsed;
    return PlacedObject{std::move(obj), header_generation, *start, complete};
  };

  auto obj = parse_object(lx);
  if (!obj) return pdf_fail(std::move(obj.error()));
  // For an object that is no dictionary, a bad token after it merely marks it as not complete; the
  // value has already been read in full.
  if (!obj->as_dict()) {
    const auto next = lx.next_token();
    return placed(std::move(*obj), next && next->is_keyword("endobj"));
  }
  auto next = lx.next_token();
  if (!next) return pdf_fail(std::move(next.error()));
  if (!next->is_keyword("stream")) return placed(std::move(*obj), next->is_keyword("endobj"));

  std::size_t data_start = lx.pos;
  // Skips one line end after the keyword: CR LF, LF or a lone CR. Further blank lines belong to
  // the data.
  if (data_start < n && data_[data_start] == '\r') ++data_start;
  if (data_start < n && data_[data_start] == '\n') ++data_start;
  data_start = std::min(data_start, n);

  PdfDict dict = std::move(*obj->as_dict());
  std::size_t length;
  // Whether the data ends with its end keyword.
  bool ended = true;
  // The length may be a reference, so this can resolve another object while this one is in
  // progress. A length that refers back to its own stream fails as circular and is then treated
  // like a missing one.
  auto declared = resolve_stream_length(dict);
  // A negative length is read as a missing one.
  if (declared && *declared < 0) declared = pdf_fail(PdfError::missing_length());
  if (declared) {
    const std::uint64_t want = std::uint64_t(*declared);
    // A declared length is believed if an end keyword follows it. If not, the next end keyword
    // decides, and when there is none the declared length is cut to the file and the object counts
    // as not complete.
    if (check_endstream_at(std::uint64_t(data_start) + want)) {
      length = std::size_t(std::min<std::uint64_t>(want, n - data_start));
    } else if (auto found = recover_stream_length(data_start)) {
      length = *found;
    } else {
      length = std::size_t(std::min<std::uint64_t>(want, n - data_start));
      ended = false;
    }
  } else {
    auto found = recover_stream_length(data_start);
    // With neither a usable length nor an end keyword there is nothing to tell where the data
    // stops, so the object fails.
    if (!found) return pdf_fail(std::move(found.error()));
    length = *found;
  }
  // The stream refers to its data by offset and length in the file; no bytes are copied here.
  return placed(PdfObj::make_stream(std::move(dict), data_start, length), ended);
}

PdfResult<std::int64_t> Resolver::resolve_stream_length(const PdfDict& dict) const {
  const PdfObj* len = dict.get("Length");
  if (!len) return pdf_fail(PdfError::missing_length());
  if (const auto v = len->as_int()) return *v;
  if (const auto r = len->as_ref()) {
    auto target = resolve(r->num, r->gen);
    if (!target) return pdf_fail(std::move(target.error()));
    if (const auto v = target->as_int()) return *v;
  }
  // Also reached when the value, direct or behind a reference, is no integer, so callers can treat
  // that as a missing length.
  return pdf_fail(PdfError::missing_length());
}

// Measures from `start` to the next "endstream", less the line ends and spaces before it. With
// start 100, the keyword at 158 and CR LF before it, the length is 56.
PdfResult<std::size_t> Resolver::recover_stream_length(std::size_t start) const {
  if (!caches_->endstream_positions_) {
    std::vector<std::size_t> found;
    const std::string_view text = resolver_text(data_);
    for (std::size_t p = text.find("endstream"); p != std::string_view::npos; p = text.find("endstream", p + 9))
      found.push_back(p);
    caches_->endstream_positions_ = std::move(found);
  }
  // Occurrences cannot overlap, so the first at or after `start` is among
  // those found.
  const auto& pos = *caches_->endstream_positions_;
  auto it = std::lower_bound(pos.begin(), pos.end(), start);
  if (it == pos.end()) return pdf_fail(PdfError::missing_length());
  std::size_t end = *it;
  while (end > start && (data_[end - 1] == '\n' || data_[end - 1] == '\r' || data_[end - 1] == ' ')) --end;
  return end - start;
}

// Looks at three positions, for data followed directly by the keyword, by one line-end byte, or by
// CR LF. The misspelt "endsteam" counts as an end too, though recover_stream_length does not
// search for it.
bool Resolver::check_endstream_at(std::uint64_t offset) const {
  for (std::uint64_t p = offset; p < offset + 3 && p >= offset; ++p)
    if (resolver_bytes_at(data_, p, "endstream") || resolver_bytes_at(data_, p, "endsteam")) return true;
  return false;
}

// Walks the raw bytes once for "number generation obj" with single spaces, without regard to what
// they belong to, so text inside stream data is listed too. The span returned points into the
// caches and stays valid because the list is not changed once filled.
std::span<const Resolver::ScannedHeader> Resolver::scanned_offsets() const {
  if (caches_->scanned_offsets_) return *caches_->scanned_offsets_;
  ++stats_.header_scans;
  std::vector<ScannedHeader> found;
  const std::span<const std::uint8_t> d = data_;
  const std::size_t n = d.size();
  std::size_t p = 0;
  while (p < n) {
    // A number must begin the file or follow a space or line end, so the tail of a longer word or
    // number is not taken for a header.
    if (!resolver_digit(d[p]) || !(p == 0 || d[p - 1] == ' ' || d[p - 1] == '\n' || d[p - 1] == '\r')) {
      ++p;
      continue;
    }
    const std::size_t start = p;
    std::uint64_t num = 0;
    bool fits = true;
    while (p < n && resolver_digit(d[p])) {
      num = num * 10 + (d[p] - '0');
      // Once past 32 bits the value is held at 2^32, which keeps the sum from overflowing on long
      // runs of digits. Such a header is read to its end but not listed.
      if (num > 0xFFFFFFFFu) fits = false, num = 0x100000000u;
      ++p;
    }
    // The position already stands behind the digits, so the outer loop goes on from there and
    // makes progress.
    if (p >= n || d[p] != ' ') continue;
    ++p;
    const std::size_t gen_start = p;
    std::uint32_t gen = 0;
    while (p < n && resolver_digit(d[p])) gen = std::min<std::uint32_t>(gen * 10 + (d[p++] - '0'), 0xFFFF);
    if (p == gen_start || p >= n || d[p] != ' ') continue;
    ++p;
    if (!resolver_bytes_at(d, p, "obj")) continue;
    p += 3;
    if (p < n) {
      const std::uint8_t c = d[p];
      // The byte after "obj" must be a blank or open a value, so a word such as "object" is passed
      // over. A header at the very end of the file needs no such byte.
      const bool ok = c == 9 || c == 10 || c == 12 || c == 13 || c == 32 || c == '(' || c == '/' || c == '<' ||
                      c == '[';
      if (!ok) continue;
    }
    // For "12 0 obj<<" starting at byte 41 the entry is number 12, generation 0, offset 41.
    if (fits) found.push_back({std::uint32_t(num), std::uint16_t(gen), start});
  }
  // By number; each number's headers stay in file order.
  std::stable_sort(found.begin(), found.end(),
                   [](const ScannedHeader& a, const ScannedHeader& b) { return a.num < b.num; });
  caches_->scanned_offsets_ = std::move(found);
  return *caches_->scanned_offsets_;
}

// ---------------------------------------------------------------------------
// Object streams

std::expected<void, PdfError> Resolver::ensure_objstm_cached(std::uint32_t stream) const {
  // Decodes an object stream and reads its table of numbers and offsets. An entry is stored only
  // after all of that has succeeded, so a failing stream leaves no half-filled one.
  if (caches_->objstm_cache_.contains(stream)) return {};
  auto obj = resolve(stream, 0);
  if (!obj) return std::unexpected(std::move(obj.error()));
  const PdfStream* s = obj->as_stream();
  if (!s) return std::unexpected(PdfError::other("object stream " + std::to_string(stream) + " is not a stream"));
  std::vector<std::uint8_t> bytes;
  const auto raw = raw_bytes(*s);
  // Deciphering comes before the filters, because the data was encrypted after it was compressed.
  // Generation 0 is used here as in the look-up above.
  if (encryption_) {
    bytes = encryption_->decrypt_data(raw, stream, 0, encryption_->stream_method);
  } else {
    bytes.assign(raw.begin(), raw.end());
  }
  const ObjectDeref deref = object_deref();
  auto fl = filters::parse_filters(s->dict, &deref);
  if (!fl) return std::unexpected(std::move(fl.error()));
  if (!fl->filters.empty()) {
    auto out = filters::decode_stream(bytes, fl->filters, fl->params, std::nullopt);
    if (!out) return std::unexpected(std::move(out.error()));
    bytes = std::move(*out);
  }
  ++stats_.objstms_decoded;
  const auto count = s->dict.get_int("N");
  if (!count) return std::unexpected(PdfError::missing_key("N"));
  const auto first = s->dict.get_int("First");
  if (!first) return std::unexpected(PdfError::missing_key("First"));

  ObjStmCache c;
  // A negative /First becomes 0, which leaves no header bytes to read and so an empty table.
  c.first = *first < 0 ? 0 : std::size_t(std::min<std::uint64_t>(std::uint64_t(*first), SIZE_MAX));
  const std::size_t header_end = std::min(c.first, bytes.size());
  // The lexer sees just the header, so a /N that is too large cannot make it read the numbers
  // inside the objects as further pairs.
  Lexer lx(std::span<const std::uint8_t>(bytes).first(header_end));
  // /N only bounds the pairs read; each pair takes at least four bytes.
  const std::uint64_t n = *count < 0 ? 0 : std::uint64_t(*count);
  // The reservation is bound by the bytes present: 40 header bytes reserve at most 11 entries,
  // even if /N claims billions.
  c.objects.reserve(std::size_t(std::min<std::uint64_t>(n, header_end / 4 + 1)));
  for (std::uint64_t k = 0; k < n; ++k) {
    auto a = lx.next_token();
    if (!a) return std::unexpected(std::move(a.error()));
    // A token that is no integer ends the table and the pairs read so far stay. A token that
    // cannot be read fails the whole stream.
    if (a->kind() != TokenKind::Int) break;
    auto b = lx.next_token();
    if (!b) return std::unexpected(std::move(b.error()));
    if (b->kind() != TokenKind::Int) break;
    const std::int64_t off = b->integer();
    // A negative offset is kept as SIZE_MAX, which resolve_compressed reports as out of range.
    // Dropping the pair would shift the index of the objects after it.
    c.objects.emplace_back(std::uint32_t(std::uint64_t(a->integer())), off < 0 ? SIZE_MAX : std::size_t(off));
  }
  // Moved last, since the lexer reads from these bytes. The header stays in front of them, as
  // positions are counted with /First included.
  c.data = std::move(bytes);
  caches_->objstm_cache_.insert_or_assign(stream, std::move(c));
  return {};
}

// ---------------------------------------------------------------------------
// Streams

std::span<const std::uint8_t> Resolver::raw_bytes(const PdfStream& s) const {
  // The bytes as stored, still encrypted and filtered. The part beyond the end of the file is cut
  // off, and an offset past the end gives an empty span.
  if (s.offset >= data_.size()) return {};
  return data_.subspan(s.offset, std::min(s.length, data_.size() - s.offset));
}

namespace {
namespace image_stream_size {

// The bytes an image XObject's filters give, when its dictionary tells
// them directly (a device colour space or a mask, a bit depth, the size,
// a PNG predictor's tag byte per row); 0 otherwise. A hint for the
// decoder's first buffer, never trusted as the data's length.
std::size_t expected_bytes(const PdfDict& dict, const FilterList& filters) {
  if (dict.get_name("Subtype") != std::optional<std::string_view>("Image")) return 0;
  const auto w = dict.get_int("Width"), h = dict.get_int("Height");
  // The limits keep the product in range: a row has at most 2^20 * 4 * 16 / 8 = 2^23 bytes, so the
  // whole stays near 2^43.
  if (!w || !h || *w <= 0 || *h <= 0 || *w > (1 << 20) || *h > (1 << 20)) return 0;
  std::int64_t components = 0, bits = 0;
  if (dict.get_bool("ImageMask").value_or(false)) {
    components = 1;
    bits = 1;
  } else {
    const auto space = dict.get_name("ColorSpace");
    if (space == std::optional<std::string_view>("DeviceGray")) components = 1;
    if (space == std::optional<std::string_view>("DeviceRGB")) components = 3;
    if (space == std::optional<std::string_view>("DeviceCMYK")) components = 4;
    bits = dict.get_int("BitsPerComponent").value_or(0);
  }
  if (components == 0 || (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)) return 0;
  // Rows are filled up to whole bytes: a mask 10 wide takes 2 bytes, an RGB row of 100 at 8 bits
  // takes 300.
  std::int64_t row = (*w * components * bits + 7) / 8;
  // Needs at least one filter, or the subtraction would wrap; decode_with_filters returns before
  // this when there is none. The last filter counts because its output is the final data.
  const std::size_t last = filters.filters.size() - 1;
  if (last < filters.params.size() && filters.params[last])
    if (filters.params[last]->get_int("Predictor").value_or(1) >= 10) ++row;
  // The 300-byte RGB row with a predictor byte and 50 rows gives 301 * 50 = 15050.
  return static_cast<std::size_t>(row * *h);
}

}  // namespace image_stream_size
}  // namespace

// Expects bytes that are already deciphered. Callers hold a nesting level, since fetching the
// JBIG2 globals leads back to stream_data_from_obj.
PdfResult<std::vector<std::uint8_t>> Resolver::decode_with_filters(std::span<const std::uint8_t> bytes,
                                                                   const PdfDict& dict) const {
  const ObjectDeref deref = object_deref();
  auto fl = filters::parse_filters(dict, &deref);
  if (!fl) return pdf_fail(std::move(fl.error()));
  if (fl->filters.empty()) return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  std::optional<std::vector<std::uint8_t>> globals;
  for (std::size_t i = 0; i < fl->filters.size(); ++i) {
    if (fl->filters[i] != Filter::JBIG2Decode || i >= fl->params.size() || !fl->params[i]) continue;
    const PdfObj* g = fl->params[i]->get("JBIG2Globals");
    if (!g) continue;
    auto gd = stream_data_from_obj(*g);
    // Globals that are named but cannot be read fail the whole stream; it is not decoded without
    // them.
    if (!gd) return gd;
    globals = std::move(*gd);
    break;
  }
  std::optional<std::span<const std::uint8_t>> gspan;
  // The span points into `globals`, which therefore has to live until the decoding below is done.
  if (globals) gspan = std::span<const std::uint8_t>(*globals);
  return filters::decode_stream(bytes, fl->filters, fl->params, gspan, kMaxDecodedBytes,
                                image_stream_size::expected_bytes(dict, *fl));
}

PdfResult<std::vector<std::uint8_t>> Resolver::stream_data(std::uint32_t num, std::uint16_t gen) const {
  // A cached stream or a remembered failure is answered before entering a level, so neither needs
  // room under the nesting limit.
  if (const auto it = caches_->stream_cache_.find(num); it != caches_->stream_cache_.end()) return it->second;
  if (const auto it = caches_->undecodable_streams_.find(num); it != caches_->undecodable_streams_.end())
    return pdf_fail(it->second);
  // Decode parameters can name further streams (JBIG2 globals), each
  // decoded by a nested call.
  if (auto e = enter(); !e) return pdf_fail(std::move(e.error()));
  NestingGuard nesting{*this};
  auto obj = resolve(num, gen);
  if (!obj) return pdf_fail(std::move(obj.error()));
  const PdfStream* s = obj->as_stream();
  if (!s)
    return pdf_fail(PdfError::other("object " + std::to_string(num) + " " + std::to_string(gen) + " is not a stream"));
  ++stats_.streams_decoded;
  const auto raw = raw_bytes(*s);
  PdfResult<std::vector<std::uint8_t>> out;
  if (encryption_) {
    const auto plain = encryption_->decrypt_data(raw, num, gen, encryption_->stream_method);
    out = decode_with_filters(plain, s->dict);
  } else {
    out = decode_with_filters(raw, s->dict);
  }
  if (!out) {
    // Just decompression failures are remembered. Others, such as reaching the nesting limit,
    // depend on the call and may not occur next time.
    if (out.error().kind() == PdfErrorKind::Decompression) caches_->undecodable_streams_.insert_or_assign(num, out.error());
    return out;
  }
  const std::size_t size = out->size();
  bool keep = size <= kStreamCacheLimit;
  // The insertion fails on the second visit, which is how a large stream decoded again becomes a
  // candidate for the cache.
  if (!keep && !caches_->large_streams_seen_.insert(num).second) keep = true;
  // A stream that does not fit the rest of the budget is still returned; it is merely decoded anew
  // next time.
  if (keep && size <= kStreamCacheBudget - caches_->stream_cache_bytes_) {
    caches_->stream_cache_bytes_ += size;
    caches_->stream_cache_.insert_or_assign(num, *out);
  }
  return out;
}

PdfResult<std::unique_ptr<ByteSource>> Resolver::stream_reader(std::uint32_t num, std::uint16_t gen) const {
  if (const auto it = caches_->stream_cache_.find(num); it != caches_->stream_cache_.end())
    return stream_reader::from_bytes(it->second);
  // The way for streams that cannot be read piece by piece, and for those whose object or filters
  // are at fault: stream_data decodes them, or reports the error.
  auto whole = [&]() -> PdfResult<std::unique_ptr<ByteSource>> {
    auto data = stream_data(num, gen);
    if (!data) return std::unexpected(std::move(data.error()));
    return stream_reader::from_bytes(std::move(*data));
  };
  PdfResult<PdfObj> obj(std::in_place);
  FilterList fl;
  {
    // The level covers resolving the object and its filters. It is left at the end of this block,
    // so reading from the source does not hold it.
    if (auto e = enter(); !e) return pdf_fail(std::move(e.error()));
    NestingGuard nesting{*this};
    obj = resolve(num, gen);
    if (!obj) return pdf_fail(std::move(obj.error()));
    if (!obj->as_stream()) return whole();
    const ObjectDeref deref = object_deref();
    auto parsed = filters::parse_filters(obj->as_stream()->dict, &deref);
    if (!parsed || !stream_reader::can_stream(*parsed)) return whole();
    fl = std::move(*parsed);
  }
  ++stats_.streams_decoded;
  const auto raw = raw_bytes(*obj->as_stream());
  // Deciphered bytes are a new buffer, passed on as a temporary; unencrypted ones are a view of
  // the file.
  auto source = encryption_ ? stream_reader::open(encryption_->decrypt_data(raw, num, gen, encryption_->stream_method), fl)
                            : stream_reader::open(raw, fl);
  if (!source) return source;
  // A stream that ends within the cache's limit is kept as stream_data
  // keeps it (a form drawn again, a page drawn again at another size, is
  // not decoded again); a longer one goes on from the bytes read ahead.
  std::vector<std::uint8_t> ahead;
  constexpr std::size_t kPiece = std::size_t{1} << 16;
  // Ends by the return at the stream's end, or with more than kStreamCacheLimit bytes read ahead,
  // by at most one piece.
  while (ahead.size() <= kStreamCacheLimit) {
    const std::size_t at = ahead.size();
    ahead.resize(at + kPiece);
    const std::size_t got = (*source)->read(std::span(ahead).subspan(at));
    // A read may give fewer bytes than asked for, so the buffer is cut back to what arrived before
    // the next piece is added.
    ahead.resize(at + got);
    if (got == 0) {
      if (ahead.size() <= kStreamCacheBudget - caches_->stream_cache_bytes_) {
        caches_->stream_cache_bytes_ += ahead.size();
        caches_->stream_cache_.insert_or_assign(num, ahead);
      }
      return stream_reader::from_bytes(std::move(ahead));
    }
  }
  // The bytes read ahead come first and the source goes on where they stop. Nothing is cached on
  // this path.
  return stream_reader::after_bytes(std::move(ahead), std::move(*source));
}

// A reference goes through stream_data with its caches. A stream passed directly has no number
// here, so it is decoded on the spot, without cache or deciphering.
PdfResult<std::vector<std::uint8_t>> Resolver::stream_data_from_obj(const PdfObj& obj) const {
  if (const auto r = obj.as_ref()) return stream_data(r->num, r->gen);
  const PdfStream* s = obj.as_stream();
  if (!s) return pdf_fail(PdfError::other("expected a stream object"));
  if (auto e = enter(); !e) return pdf_fail(std::move(e.error()));
  NestingGuard nesting{*this};
  return decode_with_filters(raw_bytes(*s), s->dict);
}

// Decodes no more than the start of a stream where the filters allow it. For a reference,
// stream_reader reads ahead up to the cache limit first, however small `max_bytes` is.
PdfResult<std::vector<std::uint8_t>> Resolver::stream_prefix_from_obj(const PdfObj& obj,
                                                                       std::size_t max_bytes) const {
  // This error stands if the object is neither a reference nor a stream.
  PdfResult<std::unique_ptr<ByteSource>> source = pdf_fail(PdfError::other("expected a stream object"));
  if (const auto r = obj.as_ref()) {
    source = stream_reader(r->num, r->gen);
  } else if (const PdfStream* s = obj.as_stream()) {
    if (auto e = enter(); !e) return pdf_fail(std::move(e.error()));
    NestingGuard nesting{*this};
    const ObjectDeref deref = object_deref();
    auto parsed = filters::parse_filters(s->dict, &deref);
    if (parsed && stream_reader::can_stream(*parsed)) {
      source = stream_reader::open(raw_bytes(*s), *parsed);
    } else {
      auto whole = decode_with_filters(raw_bytes(*s), s->dict);
      if (!whole) return std::unexpected(std::move(whole.error()));
      source = stream_reader::from_bytes(std::move(*whole));
    }
  }
  if (!source) return std::unexpected(std::move(source.error()));
  return stream_reader::read_up_to(**source, max_bytes);
}

// The result views the file's bytes, not the resolved object, so it outlives the local `o`. The
// data is as stored, still encrypted and filtered; an object that is not a reference gives
// nullopt.
std::optional<std::span<const std::uint8_t>> Resolver::raw_stream_bytes(const PdfObj& obj) const {
  const auto r = obj.as_ref();
  if (!r) return std::nullopt;
  auto o = resolve(r->num, r->gen);
  if (!o || !o->as_stream()) return std::nullopt;
  return raw_bytes(*o->as_stream());
}

// Gives a stream's deciphered but still filtered bytes as a copy of their own, with the filter
// names. The decode parameters are not passed on.
PdfResult<RawStream> Resolver::raw_stream_and_filters(const PdfObj& obj) const {
  const auto r = obj.as_ref();
  if (!r) return pdf_fail(PdfError::other("expected Ref"));
  auto o = resolve(r->num, r->gen);
  if (!o) return pdf_fail(std::move(o.error()));
  const PdfStream* s = o->as_stream();
  if (!s) return pdf_fail(PdfError::other("not a stream"));
  RawStream out;
  const auto raw = raw_bytes(*s);
  if (encryption_) {
    out.bytes = encryption_->decrypt_data(raw, r->num, r->gen, encryption_->stream_method);
  } else {
    out.bytes.assign(raw.begin(), raw.end());
  }
  const ObjectDeref deref = object_deref();
  auto fl = filters::parse_filters(s->dict, &deref);
  if (!fl) return pdf_fail(std::move(fl.error()));
  out.filters = std::move(fl->filters);
  return out;
}

}  // namespace vorn_pdf_reader
