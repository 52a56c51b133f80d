/*
 * Shapes accounts, transcriptions and payments as the JSON the service sends. Account and
 * transcription answers are built from the api record types, while a payment is written out member
 * by member; ordered_json keeps the members in the order given.
 */
#include "app/records.h"

#include <optional>
#include <string>

#include "api/records.h"

namespace orlune::service {

// The records the app's own client reads, written by the same declarations it reads them with.
api::Account account_record(const Account& account) {
  // The subscription counts as active when an end date is present; no clock is read here, so an
  // ended subscription has to arrive without a date.
  return api::Account{
      .userId = account.user_id,
      .email = account.email,
      .name = account.name,
      .avatarUrl = std::nullopt,
      .freeRemainingSeconds = static_cast<double>(account.free_remaining_seconds),
      .walletBalanceVnd = static_cast<double>(account.wallet_vnd),
      .subscription = {.active = account.subscription_until.has_value(),
                       .renewsAt = account.subscription_until
                                       ? std::optional(iso_utc(*account.subscription_until))
                                       : std::nullopt},
  };
}

nlohmann::ordered_json account_json(const Account& account) {
  return api::to_ordered_json(account_record(account));
}

nlohmann::ordered_json transcription_json(std::string_view text, double seconds,
                                          std::int64_t charged_vnd, const Account& account) {
  return api::to_ordered_json(api::TranscribeResponse{
      .text = std::string(text),
      .seconds = seconds,
      .chargedVnd = static_cast<double>(charged_vnd),
      .account = account_record(account),
  });
}

// The QR route in install_routes matches this same path, so the two must change together. That
// route accepts only letters, digits and underscores in the id.
std::string qr_path(std::string_view payment_id) {
  return "/v1/billing/qr/" + std::string(payment_id) + ".png";
}

// base_url must not end in a slash, as qr_path begins with one.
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
