#pragma once
// Sets an environment variable (or, given no value, removes it) for the
// life of the object, then puts back what was there: a test that points
// HOME or a resource folder at its own, or hides the display, leaves the
// tests after it in its executable the environment they started with.

#include <optional>
#include <string>

namespace vorn_test {

class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const char* value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> before_;
};

}  // namespace vorn_test
