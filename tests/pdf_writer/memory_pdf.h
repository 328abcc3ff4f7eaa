#pragma once
// A PDF device whose file stays in memory, for tests that read what a
// job's pages give: the device writes each page as it comes into a string
// the test keeps.

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>

#include "pdf_writer/pdf_device.h"

namespace pdf_test {

class StringSink final : public vorn_pdf_writer::ByteSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) override {
    out_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {};
  }

 private:
  std::string& out_;
};

struct MemoryPdf {
  // Before the device, which writes into it until it goes.
  std::string file;
  vorn_pdf_writer::PdfDevice device;

  MemoryPdf(std::uint32_t width, std::uint32_t height, double dpi) : device(width, height, dpi) {
    device.set_output(std::make_unique<StringSink>(file));
  }

  // The whole file, ended with the job's pdfmark records `marks` (none
  // without them).
  const std::string& ended(const vorn_graphics::PdfMarkBuffer* marks = nullptr) {
    const auto r = marks ? device.finish_with_marks(*marks) : device.finish();
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return file;
  }
};

}  // namespace pdf_test
