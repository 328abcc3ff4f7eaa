/*
 * Turns a stored PDF stream and its filter list into a source of decoded bytes that the caller
 * pulls from. Filters ahead of the first Flate or LZW filter are decoded whole at opening; the
 * rest run as linked stages, and reading the last one pulls input through those before it. If a
 * filter in that tail needs more than plain Flate or LZW, the entire chain is decoded at once and
 * served from memory. Errors are reported at opening only: a read returns just a count, so damage
 * met later shows as an early end.
 */
#include "pdf_reader/stream_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "codecs/flate.h"
#include "codecs/lzw.h"
#include "pdf_reader/filters.h"
#include "pdf_reader/resolver.h"

namespace vorn_pdf_reader::stream_reader {

namespace {
namespace stream_stages {

using Span = std::span<const std::uint8_t>;

// Input is taken from the stage before in pieces of this size.
constexpr std::size_t kInputPiece = std::size_t(1) << 16;

bool streams_incrementally(Filter f) { return f == Filter::FlateDecode || f == Filter::LZWDecode; }

// The stages here do not undo a predictor, so a value above 1 sends the chain to whole decoding; a
// missing entry counts as none.
bool has_predictor(const std::optional<PdfDict>& params) {
  if (!params) return false;
  const auto predictor = params->get_int("Predictor");
  return predictor && *predictor > 1;
}

// Bytes already in memory, kept or borrowed.
class BytesSource final : public ByteSource {
 public:
  explicit BytesSource(Span bytes) : view_(bytes) {}
  explicit BytesSource(std::vector<std::uint8_t> bytes) : owned_(std::move(bytes)), view_(owned_) {}
  // Ten bytes read through a buffer of four come out as 4, 4, 2 and then 0. The copy is skipped
  // for n = 0, when either pointer may be null.
  std::size_t read(std::span<std::uint8_t> out) override {
    const std::size_t n = std::min(out.size(), view_.size() - pos_);
    if (n) std::memcpy(out.data(), view_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  // Has to stay declared before view_, which the second constructor initialises from it; left
  // empty when the bytes are borrowed.
  std::vector<std::uint8_t> owned_;
  Span view_;
  std::size_t pos_ = 0;
};

// Bytes in memory, then another source.
class AfterBytesSource final : public ByteSource {
 public:
  // The second source must not be null: read calls it without a check once the first bytes run
  // out.
  AfterBytesSource(std::vector<std::uint8_t> first, std::unique_ptr<ByteSource> rest)
      : first_(std::move(first)), rest_(std::move(rest)) {}
  std::size_t read(std::span<std::uint8_t> out) override {
    if (const std::size_t n = first_.read(out)) return n;
    return rest_->read(out);
  }

 private:
  BytesSource first_;
  std::unique_ptr<ByteSource> rest_;
};

// Where a stage's input comes from: bytes in memory read in place (kept
// or borrowed), or the stage before it, read a piece at a time.
class StageInput {
 public:
  explicit StageInput(Span bytes) : view_(bytes) {}
  explicit StageInput(std::vector<std::uint8_t> bytes) : owned_(std::move(bytes)), view_(owned_) {}
  explicit StageInput(std::unique_ptr<ByteSource> before) : before_(std::move(before)) {}
  // A moved vector keeps its heap buffer, so view_ still points at the right bytes in the new
  // object.
  StageInput(StageInput&&) noexcept = default;
  StageInput& operator=(StageInput&&) noexcept = default;

  // The input not yet taken; empty only when there is no more.
  Span available() {
    // A new piece is fetched only once the old one is fully taken, since piece_ is overwritten in
    // place. A span returned earlier is therefore no longer valid after a refill.
    if (pos_ == view_.size() && before_ && !ended_) {
      piece_.resize(kInputPiece);
      piece_.resize(before_->read(piece_));
      view_ = piece_;
      pos_ = 0;
      // An empty read is remembered, so the stage before is not asked again after its end.
      ended_ = piece_.empty();
    }
    return view_.subspan(pos_);
  }
  void take(std::size_t n) { pos_ += n; }
  // The whole input, when it is in memory: a damaged stream can then be
  // read again from the start another way.
  std::optional<Span> whole() const {
    if (before_) return std::nullopt;
    return view_;
  }

 private:
  std::vector<std::uint8_t> owned_;
  std::unique_ptr<ByteSource> before_;
  std::vector<std::uint8_t> piece_;
  Span view_;
  std::size_t pos_ = 0;
  bool ended_ = false;
};

// A running digest of the bytes a stage has handed out, to tell whether a
// second reading of damaged data begins with them.
struct Fingerprint {
  std::uint64_t hash = 14695981039346656037ull;
  std::uint64_t count = 0;
  void add(Span bytes) {
    // Bytes are mixed in one by one, so the digest depends on their order but not on how the
    // output was split into reads. The product wraps modulo 2^64.
    for (const std::uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
    count += bytes.size();
  }
};

// FlateDecode as the one-shot chain reads it: zlib data, and when that
// fails, the body after its two header bytes as bare deflate data, taken
// only where it repeats what was handed out and goes on with text (or
// where the zlib reading gave nothing at all).
class FlateStage final : public ByteSource {
 public:
  explicit FlateStage(StageInput input) : input_(std::move(input)), inflater_(vorn_codecs::FlateFormat::Zlib) {}

  std::size_t read(std::span<std::uint8_t> out) override {
    // With no room for output the inflater could make no progress, which the test below would take
    // for the end of the data.
    if (out.empty()) return 0;
    // These bytes were decoded while the bare reading was being checked, so the inflater is
    // already past them and they must go out first.
    if (pending_at_ < pending_.size()) {
      const std::size_t n = std::min(out.size(), pending_.size() - pending_at_);
      std::memcpy(out.data(), pending_.data() + pending_at_, n);
      pending_at_ += n;
      return n;
    }
    while (!done_) {
      if (failed_) {
        failed_ = false;
        if (!switch_to_bare_deflate()) done_ = true;
        // The nested call goes one level deep: it finds either pending bytes to hand out or done_
        // set.
        return read(out);
      }
      const Span in = input_.available();
      const auto r = inflater_.inflate(in.data(), in.size(), out.data(), out.size());
      input_.take(r.consumed);
      if (r.status == vorn_codecs::FlateStatus::StreamEnd) done_ = true;
      // The failure is only noted here, because the same call may also have produced bytes. Those
      // are returned and added to the fingerprint first, and the next read acts on the flag.
      if (r.status == vorn_codecs::FlateStatus::Error) failed_ = true;
      // No progress despite a request for more means the input has run out, as in a truncated
      // stream; without this test the loop would spin.
      if (r.status == vorn_codecs::FlateStatus::NeedMore && r.consumed == 0 && r.produced == 0) done_ = true;
      if (r.produced) {
        handed_out_.add(out.first(r.produced));
        return r.produced;
      }
    }
    return 0;
  }

 private:
  bool switch_to_bare_deflate() {
    // One attempt per stage: if the bare reading fails as well, the output ends there.
    if (tried_bare_) return false;
    tried_bare_ = true;
    const auto whole = input_.whole();
    // Two header bytes and at least one byte of body are needed. A stage fed by another stage has
    // no whole input to go back to.
    if (!whole || whole->size() < 3) return false;
    StageInput body(whole->subspan(2));
    vorn_codecs::Inflater bare(vorn_codecs::FlateFormat::Raw);
    bool ended = false;
    auto step = [&](std::uint8_t* dst, std::size_t room) {
      const Span in = body.available();
      const auto r = bare.inflate(in.data(), in.size(), dst, room);
      body.take(r.consumed);
      // Lack of progress counts as an end too, or the loops below might not finish.
      if (r.status == vorn_codecs::FlateStatus::StreamEnd || r.status == vorn_codecs::FlateStatus::Error ||
          (r.consumed == 0 && r.produced == 0))
        ended = true;
      return r.produced;
    };
    // What was handed out, read again...
    Fingerprint again;
    std::vector<std::uint8_t> piece(kInputPiece);
    while (again.count < handed_out_.count && !ended) {
      // The room is capped so that the count cannot overshoot. With 100,000 bytes handed out, full
      // steps decode 65,536 and then 34,464, and the digests then cover the same length.
      const std::size_t room = std::size_t(std::min<std::uint64_t>(handed_out_.count - again.count, piece.size()));
      again.add(Span(piece.data(), step(piece.data(), room)));
    }
    if (again.count != handed_out_.count || again.hash != handed_out_.hash) return false;
    // ... and up to 64 bytes beyond it.
    std::vector<std::uint8_t> more(64);
    std::size_t got = 0;
    while (got < more.size() && !ended) got += step(more.data() + got, more.size() - got);
    more.resize(got);
    // A reading that stops exactly where the first one failed adds nothing and is refused. The
    // text test is waived when nothing was handed out, as there is then no earlier output to
    // contradict.
    if (more.empty() || (handed_out_.count > 0 && !filters::mostly_text(more))) return false;
    inflater_ = std::move(bare);
    input_ = std::move(body);
    pending_ = std::move(more);
    pending_at_ = 0;
    return true;
  }

  StageInput input_;
  vorn_codecs::Inflater inflater_;
  Fingerprint handed_out_;
  std::vector<std::uint8_t> pending_;
  std::size_t pending_at_ = 0;
  bool done_ = false;
  bool failed_ = false;
  bool tried_bare_ = false;
};

// LZW data decoded piece by piece. Damage ends the output after the bytes already decoded; there
// is no second way of reading it.
class LzwStage final : public ByteSource {
 public:
  LzwStage(StageInput input, bool early_change) : input_(std::move(input)), decoder_(early_change) {}

  std::size_t read(std::span<std::uint8_t> out) override {
    while (!done_ && !out.empty()) {
      const Span in = input_.available();
      const auto r = decoder_.decode(in.data(), in.size(), out.data(), out.size());
      input_.take(r.consumed);
      if (r.status == vorn_codecs::LzwStatus::Done || r.status == vorn_codecs::LzwStatus::Error) done_ = true;
      // Covers input that stops without an end code, which would otherwise loop forever.
      if (r.consumed == 0 && r.produced == 0) done_ = true;
      if (r.produced) return r.produced;
    }
    return 0;
  }

 private:
  StageInput input_;
  vorn_codecs::LzwDecoder decoder_;
  bool done_ = false;
};

// Any filter other than Flate is built as LZW, so callers may pass only filters that
// first_streaming_stage accepted. EarlyChange is on unless the parameters set it to 0.
std::unique_ptr<ByteSource> make_stage(Filter f, const std::optional<PdfDict>& params, StageInput input) {
  if (f == Filter::FlateDecode) return std::make_unique<FlateStage>(std::move(input));
  bool early = true;
  if (params)
    if (const auto e = params->get_int("EarlyChange")) early = *e != 0;
  return std::make_unique<LzwStage>(std::move(input), early);
}

// The first stage that runs piece by piece, or none when the chain must be
// decoded whole.
std::optional<std::size_t> first_streaming_stage(const FilterList& fl) {
  const auto& f = fl.filters;
  const auto first = std::find_if(f.begin(), f.end(), streams_incrementally);
  if (first == f.end()) return std::nullopt;
  // One unsuitable filter after the first rules out the whole tail. ASCII85, Flate, LZW gives 1,
  // while Flate followed by DCT gives none. A filter beyond the end of the parameter list counts
  // as having no predictor.
  for (auto i = std::size_t(first - f.begin()); i < f.size(); ++i)
    if (!streams_incrementally(f[i]) || (i < fl.params.size() && has_predictor(fl.params[i]))) return std::nullopt;
  return std::size_t(first - f.begin());
}

// When `owned` is given, `stored` must be a view of those same bytes; they are then moved into the
// source or, if filters are decoded whole first, dropped on return.
PdfResult<std::unique_ptr<ByteSource>> open_chain(Span stored, std::optional<std::vector<std::uint8_t>> owned,
                                                  const FilterList& fl) {
  if (fl.filters.empty()) {
    if (owned) return std::unique_ptr<ByteSource>(std::make_unique<BytesSource>(std::move(*owned)));
    return std::unique_ptr<ByteSource>(std::make_unique<BytesSource>(stored));
  }
  const auto first = first_streaming_stage(fl);
  const std::span<const Filter> filters(fl.filters);
  const std::span<const std::optional<PdfDict>> params(fl.params);
  if (!first) {
    auto whole = filters::decode_stream(stored, filters, params, std::nullopt);
    if (!whole) return std::unexpected(std::move(whole.error()));
    return from_bytes(std::move(*whole));
  }
  std::optional<StageInput> input;
  // The leading filters are decoded now, so the first stage has its input in memory.
  if (*first > 0) {
    auto before = filters::decode_stream(stored, filters.first(*first), params.first(*first), std::nullopt);
    if (!before) return std::unexpected(std::move(before.error()));
    input.emplace(std::move(*before));
  } else if (owned) {
    input.emplace(std::move(*owned));
  } else {
    input.emplace(stored);
  }
  std::unique_ptr<ByteSource> chain;
  for (std::size_t i = *first; i < filters.size(); ++i) {
    static const std::optional<PdfDict> kNoParams;
    const std::optional<PdfDict>& p = i < params.size() ? params[i] : kNoParams;
    // The prepared input goes to the first stage, while chain is still null; each later stage
    // takes ownership of the one before it.
    chain = make_stage(filters[i], p, chain ? StageInput(std::move(chain)) : std::move(*input));
  }
  return chain;
}

}  // namespace stream_stages
}  // namespace

// False for an empty filter list as well, although open serves such a stream straight from the
// stored bytes.
bool can_stream(const FilterList& filters) { return stream_stages::first_streaming_stage(filters).has_value(); }

// The stored bytes are borrowed and must outlive the source, which may read them in place.
PdfResult<std::unique_ptr<ByteSource>> open(std::span<const std::uint8_t> stored, const FilterList& filters) {
  return stream_stages::open_chain(stored, std::nullopt, filters);
}

PdfResult<std::unique_ptr<ByteSource>> open(std::vector<std::uint8_t> stored, const FilterList& filters) {
  // Taken before the move; moving the vector hands over its buffer, so the view stays valid.
  const std::span<const std::uint8_t> view(stored);
  return stream_stages::open_chain(view, std::move(stored), filters);
}

std::vector<std::uint8_t> read_up_to(ByteSource& source, std::size_t max_bytes) {
  std::vector<std::uint8_t> out;
  constexpr std::size_t kPiece = std::size_t{1} << 16;
  while (out.size() < max_bytes) {
    const std::size_t at = out.size();
    // Grows by one piece at a time rather than by max_bytes, so a large limit costs no memory for
    // a short stream. A limit of 70,000 asks for 65,536 bytes and, if they all come, 4,464 more.
    out.resize(at + std::min(kPiece, max_bytes - at));
    const std::size_t got = source.read(std::span(out).subspan(at));
    out.resize(at + got);
    if (got == 0) break;
  }
  return out;
}

std::unique_ptr<ByteSource> from_bytes(std::vector<std::uint8_t> bytes) {
  return std::make_unique<stream_stages::BytesSource>(std::move(bytes));
}

std::unique_ptr<ByteSource> after_bytes(std::vector<std::uint8_t> first, std::unique_ptr<ByteSource> rest) {
  return std::make_unique<stream_stages::AfterBytesSource>(std::move(first), std::move(rest));
}

// A reference is left to the resolver's own reader. A direct object is decoded whole here, so its
// errors are reported before any byte is read.
PdfResult<std::unique_ptr<ByteSource>> open_object(const Resolver& resolver, const PdfObj& stream) {
  if (const auto r = stream.as_ref()) return resolver.stream_reader(r->num, r->gen);
  auto whole = resolver.stream_data_from_obj(stream);
  if (!whole) return std::unexpected(std::move(whole.error()));
  return from_bytes(std::move(*whole));
}

}  // namespace vorn_pdf_reader::stream_reader
