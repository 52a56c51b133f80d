/*
 * Looks up single arguments in a command's JSON object and reports failures as error text instead
 * of exceptions. The typed readers share typed_arg, which takes the reference required_arg finds,
 * converts it and catches the JSON library's type mismatch.
 */
#include "page/args.h"

#include "base/json_error.h"
#include "page/bridge.h"

namespace orlune::page {

namespace {

template <typename T>
Result<T> typed_arg(const nlohmann::json& args, std::string_view command, std::string_view key) {
  auto value = required_arg(args, command, key);
  if (!value) return std::unexpected(std::move(value.error()));
  try {
    // The first get unwraps the reference_wrapper; the second converts the JSON value and throws
    // on a wrong type.
    return value->get().get<T>();
  } catch (const nlohmann::json::exception& mismatch) {
    return std::unexpected(invalid_args(key, command, json_error_text(mismatch)));
  }
}

}  // namespace

Result<std::reference_wrapper<const nlohmann::json>> required_arg(const nlohmann::json& args,
                                                                  std::string_view command,
                                                                  std::string_view key) {
  // On a value that is not an object, find returns end, so such args are reported as a missing
  // key.
  auto it = args.find(key);
  if (it == args.end())
    return std::unexpected(invalid_args(key, command, missing_key_reason(command, key)));
  // The result refers into args, so args must outlive it.
  return std::cref(*it);
}

Result<std::string> string_arg(const nlohmann::json& args, std::string_view command,
                               std::string_view key) {
  return typed_arg<std::string>(args, command, key);
}

Result<bool> bool_arg(const nlohmann::json& args, std::string_view command, std::string_view key) {
  return typed_arg<bool>(args, command, key);
}

Result<std::int64_t> integer_arg(const nlohmann::json& args, std::string_view command,
                                 std::string_view key) {
  // The reader would truncate 1.5 to 1; a listener id is never fractional.
  if (auto it = args.find(key); it != args.end() && it->is_number_float())
    return std::unexpected(
        invalid_args(key, command, "type must be an integer, but is a fraction"));
  return typed_arg<std::int64_t>(args, command, key);
}

}  // namespace orlune::page
