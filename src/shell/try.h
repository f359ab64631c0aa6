// Error propagation for std::expected: VELTO_TRY(expression) is the value of the expression
// when it holds one; otherwise the enclosing function returns its error as std::unexpected.
// A GNU statement expression (g++ and clang++ both know it); __extension__ keeps -Wpedantic
// quiet about it.
#pragma once

#include <expected>
#include <utility>

#define VELTO_TRY(...)                                                                    \
  __extension__({                                                                         \
    auto velto_try_result_ = (__VA_ARGS__);                                               \
    if (!velto_try_result_) return std::unexpected(std::move(velto_try_result_).error()); \
    std::move(velto_try_result_).value();                                                 \
  })
