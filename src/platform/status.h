// Errors as values: an errno-style code plus a message that names the file.
#pragma once

#include <string>
#include <utility>

namespace qorva {

class Status {
 public:
  // A success value.
  Status() = default;

  // A failure of `what` (usually a file name) with the system error `code`.
  static Status Error(int code, std::string what);

  bool ok() const { return code_ == 0; }
  // The system error number; 0 on success.
  int code() const { return code_; }
  // "what: reason", or "" on success.
  const std::string& message() const { return message_; }

 private:
  Status(int code, std::string message) : code_(code), message_(std::move(message)) {}
  int code_ = 0;
  std::string message_;
};

}  // namespace qorva
