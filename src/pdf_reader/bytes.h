#pragma once
// The byte strings of the reader: names, dictionary keys, strings and
// keywords. Almost all are short ("Type", "FlateDecode", "BitsPerComponent",
// a word of a TJ array), so up to 24 bytes live inside the value and only
// longer ones go to the heap: the lexer makes a name or keyword token, and
// the parser a dictionary entry, without allocating.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace vorn_pdf_reader {

class Bytes {
 public:
  static constexpr std::size_t kInline = 24;

  Bytes() noexcept : size_(0) {}
  Bytes(const std::uint8_t* p, std::size_t n) : size_(0) { append(p, n); }
  explicit Bytes(std::span<const std::uint8_t> s) : Bytes(s.data(), s.size()) {}
  explicit Bytes(std::string_view s) : Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()) {}

  Bytes(const Bytes& o) : Bytes(o.data(), o.size()) {}
  // A move copies the whole inline buffer, a fixed size the compiler copies
  // in place: the lexer moves every token it makes, most of them short.
  Bytes(Bytes&& o) noexcept : size_(o.size_) {
    if (o.on_heap()) {
      heap_ = o.heap_;
    } else {
      std::memcpy(inline_, o.inline_, kInline);
    }
    o.size_ = 0;
  }
  Bytes& operator=(const Bytes& o) {
    if (this != &o) {
      Bytes tmp(o);
      *this = std::move(tmp);
    }
    return *this;
  }
  Bytes& operator=(Bytes&& o) noexcept {
    if (this != &o) {
      release();
      size_ = o.size_;
      if (o.on_heap()) {
        heap_ = o.heap_;
      } else {
        std::memcpy(inline_, o.inline_, kInline);
      }
      o.size_ = 0;
    }
    return *this;
  }
  ~Bytes() { release(); }

  const std::uint8_t* data() const noexcept { return on_heap() ? heap_.ptr : inline_; }
  std::uint8_t* data() noexcept { return on_heap() ? heap_.ptr : inline_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const std::uint8_t* begin() const noexcept { return data(); }
  const std::uint8_t* end() const noexcept { return data() + size_; }
  std::uint8_t operator[](std::size_t i) const noexcept { return data()[i]; }

  std::string_view view() const noexcept { return {reinterpret_cast<const char*>(data()), size_}; }
  std::span<const std::uint8_t> span() const noexcept { return {data(), size_}; }

  void push_back(std::uint8_t b) {
    if (size_ < kInline) {
      inline_[size_++] = b;
      return;
    }
    if (size_ == kInline || size_ == heap_.cap) grow(size_ + 1);
    heap_.ptr[size_++] = b;
  }

  void append(const std::uint8_t* p, std::size_t n) {
    if (n == 0) return;
    const std::size_t total = size_ + n;
    if (total <= kInline) {
      std::memcpy(inline_ + size_, p, n);
      size_ = total;
      return;
    }
    if (!on_heap() || total > heap_.cap) grow(total);
    std::memcpy(heap_.ptr + size_, p, n);
    size_ = total;
  }

  void clear() noexcept {
    release();
    size_ = 0;
  }

  friend bool operator==(const Bytes& a, const Bytes& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const Bytes& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  bool on_heap() const noexcept { return size_ > kInline; }
  void release() noexcept {
    if (on_heap()) delete[] heap_.ptr;
  }
  // Moves the bytes to a heap block that holds at least `need` bytes; the
  // size stays as it is (the caller raises it past kInline next).
  void grow(std::size_t need) {
    // A copy or a first append gets exactly its size; growth doubles.
    std::size_t cap = size_ == 0 ? need : on_heap() ? heap_.cap : kInline;
    while (cap < need) cap = cap < (std::size_t(1) << 62) ? cap * 2 : need;
    auto* p = new std::uint8_t[cap];
    std::memcpy(p, data(), size_);
    release();
    heap_.ptr = p;
    heap_.cap = cap;
  }

  struct Heap {
    std::uint8_t* ptr;
    std::size_t cap;
  };
  union {
    std::uint8_t inline_[kInline];
    Heap heap_;
  };
  // At most kInline: the bytes are in `inline_`; above: in `heap_`.
  std::size_t size_;
};

static_assert(sizeof(Bytes) == 32);

}  // namespace vorn_pdf_reader
