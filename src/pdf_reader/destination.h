#pragma once
// Destinations, views and actions as plain records, with the file
// specifications and field-name lists the actions carry. Parsing never
// fails: a missing or malformed entry becomes an absent value or a fixed
// default. Page references become page indices through the document's
// pages, given as the object numbers of the page dictionaries in page
// order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "pdf_reader/objects.h"

namespace vorn_pdf_reader {

class Resolver;

namespace view_spec {
struct Xyz {
  std::optional<double> left, top, zoom;
  friend bool operator==(const Xyz&, const Xyz&) = default;
};
struct Fit {
  friend bool operator==(const Fit&, const Fit&) = default;
};
struct FitH {
  std::optional<double> top;
  friend bool operator==(const FitH&, const FitH&) = default;
};
struct FitV {
  std::optional<double> left;
  friend bool operator==(const FitV&, const FitV&) = default;
};
struct FitR {
  double left = 0, bottom = 0, right = 0, top = 0;
  friend bool operator==(const FitR&, const FitR&) = default;
};
struct FitB {
  friend bool operator==(const FitB&, const FitB&) = default;
};
struct FitBH {
  std::optional<double> top;
  friend bool operator==(const FitBH&, const FitBH&) = default;
};
struct FitBV {
  std::optional<double> left;
  friend bool operator==(const FitBV&, const FitBV&) = default;
};
}  // namespace view_spec

// How a page is shown, in the order of the PDF kinds.
using ViewSpec = std::variant<view_spec::Xyz, view_spec::Fit, view_spec::FitH, view_spec::FitV, view_spec::FitR,
                              view_spec::FitB, view_spec::FitBH, view_spec::FitBV>;

namespace destination_kind {
struct Explicit {
  std::optional<std::size_t> page;  // zero-based
  ViewSpec view;
  friend bool operator==(const Explicit&, const Explicit&) = default;
};
struct Named {
  std::string name;
  friend bool operator==(const Named&, const Named&) = default;
};
}  // namespace destination_kind

using Destination = std::variant<destination_kind::Explicit, destination_kind::Named>;

namespace action {
struct GoTo {
  Destination dest;
  friend bool operator==(const GoTo&, const GoTo&) = default;
};
struct GoToR {
  std::string file;
  Destination dest;
  std::optional<bool> new_window;
  friend bool operator==(const GoToR&, const GoToR&) = default;
};
struct GoToE {
  std::string target;
  Destination dest;
  std::optional<bool> new_window;
  friend bool operator==(const GoToE&, const GoToE&) = default;
};
struct Launch {
  std::string file;
  std::optional<bool> new_window;
  friend bool operator==(const Launch&, const Launch&) = default;
};
struct Uri {
  std::string uri;
  bool is_map = false;
  friend bool operator==(const Uri&, const Uri&) = default;
};
struct Named {
  std::string name;
  friend bool operator==(const Named&, const Named&) = default;
};
struct JavaScript {
  std::string script;
  friend bool operator==(const JavaScript&, const JavaScript&) = default;
};
struct SubmitForm {
  std::string url;
  std::vector<std::string> fields;
  std::uint32_t flags = 0;
  friend bool operator==(const SubmitForm&, const SubmitForm&) = default;
};
struct ResetForm {
  std::vector<std::string> fields;
  std::uint32_t flags = 0;
  friend bool operator==(const ResetForm&, const ResetForm&) = default;
};
struct Hide {
  std::vector<std::string> fields;
  bool hide = true;
  friend bool operator==(const Hide&, const Hide&) = default;
};
struct Sound {
  friend bool operator==(const Sound&, const Sound&) = default;
};
struct Movie {
  friend bool operator==(const Movie&, const Movie&) = default;
};
struct Thread {
  std::optional<std::string> title;
  friend bool operator==(const Thread&, const Thread&) = default;
};
struct Other {
  std::string subtype;
  friend bool operator==(const Other&, const Other&) = default;
};
}  // namespace action

// Selected by the action's /S name; anything unknown is Other.
using Action = std::variant<action::GoTo, action::GoToR, action::GoToE, action::Launch, action::Uri, action::Named,
                            action::JavaScript, action::SubmitForm, action::ResetForm, action::Hide, action::Sound,
                            action::Movie, action::Thread, action::Other>;

namespace destination {

// A destination array, name, string or dictionary with /D (direct or by
// reference).
std::optional<Destination> parse_destination(const Resolver& resolver, std::span<const std::uint32_t> pages,
                                             const PdfObj& obj);
// The view of a destination array: the kind's name bytes and the elements
// after it.
ViewSpec parse_view_spec(std::string_view kind, std::span<const PdfObj> args);
std::optional<Action> parse_action(const Resolver& resolver, std::span<const std::uint32_t> pages, const PdfObj& obj);
std::optional<std::string> parse_file_spec(const Resolver& resolver, const PdfObj* obj);
std::vector<std::string> parse_field_name_list(const Resolver& resolver, const PdfObj* obj);

// The document's named destinations: the catalog's /Names /Dests tree,
// then its old-style /Dests dictionary, whose entries win.
std::unordered_map<std::string, Destination> parse_named_destinations(const Resolver& resolver,
                                                                      std::span<const std::uint32_t> pages);

}  // namespace destination
}  // namespace vorn_pdf_reader
