#include "run/config.h"

#include "header/scanner.h"
#include "platform/text_file.h"

namespace qorva {

std::optional<int> ReadDayLimit(FileSystem* fs, const std::string& path) {
  std::unique_ptr<SequentialFile> file;
  if (!fs->OpenRead(path, &file).ok()) return std::nullopt;
  TextReader in(file.get());
  int16_t limit = -1;
  if (Scan(in, "%d", {&limit}).count != 1 || !in.status().ok() || limit < 0) return std::nullopt;
  return limit;
}

}  // namespace qorva
