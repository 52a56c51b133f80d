#include "shell/application.h"

namespace orlune::shell {

// [audio] becomes linux_shell::pulse_capture_host() once the PulseAudio capture layer lands.
CaptureHost platform_capture_host() {
  return CaptureHost{
      .default_input_device = []() -> Result<std::optional<InputDevice>> {
        return std::unexpected("audio capture is not available");
      },
  };
}

}  // namespace orlune::shell
