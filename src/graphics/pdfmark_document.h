#pragma once
// The pdfmark records (graphics/pdfmark.h) that describe the document
// rather than a page's content or the outline: its information, named
// destinations, page settings, viewer preferences, form settings,
// attachments, metadata, opening view and catalog entries.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "graphics/pdfmark_action.h"
#include "graphics/pdfmark_value.h"

namespace vorn_graphics {

// The date text exactly as the mark gave it.
struct DocDate {
  std::string text;
  std::string to_pdf_string() const { return text; }
  bool operator==(const DocDate&) const = default;
};

enum class Trapped : std::uint8_t { True, False, Unknown };

struct DocInfoRecord {
  std::optional<std::string> title, author, subject, keywords, creator, producer;
  std::optional<DocDate> creation_date, mod_date;
  std::optional<Trapped> trapped;
  MarkDict extra;  // the other keys, as given

  std::optional<std::string> creation_date_string() const;
  std::optional<std::string> mod_date_string() const;
  bool operator==(const DocInfoRecord&) const = default;
};

struct DestRecord {
  ViewSpec view;
  std::string name;
  std::int32_t page = 1;
  bool operator==(const DestRecord&) const = default;
};

struct PageAdditionalActions {
  std::optional<OutlineAction> open;   // /AA /O
  std::optional<OutlineAction> close;  // /AA /C

  // Field by field: this record's value where it has one, else other's.
  PageAdditionalActions merge_over(const PageAdditionalActions& other) const;
  bool operator==(const PageAdditionalActions&) const = default;
};

struct PageOverrideRecord {
  std::optional<Quad> crop_box, bleed_box, trim_box, art_box;
  std::optional<PageAdditionalActions> actions;
  bool all_pages = false;  // PAGES
  std::int32_t page = 1;   // the page of a PAGE record
  std::optional<std::int32_t> rotate;
  MarkDict extra;  // the other keys of the page dictionary, as given
  bool operator==(const PageOverrideRecord&) const = default;
};

struct ViewerPrefsRecord {
  std::optional<std::string> non_full_screen_page_mode, direction, page_layout, page_mode;
  std::optional<bool> hide_toolbar, hide_menubar, hide_window_ui, fit_window, center_window, display_doc_title;

  ViewerPrefsRecord merge_over(const ViewerPrefsRecord& other) const;
  bool operator==(const ViewerPrefsRecord&) const = default;
};

struct FormRecord {
  std::optional<std::vector<std::string>> calculation_order;  // /CO
  std::optional<std::string> default_appearance;             // /DA
  std::optional<std::int32_t> sig_flags;                     // /SigFlags
  std::optional<std::int32_t> quadding;                      // /Q
  std::optional<bool> need_appearances;                      // /NeedAppearances

  FormRecord merge_over(const FormRecord& other) const;
  bool operator==(const FormRecord&) const = default;
};

struct EmbedRecord {
  std::string file_name;  // /FS, never empty; the tree key of a file_spec
  MarkBytes data;         // /DataSource
  std::optional<std::string> unicode_file_name, description, af_relationship, mime_type;
  // A file specification given whole (a dictionary or a reference); then
  // the record has no data of its own.
  std::optional<MarkValue> file_spec;
  bool operator==(const EmbedRecord&) const = default;
};

// The XMP packet of a Metadata mark.
struct MetadataRecord {
  MarkBytes data;
  bool operator==(const MetadataRecord&) const = default;
};

// DOCVIEW: how the viewer opens the document.
struct DocViewRecord {
  std::optional<std::string> page_mode;
  std::optional<AnnotationTarget> target;   // /Action, /A, /Dest or /Page with /View
  std::optional<MarkValue> open_action;     // /OpenAction given whole
  bool operator==(const DocViewRecord&) const = default;
};

// Entries a {Catalog} /PUT adds to the document catalog (PageLabels, ...).
struct CatalogRecord {
  MarkDict entries;
  bool operator==(const CatalogRecord&) const = default;
};

}  // namespace vorn_graphics
