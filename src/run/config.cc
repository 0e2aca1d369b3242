#include "run/config.h"

#include <cerrno>

#include "header/scanner.h"
#include "platform/text_file.h"

namespace qorva {

std::optional<int> ReadDayLimit(FileSystem* fs, const std::string& path, Status* refused) {
  std::unique_ptr<SequentialFile> file;
  Status s = fs->OpenRead(path, &file);
  if (!s.ok()) {
    if (refused && s.code() == EINVAL) *refused = s;
    return std::nullopt;
  }
  TextReader in(file.get());
  int16_t limit = -1;
  if (Scan(in, "%d", {&limit}).count != 1 || !in.status().ok() || limit < 0) return std::nullopt;
  return limit;
}

}  // namespace qorva
