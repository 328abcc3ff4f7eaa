#pragma once
// Counts, for the lifetime of a scope, one kind of work that may start
// itself again through the PostScript it runs (a procedure that sets the
// colour space being made). The counter is the caller's, one per thread.

namespace vorn_ops {

class NestingScope {
 public:
  explicit NestingScope(int& depth) : depth_(depth) { ++depth_; }
  ~NestingScope() { --depth_; }
  NestingScope(const NestingScope&) = delete;
  NestingScope& operator=(const NestingScope&) = delete;

 private:
  int& depth_;
};

}  // namespace vorn_ops
