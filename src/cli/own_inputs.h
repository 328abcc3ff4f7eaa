#pragma once
// No run writes over one of its own inputs. Before any job runs, the names
// every input's output will take on the run's device are set beside every
// input: the same path (after links in its folders are followed), or the
// same file by device and inode (a hard link, or a symbolic link to it),
// refuses the run.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_cli::own_inputs {

// A file a run writes for one input: the path itself, or with `digits` set
// the numbered pages "{path}-{n}.png", n from 1 zero-padded to that many
// digits.
struct OutputName {
  std::string path;
  std::size_t digits = 0;
  friend bool operator==(const OutputName&, const OutputName&) = default;
};

// What the device ("pdf", "png", "viewport-png"; the others write nothing)
// writes for the input, by the kind the input is taken as.
std::vector<OutputName> outputs_of(const std::string& input, std::string_view device);

// The "Error: ..." line that refuses the run, naming the output, the input
// it comes from and the input it would write over; none when no output is
// an input.
std::optional<std::string> refusal(std::span<const std::string> inputs, std::string_view device);

}  // namespace vorn_cli::own_inputs
