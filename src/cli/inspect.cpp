/*
 * Reads a whole PDF into memory, opens it with or without a password, and prints a text summary of
 * its structure. The argument parser settles the path and password and hands them to run_inspect,
 * which passes one growing string through the section printers in report order. That string is
 * written to standard output only when it is complete, so a file that cannot be read or opened
 * leaves just a message on standard error and exit code 1. Titles, names and labels from the
 * document go through printable, which makes control characters visible.
 */
#include "cli/inspect.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "graphics/icc.h"
#include "pdf_reader/annotations.h"
#include "pdf_reader/destination.h"
#include "pdf_reader/diagnostics.h"
#include "pdf_reader/document.h"
#include "pdf_reader/embedded_files.h"
#include "pdf_reader/form_fields.h"
#include "pdf_reader/layers/properties.h"
#include "pdf_reader/metadata.h"
#include "pdf_reader/outline.h"
#include "pdf_reader/page_boxes.h"

namespace vorn_cli::inspect {

namespace {
namespace inspect_output {

using namespace vorn_pdf_reader;

constexpr std::string_view kInspectUsage = "Usage: vorn inspect <file.pdf> [--password <pw>]\n";

void to_stdout(std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); }
void to_stderr(std::string_view s) { std::fwrite(s.data(), 1, s.size(), stderr); }

// snprintf returns the length the full text would have, not what it stored, so the result is
// clamped to the 255 characters that fit; a negative return gives an empty string. The clamp
// matters because a very large double printed with %.1f can take over 300 characters.
template <class... A>
std::string formatted(const char* f, A... a) {
  char buf[256];
  const int n = std::snprintf(buf, sizeof buf, f, a...);
  return std::string(buf, n < 0 ? 0 : std::size_t(n) < sizeof buf ? std::size_t(n) : sizeof buf - 1);
}

// Shortest decimal text that reads back to the same value.
std::string shortest_decimal(double v) {
  // The shortest form of a double fits well within 64 characters, so the error code of to_chars is
  // not looked at. It writes no terminating zero, hence the end pointer.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string_view view_name(const ViewSpec& v) {
  // Indexed by the position of the alternative held in the ViewSpec variant, so the names must
  // stay in the order of its alternatives, and a new alternative needs a name here.
  static constexpr std::string_view kNames[] = {"(xyz)", "(fit)", "(fith)", "(fitv)",
                                                "(fitr)", "(fitb)", "(fitbh)", "(fitbv)"};
  return kNames[v.index()];
}

// Where the entry leads: its /Dest, else the destination of a GoTo
// action (one without a /D leads nowhere).
const Destination* outline_target(const OutlineItem& item) {
  // A /Dest wins even when the entry has an action too. The pointer returned leads into the item
  // and is good only as long as the item is.
  if (item.dest) return &*item.dest;
  if (!item.action) return nullptr;
  const auto* go_to = std::get_if<action::GoTo>(&*item.action);
  if (!go_to) return nullptr;
  // A named destination with an empty name counts as no target, which keeps the line from ending
  // in an arrow and a bare slash.
  if (const auto* n = std::get_if<destination_kind::Named>(&go_to->dest); n && n->name.empty()) return nullptr;
  return &go_to->dest;
}

// Outlines nest as deep as their files make them: lines deeper than this
// are indented as this, and say their level before their title, so that
// the report of a deep outline grows with its entries, not with the square
// of its depth.
constexpr std::size_t kMaxIndentLevels = 32;

// Depth 32 gives 64 spaces and no level note; depth 33 gives the same 64 spaces followed by
// "(level 33)".
void print_outline_line(std::string& out, const OutlineItem& item, std::size_t depth) {
  for (std::size_t i = 0; i < std::min(depth, kMaxIndentLevels); ++i) out += "  ";
  out += "- ";
  if (depth > kMaxIndentLevels) out += "(level " + std::to_string(depth) + ") ";
  out += item.title.empty() ? std::string("(untitled)") : printable(item.title);
  if (const Destination* dest = outline_target(item)) {
    if (const auto* e = std::get_if<destination_kind::Explicit>(dest)) {
      // Page indexes count from 0 and the report from 1, so index 4 prints as page 5. The escaped
      // bytes are the UTF-8 form of a right arrow.
      if (!e->page)
        out += " \xE2\x86\x92 (broken page ref)";
      else
        out += " \xE2\x86\x92 page " + std::to_string(*e->page + 1) + " " + std::string(view_name(e->view));
    } else if (const auto* n = std::get_if<destination_kind::Named>(dest)) {
      out += " \xE2\x86\x92 /" + printable(n->name);
    }
  }
  out += "\n";
}

// Adds to the caller's counters without resetting them, so they must start at zero. A field
// without a kind is not counted, nor are its widgets, but its children are still visited.
void walk_form_for_summary(std::span<const FormField> fields, std::map<std::string, std::uint32_t>& kinds,
                           std::uint32_t& field_count, std::uint32_t& widget_count) {
  for (const FormField& f : fields) {
    if (f.kind.tag != FieldKind::Tag::None) {
      ++kinds[std::string(f.kind.text())];
      ++field_count;
      widget_count += std::uint32_t(f.widgets.size());
    }
    walk_form_for_summary(f.children, kinds, field_count, widget_count);
  }
}

void print_metadata(std::string& out, const DocumentMetadata& m) {
  bool any = false;
  // The heading is written by the first line that has something to show, so a document without
  // metadata gets neither a heading nor the blank line after the section.
  auto line = [&](std::string_view label, const std::string& value) {
    if (!any) out += "Metadata:\n";
    any = true;
    out += "  ";
    out += label;
    out += ": ";
    out += printable(value);
    out += "\n";
  };
  // An empty string is treated like a missing entry.
  auto text = [&](std::string_view label, const std::optional<std::string>& v) {
    if (v && !v->empty()) line(label, *v);
  };
  text("Title", m.title);
  text("Author", m.author);
  text("Subject", m.subject);
  text("Keywords", m.keywords);
  text("Creator", m.creator);
  text("Producer", m.producer);
  if (m.creation_date) line("Created", format_date(*m.creation_date));
  if (m.mod_date) line("Modified", format_date(*m.mod_date));
  if (m.trapped) line("Trapped", std::string(trapped_flag_name(*m.trapped)));
  if (m.xmp) line("XMP", "(present)");
  if (any) out += "\n";
}

void print_annotations(std::string& out, const PdfDocument& doc) {
  // The page lines are gathered apart because the total, which stands above them, is known only
  // after the last page.
  std::string lines;
  std::size_t total = 0;
  for (std::size_t i = 0; i < doc.page_count(); ++i) {
    auto annots = doc.page_annotations(i);
    // A page whose annotations cannot be obtained is passed over just like a page with none, and
    // adds nothing to the total.
    if (!annots || annots->empty()) continue;
    // An ordered map, so that the kinds on a line come out sorted by name and the report is the
    // same on each run.
    std::map<std::string, std::uint32_t> by_kind;
    for (const Annotation& a : *annots) ++by_kind[a.kind.text()];
    total += annots->size();
    lines += "  Page " + std::to_string(i + 1) + ": ";
    bool first = true;
    for (const auto& [kind, n] : by_kind) {
      if (!first) lines += ", ";
      first = false;
      lines += std::to_string(n) + " " + printable(kind);
    }
    lines += "\n";
  }
  if (total == 0) return;
  out += "Annotations: " + std::to_string(total) + "\n" + lines + "\n";
}

void print_form(std::string& out, const FormCatalog& form) {
  std::map<std::string, std::uint32_t> kinds;
  std::uint32_t fields = 0, widgets = 0;
  walk_form_for_summary(form.fields, kinds, fields, widgets);
  // Printed even for a form with no counted fields, which then reads "0 terminal fields (0
  // widgets)".
  out += "Form: " + std::to_string(fields) + " terminal field" + (fields == 1 ? "" : "s") + " (" +
         std::to_string(widgets) + " widget" + (widgets == 1 ? "" : "s") + ")\n";
  if (!kinds.empty()) {
    out += "  By kind: ";
    bool first = true;
    for (const auto& [kind, n] : kinds) {
      if (!first) out += ", ";
      first = false;
      out += printable(kind) + ": " + std::to_string(n);
    }
    out += "\n";
  }
  // The append-only note is shown only along with signatures; without them the flag is not
  // reported.
  if (form.signatures_exist) out += std::string("  Signatures: present") + (form.append_only ? " (append-only)" : "") + "\n";
  if (form.has_xfa) out += "  XFA: present\n";
  if (form.need_appearances) out += "  NeedAppearances: true\n";
  out += "\n";
}

void print_embedded_files(std::string& out, const std::unordered_map<std::string, EmbeddedFile>& files) {
  if (files.empty()) return;
  // Byte order of the keys, whatever order the map holds them in.
  std::map<std::string_view, const EmbeddedFile*> sorted;
  // Keys and files are referred to, not copied, so the source map must not change while the sorted
  // one is in use.
  for (const auto& [key, file] : files) sorted.emplace(key, &file);
  out += "Embedded files: " + std::to_string(files.size()) + "\n";
  for (const auto& [key, file] : sorted) {
    out += "  - ";
    out += printable(key);
    out += " (" + format_size(file->size);
    if (file->subtype) out += ", " + printable(*file->subtype);
    out += ")\n";
  }
  out += "\n";
}

// A group as the layer lines name it: its name, or what stands for it
// when it has none or is not one of /OCGs.
class LayerNames {
 public:
  explicit LayerNames(std::span<const LayerGroup> groups) {
    // Groups are keyed by object number alone. When a number comes twice, emplace keeps the first
    // name.
    for (const LayerGroup& g : groups) names_.emplace(g.object.num, g.name);
  }
  std::string operator()(const PdfRef& ref) const {
    const auto it = names_.find(ref.num);
    if (it == names_.end()) return "(object " + std::to_string(ref.num) + ", not a layer)";
    return it->second.empty() ? std::string("(untitled)") : printable(it->second);
  }

 private:
  std::map<std::uint32_t, std::string> names_;
};

// Calls itself for the children, one level deeper each time. Configurations start it at depth 3,
// so their entries have 6 spaces and the children 8. When an entry has a group, the group's name
// is shown and its label is not.
void print_layer_order(std::string& out, const LayerOrderEntry& entry, const LayerNames& name, std::size_t depth) {
  for (std::size_t i = 0; i < depth; ++i) out += "  ";
  out += "- ";
  if (entry.group)
    out += name(*entry.group);
  else
    out += entry.label.empty() ? std::string("(unlabelled)") : printable(entry.label);
  out += "\n";
  for (const LayerOrderEntry& child : entry.children) print_layer_order(out, child, name, depth + 1);
}

void print_layers(std::string& out, const DocumentLayers& layers) {
  if (layers.groups.empty() && layers.configurations.empty()) return;
  const LayerNames name(layers.groups);
  out += "Layers: " + std::to_string(layers.groups.size()) + "\n";
  for (const LayerGroup& g : layers.groups)
    out += "  - " + name(g.object) + (g.on ? " (on)" : " (off)") + "\n";
  // Indexed by the numeric value of the base state, so the order must match that of the
  // enumeration.
  static constexpr std::string_view kBaseStates[] = {"ON", "OFF", "Unchanged"};
  // An empty list prints no line at all.
  const auto list = [&](std::string_view label, std::span<const PdfRef> refs) {
    if (refs.empty()) return;
    out += "    ";
    out += label;
    out += ": ";
    for (std::size_t i = 0; i < refs.size(); ++i) out += (i ? ", " : "") + name(refs[i]);
    out += "\n";
  };
  for (std::size_t i = 0; i < layers.configurations.size(); ++i) {
    const LayerConfiguration& c = layers.configurations[i];
    // The default configuration, when there is one, is the first in the list and has no number.
    // The others count from 1 either way: with a default, index 1 is "Configuration 1"; without
    // one, index 0 is.
    const bool is_default = layers.has_default && i == 0;
    out += is_default ? std::string("  Default configuration")
                      : "  Configuration " + std::to_string(layers.has_default ? i : i + 1);
    if (!c.name.empty()) out += ": " + printable(c.name);
    out += "\n    Base state: ";
    out += kBaseStates[std::size_t(c.base_state)];
    out += "\n";
    list("ON", c.on);
    list("OFF", c.off);
    if (!c.order.empty()) {
      out += "    Order:\n";
      for (const LayerOrderEntry& entry : c.order) print_layer_order(out, entry, name, 3);
    }
  }
  out += "\n";
}

void print_warnings(std::string& out, std::span<const ParseWarning> warnings) {
  if (warnings.empty()) return;
  out += "Warnings: " + std::to_string(warnings.size()) + "\n";
  // Counts per phase are sorted by phase name, while the messages below keep the order in which
  // the document holds them.
  std::map<std::string, std::size_t> by_phase;
  for (const ParseWarning& w : warnings) ++by_phase[format_phase(w.phase)];
  for (const auto& [phase, n] : by_phase) out += "  " + phase + ": " + std::to_string(n) + "\n";
  // Only the first five messages are written out: 8 warnings give five lines and "... and 3 more".
  for (std::size_t i = 0; i < warnings.size() && i < 5; ++i)
    out += "  [" + std::string(severity_text(warnings[i].severity)) + "] " + format_phase(warnings[i].phase) + ": " +
           printable(warnings[i].message) + "\n";
  if (warnings.size() > 5) out += "  ... and " + std::to_string(warnings.size() - 5) + " more\n";
}

}  // namespace inspect_output
}  // namespace

// Works on bytes and changes only control characters: a line feed becomes \x0A, so a title cannot
// break its line. Other bytes are copied as they are, including backslashes and bytes that are not
// valid UTF-8, so the result is for display and cannot be turned back into the original.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      out += inspect_output::formatted("\\x%02X", unsigned(byte));
    } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080 to U+009F, which terminals also take as controls.
      out += inspect_output::formatted("\\u%04X", unsigned(static_cast<unsigned char>(text[i + 1])));
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string format_date(const vorn_pdf_reader::PdfDate& d) {
  std::string s = inspect_output::formatted("%04d-%02u-%02u %02u:%02u:%02u", int(d.year), unsigned(d.month),
                                            unsigned(d.day), unsigned(d.hour), unsigned(d.minute), unsigned(d.second));
  // A date without an offset is labelled UTC; an offset of zero prints as +00:00 instead.
  if (!d.tz_offset_minutes) return s + " UTC";
  const int off = *d.tz_offset_minutes;
  // The sign is split off first, so that the division and remainder work on a positive number:
  // -330 gives 330, then 5 and 30, printed as -05:30.
  const int a = off < 0 ? -off : off;
  return s + inspect_output::formatted(" %c%02d:%02d", off < 0 ? '-' : '+', a / 60, a % 60);
}

std::string format_phase(const vorn_pdf_reader::ParsePhase& p) { return p.text(); }

// Uses the same walk that prints the outline, so the number in the heading agrees with the lines
// below it.
std::size_t count_items(std::span<const vorn_pdf_reader::OutlineItem> items) {
  std::size_t n = 0;
  vorn_pdf_reader::outline::walk_items(items, [&](const vorn_pdf_reader::OutlineItem&, std::size_t) { ++n; });
  return n;
}

// Units are powers of 1024: 1023 gives "1023 B", 1536 gives "1.5 KB" and 1048576 gives "1.0 MB".
// An unknown size is told apart from a size of zero, which prints "0 B".
std::string format_size(std::optional<std::uint64_t> size) {
  if (!size) return "size unknown";
  const std::uint64_t n = *size;
  if (n < 1024) return std::to_string(n) + " B";
  if (n <= 1048575) return inspect_output::formatted("%.1f KB", double(n) / 1024.0);
  if (n <= 1073741823) return inspect_output::formatted("%.1f MB", double(n) / 1048576.0);
  return inspect_output::formatted("%.2f GB", double(n) / 1073741824.0);
}

int run_inspect(const std::string& path, const std::optional<std::string>& password) {
  std::vector<std::uint8_t> data;
  {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // errno is saved at once, before a later library call can overwrite it.
    int failure = f ? 0 : errno;
    if (f) {
      std::uint8_t buf[65536];
      std::size_t got;
      while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + got);
      // A short read can mean end of file or an error, and only ferror tells them apart. EIO
      // stands in when errno was left at 0, since a zero here would pass for success.
      if (std::ferror(f)) failure = errno ? errno : EIO;
      std::fclose(f);
    }
    if (failure) {
      inspect_output::to_stderr("Error: cannot read '" + path + "': " + std::strerror(failure) + "\n");
      return 1;
    }
  }
  // An empty password given on the command line still counts as given and takes the first branch.
  // The password's bytes are passed on unchanged, with no character conversion.
  auto opened = password ? vorn_pdf_reader::PdfDocument::from_bytes_with_password(
                               data, vorn_graphics::IccCache{},
                               {reinterpret_cast<const std::uint8_t*>(password->data()), password->size()})
                         : vorn_pdf_reader::PdfDocument::from_bytes_with_icc(data, vorn_graphics::IccCache{});
  if (!opened) {
    // The two password failures get their own messages, so that the user can tell a missing
    // password from a wrong one; other errors carry the parser's text.
    if (opened.error().kind() == vorn_pdf_reader::PdfErrorKind::PasswordRequired)
      inspect_output::to_stderr("Error: '" + path +
                                "' is encrypted with a non-empty password \xE2\x80\x94 use --password <pw>\n");
    else if (opened.error().kind() == vorn_pdf_reader::PdfErrorKind::IncorrectPassword)
      inspect_output::to_stderr("Error: '" + path + "': incorrect password\n");
    else
      inspect_output::to_stderr("Error: failed to parse '" + path + "': " + opened.error().message() + "\n");
    return 1;
  }
  const vorn_pdf_reader::PdfDocument& doc = *opened;

  std::string out = path + "\n\n";
  inspect_output::print_metadata(out, doc.metadata());
  out += "Pages: " + std::to_string(doc.page_count()) + "\n";
  if (doc.page_count() > 0)
    if (auto boxes = doc.page_boxes(0)) {
      // In points of paper: a unit of the box is user_unit points.
      const double w = (boxes->media_box[2] - boxes->media_box[0]) * boxes->user_unit;
      const double h = (boxes->media_box[3] - boxes->media_box[1]) * boxes->user_unit;
      // With 72 points to the inch, a box of 612 by 792 units and a user unit of 2 gives 1224 by
      // 1584 pt, or 17.00 by 22.00 in. Rotation does not swap width and height; it has its own
      // line.
      out += inspect_output::formatted("  Page 1 size: %.1f \xC3\x97 %.1f pt (%.2f \xC3\x97 %.2f in)\n", w, h, w / 72.0,
                                       h / 72.0);
      if (boxes->rotate != 0) out += "  Page 1 rotation: " + std::to_string(boxes->rotate) + "\xC2\xB0\n";
      if (boxes->user_unit != 1)
        out += "  Page 1 user unit: " + inspect_output::shortest_decimal(boxes->user_unit) + "\n";
    }
  out += "\n";
  if (const auto outline = doc.outline(); !outline.empty()) {
    out += "Outline (" + std::to_string(count_items(outline)) + " entries):\n";
    vorn_pdf_reader::outline::walk_items(outline, [&](const vorn_pdf_reader::OutlineItem& item, std::size_t level) {
      inspect_output::print_outline_line(out, item, level);
    });
    out += "\n";
  }
  if (const auto& dests = doc.destinations(); !dests.empty())
    out += "Named destinations: " + std::to_string(dests.size()) + "\n\n";
  inspect_output::print_annotations(out, doc);
  if (const auto& form = doc.form()) inspect_output::print_form(out, *form);
  inspect_output::print_embedded_files(out, doc.embedded_files());
  inspect_output::print_layers(out, doc.layers());
  inspect_output::print_warnings(out, doc.parse_warnings());
  inspect_output::to_stdout(out);
  std::fflush(stdout);
  // Warnings are part of the report and leave the exit code at 0.
  return 0;
}

// Expects only the words after "inspect", since the first one is already read as an argument.
// Arguments are handled from left to right, so a help flag ends the run with 0 only if no error
// came before it.
int run_inspect_subcommand(std::span<const std::string> args) {
  std::optional<std::string> path;
  std::optional<std::string> password;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      inspect_output::to_stdout(
          "vorn inspect <file.pdf> [--password <pw>]\n"
          "\n"
          "Prints a structural summary of a PDF: metadata, outline,\n"
          "annotations, form fields, embedded files, layers, and parse warnings.\n");
      return 0;
    }
    if (a == "--password") {
      if (i + 1 >= args.size()) {
        inspect_output::to_stderr("Error: --password requires a value\n");
        return 1;
      }
      // The next word is taken as it stands, even if it begins with a dash. If the option is
      // repeated, the last value counts.
      password = args[++i];
      continue;
    }
    // A file whose name begins with a dash has to be given with a folder, such as ./-a.pdf.
    if (!a.empty() && a[0] == '-') {
      inspect_output::to_stderr("Error: unknown flag '" + a + "' for `vorn inspect`\n");
      return 1;
    }
    if (path) {
      inspect_output::to_stderr("Error: `vorn inspect` accepts a single file path\n");
      return 1;
    }
    path = a;
  }
  if (!path) {
    inspect_output::to_stderr("Error: `vorn inspect` requires a file path\n");
    inspect_output::to_stderr(inspect_output::kInspectUsage);
    return 1;
  }
  return run_inspect(*path, password);
}

}  // namespace vorn_cli::inspect
