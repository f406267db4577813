#pragma once
// Result<T, E>: the return type of every fallible function in this code base.
// Exceptions never cross a library boundary; errors travel as values.

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillet {

template <class E>
struct Err {
  E error;
};

template <class E>
Err(E) -> Err<E>;

template <class E>
Err<std::decay_t<E>> fail(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  template <class U, std::enable_if_t<std::is_constructible_v<E, U&&>, int> = 0>
  Result(Err<U> e) : v_(std::in_place_index<1>, std::move(e.error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & {
    assert(!ok());
    return std::get<1>(v_);
  }
  const E& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class U, std::enable_if_t<std::is_constructible_v<E, U&&>, int> = 0>
  Result(Err<U> e) : err_(std::move(e.error)), ok_(false) {}  // NOLINT

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  void value() const { assert(ok_); }

  E& error() & {
    assert(!ok_);
    return err_;
  }
  const E& error() const& {
    assert(!ok_);
    return err_;
  }
  E&& error() && {
    assert(!ok_);
    return std::move(err_);
  }

 private:
  E err_{};
  bool ok_ = true;
};

}  // namespace quillet

// Propagates the error of a Result-returning expression, else yields its value.
// Uses a GNU statement expression (g++ and clang both have it).
#define QTRY(expr)                                                                   \
  ({                                                                                 \
    auto&& qtry_result_ = (expr);                                                    \
    if (!qtry_result_.ok()) return ::quillet::fail(std::move(qtry_result_).error()); \
    std::move(qtry_result_).value();                                                 \
  })

// For Result<void, E> expressions whose value is not needed.
#define QTRY_VOID(expr)                                                              \
  do {                                                                               \
    auto&& qtry_result_ = (expr);                                                    \
    if (!qtry_result_.ok()) return ::quillet::fail(std::move(qtry_result_).error()); \
  } while (0)
