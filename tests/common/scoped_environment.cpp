/*
 * The constructor saves the old value and the destructor restores it, or unsets a variable that
 * was absent before.
 */
#include "common/scoped_environment.h"

#include <cstdlib>
#include <utility>

namespace vorn_test {

ScopedEnvironment::ScopedEnvironment(std::string name, const char* value) : name_(std::move(name)) {
  // Copied before the change, which may invalidate getenv's pointer.
  if (const char* old = std::getenv(name_.c_str())) before_ = old;
  if (value) {
    ::setenv(name_.c_str(), value, 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  if (before_) {
    ::setenv(name_.c_str(), before_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace vorn_test
