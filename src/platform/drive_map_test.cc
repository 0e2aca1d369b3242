/*
 * Runs Resolve() over a table of cases, each with its own files, settings, input path and expected
 * result. A fresh fake file system and a lookup over the case's own map stand in for the disk and
 * the environment, so no case sees another's names. The rows cover spelling, separators, drive
 * mapping and paths that must give nothing.
 */
#include "platform/drive_map.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/fake_file_system.h"

namespace qorva {
namespace {

TEST(DriveMapTest, Resolve) {
  struct Case {
    // Full paths only: the contents are left empty because Resolve() looks at names, and the
    // directories follow from the paths.
    std::vector<std::string> files;
    std::map<std::string, std::string> env;
    std::string dos_path;
    std::optional<std::string> want;
  };
  const std::optional<std::string> none;
  // In the row with three spellings, "QORVA.ASC" wins because 'O' (79) sorts before 'o' (111), and
  // both names starting with 'Q' sort before "qOrva.asc".
  const Case cases[] = {
      // Drive C defaults to "/"; a name that exists as written is taken as written.
      {{"/dos/qorva.asc"}, {}, "c:\\dos\\qorva.asc", "/dos/qorva.asc"},
      {{"/dos/qorva.asc", "/DOS/QORVA.ASC"}, {}, "C:\\DOS\\QORVA.ASC", "/DOS/QORVA.ASC"},
      {{"/dos/qorva.asc", "/DOS/QORVA.ASC"}, {}, "c:\\dos\\qorva.asc", "/dos/qorva.asc"},
      // Otherwise each component is looked up ignoring case: first match in byte order.
      {{"/DOS/QORVA.ASC"}, {}, "c:\\dos\\qorva.asc", "/DOS/QORVA.ASC"},
      {{"/Dos/qorva.asc", "/dos/x"}, {}, "c:\\DOS\\Qorva.Asc", "/Dos/qorva.asc"},
      {{"/dos/qOrva.asc", "/dos/Qorva.asc", "/dos/QORVA.ASC"},
       {},
       "c:\\dos\\qorva.ASC",
       "/dos/QORVA.ASC"},
      {{"/dos/readme"}, {}, "c:\\dos\\qorva.asc", "/dos/qorva.asc"},  // missing: as written
      {{}, {}, "c:\\dos\\qorva.asc", "/dos/qorva.asc"},
      {{"/dos/qorva.asc"}, {}, "c:/dos//./qorva.asc", "/dos/qorva.asc"},
      // QORVA_DRIVE_C moves drive C.
      {{"/st/drive_c/DOS/Qorva.asc", "/dos/qorva.asc"},
       {{"QORVA_DRIVE_C", "/st/drive_c"}},
       "c:\\dos\\qorva.asc",
       "/st/drive_c/DOS/Qorva.asc"},
      {{"/st/drive_c/dos/qorva.asc"},
       {{"QORVA_DRIVE_C", "/st/drive_c/"}},
       "c:\\dos\\qorva.asc",
       "/st/drive_c/dos/qorva.asc"},
      // Other drives only when mapped.
      {{"/d/Data/F"}, {{"QORVA_DRIVE_D", "/d"}}, "d:\\data\\f", "/d/Data/F"},
      {{"/dos/qorva.asc"}, {{"QORVA_DRIVE_C", "/"}}, "d:\\dos\\qorva.asc", none},
      {{"/d/f"}, {{"QORVA_DRIVE_D", ""}}, "d:\\f", none},
      // Not a drive path.
      {{"/dos/qorva.asc"}, {}, "\\dos\\qorva.asc", none},
      {{"/dos/qorva.asc"}, {}, "dos\\qorva.asc", none},
      {{"/dos/qorva.asc"}, {}, "/dos/qorva.asc", none},
      {{"/dos/qorva.asc"}, {}, "1:\\dos\\qorva.asc", none},
      {{}, {}, "", none},
  };
  for (const Case& c : cases) {
    FakeFileSystem fs;
    for (const std::string& f : c.files) fs.files[f] = "";
    // A missing key gives no value while a key set to "" gives an empty string, so the table can
    // tell an unset drive from one set to nothing. The lambda holds `c` by reference, which is
    // enough because `drives` lives for one pass of the loop.
    DriveMap drives(&fs, [&](const std::string& name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    // The path is printed on failure, since the line number is the same for every row.
    EXPECT_EQ(drives.Resolve(c.dos_path), c.want) << c.dos_path;
  }
}

}  // namespace
}  // namespace qorva
