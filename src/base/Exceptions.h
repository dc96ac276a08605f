// The runtime's own exception family. Subsystems throw these for misuse; their what() texts
// are the messages callers and logs see.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vexa {

// Base of every exception the runtime throws on purpose.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  // The runtime-level type name, as written into exception log lines.
  virtual const char* TypeName() const noexcept { return "Exception"; }
};

#define VEXA_DECLARE_EXCEPTION(Name, Base, DefaultText)              \
  class Name : public Base {                                         \
   public:                                                           \
    Name() : Base(DefaultText) {}                                    \
    explicit Name(const std::string& message) : Base(message) {}     \
    const char* TypeName() const noexcept override { return #Name; } \
  };

VEXA_DECLARE_EXCEPTION(ApplicationException, Exception, "Error in the application.")
VEXA_DECLARE_EXCEPTION(InvalidOperationException, Exception,
                       "Operation is not valid due to the current state of the object.")
VEXA_DECLARE_EXCEPTION(NotSupportedException, Exception, "Specified method is not supported.")
// I/O failures keep a result code, as the platform reports it: the errno behind the failure
// (ENOSPC, EDQUOT, ...) or a 0x8007xxxx code; callers use it to tell a full disk from other faults.
class IOException : public Exception {
 public:
  static constexpr int32_t kGenericIOError = static_cast<int32_t>(0x80131620);
  IOException() : Exception("I/O error occurred.") {}
  explicit IOException(const std::string& message, int32_t hresult = kGenericIOError)
      : Exception(message), hresult_(hresult) {}
  int32_t HResult() const noexcept { return hresult_; }
  const char* TypeName() const noexcept override { return "IOException"; }

 private:
  int32_t hresult_ = kGenericIOError;
};
VEXA_DECLARE_EXCEPTION(FileNotFoundException, IOException, "Unable to find the specified file.")
VEXA_DECLARE_EXCEPTION(UnauthorizedAccessException, Exception, "Access to the path is denied.")
VEXA_DECLARE_EXCEPTION(FormatException, Exception, "One of the identified items was in an invalid format.")
VEXA_DECLARE_EXCEPTION(CryptographicException, Exception, "Error occurred during a cryptographic operation.")

// Argument errors carry the name of the offending parameter, as callers match on it.
class ArgumentException : public Exception {
 public:
  ArgumentException(const std::string& message, std::string paramName)
      : Exception(paramName.empty() ? message : message + " (Parameter '" + paramName + "')"),
        paramName_(std::move(paramName)) {}
  explicit ArgumentException(const std::string& message) : ArgumentException(message, "") {}
  const std::string& ParamName() const noexcept { return paramName_; }
  const char* TypeName() const noexcept override { return "ArgumentException"; }

 private:
  std::string paramName_;
};

class ArgumentNullException : public ArgumentException {
 public:
  explicit ArgumentNullException(const std::string& paramName)
      : ArgumentException("Value cannot be null.", paramName) {}
  ArgumentNullException(const std::string& paramName, const std::string& message)
      : ArgumentException(message, paramName) {}
  const char* TypeName() const noexcept override { return "ArgumentNullException"; }
};

class ArgumentOutOfRangeException : public ArgumentException {
 public:
  explicit ArgumentOutOfRangeException(const std::string& paramName)
      : ArgumentException("Specified argument was out of the range of valid values.", paramName) {}
  ArgumentOutOfRangeException(const std::string& paramName, const std::string& message)
      : ArgumentException(message, paramName) {}
  const char* TypeName() const noexcept override { return "ArgumentOutOfRangeException"; }
};

class ObjectDisposedException : public InvalidOperationException {
 public:
  explicit ObjectDisposedException(const std::string& objectName)
      : InvalidOperationException("Cannot access a disposed object. Object name: '" + objectName + "'.") {}
  const char* TypeName() const noexcept override { return "ObjectDisposedException"; }
};

}  // namespace vexa
