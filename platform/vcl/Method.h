#pragma once
// Method: an event handler, that is an object bound to one of its member
// functions (or, in tests, any callable). Handler lists remove entries by
// code address alone, so two Methods that bind the same member function to
// different objects have the same code (SameCode).

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace vcl {

namespace detail {
// One counter for every callable bound into any Method.
inline unsigned long long NextCallableId() {
  static std::atomic<unsigned long long> next{1};
  return next++;
}
}  // namespace detail

template <class Signature>
class Method;

template <class R, class... A>
class Method<R(A...)> {
public:
  Method() = default;
  Method(std::nullptr_t) {}

  // Binds obj->*fn. The code identity is the member function itself,
  // independent of the object.
  template <class C, class F>
    requires std::is_member_function_pointer_v<F>
  Method(C* obj, F fn)
      : call_([obj, fn](A... args) -> R { return std::invoke(fn, obj, std::forward<A>(args)...); }),
        object_(obj),
        type_(&typeid(F)) {
    static_assert(sizeof(F) <= sizeof(Code), "member function pointer too large");
    std::memcpy(code_.data(), &fn, sizeof(F));
  }

  // Any other callable (lambdas in tests): its code is unique to it and to
  // its copies.
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, Method> &&
             !std::is_same_v<std::decay_t<F>, std::nullptr_t> &&
             std::is_invocable_r_v<R, F&, A...>)
  Method(F fn) : call_(std::move(fn)) {
    if (!call_) return;
    const unsigned long long id = detail::NextCallableId();
    std::memcpy(code_.data(), &id, sizeof(id));
  }

  explicit operator bool() const { return static_cast<bool>(call_); }

  R operator()(A... args) const { return call_(std::forward<A>(args)...); }

  // True when both bind the same code, whatever the object.
  bool SameCode(const Method& other) const {
    if (!call_ || !other.call_) return !call_ && !other.call_;
    const bool sameType = type_ == other.type_ || (type_ && other.type_ && *type_ == *other.type_);
    return sameType && code_ == other.code_;
  }

  bool operator==(const Method& other) const {
    return SameCode(other) && object_ == other.object_;
  }

  // The bound object (null for callables that are not member functions).
  void* Object() const { return object_; }

private:
  using Code = std::array<unsigned char, 2 * sizeof(void*)>;

  std::function<R(A...)> call_;
  void* object_ = nullptr;
  const std::type_info* type_ = nullptr;  // null for plain callables
  Code code_{};
};

class TObject;
using TNotifyEvent = Method<void(TObject* Sender)>;

}  // namespace vcl
