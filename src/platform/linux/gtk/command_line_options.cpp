#include "platform/linux/gtk/command_line_options.h"

#include <string>
#include <vector>

namespace orlune::platform::linux {

void add_command_line_options(GApplication* application) {
  std::vector<GOptionEntry> entries;
  // The names and descriptions are literals of the option table, so they outlive the
  // application, which keeps pointers to them; GLib copies the entries themselves.
  for (const auto& option : app::command_line_options())
    entries.push_back(GOptionEntry{
        .long_name = option.name.data(),
        .short_name = 0,
        .flags = option.listed ? 0 : G_OPTION_FLAG_HIDDEN,
        .arg = G_OPTION_ARG_NONE,
        .arg_data = nullptr,  // packed into the options dictionary
        .description = option.description.data(),
        .arg_description = nullptr,
    });
  entries.push_back(GOptionEntry{});
  g_application_add_main_option_entries(application, entries.data());
  g_application_set_option_context_parameter_string(application,
                                                    std::string(app::kCommandLineOperands).c_str());
  g_application_set_option_context_summary(application,
                                           std::string(app::command_line_summary()).c_str());
}

Result<app::CommandLine> command_line_of(GVariantDict* options) {
  return app::read_command_line([options](std::string_view name) {
    return g_variant_dict_contains(options, std::string(name).c_str()) != FALSE;
  });
}

}  // namespace orlune::platform::linux
