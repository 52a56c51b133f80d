/*
 * Forwards the shell's platform_capture_host() to the Linux pulse_capture_host().
 */
#include "platform/linux/pulse_capture.h"
#include "shell/application.h"

namespace orlune::shell {

CaptureHost platform_capture_host() {
  return linux_shell::pulse_capture_host();
}

}  // namespace orlune::shell
