/*
 * Decides whether a page's call to a shell operation may go ahead. The calling window must be the
 * one the permission set names, the operation must be granted by its name or its group, and, where
 * a scope exists for it, the URL in the arguments must match one of the scope's patterns. The
 * first check to fail settles the answer and supplies the error text. No state is kept between
 * calls.
 */
#include "page/permissions.h"

#include <algorithm>

#include "page/bridge.h"

namespace orlune::page {

namespace {

// Binary search relies on the granted list being sorted. A name is tried whole first, then as its
// group up to the first dot: "a.b.c" looks for "a.*", not for "a.b.*".
bool granted(const PermissionSet& permissions, std::string_view operation) {
  const auto& list = permissions.granted;
  if (std::binary_search(list.begin(), list.end(), operation)) return true;
  auto dot = operation.find('.');
  if (dot == std::string_view::npos) return false;
  std::string group(operation.substr(0, dot + 1));
  group += '*';
  return std::binary_search(list.begin(), list.end(), std::string_view(group));
}

const OperationScope* scope_of(const PermissionSet& permissions, std::string_view operation) {
  for (const auto& scope : permissions.scopes)
    if (scope.operation == operation) return &scope;
  return nullptr;
}

std::string list_patterns(const OperationScope& scope) {
  std::string text;
  for (auto pattern : scope.allow) {
    if (!text.empty()) text += ", ";
    text += pattern;
  }
  return text;
}

}  // namespace

bool matches_pattern(std::string_view pattern, std::string_view text) {
  // Iterative glob with backtracking to the last '*': linear enough for short patterns.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    // Tested before plain equality, so that a '*' in the text cannot use up the pattern's '*' as
    // an ordinary character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // The last '*' swallows one more character and matching restarts behind it. With "a*c" on
      // "abcc", the first 'c' ends the pattern too early, so the star grows to "bc" and the last
      // 'c' matches.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Status check_operation(const PermissionSet& permissions, std::string_view window,
                       std::string_view operation, const nlohmann::json& args) {
  std::string op(operation);
  if (window != permissions.window)
    return std::unexpected(op + " not allowed: window `" + std::string(window) +
                           "` has no permissions");
  if (!granted(permissions, operation))
    return std::unexpected(op + " not allowed on window `" + std::string(window) + "`");

  const OperationScope* scope = scope_of(permissions, operation);
  // A granted operation without a scope accepts whatever arguments it gets.
  if (!scope) return {};
  // A scoped operation names its subject in "url"; without one there is nothing to allow.
  auto url = args.is_object() ? args.find("url") : args.end();
  if (url == args.end())
    return std::unexpected(invalid_args("url", op, missing_key_reason(op, "url")));
  if (!url->is_string())
    return std::unexpected(invalid_args(
        "url", op, "invalid type: expected a string, got " + std::string(url->type_name())));
  const auto& value = url->get_ref<const std::string&>();
  for (auto pattern : scope->allow)
    if (matches_pattern(pattern, value)) return {};
  return std::unexpected(op + " not allowed: `" + value + "` matches none of the allowed URLs (" +
                         list_patterns(*scope) + ")");
}

}  // namespace orlune::page
