// Result<T>: the value of an operation or the text of its failure.
//
// Operations across module boundaries never throw; they fail with a text that
// is shown to the user or the model as it stands.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace kyv {

template <class T>
using Result = std::expected<T, std::string>;

// `return fail("text");` from a function returning Result<T>.
inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

// Success of a Result<void>.
inline Result<void> ok() { return {}; }

}  // namespace kyv

// KYV_TRY(auto x, expr): evaluates expr (a Result), returns its error from the
// enclosing function on failure, otherwise binds the value.
#define KYV_CONCAT_INNER(a, b) a##b
#define KYV_CONCAT(a, b) KYV_CONCAT_INNER(a, b)
#define KYV_TRY(decl, expr)                                      \
  auto KYV_CONCAT(kyv_try_, __LINE__) = (expr);                  \
  if (!KYV_CONCAT(kyv_try_, __LINE__))                           \
    return ::kyv::fail(std::move(KYV_CONCAT(kyv_try_, __LINE__)).error()); \
  decl = std::move(*KYV_CONCAT(kyv_try_, __LINE__))
// KYV_TRY_VOID(expr): for a Result<void>.
#define KYV_TRY_VOID(expr)                                       \
  do {                                                           \
    auto kyv_try_void_ = (expr);                                 \
    if (!kyv_try_void_) return ::kyv::fail(std::move(kyv_try_void_).error()); \
  } while (0)
