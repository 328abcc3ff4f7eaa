#pragma once
// Where the pdfmark records (graphics/pdfmark.h) lead: the view of a
// destination, the destination of a GoTo, the actions, and the target of
// a link or an outline entry.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "graphics/pdfmark_value.h"

namespace vorn_graphics {

// How a destination shows its page. A missing or unknown /View is XYZ with
// all three values absent (the default value).
struct ViewSpec {
  struct XYZ {
    std::optional<double> left, top, zoom;
    bool operator==(const XYZ&) const = default;
  };
  struct Fit {
    bool operator==(const Fit&) const = default;
  };
  struct FitH {
    std::optional<double> top;
    bool operator==(const FitH&) const = default;
  };
  struct FitV {
    std::optional<double> left;
    bool operator==(const FitV&) const = default;
  };
  struct FitR {
    double left = 0, bottom = 0, right = 0, top = 0;
    bool operator==(const FitR&) const = default;
  };
  struct FitB {
    bool operator==(const FitB&) const = default;
  };
  struct FitBH {
    std::optional<double> top;
    bool operator==(const FitBH&) const = default;
  };
  struct FitBV {
    std::optional<double> left;
    bool operator==(const FitBV&) const = default;
  };
  using Variant = std::variant<XYZ, Fit, FitH, FitV, FitR, FitB, FitBH, FitBV>;
  Variant v;

  ViewSpec() = default;
  template <class T>
    requires pdfmark::is_alternative<std::remove_cvref_t<T>, Variant>
  ViewSpec(T&& alternative)  // NOLINT: implicit by design
      : v(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(alternative)) {}
  bool operator==(const ViewSpec&) const = default;
};
// Copied as plain bytes, unlike the records that hold a string.
static_assert(std::is_trivially_copyable_v<ViewSpec>);

// The destination of a GoTo action.
struct GoToDest {
  struct Named {
    std::string name;
    bool operator==(const Named&) const = default;
  };
  // page 0 means no usable page.
  struct Explicit {
    ViewSpec view;
    std::uint32_t page = 0;
    bool operator==(const Explicit&) const = default;
  };
  using Variant = std::variant<Named, Explicit>;
  Variant v;

  GoToDest() = default;
  template <class T>
    requires pdfmark::is_alternative<std::remove_cvref_t<T>, Variant>
  GoToDest(T&& alternative)  // NOLINT: implicit by design
      : v(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(alternative)) {}
  GoToDest(const GoToDest& other);
  GoToDest(GoToDest&& other) noexcept;
  GoToDest& operator=(const GoToDest& other);
  GoToDest& operator=(GoToDest&& other) noexcept;
  ~GoToDest();
  bool operator==(const GoToDest&) const = default;
};

struct OutlineAction {
  // An action of another kind (Launch, GoToR, SubmitForm, ...): its /S and
  // its other entries as given.
  struct Other {
    std::string kind;
    MarkDict entries;
    bool operator==(const Other&) const = default;
  };
  struct URI {
    std::string uri;
    bool operator==(const URI&) const = default;
  };
  struct GoTo {
    GoToDest dest;
    bool operator==(const GoTo&) const = default;
  };
  struct JavaScript {
    std::string script;
    bool operator==(const JavaScript&) const = default;
  };
  struct Named {
    std::string name;
    bool operator==(const Named&) const = default;
  };
  // Opens a file (a file name or a file specification).
  struct Launch {
    MarkValue file;
    std::optional<bool> new_window;
    bool operator==(const Launch&) const = default;
  };
  // A page (1-based) or a named destination of another PDF file.
  struct GoToR {
    MarkValue file;
    GoToDest dest;
    std::optional<bool> new_window;
    bool operator==(const GoToR&) const = default;
  };
  using Variant = std::variant<URI, GoTo, JavaScript, Named, Launch, GoToR, Other>;
  Variant v;

  OutlineAction() = default;
  template <class T>
    requires pdfmark::is_alternative<std::remove_cvref_t<T>, Variant>
  OutlineAction(T&& alternative)  // NOLINT: implicit by design
      : v(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(alternative)) {}
  OutlineAction(const OutlineAction& other);
  OutlineAction(OutlineAction&& other) noexcept;
  OutlineAction& operator=(const OutlineAction& other);
  OutlineAction& operator=(OutlineAction&& other) noexcept;
  ~OutlineAction();
  bool operator==(const OutlineAction&) const = default;
};

// Where a link or outline entry leads.
struct AnnotationTarget {
  struct Page {
    std::int32_t page = 0;
    ViewSpec view;
    bool operator==(const Page&) const = default;
  };
  struct Dest {
    std::string name;
    bool operator==(const Dest&) const = default;
  };
  struct Action {
    OutlineAction action;
    bool operator==(const Action&) const = default;
  };
  using Variant = std::variant<Page, Dest, Action>;
  Variant v;

  AnnotationTarget() = default;
  template <class T>
    requires pdfmark::is_alternative<std::remove_cvref_t<T>, Variant>
  AnnotationTarget(T&& alternative)  // NOLINT: implicit by design
      : v(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(alternative)) {}
  AnnotationTarget(const AnnotationTarget& other);
  AnnotationTarget(AnnotationTarget&& other) noexcept;
  AnnotationTarget& operator=(const AnnotationTarget& other);
  AnnotationTarget& operator=(AnnotationTarget&& other) noexcept;
  ~AnnotationTarget();
  bool operator==(const AnnotationTarget&) const = default;
};

}  // namespace vorn_graphics
