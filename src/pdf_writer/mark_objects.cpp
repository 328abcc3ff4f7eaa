/*
 * Converts pdfmark values to PDF objects and writes the named objects they refer to. value() turns
 * a reference into an object number through number_of, which reserves the number on first use and
 * queues the name; write_pending later empties that queue, and converting a queued body may add
 * more names to it. append_entries and put_entries merge given entries into a dictionary with
 * opposite precedence.
 */
#include "pdf_writer/mark_objects.h"

#include <algorithm>
#include <cstdio>

#include "graphics/pdfmark_buffer.h"
#include "graphics/pdfmark_value.h"
#include "pdf_writer/pdf_writer.h"

namespace vorn_pdf_writer {

namespace {
namespace mark_values {

bool has_key(const PdfDictEntries& dict, std::string_view key) {
  return std::any_of(dict.begin(), dict.end(),
                     [&](const auto& e) { return std::string_view(reinterpret_cast<const char*>(e.first.data()),
                                                                  e.first.size()) == key; });
}

}  // namespace mark_values
}  // namespace

// The page references are held as a span and the marks by pointer, so both must outlive this
// object.
MarkObjects::MarkObjects(PdfWriter* writer, const vorn_graphics::PdfMarkBuffer* marks,
                         std::span<const std::uint32_t> page_refs, std::uint32_t catalog)
    : writer_(writer), marks_(marks), page_refs_(page_refs), catalog_(catalog) {}

// The whole line is the key for duplicates, so one missing name is reported once per kind of mark.
void MarkObjects::warn(std::string_view kind, const std::string& text) {
  std::string line = "warning: pdfmark /" + std::string(kind) + ": " + text + "\n";
  if (!warned_.insert(line).second) return;
  std::fwrite(line.data(), 1, line.size(), stderr);
}

PdfObj MarkObjects::value(const vorn_graphics::MarkValue& v, std::string_view kind) {
  using V = vorn_graphics::MarkValue;
  // The cases follow the order of the variant's alternatives, so reordering those changes the
  // meaning here. Arrays and dictionaries recurse, but a reference gives only a number, so named
  // objects that refer to each other cause no endless recursion.
  switch (v.v.index()) {
    case 0: return PdfObj::null();
    case 1: return PdfObj::boolean(std::get<bool>(v.v));
    case 2: return PdfObj::integer(std::get<std::int64_t>(v.v));
    case 3: return PdfObj::real(std::get<double>(v.v));
    case 4: return PdfObj::name(std::get<V::Name>(v.v).bytes);
    case 5: return PdfObj::string_bytes(std::get<V::String>(v.v).bytes);
    case 6: {
      std::vector<PdfObj> items;
      for (const V& e : std::get<vorn_graphics::MarkArray>(v.v)) items.push_back(value(e, kind));
      return PdfObj::array(std::move(items));
    }
    case 7: {
      PdfDictEntries d;
      for (const auto& [key, e] : std::get<vorn_graphics::MarkDict>(v.v)) push_entry(d, key, value(e, kind));
      return PdfObj::dict(std::move(d));
    }
    case 8: {
      if (!writer_) return PdfObj::null();
      const std::string& name = std::get<V::ObjectRef>(v.v).name;
      if (name == vorn_graphics::kCatalogObject) return PdfObj::ref(catalog_);
      if (name == vorn_graphics::kDocInfoObject) {
        // Reserved once and shared by later references; info_number hands it out, and no body is
        // stored here.
        if (!info_) info_ = writer_->alloc_id();
        return PdfObj::ref(*info_);
      }
      if (const auto n = number_of(name, kind)) return PdfObj::ref(*n);
      return PdfObj::null();
    }
    default: {
      if (!writer_) return PdfObj::null();
      const std::int32_t page = std::get<V::PageRef>(v.v).page;
      if (page >= 1 && static_cast<std::size_t>(page) <= page_refs_.size())
        return PdfObj::ref(page_refs_[static_cast<std::size_t>(page - 1)]);
      warn(kind, "{Page " + std::to_string(page) + "} names no page of the document");
      return PdfObj::null();
    }
  }
}

void MarkObjects::append_entries(PdfDictEntries& dict,
                                 std::span<const std::pair<std::string, vorn_graphics::MarkValue>> entries,
                                 std::string_view kind) {
  // Entries already in `dict` win, and of repeated keys in `entries` the first. A skipped value is
  // not converted, so its references reserve no numbers.
  for (const auto& [key, v] : entries)
    if (!mark_values::has_key(dict, key)) push_entry(dict, key, value(v, kind));
}

void MarkObjects::put_entries(PdfDictEntries& dict,
                              std::span<const std::pair<std::string, vorn_graphics::MarkValue>> entries,
                              std::string_view kind, std::span<const std::string_view> kept) {
  for (const auto& [key, v] : entries) {
    // Kept keys are tested before conversion, so their values neither warn nor reserve numbers. Of
    // repeated keys the last wins, and a replaced key keeps its place.
    if (std::find(kept.begin(), kept.end(), key) != kept.end()) continue;
    PdfObj converted = value(v, kind);
    const auto it = std::find_if(dict.begin(), dict.end(), [&](const auto& e) {
      return std::string_view(reinterpret_cast<const char*>(e.first.data()), e.first.size()) == key;
    });
    if (it != dict.end())
      it->second = std::move(converted);
    else
      push_entry(dict, key, std::move(converted));
  }
}

std::optional<std::uint32_t> MarkObjects::number_of(std::string_view name, std::string_view kind) {
  // A known number returns at once, which keeps a name from being queued twice. A name outside
  // named_objects warns; a valid one without a writer gives none silently.
  if (const auto it = numbers_.find(name); it != numbers_.end()) return it->second;
  if (!marks_ || !marks_->named_objects.contains(name)) {
    warn(kind, "{" + std::string(name) + "} names no object");
    return std::nullopt;
  }
  if (!writer_) return std::nullopt;
  const std::uint32_t n = writer_->alloc_id();
  numbers_.emplace(std::string(name), n);
  to_write_.emplace_back(name);
  return n;
}

void MarkObjects::write_pending() {
  if (!writer_) return;
  // Runs until the queue is empty, not over a snapshot: if A refers to B, writing A queues B. Only
  // names found in named_objects were queued, so find() succeeds as long as the marks are
  // unchanged.
  while (!to_write_.empty()) {
    const std::string name = std::move(to_write_.front());
    to_write_.pop_front();
    const vorn_graphics::NamedObject& o = marks_->named_objects.find(name)->second;
    const std::uint32_t n = numbers_.at(name);
    switch (o.kind) {
      case vorn_graphics::NamedObjectKind::Dict: {
        // The record's keys are each there once: taken as they are, as a
        // dictionary of many thousand keys would take long looked up one by
        // one.
        PdfDictEntries d;
        d.reserve(o.dict.size());
        for (const auto& [key, v] : o.dict) push_entry(d, key, value(v, "PUT"));
        writer_->set_object(n, PdfObj::dict(std::move(d)));
        break;
      }
      case vorn_graphics::NamedObjectKind::Array: {
        std::vector<PdfObj> items;
        for (const vorn_graphics::MarkValue& e : o.array) items.push_back(value(e, "PUT"));
        writer_->set_object(n, PdfObj::array(std::move(items)));
        break;
      }
      case vorn_graphics::NamedObjectKind::Stream: {
        // The writer measures the data itself, and compresses what the
        // mark left unfiltered.
        PdfDictEntries d;
        for (const auto& [key, v] : o.dict)
          if (key != "Length") push_entry(d, key, value(v, "PUT"));
        // A Filter entry means the data is already encoded, so it is passed on without compressing
        // it again.
        const bool filtered = vorn_graphics::pdfmark::dict_find(o.dict, "Filter") != nullptr;
        writer_->set_stream(n, std::move(d), o.data, !filtered);
        break;
      }
      case vorn_graphics::NamedObjectKind::Annotation: break;  // the annotation writer's
    }
  }
  // Annotation bodies must be stored by now: a reserved number whose body is still empty is set to
  // null, so that references to it have an object to reach.
  for (const auto& [name, n] : numbers_) {
    const auto* body = writer_->body(n);
    if (body && !*body) writer_->set_object(n, PdfObj::null());
  }
}

}  // namespace vorn_pdf_writer
