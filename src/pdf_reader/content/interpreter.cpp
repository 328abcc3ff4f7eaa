#include "pdf_reader/content/interpreter.h"

#include <array>
#include <string>

#include "pdf_reader/diagnostics.h"
#include "pdf_reader/lexer.h"
#include "pdf_reader/resolver.h"
#include "pdf_reader/stream_reader.h"

namespace vorn_pdf_reader {

// ---- operand readers ----

PdfResult<double> ContentInterpreter::pop_number() const {
  if (!operands.empty())
    if (const auto v = operands.back().number()) return *v;
  return content::fail("expected number on operand stack");
}

ContentResult ContentInterpreter::get_numbers(std::size_t n, double* out) const {
  if (operands.size() < n)
    return content::fail("need " + std::to_string(n) + " operands, have " + std::to_string(operands.size()));
  const std::size_t base = operands.size() - n;
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = operands[base + i].number();
    if (!v) return content::fail("expected number");
    out[i] = *v;
  }
  return {};
}

PdfResult<PdfArray> ContentInterpreter::parse_inline_array(Lexer& lx) {
  // Nested arrays are read with an explicit stack: the depth comes from
  // the file.
  std::vector<PdfArray> stack(1);
  for (;;) {
    auto t = lx.next_token();
    if (!t) return std::unexpected(std::move(t.error()));
    PdfArray& top = stack.back();
    switch (t->kind()) {
      case TokenKind::Bool: top.push_back(PdfObj::make_bool(t->boolean())); break;
      case TokenKind::Int: top.push_back(PdfObj::make_int(t->integer())); break;
      case TokenKind::Real: top.push_back(PdfObj::make_real(t->real())); break;
      case TokenKind::Name: top.push_back(PdfObj::make_name(t->take_bytes())); break;
      case TokenKind::LitString:
      case TokenKind::HexString: top.push_back(PdfObj::make_string(t->take_bytes())); break;
      case TokenKind::ArrayBegin:
        if (stack.size() >= lexer::kMaxNesting) return content::fail("array nesting too deep");
        stack.emplace_back();
        break;
      case TokenKind::DictBegin: top.push_back(PdfObj::make_dict(parse_dict_body(lx))); break;
      case TokenKind::Keyword:
        if (t->bytes() == std::string_view("null")) top.push_back(PdfObj());
        break;
      case TokenKind::DictEnd: break;
      case TokenKind::ArrayEnd:
      case TokenKind::Eof: {
        if (stack.size() == 1) return std::move(stack.back());
        PdfArray done = std::move(stack.back());
        stack.pop_back();
        stack.back().push_back(PdfObj::make_array(std::move(done)));
        if (t->kind() == TokenKind::Eof) {
          // An array left open at the end of the data is complete: close
          // every level.
          while (stack.size() > 1) {
            PdfArray inner = std::move(stack.back());
            stack.pop_back();
            stack.back().push_back(PdfObj::make_array(std::move(inner)));
          }
          return std::move(stack.back());
        }
        break;
      }
    }
  }
}

// ---- the loop ----

namespace {

// The caller's operands are set aside for a nested run and put back on
// every exit.
class OperandHandOver {
 public:
  explicit OperandHandOver(std::vector<Operand>& ops) : ops_(ops), saved_(std::move(ops)) { ops_.clear(); }
  ~OperandHandOver() { ops_ = std::move(saved_); }
  OperandHandOver(const OperandHandOver&) = delete;
  OperandHandOver& operator=(const OperandHandOver&) = delete;

 private:
  std::vector<Operand>& ops_;
  std::vector<Operand> saved_;
};

}  // namespace

// The decoded bytes of a content stream read piece by piece, of which the
// interpreter holds only a window: what the token being read needs, and a
// piece ahead. A token longer than the window's limit (a string, an
// inline image's data) is cut there.
class ContentWindow {
 public:
  static constexpr std::size_t kPiece = std::size_t(1) << 16;
  static constexpr std::size_t kMaxBytes = std::size_t(1) << 26;
  static constexpr std::size_t kReadStep = std::size_t(1) << 12;

  explicit ContentWindow(ByteSource& source) : source_(source) {}

  std::span<const std::uint8_t> bytes() const noexcept { return buffer_; }
  bool ended() const noexcept { return ended_; }
  void stop() noexcept { ended_ = true; }

  // Drops the bytes before `from` and appends at least a piece (as much
  // again as is kept, so that a long token is read again only a few
  // times). The number of bytes appended: 0 at the end of the source, and
  // also when the kept bytes already fill the window (`full` is then set).
  std::size_t refill(std::size_t from, bool& full) {
    full = false;
    if (ended_) return 0;
    const std::size_t kept = buffer_.size() - std::min(from, buffer_.size());
    if (kept >= kMaxBytes) {
      full = true;
      return 0;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(buffer_.size() - kept));
    const std::size_t want = std::min(std::max(kPiece, kept), kMaxBytes - kept);
    // Read through a small buffer and appended as it arrives, so that the
    // window of a form of a few bytes, run once for every use of it, is
    // not a piece cleared and then cut back.
    std::array<std::uint8_t, kReadStep> step;
    std::size_t got = 0;
    while (got < want) {
      const std::size_t n = source_.read(std::span(step).first(std::min(step.size(), want - got)));
      if (n == 0) {
        ended_ = true;
        break;
      }
      buffer_.insert(buffer_.end(), step.begin(), step.begin() + std::ptrdiff_t(n));
      got += n;
    }
    return got;
  }

 private:
  ByteSource& source_;
  std::vector<std::uint8_t> buffer_;
  bool ended_ = false;
};

namespace {

// The lexer of a run and the window it reads, set for the run's length:
// a nested run reads its own bytes, and the window is the outer run's.
class WindowScope {
 public:
  WindowScope(ContentWindow*& slot, ContentWindow* window) : slot_(slot), saved_(slot) { slot_ = window; }
  ~WindowScope() { slot_ = saved_; }
  WindowScope(const WindowScope&) = delete;
  WindowScope& operator=(const WindowScope&) = delete;

 private:
  ContentWindow*& slot_;
  ContentWindow* saved_;
};

}  // namespace

ContentResult ContentInterpreter::interpret_stream(std::span<const std::uint8_t> bytes) {
  if (budget_spent_) return {};
  const WindowScope scope(window_, nullptr);
  Lexer lx(bytes);
  return run_tokens(lx);
}

ContentResult ContentInterpreter::interpret_source(ByteSource& source) {
  if (budget_spent_) return {};
  ContentWindow window(source);
  const WindowScope scope(window_, &window);
  Lexer lx(window.bytes());
  (void)read_more(lx, 0);
  return run_tokens(lx);
}

bool ContentInterpreter::read_more(Lexer& lx, std::size_t from) {
  if (!window_ || window_->ended() || budget_spent_) return false;
  const std::size_t old_size = lx.data.size();
  bool full = false;
  const std::size_t appended = window_->refill(from, full);
  if (full) {
    if (!window_cut_warned_)
      diagnostics::print_warning("content stream token longer than " + std::to_string(ContentWindow::kMaxBytes) +
                                 " bytes; cut there");
    window_cut_warned_ = true;
    return false;
  }
  // The bytes before `from` are gone; positions move down by as many.
  const std::size_t dropped = old_size - (window_->bytes().size() - appended);
  lx.data = window_->bytes();
  // Decoded bytes are work too: a stream of white space that inflates
  // without end stops with the page's budget.
  window_bytes_unpaid_ += appended;
  const bool paid = count_work(window_bytes_unpaid_ / kContentBytesPerWork);
  window_bytes_unpaid_ %= kContentBytesPerWork;
  if (appended == 0 || !paid) {
    lx.pos -= std::min(lx.pos, dropped);
    return false;
  }
  lx.pos = from - dropped;
  return true;
}

void ContentInterpreter::end_source(Lexer& lx) noexcept {
  if (window_) window_->stop();
  lx.pos = lx.data.size();
}

void ContentInterpreter::skip_blank(Lexer& lx) {
  bool in_comment = false;
  for (;;) {
    const std::span<const std::uint8_t> d = lx.data;
    std::size_t p = lx.pos;
    for (; p < d.size(); ++p) {
      const std::uint8_t c = d[p];
      if (in_comment) {
        if (c == '\n' || c == '\r') in_comment = false;
        continue;
      }
      if (c == '%') {
        in_comment = true;
        continue;
      }
      if (!lexer::is_white(c)) break;
    }
    lx.pos = p;
    if (p < d.size() || !read_more(lx, p)) return;
  }
}

ContentResult ContentInterpreter::run_tokens(Lexer& lx) {
  OperandHandOver hand_over(operands);
  // The number just read touches the next byte: "5 6l" is a line, "5 6 l"
  // under surplus operands is not.
  bool glued = false;
  auto push = [this](Operand&& o) {
    if (operands.size() >= kMaxOperands) [[unlikely]]
      operands.erase(operands.begin(), operands.begin() + kMaxOperands / 2);
    operands.push_back(std::move(o));
  };
  // A token that runs to the end of the window may go on past it: it is
  // read again once more of the stream is in.
  auto cut_short = [&](std::size_t start) { return lx.pos >= lx.data.size() && read_more(lx, start); };
  for (;;) {
    skip_blank(lx);
    const std::size_t start = lx.pos;
    auto t = lx.next_token();
    if (cut_short(start)) continue;
    if (!t) {
      if (lx.pos == start) ++lx.pos;
      glued = false;
      // A bad token costs what an operator does: a stream of bytes that
      // are no tokens ends with the budget.
      if (!count_work()) return {};
      continue;
    }
    const std::span<const std::uint8_t> bytes = lx.data;
    const std::size_t size = bytes.size();
    switch (t->kind()) {
      case TokenKind::Bool:
        push(Operand{Operand::Variant(std::in_place_index<Operand::kBool>, t->boolean())});
        glued = false;
        break;
      case TokenKind::Int:
        push(Operand{Operand::Variant(std::in_place_index<Operand::kInt>, t->integer())});
        glued = lx.pos < size && !lexer::is_white(bytes[lx.pos]);
        break;
      case TokenKind::Real:
        push(Operand{Operand::Variant(std::in_place_index<Operand::kReal>, t->real())});
        glued = lx.pos < size && !lexer::is_white(bytes[lx.pos]);
        break;
      case TokenKind::Name:
        push(Operand{Operand::Variant(std::in_place_index<Operand::kName>, t->take_bytes())});
        glued = false;
        break;
      case TokenKind::LitString:
      case TokenKind::HexString:
        push(Operand{Operand::Variant(std::in_place_index<Operand::kString>, t->take_bytes())});
        glued = false;
        break;
      case TokenKind::ArrayBegin: {
        auto a = parse_inline_array(lx);
        if (cut_short(start)) continue;
        if (!a) return std::unexpected(std::move(a.error()));
        push(Operand{Operand::Variant(std::in_place_index<Operand::kArray>, std::move(*a))});
        glued = false;
        break;
      }
      case TokenKind::DictBegin: {
        PdfDict d = parse_dict_body(lx);
        if (cut_short(start)) continue;
        push(Operand{Operand::Variant(std::in_place_index<Operand::kDict>, std::move(d))});
        glued = false;
        break;
      }
      case TokenKind::ArrayEnd:
      case TokenKind::DictEnd: glued = false; break;
      case TokenKind::Keyword: {
        // The lexer stops a keyword at the first byte that is not a
        // letter; the operators that end in '*', '0' or '1' are completed
        // here from the byte right after it.
        const Bytes& kw = t->bytes();
        char buf[4] = {0, 0, 0, 0};
        std::string_view key = kw.view();
        if (kw.size() == 1 && lx.pos < size) {
          const char c0 = static_cast<char>(kw.data()[0]);
          const char next = static_cast<char>(bytes[lx.pos]);
          if (next == '*' && (c0 == 'B' || c0 == 'T' || c0 == 'W' || c0 == 'b' || c0 == 'f')) {
            buf[0] = c0;
            buf[1] = '*';
            key = std::string_view(buf, 2);
            ++lx.pos;
          } else if (c0 == 'd' && (next == '0' || next == '1')) {
            buf[0] = 'd';
            buf[1] = next;
            key = std::string_view(buf, 2);
            ++lx.pos;
          }
        }
        const ContentOp op = content_ops::lookup_keyword(key);
        const bool was_glued = glued;
        glued = false;
        if (!count_work()) return {};
        // Only an inline image that cannot be read ends the stream.
        if (auto hard = keyword(lx, op, was_glued); !hard) return hard;
        operands.clear();
        if (budget_spent_) return {};
        break;
      }
      case TokenKind::Eof: return {};
    }
  }
}

ContentResult ContentInterpreter::keyword(Lexer& lx, ContentOp op, bool glued) {
  const auto& table = content_ops::operator_table();
  const auto idx = static_cast<std::size_t>(op);
  // Inline images are read whatever the state: their data must be passed
  // over in any case, and a dictionary that cannot be read ends the stream.
  if (op == ContentOp::BI) {
    if (const auto h = table.handlers[idx]) return h(*this, lx);
    return {};
  }
  const ContentOpInfo& info = kContentOpInfo[idx];
  if (info.guard_operands >= 0 && operands.size() > static_cast<std::size_t>(info.guard_operands) && !glued) return {};
  if (skip_text) {
    if (op == ContentOp::ET) {
      skip_text = false;
      in_text_object = false;
    }
    return {};
  }
  if (op == ContentOp::kNone) return {};
  if (info.color && ignore_color_ops) return {};
  // An operator's own failure is dropped: it has changed nothing.
  if (const auto h = table.handlers[idx]) (void)h(*this, lx);
  return {};
}

// ---- work budget and nested runs ----

bool ContentInterpreter::spend_budget() noexcept {
  if (!budget_spent_) {
    budget_spent_ = true;
    diagnostics::print_warning("page content exceeds its work limit (" + std::to_string(work_budget) +
                               " units); the rest of the page is skipped");
  }
  return false;
}

void ContentInterpreter::spend_element_budget() noexcept {
  if (!budget_spent_)
    diagnostics::print_warning("page content exceeds its element limit (" + std::to_string(element_budget) +
                               " elements); the rest of the page is skipped");
  budget_spent_ = true;
}

void ContentInterpreter::spend_list_byte_budget() noexcept {
  if (!budget_spent_)
    diagnostics::print_warning("page content exceeds its memory limit (" + std::to_string(list_byte_budget) +
                               " bytes of display list); the rest of the page is skipped");
  budget_spent_ = true;
}

ContentInterpreter::NestedRun::NestedRun(ContentInterpreter& in, std::size_t content_bytes)
    : in_(in), floor_(in.gstate_floor), overflow_(in.gstate_overflow), ok_(false) {
  if (in.budget_spent_ || in.nesting_depth >= kMaxNestingDepth) return;
  if (!in.count_work(kNestedRunWork + content_bytes / kContentBytesPerWork)) return;
  ok_ = true;
  ++in.nesting_depth;
  in.gstate_floor = in.gstate_stack.size();
  in.gstate_overflow = 0;
}

ContentInterpreter::NestedRun::~NestedRun() {
  if (!ok_) return;
  --in_.nesting_depth;
  in_.gstate_floor = floor_;
  in_.gstate_overflow = overflow_;
}

// ---- resources ----

const PdfDict* ContentInterpreter::resolve_resource_subdict(std::string_view key) const {
  const PdfObj* v = resources.get(key);
  if (!v) return nullptr;
  const auto target = borrowed_object(*v);
  return target ? (*target)->dict_or_stream_dict() : nullptr;
}

}  // namespace vorn_pdf_reader
