#pragma once
// The coding layer of the program's own JBIG2 decoder (jbig2_segments.h):
// one-bit bitmaps whose memory is counted against a budget, the MQ
// arithmetic decoder with its integer and symbol-ID decoders, and the
// generic region and generic refinement region decoding procedures.
//
// Nothing here prints or throws on bad data; every size is checked against
// the budget before memory is taken for it, and every decoded pixel counts
// as work against it.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_codecs {

// The memory and the work one decode may take. Memory is taken before a
// bitmap or a context table is made and given back when it goes; work is
// counted in decoded pixels, and in a few units for each symbol instance,
// pattern cell or run the data asks for, so that a short stream cannot
// keep the decoder busy without end. A decode whose result nobody waits
// for any more is told so through `stop`: from then on the budget counts
// as run out, and the region procedures look at it between rows, so that
// an abandoned decode gives back its memory and its thread at once
// instead of running to the end of its work.
class Jbig2Budget {
 public:
  Jbig2Budget(std::size_t memory_limit, std::uint64_t work_limit, const std::atomic<bool>* stop = nullptr)
      : memory_limit_(memory_limit), work_limit_(work_limit), stop_(stop) {}
  Jbig2Budget(const Jbig2Budget&) = delete;
  Jbig2Budget& operator=(const Jbig2Budget&) = delete;

  [[nodiscard]] bool stopped() {
    if (!stopped_ && stop_ != nullptr && stop_->load(std::memory_order_relaxed)) stopped_ = true;
    return stopped_;
  }
  [[nodiscard]] bool take(std::size_t bytes) {
    if (stopped()) return false;
    if (bytes > memory_limit_ - memory_used_) {
      memory_refused_ = true;
      return false;
    }
    memory_used_ += bytes;
    return true;
  }
  void give(std::size_t bytes) { memory_used_ -= bytes < memory_used_ ? bytes : memory_used_; }
  [[nodiscard]] bool spend(std::uint64_t work) {
    if (stopped()) return false;
    if (work > work_limit_ - work_used_) {
      work_refused_ = true;
      return false;
    }
    work_used_ += work;
    return true;
  }
  // Whether `work` is left, as a check before work a header asks for; the
  // budget counts as run out when it is not.
  [[nodiscard]] bool affords(std::uint64_t work) {
    if (work > work_limit_ - work_used_) work_refused_ = true;
    return !work_refused_ && !stopped();
  }
  bool exhausted() const { return memory_refused_ || work_refused_ || stopped_; }
  std::uint64_t work_left() const { return work_limit_ - work_used_; }
  std::uint64_t work_limit() const { return work_limit_; }
  // Names the budget that ran out; empty when none did.
  std::string exhausted_message() const;
  std::size_t memory_used() const { return memory_used_; }
  std::size_t memory_limit() const { return memory_limit_; }

 private:
  std::size_t memory_limit_;
  std::size_t memory_used_ = 0;
  std::uint64_t work_limit_;
  std::uint64_t work_used_ = 0;
  bool memory_refused_ = false;
  bool work_refused_ = false;
  const std::atomic<bool>* stop_;
  bool stopped_ = false;
};

// Bytes of a budget held until the lease goes.
class Jbig2Lease {
 public:
  Jbig2Lease() = default;
  Jbig2Lease(Jbig2Budget& budget, std::size_t bytes) : budget_(&budget), bytes_(bytes) {}
  Jbig2Lease(const Jbig2Lease&) = delete;
  Jbig2Lease& operator=(const Jbig2Lease&) = delete;
  Jbig2Lease(Jbig2Lease&& o) noexcept : budget_(o.budget_), bytes_(o.bytes_) { o.budget_ = nullptr; }
  Jbig2Lease& operator=(Jbig2Lease&& o) noexcept {
    if (this != &o) {
      release();
      budget_ = o.budget_;
      bytes_ = o.bytes_;
      o.budget_ = nullptr;
    }
    return *this;
  }
  ~Jbig2Lease() { release(); }

  // Takes `more` bytes besides; false (nothing taken) when refused.
  [[nodiscard]] bool grow(std::size_t more) {
    if (budget_ == nullptr || !budget_->take(more)) return false;
    bytes_ += more;
    return true;
  }
  // Gives `less` of its bytes back.
  void shrink(std::size_t less) {
    if (budget_ == nullptr) return;
    less = std::min(less, bytes_);
    budget_->give(less);
    bytes_ -= less;
  }

 private:
  void release() {
    if (budget_ != nullptr) budget_->give(bytes_);
    budget_ = nullptr;
  }
  Jbig2Budget* budget_ = nullptr;
  std::size_t bytes_ = 0;
};

// How a bitmap is put onto another: the region segments' combination
// operators, in their codes' order.
enum class Jbig2Combination : std::uint8_t { Or, And, Xor, Xnor, Replace };

// A one-bit bitmap: rows of ceil(width / 8) bytes, the leftmost pixel in
// the most significant bit, 1 black; the bits after a row's last pixel
// stay 0.
class Jbig2Bitmap {
 public:
  Jbig2Bitmap() = default;
  Jbig2Bitmap(Jbig2Bitmap&&) noexcept = default;
  Jbig2Bitmap& operator=(Jbig2Bitmap&&) noexcept = default;

  // All pixels 0; fails when the budget refuses its bytes.
  static std::expected<Jbig2Bitmap, std::string> make(std::uint32_t width, std::uint32_t height,
                                                      Jbig2Budget& budget);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::size_t stride() const { return stride_; }
  std::uint8_t* row(std::uint32_t y) { return data_.data() + std::size_t(y) * stride_; }
  const std::uint8_t* row(std::uint32_t y) const { return data_.data() + std::size_t(y) * stride_; }
  std::span<const std::uint8_t> bytes() const { return data_; }
  std::vector<std::uint8_t> take_bytes() { return std::move(data_); }

  // 0 outside the bitmap.
  int pixel(std::int64_t x, std::int64_t y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return (data_[std::size_t(y) * stride_ + std::size_t(x >> 3)] >> (7 - (x & 7))) & 1;
  }
  void set(std::uint32_t x, std::uint32_t y) {
    data_[std::size_t(y) * stride_ + (x >> 3)] |= std::uint8_t(0x80 >> (x & 7));
  }
  void fill(bool black);
  // Rows added at the bottom up to `height`, all `black`; false when the
  // budget the bitmap was made with refuses them.
  [[nodiscard]] bool grow(std::uint32_t height, bool black);
  // Room for `height` rows taken at once, for a bitmap that grows to them;
  // false when the budget refuses it.
  [[nodiscard]] bool reserve(std::uint32_t height);

 private:
  // At least `bytes` allocated (`ahead`: room to grow beyond them).
  bool make_room(std::uint64_t bytes, bool ahead);
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::size_t stride_ = 0;
  std::vector<std::uint8_t> data_;
  Jbig2Lease lease_;
};

// One adaptive probability: the state's index times 2, plus the more
// probable symbol. All start at 0.
using Jbig2ArithContext = std::uint8_t;

// The MQ decoder over one run of coded bytes; bytes past the end read as
// 0xFF, as a marker would.
class Jbig2ArithDecoder {
 public:
  explicit Jbig2ArithDecoder(std::span<const std::uint8_t> data);
  // A more probable symbol that needs no renormalisation, the most common
  // decision by far, is taken here; the rest out of line.
  int decode(Jbig2ArithContext& context) {
    const std::uint32_t qe = kQe[context >> 1].qe;
    a_ -= qe;
    if ((c_ >> 16) < qe) return decode_lower(context, qe);
    c_ -= qe << 16;
    if (a_ & 0x8000) return context & 1;
    return decode_upper(context, qe);
  }

 private:
  // The probability estimation table: Qe, the next index after a more and
  // a less probable symbol, and whether a less probable one swaps the
  // sense of the more probable symbol.
  struct QeEntry {
    std::uint16_t qe;
    std::uint8_t next_mps;
    std::uint8_t next_lps;
    std::uint8_t switch_mps;
  };
  static constexpr std::array<QeEntry, 47> kQe = {{
      {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
      {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
      {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
      {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
      {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
      {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
      {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
      {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
      {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
      {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
  }};
  // The decision when the code falls in the lower interval, and in the
  // upper one with the interval to renormalise.
  int decode_lower(Jbig2ArithContext& context, std::uint32_t qe);
  int decode_upper(Jbig2ArithContext& context, std::uint32_t qe);
  void renormalise();
  std::uint8_t byte_at(std::size_t i) const { return i < data_.size() ? data_[i] : 0xFF; }
  void byte_in();

  std::span<const std::uint8_t> data_;
  std::size_t position_ = 0;
  std::uint32_t c_ = 0;
  std::uint32_t a_ = 0;
  int ct_ = 0;
};

// The integer decoding procedure with its 512 contexts (one decoder per
// kind of value: IADT, IAFS, ...).
class Jbig2IntegerDecoder {
 public:
  // The value, or nothing for the out-of-band value.
  std::optional<std::int64_t> decode(Jbig2ArithDecoder& decoder);

 private:
  std::array<Jbig2ArithContext, 512> contexts_{};
};

// The symbol ID decoding procedure (IAID) for codes of `code_length` bits.
class Jbig2SymbolIdDecoder {
 public:
  Jbig2SymbolIdDecoder() = default;
  static std::expected<Jbig2SymbolIdDecoder, std::string> make(std::uint32_t code_length, Jbig2Budget& budget);
  std::uint64_t decode(Jbig2ArithDecoder& decoder);

 private:
  std::uint32_t code_length_ = 0;
  std::vector<Jbig2ArithContext> contexts_;
  Jbig2Lease lease_;
};

// Contexts of a generic or refinement region, their memory counted.
struct Jbig2ContextTable {
  std::vector<Jbig2ArithContext> contexts;
  Jbig2Lease lease;
  static std::expected<Jbig2ContextTable, std::string> make(std::size_t count, Jbig2Budget& budget);
};

// The generic region decoding procedure's parameters, arithmetic form.
struct Jbig2GenericRegion {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t template_id = 0;  // 0 to 3
  bool typical_prediction = false;
  // The adaptive template pixels as x, y pairs: four for template 0, the
  // first alone for the others.
  std::array<std::int32_t, 8> adaptive{};
  // Where this has a 1, the pixel is 0 and is not decoded.
  const Jbig2Bitmap* skip = nullptr;
};

// The generic refinement region decoding procedure's parameters.
struct Jbig2RefinementRegion {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t template_id = 0;  // 0 or 1
  bool typical_prediction = false;
  const Jbig2Bitmap* reference = nullptr;
  // The reference pixel of (x, y) is (x - dx, y - dy).
  std::int64_t reference_dx = 0;
  std::int64_t reference_dy = 0;
  // Template 0's adaptive pixels: the first (x, y) on the bitmap being
  // decoded, the second on the reference.
  std::array<std::int32_t, 4> adaptive{};
};

// What an MMR-coded bitmap decode gives.
struct Jbig2MmrResult {
  Jbig2Bitmap bitmap;
  // Whole bytes of the data the bitmap took, its end-of-block code included.
  std::size_t bytes_used = 0;
  // The data ended or was damaged before the last row: those rows are 0.
  bool damaged = false;
};

namespace jbig2 {

// What a decode told to stop ends with.
inline constexpr std::string_view kStoppedMessage = "the decode was stopped";

std::size_t generic_context_count(std::uint8_t template_id);
std::size_t refinement_context_count(std::uint8_t template_id);

// The work the procedures here charge, so that it can be known before a
// decode: making a bitmap (its rows cleared), and decoding a generic or
// refinement region (each pixel and each row, and making its bitmap).
std::uint64_t bitmap_work(std::uint32_t width, std::uint32_t height);
std::uint64_t decode_work(std::uint32_t width, std::uint32_t height);

std::expected<Jbig2Bitmap, std::string> decode_generic(const Jbig2GenericRegion& region, Jbig2ArithDecoder& decoder,
                                                       std::span<Jbig2ArithContext> contexts, Jbig2Budget& budget);
std::expected<Jbig2MmrResult, std::string> decode_generic_mmr(std::uint32_t width, std::uint32_t height,
                                                              std::span<const std::uint8_t> data,
                                                              Jbig2Budget& budget);
std::expected<Jbig2Bitmap, std::string> decode_refinement(const Jbig2RefinementRegion& region,
                                                          Jbig2ArithDecoder& decoder,
                                                          std::span<Jbig2ArithContext> contexts,
                                                          Jbig2Budget& budget);

// `source` put onto `target` with its top left pixel at (x, y), clipped
// to `target`.
void compose(Jbig2Bitmap& target, const Jbig2Bitmap& source, std::int64_t x, std::int64_t y,
             Jbig2Combination op);
// The `width` x `height` pixels of `source` from (x, y); those outside it 0.
std::expected<Jbig2Bitmap, std::string> crop(const Jbig2Bitmap& source, std::int64_t x, std::int64_t y,
                                             std::uint32_t width, std::uint32_t height, Jbig2Budget& budget);

}  // namespace jbig2
}  // namespace vorn_codecs
