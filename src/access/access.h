// Caller admission: the station's own operator, or anyone once the station has set up
// the open-access marker.
#pragma once

#include <functional>
#include <string_view>

namespace qorva {

// The marker's path as the station knows it; mapped onto Linux through the drive map.
inline constexpr char kOpenAccessMarker[] = "c:\\dos\\qorva.asc";

// True when `caller` may use the scanning commands: it equals `station` ignoring ASCII
// case, or else `marker_present()` says the open-access marker exists. The marker is only
// looked for when the callsigns differ.
bool Admitted(std::string_view station, std::string_view caller,
              const std::function<bool()>& marker_present);

}  // namespace qorva
