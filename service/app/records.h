#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "core/accounts.h"
#include "core/payments.h"

namespace orlune::service {

// The Account record the app reads, members in the order it declares them.
nlohmann::ordered_json account_json(const Account& account);

// The TranscribeResponse record.
nlohmann::ordered_json transcription_json(std::string_view text, double seconds,
                                          std::int64_t charged_vnd, const Account& account);

// A payment as both billing endpoints answer it; the QR image is served under `base_url`.
nlohmann::ordered_json payment_json(const Payment& payment, std::string_view base_url);

// Where a payment's QR image is served, relative to the service's address.
std::string qr_path(std::string_view payment_id);

}  // namespace orlune::service
