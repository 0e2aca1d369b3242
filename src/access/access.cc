/*
 * Decides admission by name match, ASCII case ignored, or else by a marker.
 */
#include "access/access.h"

#include "platform/text_case.h"

namespace qorva {

bool Admitted(std::string_view station, std::string_view caller,
              const std::function<bool()>& marker_present) {
  // Equal names short-circuit, so marker_present runs only when they differ.
  return EqualsIgnoringAsciiCase(station, caller) || marker_present();
}

}  // namespace qorva
