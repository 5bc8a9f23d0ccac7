#pragma once
// ErrorObject: an owned, type-erased error. Any error type of the system can be put into one; it keeps the
// wrapped error's display text, diagnostic text, source and concrete type.
//
// An error type E takes part by offering
//   std::string display() const;            // the exact text the caller sees
//   std::string debug() const;              // diagnostic rendering (variant names and fields)
// and optionally
//   const ErrorObject* source() const;      // the lower error it names, or nullptr

#include <concepts>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>

namespace keldo {

class ErrorObject;

template <class E>
concept DisplayError = requires(const E& e) {
  { e.display() } -> std::convertible_to<std::string>;
  { e.debug() } -> std::convertible_to<std::string>;
};

class ErrorObject {
 public:
  template <DisplayError E>
    requires(!std::same_as<std::remove_cvref_t<E>, ErrorObject>)
  ErrorObject(E error)  // NOLINT(google-explicit-constructor): any error converts, as a lower layer's ? would
      : impl_(std::make_unique<Model<E>>(std::move(error))) {}

  ErrorObject(ErrorObject&&) noexcept = default;
  ErrorObject& operator=(ErrorObject&&) noexcept = default;
  ErrorObject(const ErrorObject& other) : impl_(other.impl_ ? other.impl_->clone() : nullptr) {}
  ErrorObject& operator=(const ErrorObject& other) {
    if (this != &other) impl_ = other.impl_ ? other.impl_->clone() : nullptr;
    return *this;
  }

  std::string display() const { return impl_ ? impl_->display() : std::string(); }
  std::string debug() const { return impl_ ? impl_->debug() : std::string(); }
  // The wrapped error's source, or nullptr.
  const ErrorObject* source() const { return impl_ ? impl_->source() : nullptr; }
  std::type_index type() const { return impl_ ? impl_->type() : std::type_index(typeid(void)); }

  // The concrete error when it is an E, else nullptr.
  template <class E>
  const E* get_if() const {
    if (!impl_ || impl_->type() != std::type_index(typeid(E))) return nullptr;
    return &static_cast<const Model<E>*>(impl_.get())->value;
  }
  template <class E>
  bool is() const {
    return get_if<E>() != nullptr;
  }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual std::string display() const = 0;
    virtual std::string debug() const = 0;
    virtual const ErrorObject* source() const = 0;
    virtual std::type_index type() const = 0;
    virtual std::unique_ptr<Concept> clone() const = 0;
  };
  template <class E>
  struct Model final : Concept {
    explicit Model(E e) : value(std::move(e)) {}
    std::string display() const override { return value.display(); }
    std::string debug() const override { return value.debug(); }
    const ErrorObject* source() const override {
      if constexpr (requires { value.source(); }) {
        return value.source();
      } else {
        return nullptr;
      }
    }
    std::type_index type() const override { return std::type_index(typeid(E)); }
    std::unique_ptr<Concept> clone() const override { return std::make_unique<Model<E>>(value); }
    E value;
  };

  std::unique_ptr<Concept> impl_;
};

}  // namespace keldo
