// Environment variables in tests: set for a scope, and put back as they were when it ends.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// Sets `name` to `value`, or removes it when `value` is nullopt.
inline void set_env(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

// Remembers the variables under `names`; whatever a test does to them is undone when it goes.
class SavedEnvironment {
 public:
  SavedEnvironment(std::initializer_list<std::string> names) {
    for (const auto& name : names) {
      const char* value = std::getenv(name.c_str());
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  SavedEnvironment(const SavedEnvironment&) = delete;
  SavedEnvironment& operator=(const SavedEnvironment&) = delete;
  ~SavedEnvironment() {
    for (const auto& [name, value] : saved_) set_env(name, value);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Sets (or with nullopt removes) one variable until it goes.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::optional<std::string>& value) : saved_{name} {
    set_env(name, value);
  }

 private:
  SavedEnvironment saved_;
};

}  // namespace test_support
