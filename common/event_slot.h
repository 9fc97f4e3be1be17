// TEventSlot: an event property that costs one pointer until a handler is
// set. Datasets, fields, cursors and components carry many events (state
// notifications, progress, log, data loss and login events) that most
// programs never set, and a server keeps a cursor and its components per
// live session.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace vdb {

template <typename Signature>
class TEventSlot;

// Set, test and call it as a std::function of the same signature.
template <typename R, typename... Args>
class TEventSlot<R(Args...)> {
 public:
  using TFunction = std::function<R(Args...)>;

  TEventSlot() = default;
  TEventSlot(std::nullptr_t) {}  // NOLINT: as a std::function
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, TEventSlot> &&
                                                    std::is_constructible_v<TFunction, F&&>>>
  TEventSlot(F&& Handler) {  // NOLINT: as a std::function
    Set(TFunction(std::forward<F>(Handler)));
  }
  TEventSlot(const TEventSlot& Other) { *this = Other; }
  TEventSlot(TEventSlot&&) noexcept = default;
  TEventSlot& operator=(const TEventSlot& Other) {
    if (this != &Other) Set(Other.Handler_ ? TFunction(*Other.Handler_) : TFunction());
    return *this;
  }
  TEventSlot& operator=(TEventSlot&&) noexcept = default;
  TEventSlot& operator=(std::nullptr_t) {
    Handler_.reset();
    return *this;
  }
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, TEventSlot> &&
                                                    std::is_constructible_v<TFunction, F&&>>>
  TEventSlot& operator=(F&& Handler) {
    Set(TFunction(std::forward<F>(Handler)));
    return *this;
  }

  explicit operator bool() const { return Handler_ != nullptr; }
  // Raises std::bad_function_call when no handler is set.
  R operator()(Args... A) const {
    if (!Handler_) throw std::bad_function_call();
    return (*Handler_)(std::forward<Args>(A)...);
  }

 private:
  void Set(TFunction Handler) {
    if (Handler)
      Handler_ = std::make_unique<TFunction>(std::move(Handler));
    else
      Handler_.reset();
  }
  std::unique_ptr<TFunction> Handler_;
};

}  // namespace vdb
