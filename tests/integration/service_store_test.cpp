// services: none
// The local service's accounts, pricing and payments on a real SQLite database in a
// temporary folder, and its QR images.
#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <string>

#include "core/accounts.h"
#include "core/payments.h"
#include "core/pricing.h"
#include "core/qr_png.h"
#include "core/store.h"
#include "support/local_service.h"

namespace orlune::service {

// Calls the service's core functions directly, with no server between: pricing as plain
// arithmetic, accounts and payments through a database handle, and a QR image decoded back to
// pixels. Tests hand in their own moments instead of waiting, so the times passed and the order of
// calls decide months, expiry and subscriptions. The StoreTest helpers unwrap results, record a
// failure and fall back to a default value, which lets tests compare whole structs. GoogleTest
// finds the PrintTo overloads through the namespace of their arguments and uses them in failure
// messages.
inline void PrintTo(const Quote& q, std::ostream* os) {
  *os << "{free " << q.free_seconds << " s, paid " << q.paid_seconds << " s, " << q.charged_vnd
      << " VND" << (q.affordable ? "" : ", not affordable") << "}";
}

inline void PrintTo(const Account& a, std::ostream* os) {
  *os << "{" << a.id << " " << a.user_id << " " << a.email << " " << a.name << ", free "
      << a.free_remaining_seconds << " s, wallet " << a.wallet_vnd << " VND, subscribed until "
      << (a.subscription_until ? iso_utc(*a.subscription_until) : "never") << "}";
}

// Must stay below the Quote and Account overloads, since it calls both and needs them declared
// first.
inline void PrintTo(const Charge& c, std::ostream* os) {
  *os << "{quote ";
  PrintTo(c.quote, os);
  *os << ", account ";
  PrintTo(c.account, os);
  *os << "}";
}

inline void PrintTo(const Payment& p, std::ostream* os) {
  // Indexed by the enum's number, so the order must match PaymentKind. A new kind without a name
  // here would read past the end.
  const char* kinds[] = {"topup", "subscription"};
  // The same holds for PaymentStatus.
  const char* statuses[] = {"pending", "paid", "expired"};
  *os << "{" << p.id << " of account " << p.account_id << ", " << kinds[static_cast<int>(p.kind)]
      << " " << p.amount_vnd << " VND, code " << p.code << ", "
      << statuses[static_cast<int>(p.status)] << ", created " << iso_utc(p.created_at)
      << ", expires " << iso_utc(p.expires_at) << ", paid "
      << (p.paid_at ? iso_utc(*p.paid_at) : "never") << "}";
}

namespace {

using namespace std::chrono;
using test::fresh_dir;
using test::read_file;

// Month boundaries below are written in UTC.
const bool kUtc = [] {
  // Runs while the program's globals are initialised, before a test starts. The zone belongs to
  // the whole process, so a test that changes it must put it back.
  setenv("TZ", "UTC", 1);
  // Makes the C library take up the new TZ value.
  tzset();
  return true;
}();

// Noon by default, well away from midnight, so a plain date cannot slip into the next month by a
// small offset.
Seconds at(year_month_day day, hours h = hours(12), minutes m = minutes(0)) {
  return Seconds(sys_days(day) + h + m);
}

// 2025-01-10T12:00:00Z. The expiry test spells out a time fifteen minutes after this one, so
// changing it breaks that text.
const Seconds kJan10 = at(2025y / January / 10);

TEST(Pricing, FreeSecondsFirstThenTheWalletAndNothingWithASubscription) {
  struct Case {
    double seconds;
    double free_left;
    std::int64_t wallet;
    bool subscribed;
    Quote expected;
  };
  // The rows work out at 2999 dong an hour, about 0.833 a second. 3601 paid seconds cost 2999.83,
  // rounded to 3000, one dong more than a wallet of 2999 holds. 600.4 - 600 is written as a
  // subtraction because its double is not exactly 0.4. A negative free balance counts as zero:
  // with -10 left, 100 seconds are 100 paid ones, not 110.
  const Case cases[] = {
      {30, 600, 0, false, {30, 0, 0, true}},
      {600, 600, 0, false, {600, 0, 0, true}},
      {601, 600, 0, false, {600, 1, 1, false}},  // 0.83 dong rounds to 1, the wallet is empty
      {601, 600, 1, false, {600, 1, 1, true}},
      {600.4, 600, 0, false, {600, 600.4 - 600, 0, true}},  // 0.33 dong rounds to nothing
      {3600, 0, 2999, false, {0, 3600, 2999, true}},
      {3601, 0, 2999, false, {0, 3601, 3000, false}},
      {100, -10, 0, false, {0, 100, 83, false}},
      {10000, 0, 0, true, {0, 0, 0, true}},
      {0, 600, 0, false, {0, 0, 0, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seconds << " s, free " << c.free_left << ", wallet "
                                    << c.wallet << (c.subscribed ? ", subscribed" : ""));
    EXPECT_EQ(quote_recording(c.seconds, c.free_left, c.wallet, c.subscribed), c.expected);
  }
}

// The page lets a recording through when it is no longer than free + floor(wallet / price per
// second); the service must then never refuse it.
TEST(Pricing, WhatThePageAllowsIsAlwaysAffordable) {
  const double vnd_per_second = static_cast<double>(kPaygVndPerHour) / 3600;
  for (double free_left : {0.0, 12.5, 599.75}) {
    for (std::int64_t wallet = 0; wallet <= 60000; ++wallet) {
      // With 1 dong, 1 / 0.833 is 1.2, so the page allows 1 second, which costs 0.83 and rounds to
      // 1. In exact arithmetic the cost never exceeds the wallet, and rounding cannot lift it past
      // a whole number; the sweep looks for amounts where doubles break that.
      const double allowed = free_left + std::floor(static_cast<double>(wallet) / vnd_per_second);
      const Quote q = quote_recording(allowed, free_left, wallet, false);
      // ASSERT stops at the first bad amount instead of printing thousands.
      ASSERT_TRUE(q.affordable) << "wallet " << wallet << ", free " << free_left;
    }
  }
}

// GoogleTest builds a new fixture for each test, so each one starts with a newly opened store and
// no accounts carried over.
struct StoreTest : testing::Test {
  std::filesystem::path dir = fresh_dir("store");
  Database db;

  void SetUp() override {
    auto opened = open_store(dir);
    // A fatal failure in SetUp keeps the test body from running on an unopened database.
    ASSERT_TRUE(opened) << opened.error();
    db = std::move(*opened);
  }

  // Goes through the token as a client would. The lookup has two layers: the outer one fails on a
  // database error, the inner one is empty for an unknown token. Either gives id 0 after a
  // recorded failure.
  std::int64_t sign_in(Seconds now = kJan10) {
    auto token = sign_in_local_user(db.get(), now);
    EXPECT_TRUE(token) << token.error();
    auto id = account_for_token(db.get(), token.value_or(""));
    EXPECT_TRUE(id && *id);
    return id && *id ? **id : 0;
  }

  // The local account as it should read.
  static Account local(std::int64_t id, double free_seconds, std::int64_t wallet,
                       std::optional<Seconds> subscription_until = std::nullopt) {
    return {.id = id,
            .user_id = "local",
            .email = "local@localhost",
            .name = "Người dùng cục bộ",
            .free_remaining_seconds = free_seconds,
            .wallet_vnd = wallet,
            .subscription_until = subscription_until};
  }

  // The moment matters: free seconds depend on its month, and a subscription shows while it still
  // runs.
  Account account(std::int64_t id, Seconds now) {
    auto loaded = load_account(db.get(), id, now);
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded.value_or(Account{});
  }

  // A recording the account cannot pay for is still a successful call; the refusal is in
  // quote.affordable. Just a real error fails here.
  Charge charge(std::int64_t id, double seconds, Seconds now) {
    auto charged = charge_recording(db.get(), id, seconds, now);
    EXPECT_TRUE(charged) << charged.error();
    return charged.value_or(Charge{});
  }

  Payment create(std::int64_t id, PaymentKind kind, std::int64_t amount, Seconds now) {
    auto payment = create_payment(db.get(), id, kind, amount, now);
    EXPECT_TRUE(payment) << payment.error();
    return payment.value_or(Payment{});
  }

  // Creates a payment and pays it by its code at the same moment, the way money reaches a wallet.
  // It returns void because ASSERT needs that; a failure leaves this helper, not the calling test.
  void top_up(std::int64_t id, std::int64_t amount, Seconds now) {
    auto paid = pay_by_code(db.get(), create(id, PaymentKind::Topup, amount, now).code, now);
    ASSERT_TRUE(paid) << paid.error();
  }
};

TEST_F(StoreTest, EverySignInReachesTheOneLocalAccountWithItsOwnToken) {
  auto first = sign_in_local_user(db.get(), kJan10);
  auto second = sign_in_local_user(db.get(), kJan10 + minutes(5));
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->size(), 64u);
  auto a = account_for_token(db.get(), *first);
  auto b = account_for_token(db.get(), *second);
  ASSERT_TRUE(a && b && *a && *b);
  EXPECT_EQ(**a, **b);
  // The last one is the real token without its first character, so a partial match must not count.
  for (std::string_view unknown :
       {std::string_view(), std::string_view("nope"), std::string_view(*first).substr(1)}) {
    auto none = account_for_token(db.get(), unknown);
    // An unknown token is an answer, not an error: the call succeeds and holds nothing.
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none) << unknown;
  }

  EXPECT_EQ(account(**a, kJan10), local(**a, kFreeSecondsPerMonth, 0));

  // Only a hash of a token is stored: the file never holds the token itself.
  db.reset();
  // Each file in the folder is searched, so anything SQLite leaves beside the database counts too.
  // The handle is closed first so that pending writes are on disk.
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(read_file(entry.path()).find(*first), std::string::npos) << entry.path();
}

TEST_F(StoreTest, RecordingsUseFreeSecondsThenTheWalletAndARefusalTakesNothing) {
  const auto id = sign_in();
  // 600 free seconds less 500 leaves 100.
  EXPECT_EQ(charge(id, 500, kJan10), (Charge{{500, 0, 0, true}, local(id, 100, 0)}));

  // 100 free seconds and 100 paid ones (83 dong) with an empty wallet: refused whole.
  EXPECT_EQ(charge(id, 200, kJan10), (Charge{{100, 100, 83, false}, local(id, 100, 0)}));
  // Loaded again, because the account inside the refused charge alone would not show what was
  // stored.
  EXPECT_EQ(account(id, kJan10), local(id, 100, 0));

  top_up(id, 20000, kJan10);
  // The same 200 seconds now pass: 100 free, then 100 at 0.833, which is 83.3 and rounds to 83,
  // leaving 19917.
  EXPECT_EQ(charge(id, 200, kJan10), (Charge{{100, 100, 83, true}, local(id, 0, 20000 - 83)}));

  EXPECT_EQ(charge(id, 10.5, kJan10),  // 8.75 dong
            (Charge{{0, 10.5, 9, true}, local(id, 0, 20000 - 83 - 9)}));
  EXPECT_EQ(account(id, kJan10), local(id, 0, 20000 - 83 - 9));
}

TEST_F(StoreTest, FreeSecondsStartAfreshEachCalendarMonth) {
  const auto id = sign_in();
  // One minute before the month ends, so this use must still count for January.
  charge(id, 550, at(2025y / January / 31, hours(23), minutes(59)));
  EXPECT_EQ(account(id, at(2025y / January / 31, hours(23), minutes(59))).free_remaining_seconds,
            50);
  // Midnight itself already belongs to the new month.
  EXPECT_EQ(account(id, at(2025y / February / 1, hours(0))).free_remaining_seconds, 600);
  charge(id, 100, at(2025y / February / 1, hours(0)));
  EXPECT_EQ(account(id, at(2025y / February / 28)).free_remaining_seconds, 500);
  EXPECT_EQ(account(id, at(2025y / March / 1)).free_remaining_seconds, 600);

  // The month is the machine's own: in UTC+7, 17:00 UTC on the 31st is already February.
  charge(id, 300, at(2025y / March / 31, hours(16)));
  // POSIX writes zones east of Greenwich with a minus, so this is UTC+7.
  setenv("TZ", "ICT-7", 1);
  tzset();
  // 17:00 UTC is 00:00 the next day here, and the allowance is whole again. It is read before the
  // earlier moment on purpose of order: the 300 below shows that looking at a new month does not
  // wipe the old one's use.
  const double after_midnight =
      account(id, at(2025y / March / 31, hours(17))).free_remaining_seconds;
  const double before_midnight =
      account(id, at(2025y / March / 31, hours(16), minutes(59))).free_remaining_seconds;
  // Both values are already kept, so the zone goes back before they are checked and later tests
  // see UTC.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(after_midnight, 600);
  EXPECT_EQ(before_midnight, 300);
}

TEST_F(StoreTest, ASubscriptionRunsThirtyDaysAndChargesNothing) {
  const auto id = sign_in();
  const Payment sub = create(id, PaymentKind::Subscription, 1, kJan10);
  EXPECT_EQ(sub.amount_vnd, kSubscriptionVndPerMonth);  // the price, whatever was asked
  // Two minutes after creation, which tells apart a period counted from the payment and one
  // counted from the request.
  const Seconds paid_at = kJan10 + minutes(2);
  ASSERT_TRUE(pay_by_code(db.get(), sub.code, paid_at));
  const Seconds until = paid_at + days(kSubscriptionDays);
  EXPECT_EQ(account(id, kJan10 + days(3)).subscription_until, until);

  // 5000 seconds are far beyond the free 600 and the wallet is empty, yet nothing is taken, not
  // even free seconds.
  EXPECT_EQ(charge(id, 5000, kJan10 + days(3)),
            (Charge{{0, 0, 0, true}, local(id, 600, 0, until)}));
  EXPECT_TRUE(account(id, until - seconds(1)).subscription_until);
  // The end is exclusive: a second earlier it still runs, at the moment itself it is over.
  EXPECT_FALSE(account(id, until).subscription_until);
  // Without the subscription, 4400 seconds are left to pay after the free 600, and the wallet
  // holds nothing.
  EXPECT_FALSE(charge(id, 5000, until).quote.affordable);

  // Paid while running: the new period starts where the old one ends. Paid after it lapsed:
  // it starts at the payment.
  ASSERT_TRUE(pay_by_code(db.get(), create(id, PaymentKind::Subscription, 0, until - days(1)).code,
                          until - days(1)));
  // Paying a day early loses nothing: the remaining day is kept and the new period is added after
  // it.
  EXPECT_EQ(account(id, until).subscription_until, until + days(kSubscriptionDays));
  // The second period ended long before this, so there is a gap that the new one must not fill.
  const Seconds later = until + days(100);
  ASSERT_TRUE(pay_by_code(db.get(), create(id, PaymentKind::Subscription, 0, later).code, later));
  EXPECT_EQ(account(id, later).subscription_until, later + days(kSubscriptionDays));
}

TEST_F(StoreTest, APaymentIsPaidOnceByItsCode) {
  const auto id = sign_in();
  const Payment p = create(id, PaymentKind::Topup, 50000, kJan10);
  // Its id and code are random; the rest follows from the request.
  Payment expected{.id = p.id,
                   .account_id = id,
                   .kind = PaymentKind::Topup,
                   .amount_vnd = 50000,
                   .code = p.code,
                   .status = PaymentStatus::Pending,
                   .created_at = kJan10,
                   .expires_at = kJan10 + kPaymentLifetime,
                   .paid_at = std::nullopt};
  EXPECT_EQ(p, expected);

  // Typed from a phone or a bank statement: case and spaces do not matter.
  std::string typed = p.code;
  // tolower is undefined for negative values, hence the step through unsigned char.
  for (char& ch : typed) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  typed.insert(4, " ");
  auto paid = pay_by_code(db.get(), typed, kJan10 + minutes(1));
  ASSERT_TRUE(paid) << paid.error();
  expected.status = PaymentStatus::Paid;
  expected.paid_at = kJan10 + minutes(1);
  EXPECT_EQ(*paid, expected);
  EXPECT_EQ(account(id, kJan10).wallet_vnd, 50000);

  // Still inside the fifteen minutes, so the refusal comes from the earlier payment and not from
  // expiry.
  auto again = pay_by_code(db.get(), p.code, kJan10 + minutes(2));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "payment " + p.code + " is already paid");
  // The balance has not been credited twice.
  EXPECT_EQ(account(id, kJan10).wallet_vnd, 50000);

  auto unknown = pay_by_code(db.get(), "OLNOTACODE", kJan10);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "no payment has the code OLNOTACODE");

  // A day later is far past expires_at.
  auto found = find_payment(db.get(), p.id, kJan10 + days(1));
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, expected);  // paid ones never expire
  // Looking up an unknown id succeeds with nothing in it, while paying an unknown code is an
  // error.
  auto missing = find_payment(db.get(), "pay_0", kJan10);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST_F(StoreTest, UnpaidPaymentsExpireAfterFifteenMinutesForGood) {
  const auto id = sign_in();
  const Payment p = create(id, PaymentKind::Topup, 20000, kJan10);
  // Each call may change the stored payment as well as read it, so the order of the checks below
  // matters.
  auto status_at = [&](Seconds t) {
    auto found = find_payment(db.get(), p.id, t);
    EXPECT_TRUE(found && *found);
    return found && *found ? (*found)->status : PaymentStatus::Pending;
  };
  EXPECT_EQ(status_at(kJan10 + minutes(14) + seconds(59)), PaymentStatus::Pending);
  // The limit is exclusive: at exactly fifteen minutes the payment is gone.
  EXPECT_EQ(status_at(kJan10 + minutes(15)), PaymentStatus::Expired);
  // This holds because the check before it stored the expiry; asked first, the same moment would
  // give Pending.
  EXPECT_EQ(status_at(kJan10), PaymentStatus::Expired);  // a clock set back changes nothing

  // One minute in would be early enough by the clock, but the stored status decides.
  auto late = pay_by_code(db.get(), p.code, kJan10 + minutes(1));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "payment " + p.code + " expired at 2025-01-10T12:15:00Z");

  // Paid after its time without anyone having looked at it first: refused just the same.
  const Payment q = create(id, PaymentKind::Topup, 20000, kJan10);
  // Nothing has read this payment yet, so pay_by_code has to compare the time itself.
  EXPECT_FALSE(pay_by_code(db.get(), q.code, kJan10 + minutes(15)));
  EXPECT_EQ(account(id, kJan10).wallet_vnd, 0);
}

TEST_F(StoreTest, PaymentsGetDistinctIdsAndReadableCodes) {
  const auto id = sign_in();
  // Sets drop duplicates, so 40 entries at the end mean 40 different values.
  std::set<std::string> ids;
  std::set<std::string> codes;
  for (int i = 0; i < 40; ++i) {
    const Payment p = create(id, PaymentKind::Topup, 20000, kJan10);
    ids.insert(p.id);
    codes.insert(p.code);
    ASSERT_EQ(p.code.size(), 10u);
    EXPECT_TRUE(p.code.starts_with("OL"));
    // Starts at position 2 because the prefix uses O and L, which the alphabet leaves out along
    // with I, 0 and 1 as easy to misread.
    EXPECT_EQ(p.code.find_first_not_of("23456789ABCDEFGHJKMNPQRSTUVWXYZ", 2), std::string::npos)
        << p.code;
  }
  EXPECT_EQ(ids.size(), 40u);
  EXPECT_EQ(codes.size(), 40u);
}

TEST(Store, KeepsItsDataAcrossRestartsAndRefusesWhatItCannotOpen) {
  const auto dir = fresh_dir("reopen");
  // Declared outside the blocks: the first closes its database at the brace, and the token must
  // outlive it for the second.
  std::string token;
  {
    auto db = open_store(dir);
    ASSERT_TRUE(db) << db.error();
    token = sign_in_local_user(db->get(), kJan10).value_or("");
  }
  {
    auto db = open_store(dir);
    ASSERT_TRUE(db) << db.error();
    auto id = account_for_token(db->get(), token);
    ASSERT_TRUE(id);
    EXPECT_TRUE(*id);
    // SQLite keeps this number in the file for the application's own use. Raising it makes the
    // store look as if a later service had written it.
    ASSERT_TRUE(execute(db->get(), "PRAGMA user_version = 2"));
  }
  auto newer = open_store(dir);
  ASSERT_FALSE(newer);
  EXPECT_NE(newer.error().find("newer orlune-service"), std::string::npos) << newer.error();

  const auto garbage = fresh_dir("garbage");
  // Placed under the name open_store looks for, so it meets this file instead of creating a new
  // database.
  std::ofstream(garbage / kDatabaseFile) << std::string(4096, 'x');
  auto not_a_database = open_store(garbage);
  ASSERT_FALSE(not_a_database);
  EXPECT_TRUE(
      not_a_database.error().starts_with("cannot open " + (garbage / kDatabaseFile).string()))
      << not_a_database.error();

  const auto file = fresh_dir("file") / "plain-file";
  std::ofstream(file) << "x";
  auto under_a_file = open_store(file / "data");
  ASSERT_FALSE(under_a_file);
  EXPECT_TRUE(under_a_file.error().starts_with("cannot create ")) << under_a_file.error();
}

TEST(QrPng, DrawsTheSymbolInsideAQuietZone) {
  auto png = qr_png("Orlune local payment\nCode: OLABCDEFGH\nAmount: 20000 VND");
  ASSERT_TRUE(png) << png.error();

  png_image image{};
  // libpng's simplified reader requires the version to be set before the first call.
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png->data(), png->size()));
  // Set before the buffer is sized, since PNG_IMAGE_SIZE depends on the format. Grey takes one
  // byte a pixel, which the index in dark() relies on.
  image.format = PNG_FORMAT_GRAY;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  ASSERT_EQ(image.width, image.height);
  const int side = static_cast<int>(image.width);
  ASSERT_EQ(side % kQrModulePixels, 0);
  // The quiet zone lies on both sides, so it is subtracted twice.
  const int symbol = side / kQrModulePixels - 2 * kQrQuietModules;
  // QR symbols are 21 modules wide at version 1 and grow by 4 each version: 21, 25, 29 and so on.
  EXPECT_EQ((symbol - 21) % 4, 0) << "not a QR version's width: " << symbol;

  // The colour at the centre of a module, counted from the symbol's top-left corner.
  auto dark = [&](int mx, int my) {
    // Shifting by the quiet zone lets -1 name the module just outside the symbol. Half a module
    // more lands on its centre, away from the edges.
    const int x = (mx + kQrQuietModules) * kQrModulePixels + kQrModulePixels / 2;
    const int y = (my + kQrQuietModules) * kQrModulePixels + kQrModulePixels / 2;
    return pixels[static_cast<std::size_t>(y) * side + x] < 128;
  };
  for (int i = -kQrQuietModules; i < symbol + kQrQuietModules; ++i) {
    EXPECT_FALSE(dark(i, -1)) << i;  // the quiet zone above and to the left
    EXPECT_FALSE(dark(-1, i)) << i;
  }
  // The finder pattern in three corners: dark ring, light ring, dark 3x3 centre.
  for (auto [cx, cy] : {std::pair{0, 0}, std::pair{symbol - 7, 0}, std::pair{0, symbol - 7}}) {
    // The pattern is 7 modules wide, hence symbol - 7 for the far corners. Offsets 0 and 6 lie on
    // the dark ring, 1 and 5 on the light one, and 2 to 4 in the centre.
    EXPECT_TRUE(dark(cx, cy));
    EXPECT_TRUE(dark(cx + 6, cy + 6));
    EXPECT_FALSE(dark(cx + 1, cy + 1));
    EXPECT_FALSE(dark(cx + 5, cy + 3));
    EXPECT_TRUE(dark(cx + 3, cy + 3));
    EXPECT_TRUE(dark(cx + 2, cy + 4));
  }
}

}  // namespace
}  // namespace orlune::service
