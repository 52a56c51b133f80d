#include "app/records.h"

#include <string>

namespace orlune::service {

nlohmann::ordered_json account_json(const Account& account) {
  nlohmann::ordered_json subscription = {
      {"active", account.subscription_until.has_value()},
      {"renewsAt", account.subscription_until
                       ? nlohmann::ordered_json(iso_utc(*account.subscription_until))
                       : nlohmann::ordered_json(nullptr)},
  };
  return {
      {"userId", account.user_id},
      {"email", account.email},
      {"name", account.name},
      {"avatarUrl", nullptr},
      {"freeRemainingSeconds", account.free_remaining_seconds},
      {"walletBalanceVnd", account.wallet_vnd},
      {"subscription", std::move(subscription)},
  };
}

nlohmann::ordered_json transcription_json(std::string_view text, double seconds,
                                          std::int64_t charged_vnd, const Account& account) {
  return {
      {"text", text},
      {"seconds", seconds},
      {"chargedVnd", charged_vnd},
      {"account", account_json(account)},
  };
}

std::string qr_path(std::string_view payment_id) {
  return "/v1/billing/qr/" + std::string(payment_id) + ".png";
}

nlohmann::ordered_json payment_json(const Payment& payment, std::string_view base_url) {
  return {
      {"paymentId", payment.id},
      {"status", to_text(payment.status)},
      {"kind", to_text(payment.kind)},
      {"amountVnd", payment.amount_vnd},
      {"code", payment.code},
      {"qrUrl", std::string(base_url) + qr_path(payment.id)},
      {"expiresAt", iso_utc(payment.expires_at)},
  };
}

}  // namespace orlune::service
