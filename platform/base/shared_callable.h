// A callable shared between owners and threads.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace kelo {

// A callable behind an atomically counted shared reference. Copies share the
// callable; when the last copy goes, the callable is destroyed, and with it
// whatever it owns (that is its clean-up). Calls may come from any thread, so the
// callable must be safe to call concurrently; it is called as const.
template <typename Signature>
class SharedCallable;

template <typename R, typename... Args>
class SharedCallable<R(Args...)> {
 public:
  SharedCallable() = default;

  template <typename F>
  requires(!std::is_same_v<std::decay_t<F>, SharedCallable> &&
           std::is_invocable_r_v<R, const std::decay_t<F>&, Args...>) explicit SharedCallable(F&& fn)
      : impl_(std::make_shared<const Holder<std::decay_t<F>>>(std::forward<F>(fn))) {}

  // `on_release` runs once, when the last reference is released.
  template <typename F, typename C>
  SharedCallable(F&& fn, C&& on_release)
      : SharedCallable(
            WithRelease<std::decay_t<F>, std::decay_t<C>>{std::forward<F>(fn), std::forward<C>(on_release)}) {}

  // Precondition: not empty.
  R operator()(Args... args) const { return impl_->call(std::forward<Args>(args)...); }

  explicit operator bool() const noexcept { return impl_ != nullptr; }
  long use_count() const noexcept { return impl_.use_count(); }
  // Same callable (one shares the other's reference).
  bool shares_with(const SharedCallable& other) const noexcept { return impl_ == other.impl_; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual R call(Args... args) const = 0;
  };
  template <typename F>
  struct Holder final : Base {
    explicit Holder(F f) : fn(std::move(f)) {}
    R call(Args... args) const override { return std::invoke(fn, std::forward<Args>(args)...); }
    F fn;
  };
  template <typename F, typename C>
  struct WithRelease {
    WithRelease(F f, C c) : fn(std::move(f)), on_release(std::move(c)) {}
    WithRelease(WithRelease&& other) noexcept(
        std::is_nothrow_move_constructible_v<F>&& std::is_nothrow_move_constructible_v<C>)
        : fn(std::move(other.fn)), on_release(std::move(other.on_release)), armed(std::exchange(other.armed, false)) {}
    WithRelease(const WithRelease&) = delete;
    WithRelease& operator=(const WithRelease&) = delete;
    WithRelease& operator=(WithRelease&&) = delete;
    ~WithRelease() {
      if (armed) on_release();
    }
    R operator()(Args... args) const { return std::invoke(fn, std::forward<Args>(args)...); }
    F fn;
    C on_release;
    bool armed = true;
  };

  std::shared_ptr<const Base> impl_;
};

}  // namespace kelo
