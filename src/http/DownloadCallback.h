// A party waiting for a file: (destination path, error) -> true when it wants no more reports.
// Parties have an identity so a repeated registration can be recognised.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <string>

#include "base/Exceptions.h"
#include "http/DownloadArg.h"

namespace vexa::http {

class DownloadCallback {
 public:
  using Fn = std::function<bool(const std::string&, ErrorType)>;

  DownloadCallback() = default;

  template <class C>
  static DownloadCallback Bind(C* target, bool (C::*method)(const std::string&, ErrorType)) {
    DownloadCallback d;
    d.fn_ = [target, method](const std::string& p, ErrorType e) { return (target->*method)(p, e); };
    d.target_ = target;
    static_assert(sizeof(method) <= sizeof(d.key_));
    std::memcpy(d.key_.data(), &method, sizeof(method));
    return d;
  }
  static DownloadCallback Make(Fn fn, const void* target, uintptr_t key) {
    DownloadCallback d;
    d.fn_ = std::move(fn);
    d.target_ = target;
    std::memcpy(d.key_.data(), &key, sizeof(key));
    return d;
  }
  // Equal only to its own copies.
  static DownloadCallback Unique(Fn fn) {
    static std::atomic<uintptr_t> next{1};
    return Make(std::move(fn), &next, next.fetch_add(1));
  }

  bool operator()(const std::string& path, ErrorType error) const { return fn_(path, error); }
  explicit operator bool() const noexcept { return static_cast<bool>(fn_); }
  bool operator==(const DownloadCallback& o) const noexcept { return target_ == o.target_ && key_ == o.key_; }

 private:
  Fn fn_;
  const void* target_ = nullptr;
  std::array<unsigned char, 16> key_{};
};

// "<Type>: <message>", the full text of an error as logs show it.
inline std::string FullErrorText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const vexa::Exception& ex) {
    return std::string(ex.TypeName()) + ": " + ex.what();
  } catch (const std::exception& ex) {
    return std::string("Exception: ") + ex.what();
  } catch (...) {
    return "Exception: unknown error";
  }
}

}  // namespace vexa::http
