#include "platform/status.h"

#include <cstring>

namespace qorva {

Status Status::Error(int code, std::string what) {
  if (code == 0) code = -1;  // a failure must never read as success
  std::string reason = code > 0 ? std::strerror(code) : "failed";
  return Status(code, what + ": " + reason);
}

}  // namespace qorva
