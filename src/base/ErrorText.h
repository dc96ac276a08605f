// "<Type>: <message>", the full text of an error as logs and scripts see it. Our exceptions name
// their own type; any other std::exception is "Exception"; anything else is "Exception: unknown error".
#pragma once

#include <exception>
#include <string>

#include "base/Exceptions.h"

namespace vexa::base {

inline constexpr const char* kUnknownErrorText = "Exception: unknown error";

inline std::string ErrorText(const std::exception& e) {
  const auto* ours = dynamic_cast<const vexa::Exception*>(&e);
  return std::string(ours ? ours->TypeName() : "Exception") + ": " + e.what();
}

inline std::string ErrorText(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ErrorText(ex);
  } catch (...) {
    return kUnknownErrorText;
  }
}

}  // namespace vexa::base
