#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orlune::api {

struct Subscription {
  bool active = false;
  std::optional<std::string> renewsAt;
  friend bool operator==(const Subscription&, const Subscription&) = default;
};

struct Account {
  std::string userId;
  std::string email;
  std::string name;
  std::optional<std::string> avatarUrl;
  double freeRemainingSeconds = 0;
  double walletBalanceVnd = 0;
  Subscription subscription;
  friend bool operator==(const Account&, const Account&) = default;
};

struct TranscribeResponse {
  std::string text;
  double seconds = 0;
  double chargedVnd = 0;
  Account account;
  friend bool operator==(const TranscribeResponse&, const TranscribeResponse&) = default;
};

// Strict reader of the service's answer: members in any order, unknown members skipped; a
// missing required member, a member given twice or a value of the wrong type is an error
// naming the member. Nothing is returned unless the whole text is valid.
Result<TranscribeResponse> read_transcribe_response(std::string_view text);

// The record as the page receives it: members in declared order, absent optional members as
// null, non-finite numbers as null.
nlohmann::ordered_json to_ordered_json(const TranscribeResponse& response);
nlohmann::ordered_json to_ordered_json(const Account& account);

}  // namespace orlune::api
