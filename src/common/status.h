// Status and Result<T>: the one way functions of the agent report failure.
//
// A function that can fail and has nothing else to give back returns a Status; one that gives
// back a value on success returns a Result<T>. A failure carries its error text exactly as the
// log lines, console lines and answers that report it print it; the caller decides whether and
// how to report it.
//
//   common::Status found = findCGroupsMountPoint();
//   if (!found.ok()) log::ERROR("[cgroup][StartCGroup] start cgroup failed,", found.message());
//
//   common::Result<std::string> text = ReadWholeFile(path);
//   if (!text.ok()) return text.status();   // passes the failure on unchanged
//   Parse(*text);
//
//   return common::Failure("empty circle");  // converts to a Status or to any Result<T>
//
// A failure that callers act on by kind is a named failure: a constant made once with
// LastingFailure and a FailureCode of the list below (for example zookeeper::ErrConnect). It is
// recognised by its code, `status == zookeeper::ErrConnect`, never by its text, so rewording the
// message changes no behaviour.
//
// Both are values: copied, moved and compared freely, used by one thread at a time like any
// other value. Success costs no allocation (a null pointer); a failure holds one string. Both
// are [[nodiscard]]: a caller that means to ignore a failure (already logged by the callee)
// says so with a cast to void. A failure never travels as an exception: reading the value of a
// failed Result is a programming error and ends the process.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace agent::common {

// The kinds of named failure of the whole agent, one list so that no two modules share a code.
enum class FailureCode : int {
  kNone = 0,  // a failure without a name: compared by its text
  // zookeeper/error.h
  kZkInvalidServers,
  kZkConnect,
  kZkConnectionClosed,
  kZkInvalidPath,
  // nameservice/name_container.h
  kShortNameUnknown,
  kShortNameEmpty,
  kNoFullName,
  kNoNameNode,
  // http/cpu_profile.h
  kProfileBusy,
  kProfileStopped,
};

class [[nodiscard]] Status {
 public:
  // Success.
  constexpr Status() noexcept = default;

  Status(const Status& other)
      : text_(other.text_ ? clone(*other.text_) : nullptr), code_(other.code_) {}
  Status& operator=(const Status& other) {
    if (this != &other) {
      text_ = other.text_ ? clone(*other.text_) : nullptr;
      code_ = other.code_;
    }
    return *this;
  }
  // A moved-from Status is valid but unspecified: assign to it before reading it again.
  Status(Status&&) noexcept = default;
  Status& operator=(Status&&) noexcept = default;

  // True for success.
  bool ok() const noexcept { return text_ == nullptr; }

  // The failure's error text, byte for byte as it was given; "" for success. A failure may carry
  // an empty text, so test ok(), never message().empty().
  const std::string& message() const noexcept { return text_ ? *text_ : empty(); }

  // The kind of a named failure; kNone for success and for a failure without a name.
  FailureCode code() const noexcept { return code_; }

  // Equal when both succeed, when both are the same named failure (same code, whatever their
  // texts), or when both are failures without a name and with the same text.
  friend bool operator==(const Status& a, const Status& b) noexcept {
    if (a.ok() || b.ok()) return a.ok() == b.ok();
    if (a.code_ != b.code_) return false;
    return a.code_ != FailureCode::kNone || *a.text_ == *b.text_;
  }

 private:
  friend Status Failure(std::string text);
  friend Status NamedFailure(FailureCode code, std::string text);

  static std::unique_ptr<const std::string> clone(const std::string& text) {
    return std::make_unique<const std::string>(text);
  }
  static const std::string& empty() noexcept {
    static const std::string& none = *new std::string;  // never destroyed, as LastingFailure
    return none;
  }

  std::unique_ptr<const std::string> text_;  // null: success
  FailureCode code_ = FailureCode::kNone;
};

// A failure with `text` as its error text.
inline Status Failure(std::string text) {
  Status failed;
  failed.text_ = std::make_unique<const std::string>(std::move(text));
  return failed;
}

// The named failure of kind `code` (not kNone) with `text` as its error text.
inline Status NamedFailure(FailureCode code, std::string text) {
  Status failed = Failure(std::move(text));
  failed.code_ = code;
  return failed;
}

// A named failure made once for the whole process and never destroyed, for the failures that
// modules name in headers (`inline const Status& ErrConnect = LastingFailure(...)`): threads a
// library keeps running past the end of main (the ZooKeeper client's) may still copy one while
// the static objects are torn down.
inline const Status& LastingFailure(FailureCode code, std::string text) {
  return *new Status(NamedFailure(code, std::move(text)));
}

// A value of type T, or the failure that prevented it.
template <class T>
class [[nodiscard]] Result {
 public:
  static_assert(!std::is_reference_v<T> && !std::is_same_v<std::remove_cv_t<T>, Status>,
                "Result holds a value; use Status when there is none");

  // Success with a value made from `value` (so `return "text";` works for Result<std::string>).
  template <class U = T>
    requires(std::is_constructible_v<T, U &&> &&
             !std::is_same_v<std::remove_cvref_t<U>, Status> &&
             !std::is_same_v<std::remove_cvref_t<U>, Result>)
  Result(U&& value) : value_(std::forward<U>(value)) {}

  // The failure `failure`, which must not be ok (a successful Result needs its value).
  Result(Status failure) : status_(std::move(failure)) {
    if (status_.ok()) abortWith("an ok Status given to a Result without a value");
  }

  bool ok() const noexcept { return status_.ok(); }
  // Success, or the failure exactly as it was given.
  const Status& status() const& noexcept { return status_; }
  Status status() && noexcept { return std::move(status_); }
  // The failure's error text; "" for success.
  const std::string& message() const noexcept { return status_.message(); }

  // The value; only on success (on a failure the process ends).
  T& value() & { return checked(); }
  const T& value() const& { return const_cast<Result*>(this)->checked(); }
  T&& value() && { return std::move(checked()); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(checked()); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // A copy of the value on success, else `fallback` (for a caller whose failure needs no word).
  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? *value_ : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  [[noreturn]] static void abortWith(const char* why) {
    std::fprintf(stderr, "common::Result: %s\n", why);
    std::abort();
  }
  T& checked() {
    if (!value_) abortWith("value() of a failed Result");
    return *value_;
  }

  std::optional<T> value_;  // engaged exactly when status_ is ok
  Status status_;
};

}  // namespace agent::common
