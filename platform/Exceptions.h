// The exception family every failure in KWEL travels in. Each carries the
// name of its class (shown in one-line reports) and its message (shown in the
// error box).
#pragma once

#include <exception>
#include <string>

namespace kwel {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : Exception("Exception", std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& ClassName() const noexcept { return className_; }
  const std::string& Message() const noexcept { return message_; }

 protected:
  Exception(std::string className, std::string message)
      : className_(std::move(className)), message_(std::move(message)) {}

 private:
  std::string className_;
  std::string message_;
};

#define KWEL_EXCEPTION_CLASS(Name, Base)                                    \
  class Name : public Base {                                                \
   public:                                                                  \
    explicit Name(std::string message) : Base(#Name, std::move(message)) {} \
                                                                            \
   protected:                                                               \
    Name(std::string className, std::string message)                        \
        : Base(std::move(className), std::move(message)) {}                 \
  };

KWEL_EXCEPTION_CLASS(EConvertError, Exception)
KWEL_EXCEPTION_CLASS(EStreamError, Exception)
KWEL_EXCEPTION_CLASS(EFOpenError, EStreamError)
KWEL_EXCEPTION_CLASS(EReadError, EStreamError)
KWEL_EXCEPTION_CLASS(EIniFileException, Exception)
KWEL_EXCEPTION_CLASS(EInvalidGraphic, Exception)
KWEL_EXCEPTION_CLASS(EOutOfMemory, Exception)

#undef KWEL_EXCEPTION_CLASS

// An I/O failure of the text streams; the code is the platform's I/O error
// number (105: no file open for output; else the system's error number).
class EInOutError : public Exception {
 public:
  explicit EInOutError(int code);
  int ErrorCode() const noexcept { return code_; }

 private:
  int code_;
};

}  // namespace kwel
