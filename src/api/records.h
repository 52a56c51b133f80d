#pragma once

#include <optional>
#include <string>

namespace orlune::api {

struct Subscription {
  bool active = false;
  std::optional<std::string> renewsAt;
};

struct Account {
  std::string userId;
  std::string email;
  std::string name;
  std::optional<std::string> avatarUrl;
  double freeRemainingSeconds = 0;
  double walletBalanceVnd = 0;
  Subscription subscription;
};

struct TranscribeResponse {
  std::string text;
  double seconds = 0;
  double chargedVnd = 0;
  Account account;
};

}  // namespace orlune::api
