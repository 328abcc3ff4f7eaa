/*
 * Copies an object of a PDF, with what it refers to, into a graph that no longer needs the file.
 * References become indexes into the graph's object list, and object 0 is the root. A Copier makes
 * one graph: values are copied by recursion, while referenced objects wait in a list and are
 * filled one by one. The CarryStore outlives the single copy and lets copies from one document
 * share stream data, earlier verdicts and the warnings already printed. An error anywhere gives up
 * the whole copy, so no partial graph is handed out.
 */
#include "pdf_reader/carried_objects.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "pdf_reader/diagnostics.h"
#include "pdf_reader/filters.h"
#include "pdf_reader/objects.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader {

using vorn_graphics::CarriedGraph;
using vorn_graphics::CarriedObject;
using vorn_graphics::CarriedValue;

namespace {
namespace carrying {

using carried_objects::kMaxBytes;
using carried_objects::kMaxDepth;
using carried_objects::Role;

// Gives each CarryStore its own number, which goes into the source of copied objects, so that
// equal object numbers from two documents stay apart. Relaxed order is enough, since only the
// uniqueness of the number matters.
std::atomic<std::uint64_t> next_document{1};

// The entries of an image XObject that tell how it is drawn; the others
// (its metadata, its place in the structure tree, its optional content,
// which the page's elements already follow) stay behind.
constexpr std::string_view kImageKeys[] = {
    "Type",   "Subtype",     "Width",       "Height", "ColorSpace",  "BitsPerComponent",
    "Intent", "ImageMask",   "Mask",        "Decode", "Interpolate", "SMask",
    "SMaskInData", "Filter", "DecodeParms", "Matte",
};

// The entries of an inline image that tell how it is drawn: the reader
// draws it without masks, so none that names one crosses.
constexpr std::string_view kInlineImageKeys[] = {
    "Type",   "Subtype",   "Width",  "Height",      "ColorSpace", "BitsPerComponent",
    "Intent", "ImageMask", "Decode", "Interpolate", "Filter",     "DecodeParms",
};

// Decides by role which dictionary entries cross: the two image roles keep a fixed list, Any keeps
// everything. A key left out here is never followed, so the objects behind it stay out of the
// graph too.
bool kept_key(Role role, std::string_view key) {
  const auto listed = [key](const auto& keys) {
    return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
  };
  switch (role) {
    case Role::Image: return listed(kImageKeys);
    case Role::InlineImage: return listed(kInlineImageKeys);
    case Role::Any: return true;
  }
  return true;
}

// Entries of every stream that the copy writes anew or cannot keep.
bool stream_key_rewritten(std::string_view key) { return key == "Length" || key == "Filter" || key == "DecodeParms"; }

// Text encodings in front of a stream's filters pay nothing in a file
// written anew: they are undone.
bool text_encoding(Filter f) { return f == Filter::ASCIIHexDecode || f == Filter::ASCII85Decode; }

// Serves for one run only: finish moves the graph out, and the byte budget is not refilled. It
// holds references to the resolver and the store, which must outlive it.
class Copier {
 public:
  Copier(const Resolver& resolver, CarryStore& store) : resolver_(resolver), store_(store) {}

  // Slot 0 is taken before anything is read, so the root keeps index 0 however many objects are
  // found. A root given by reference is also entered in the index map, so a reference back to it
  // from deeper down finds 0. A direct root must be a dictionary.
  PdfResult<vorn_graphics::SharedCarriedGraph> run(const PdfObj& root, Role role) {
    graph_.objects.emplace_back();
    if (const auto ref = root.as_ref()) {
      index_of_.emplace(CarryStore::ObjectKey{ref->num, ref->gen}, 0);
      pending_.push_back({0, *ref, role});
    } else {
      const PdfDict* dict = root.as_dict();
      if (!dict) return pdf_fail(PdfError::other("it is no dictionary"));
      auto value = dictionary(*dict, role, false, 0);
      if (!value) return std::unexpected(std::move(value.error()));
      graph_.objects[0].value = std::move(*value);
    }
    return finish();
  }

  // A stream of no object of the file: the dictionary and data given.
  PdfResult<vorn_graphics::SharedCarriedGraph> run_stream(const PdfDict& dict, std::span<const std::uint8_t> data,
                                                          Role role) {
    // The root is built in a local and stored afterwards, because references found on the way add
    // to graph_.objects and may move its elements.
    graph_.objects.emplace_back();
    CarriedObject root;
    if (auto ok = encoded_stream(dict, role, nullptr, data, root); !ok) return std::unexpected(std::move(ok.error()));
    graph_.objects[0] = std::move(root);
    return finish();
  }

 private:
  PdfResult<vorn_graphics::SharedCarriedGraph> finish() {
    // Objects are filled one after another from the list of those found,
    // so that a long chain of references takes no native stack.
    while (!pending_.empty()) {
      // Taken by value and popped first, as fill can push onto pending_ and move its elements.
      const Pending p = pending_.back();
      pending_.pop_back();
      if (auto ok = fill(p); !ok) return std::unexpected(std::move(ok.error()));
    }
    return std::make_shared<const CarriedGraph>(std::move(graph_));
  }

  // An object that has its index but not its contents yet.
  struct Pending {
    std::uint32_t index;
    PdfRef ref;
    Role role;
  };

  // Charges the budget before the memory is used. Comparing first keeps the unsigned subtraction
  // from wrapping: with 100 bytes left, a request for 150 fails instead of leaving a huge number.
  // The sum counts value sizes and payload bytes, so it is an estimate of the memory taken.
  PdfResult<void> spend(std::uint64_t bytes) {
    if (bytes > left_) {
      left_ = 0;
      return pdf_fail(PdfError::other("its objects take more than the " + std::to_string(kMaxBytes >> 20) +
                                      " MB a copy may hold"));
    }
    left_ -= bytes;
    return {};
  }

  // Returns the graph index for a reference, reserving a slot when it is first met. A later
  // reference gets the same index, so a shared object is copied once, with the role under which it
  // was first found.
  PdfResult<std::uint32_t> object(PdfRef ref, Role role) {
    const CarryStore::ObjectKey key{ref.num, ref.gen};
    if (const auto it = index_of_.find(key); it != index_of_.end()) return it->second;
    if (auto ok = spend(sizeof(CarriedObject)); !ok) return std::unexpected(std::move(ok.error()));
    const auto index = static_cast<std::uint32_t>(graph_.objects.size());
    graph_.objects.emplace_back();
    // Entered before the contents are read, which is what ends cycles: when object 0 refers to 1
    // and 1 back to 0, the second lookup finds 0 and queues nothing.
    index_of_.emplace(key, index);
    pending_.push_back({index, ref, role});
    return index;
  }

  // Copies one value with what is nested directly in it. The role is used only when the value is a
  // reference, where it passes to the object behind it; nested arrays and dictionaries are copied
  // in full.
  PdfResult<CarriedValue> value(const PdfObj& v, Role role, std::uint32_t depth) {
    // Guards the native stack, as direct values are copied by recursion. An array inside an array
    // adds one level, a dictionary inside a dictionary two. References don't count, since they
    // only queue work.
    if (depth > kMaxDepth) return pdf_fail(PdfError::other("its values nest too deep"));
    if (auto ok = spend(sizeof(CarriedValue)); !ok) return std::unexpected(std::move(ok.error()));
    switch (v.kind()) {
      case PdfKind::Null: return CarriedValue{};
      case PdfKind::Bool: return CarriedValue{*v.as_bool()};
      case PdfKind::Int: return CarriedValue{*v.as_int()};
      case PdfKind::Real: return CarriedValue{*v.as_real()};
      case PdfKind::Name:
        if (auto ok = spend(v.as_name()->size()); !ok) return std::unexpected(std::move(ok.error()));
        return CarriedValue{CarriedValue::Name{vorn_graphics::Bytes(v.as_name()->begin(), v.as_name()->end())}};
      case PdfKind::String:
        if (auto ok = spend(v.as_string()->size()); !ok) return std::unexpected(std::move(ok.error()));
        return CarriedValue{
            CarriedValue::String{vorn_graphics::Bytes(v.as_string()->begin(), v.as_string()->end())}};
      case PdfKind::Array: {
        CarriedValue::Array items;
        items.reserve(v.as_array()->size());
        for (const PdfObj& e : *v.as_array()) {
          auto item = value(e, Role::Any, depth + 1);
          if (!item) return item;
          items.push_back(std::move(*item));
        }
        return CarriedValue{std::move(items)};
      }
      case PdfKind::Dict: return dictionary(*v.as_dict(), Role::Any, false, depth + 1);
      case PdfKind::Stream: return pdf_fail(PdfError::other("it holds a stream that is no object of its own"));
      case PdfKind::Ref: {
        auto index = object(*v.as_ref(), role);
        if (!index) return std::unexpected(std::move(index.error()));
        return CarriedValue{CarriedValue::Ref{*index}};
      }
    }
    return CarriedValue{};
  }

  // An image's masks are images too.
  static Role entry_role(Role owner, std::string_view key) {
    return owner == Role::Image && (key == "SMask" || key == "Mask") ? Role::Image : Role::Any;
  }

  // With `stream` set, Length, Filter and DecodeParms are left out; encoded_stream then adds the
  // last two to match the data it really stores. Each value starts one level deeper than `depth`.
  PdfResult<CarriedValue> dictionary(const PdfDict& dict, Role role, bool stream, std::uint32_t depth) {
    CarriedValue::Dict entries;
    entries.reserve(dict.size());
    for (const PdfDictEntry& e : dict.entries) {
      const std::string_view key = e.key.view();
      if (!kept_key(role, key)) continue;
      if (stream && stream_key_rewritten(key)) continue;
      // Lookups take the last entry with a key: so does the copy.
      if (dict.get(key) != &e.value) continue;
      if (auto ok = spend(e.key.size()); !ok) return std::unexpected(std::move(ok.error()));
      auto v = value(e.value, entry_role(role, key), depth + 1);
      if (!v) return v;
      entries.emplace_back(vorn_graphics::Bytes(e.key.begin(), e.key.end()), std::move(*v));
    }
    return CarriedValue{std::move(entries)};
  }

  static CarriedValue name_value(std::string_view name) {
    return CarriedValue{CarriedValue::Name{vorn_graphics::Bytes(name.begin(), name.end())}};
  }

  // The stream's data and its filters as the reader reads them.
  PdfResult<void> stream(const Pending& p, const PdfStream& s, CarriedObject& out) {
    // Such a stream is refused, since the bytes in this file would not be its data.
    if (s.dict.get("F")) return pdf_fail(PdfError::other("its data lies in another file"));
    const CarryStore::ObjectKey key{p.ref.num, p.ref.gen};
    return encoded_stream(s.dict, p.role, &key, {}, out);
  }

  // A stream's dictionary and data: those of the file's object `key`
  // (copied once for all its copies), or else `given`.
  PdfResult<void> encoded_stream(const PdfDict& stream_dict, Role role, const CarryStore::ObjectKey* key,
                                 std::span<const std::uint8_t> given, CarriedObject& out) {
    auto dict = dictionary(stream_dict, role, true, 0);
    if (!dict) return std::unexpected(std::move(dict.error()));
    const ObjectDeref deref = resolver_.object_deref();
    auto list = filters::parse_filters(stream_dict, &deref);
    if (!list) return std::unexpected(std::move(list.error()));
    // Counts the text encodings at the front of the filter list. For ASCII85Decode then
    // FlateDecode it is 1: the first is undone and the data stays deflated. For FlateDecode then
    // ASCIIHexDecode it is 0, because a text encoding behind another filter can't be undone alone.
    std::size_t first = 0;
    while (first < list->filters.size() && text_encoding(list->filters[first])) ++first;
    const auto text_undone = [&](std::vector<std::uint8_t> bytes) -> PdfResult<std::vector<std::uint8_t>> {
      if (first == 0) return bytes;
      return filters::decode_stream(bytes, std::span(list->filters).first(first),
                                    std::span(list->params).first(first), std::nullopt);
    };

    vorn_graphics::SharedBytes data;
    if (!key) {
      auto bytes = text_undone(std::vector<std::uint8_t>(given.begin(), given.end()));
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      data = std::make_shared<const vorn_graphics::Bytes>(std::move(*bytes));
    } else if (const auto it = store_.stream_data.find(*key); it != store_.stream_data.end()) {
      // The stored bytes already had their text encodings undone, so they are used as they are and
      // must not pass through text_undone again.
      data = it->second;
    } else {
      auto raw = resolver_.raw_stream_and_filters(PdfObj::make_ref(key->first, key->second));
      if (!raw) return std::unexpected(std::move(raw.error()));
      auto bytes = text_undone(std::move(raw->bytes));
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      data = std::make_shared<const vorn_graphics::Bytes>(std::move(*bytes));
      // Stored only once reading and decoding have worked. Later copies hold the same buffer
      // through the shared pointer.
      store_.stream_data.emplace(*key, data);
    }
    // Shared data is charged as well, so the limit on one copy doesn't depend on what was copied
    // before it.
    if (auto ok = spend(data->size()); !ok) return std::unexpected(std::move(ok.error()));

    auto& entries = std::get<CarriedValue::Dict>(dict->v);
    const std::size_t kept = list->filters.size() - first;
    // When no filter is left the data is plain, and neither Filter nor DecodeParms is written.
    if (kept > 0) {
      CarriedValue::Array names, params;
      bool any_params = false;
      for (std::size_t i = first; i < list->filters.size(); ++i) {
        names.push_back(name_value(filters::filter_name(list->filters[i])));
        if (!list->params[i]) {
          // A null holds the place of a filter without parameters, so that both arrays stay
          // aligned. Two filters of which only the second has parameters give [null <<...>>].
          params.emplace_back();
          continue;
        }
        auto d = dictionary(*list->params[i], Role::Any, false, 1);
        if (!d) return std::unexpected(std::move(d.error()));
        params.push_back(std::move(*d));
        any_params = true;
      }
      // A single filter is written as a bare name with a bare dictionary, several as two arrays of
      // equal length. If no filter has parameters, DecodeParms is left out.
      if (kept == 1) {
        entries.emplace_back(vorn_graphics::Bytes{'F', 'i', 'l', 't', 'e', 'r'}, std::move(names.front()));
        if (any_params)
          entries.emplace_back(vorn_graphics::Bytes{'D', 'e', 'c', 'o', 'd', 'e', 'P', 'a', 'r', 'm', 's'},
                               std::move(params.front()));
      } else {
        entries.emplace_back(vorn_graphics::Bytes{'F', 'i', 'l', 't', 'e', 'r'}, CarriedValue{std::move(names)});
        if (any_params)
          entries.emplace_back(vorn_graphics::Bytes{'D', 'e', 'c', 'o', 'd', 'e', 'P', 'a', 'r', 'm', 's'},
                               CarriedValue{std::move(params)});
      }
    }
    out.value = std::move(*dict);
    out.data = std::move(data);
    return {};
  }

  // Reads one queued object and puts its copy into the slot reserved for it. The copy is built in
  // `done`, because reading it can reserve more slots and so move the elements of graph_.objects.
  PdfResult<void> fill(const Pending& p) {
    auto obj = resolver_.resolve(p.ref.num, p.ref.gen);
    if (!obj) return std::unexpected(std::move(obj.error()));
    CarriedObject done;
    // Records which object of which document this was. Roots given directly, without a reference,
    // don't get a source here.
    done.source = vorn_graphics::CarriedSource{store_.document, p.ref.num, p.ref.gen};
    if (const PdfStream* s = obj->as_stream()) {
      if (auto ok = stream(p, *s, done); !ok) return ok;
    } else if (const PdfDict* d = obj->as_dict()) {
      auto v = dictionary(*d, p.role, false, 0);
      if (!v) return std::unexpected(std::move(v.error()));
      done.value = std::move(*v);
    } else {
      // A reference to a reference is not followed as one: it stays a
      // value of its own object.
      auto v = value(*obj, Role::Any, 0);
      if (!v) return std::unexpected(std::move(v.error()));
      done.value = std::move(*v);
    }
    graph_.objects[p.index] = std::move(done);
    return {};
  }

  const Resolver& resolver_;
  CarryStore& store_;
  CarriedGraph graph_;
  // The graph index of each file object met so far, whether its slot is filled or still pending.
  std::map<CarryStore::ObjectKey, std::uint32_t> index_of_;
  std::vector<Pending> pending_;
  std::uint64_t left_ = kMaxBytes;
};

}  // namespace carrying
}  // namespace

CarryStore::CarryStore() : document(carrying::next_document.fetch_add(1, std::memory_order_relaxed)) {}

namespace carried_objects {

// A new Copier for each call gives each graph its own indexes and a full budget; only the store
// carries over.
PdfResult<vorn_graphics::SharedCarriedGraph> carry(const Resolver& resolver, const PdfObj& root, Role role,
                                                   CarryStore& store) {
  carrying::Copier copier(resolver, store);
  return copier.run(root, role);
}

// Wraps an inline image as an image XObject. The keys must already be in their long form: kept_key
// knows "Width", so an entry still called "W" would be dropped.
PdfResult<vorn_graphics::SharedCarriedGraph> carry_inline_image(const Resolver& resolver, const PdfDict& dict,
                                                                std::span<const std::uint8_t> data,
                                                                CarryStore& store) {
  PdfDict image;
  image.insert(std::string_view("Type"), PdfObj::make_name("XObject"));
  image.insert(std::string_view("Subtype"), PdfObj::make_name("Image"));
  // Type and Subtype were set above, and since lookups take the last entry with a key, the image's
  // own would otherwise win.
  for (const PdfDictEntry& e : dict.entries)
    if (e.key.view() != "Type" && e.key.view() != "Subtype") image.entries.push_back(e);
  carrying::Copier copier(resolver, store);
  // The data belongs to no numbered object, so it is copied from `data` and not put into the
  // store.
  return copier.run_stream(image, data, Role::InlineImage);
}

// Tells whether `root` can be carried, with either the graph or the reason against it. The answer
// is kept under the object's number and generation alone, so the first one stands for later calls,
// whatever role or `why_not` they pass. A root without a reference is worked out anew each time.
CarryStore::Verdict verdict(const Resolver& resolver, const PdfObj& root, Role role, CarryStore& store,
                            const std::string* why_not) {
  const auto ref = root.as_ref();
  if (ref)
    if (const auto it = store.verdicts.find({ref->num, ref->gen}); it != store.verdicts.end()) return it->second;
  CarryStore::Verdict v;
  // The caller has already found a reason against it, so no copy is tried and that reason becomes
  // the verdict.
  if (why_not) {
    v.why_not = *why_not;
  } else if (auto graph = carry(resolver, root, role, store)) {
    v.graph = std::move(*graph);
  } else {
    v.why_not = graph.error().message();
  }
  // Refusals are kept too, so an object that fails, perhaps after much reading, is not tried again
  // at its next use.
  if (ref) store.verdicts.emplace(CarryStore::ObjectKey{ref->num, ref->gen}, v);
  return v;
}

void tell(CarryStore& store, std::string_view what, const std::string& why) {
  std::string line(what);
  line += " (";
  line += why;
  line += ")";
  // insert reports whether the line was new, so a warning with the same subject and reason is
  // printed once per store, while a different reason for the same subject is still printed.
  if (!store.told.insert(line).second) return;
  diagnostics::print_warning(line);
}

}  // namespace carried_objects
}  // namespace vorn_pdf_reader
