/*
 * Checks both directions of the JSON form of a transcription answer: read_transcribe_response
 * turns text into a record or an error string, and to_ordered_json turns a record back into JSON.
 * The rejection cases mostly start from one valid answer and change a single piece of it, so a
 * failure points at that piece. The writer cases fill a record, dump it and look at the text. The
 * last test joins the two halves by writing random doubles and reading them back.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "api/records.h"
#include "support/printers.h"

namespace orlune::api {
namespace {

// A valid answer; each case below edits one piece of it.
const std::string kAnswer =
    R"({"text":"xin chào","seconds":12,"chargedVnd":0,"account":{"userId":"u1",)"
    R"("email":"a@b.vn","name":"An","avatarUrl":null,"freeRemainingSeconds":588,)"
    R"("walletBalanceVnd":50000,"subscription":{"active":false}}})";

// Changes only the first occurrence, on a by-value copy, so the shared answer stays intact. A
// pattern that is not found fails the test; otherwise a case would go on with unedited text and
// check nothing.
std::string replace(std::string text, std::string_view from, std::string_view to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(TranscribeResponseReader, DecodesAnswerWithNullAndAbsentOptionals) {
  auto r = read_transcribe_response(kAnswer);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (TranscribeResponse{
                    .text = "xin chào",
                    .seconds = 12,
                    .chargedVnd = 0,
                    .account = {.userId = "u1",
                                .email = "a@b.vn",
                                .name = "An",
                                .avatarUrl = std::nullopt,
                                .freeRemainingSeconds = 588,
                                .walletBalanceVnd = 50000,
                                .subscription = {.active = false, .renewsAt = std::nullopt}}}));
}

TEST(TranscribeResponseReader, AcceptsAnyOrderUnknownMembersAndAnyNumber) {
  // The nested "text":5 and the repeated "a" sit inside the unknown requestId, so they neither
  // count as the answer's own text nor raise a duplicate error. 18446744073709551615 is beyond the
  // exact range of a double and is rounded to the nearest one, while 1.25e3 must read as 1250.
  const std::string text =
      R"( {"requestId":{"a":[1,{"a":2,"a":3}],"text":5},"account":{"subscription":)"
      R"({"renewsAt":"2025-01-05T00:00:00Z","active":true,"plan":null},)"
      R"("walletBalanceVnd":1.25e3,"freeRemainingSeconds":-10,"avatarUrl":"https://x/a.png",)"
      R"("name":"","email":"e","userId":"u"},"chargedVnd":18446744073709551615,)"
      R"("seconds":0.5,"text":"", "extra":[[],{}]} )";
  auto r = read_transcribe_response(text);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(
      *r, (TranscribeResponse{
              .text = "",
              .seconds = 0.5,
              .chargedVnd = 18446744073709551615.0,
              .account = {.userId = "u",
                          .email = "e",
                          .name = "",
                          .avatarUrl = "https://x/a.png",
                          .freeRemainingSeconds = -10,
                          .walletBalanceVnd = 1250,
                          .subscription = {.active = true, .renewsAt = "2025-01-05T00:00:00Z"}}}));
}

TEST(TranscribeResponseReader, RejectsWholeAnswerNamingTheMember) {
  struct Case {
    std::string text;
    std::string error_part;
  };
  // Member names in the errors are full dotted paths from the root. Renaming account to other
  // leaves an unknown member, which is skipped, so the error is about the missing one. In the last
  // row the first "12" in the answer is the value of seconds, and 1e400 is above the largest
  // double, about 1.8e308.
  const Case cases[] = {
      {replace(kAnswer, R"("seconds":12)", R"("seconds":"12")"),
       R"(member "seconds" must be a number, not a string)"},
      {replace(kAnswer, R"({"active":false})", "null"),
       R"(member "account.subscription" must be an object, not null)"},
      {replace(kAnswer, R"("text":"xin chào")", R"("text":null)"),
       R"(member "text" must be a string, not null)"},
      {replace(kAnswer, R"("avatarUrl":null)", R"("avatarUrl":7)"),
       R"(member "account.avatarUrl" must be a string or null, not a number)"},
      {replace(kAnswer, R"("active":false)", R"("active":"false")"),
       R"(member "account.subscription.active" must be a boolean, not a string)"},
      {replace(kAnswer, R"("chargedVnd":0)", R"("chargedVnd":[0])"),
       R"(member "chargedVnd" must be a number, not an array)"},
      {replace(kAnswer, R"(,"account":{)", R"(,"other":{)"), R"(missing member "account")"},
      {replace(kAnswer, R"("email":"a@b.vn",)", ""), R"(missing member "account.email")"},
      {replace(kAnswer, R"({"active":false})", "{}"),
       R"(missing member "account.subscription.active")"},
      {replace(kAnswer, R"("seconds":12,)", R"("seconds":12,"text":"again",)"),
       R"(duplicate member "text")"},
      {replace(kAnswer, R"("active":false)", R"("active":false,"active":true)"),
       R"(duplicate member "account.subscription.active")"},
      {replace(kAnswer, R"("avatarUrl":null)", R"("avatarUrl":null,"avatarUrl":"x")"),
       R"(duplicate member "account.avatarUrl")"},
      {"[]", "expected an object, not an array"},
      {"null", "expected an object, not null"},
      {"", "parse error"},
      {kAnswer + "x", "parse error"},
      {kAnswer.substr(0, kAnswer.size() - 1), "parse error"},
      {replace(kAnswer, "12", "1e400"), "number overflow"},
  };
  for (const auto& c : cases) {
    auto r = read_transcribe_response(c.text);
    // Stops the test here because asking a successful result for its error is not allowed.
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().find(c.error_part), std::string::npos)
        << "text: " << c.text << "\nerror: " << r.error();
  }
}

TEST(TranscribeResponseWriter, WritesDeclaredOrderWithNulls) {
  auto r = read_transcribe_response(kAnswer);
  ASSERT_TRUE(r);
  // The text is not a mirror of the input: numbers are doubles, so 12 comes out as 12.0, and
  // renewsAt, absent from the input, is written as null.
  const std::string expected =
      R"({"text":"xin chào","seconds":12.0,"chargedVnd":0.0,"account":{"userId":"u1",)"
      R"("email":"a@b.vn","name":"An","avatarUrl":null,"freeRemainingSeconds":588.0,)"
      R"("walletBalanceVnd":50000.0,"subscription":{"active":false,"renewsAt":null}}})";
  EXPECT_EQ(to_ordered_json(*r).dump(), expected);

  // Four characters: a, a quote, a backslash and a newline. Each of the last three must come out
  // as a two-character escape.
  r->account.avatarUrl = "a\"\\\n";
  r->account.subscription = {true, "2025-01-05"};
  auto text = to_ordered_json(*r).dump();
  EXPECT_NE(text.find(R"("avatarUrl":"a\"\\\n")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("subscription":{"active":true,"renewsAt":"2025-01-05"}})"),
            std::string::npos)
      << text;
}

TEST(TranscribeResponseWriter, WritesNumbersShortestWithPointZeroAndNonFiniteAsNull) {
  struct Case {
    double value;
    std::string text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The expected text is the shortest that reads back as the same double: 0.1 stays 0.1, but 0.1 +
  // 0.2 is a different double and needs 17 digits. JSON has no form for NaN or infinity, hence
  // null.
  const Case cases[] = {
      {12, "12.0"},
      {50000, "50000.0"},
      {0, "0.0"},
      {-0.0, "-0.0"},
      {-3, "-3.0"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {2999.0 / 3600, "0.8330555555555555"},
      {1234567.5, "1234567.5"},
      {0.001, "0.001"},
      {std::nan(""), "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const auto& c : cases) {
    TranscribeResponse r;
    r.seconds = c.value;
    auto text = to_ordered_json(r).dump();
    // The comma ends the number, so a longer form such as 0.10000000000000001 cannot pass for 0.1.
    EXPECT_NE(text.find("\"seconds\":" + c.text + ","), std::string::npos)
        << c.value << " -> " << text;
  }
}

TEST(TranscribeResponseWriter, NumbersReadBackExactly) {
  // The fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937_64 random(7);
  for (int i = 0; i < 5000; ++i) {
    // Random bits rather than a random range reach all magnitudes, both signs and subnormals.
    // About one pattern in 2048 is NaN or infinity; those are skipped because they are written as
    // null and cannot read back.
    double value = std::bit_cast<double>(random());
    if (!std::isfinite(value)) continue;
    TranscribeResponse r;
    r.chargedVnd = value;
    // The other members keep their defaults, so the text also holds an explicit null for renewsAt,
    // which the reader has to accept.
    auto back = read_transcribe_response(to_ordered_json(r).dump());
    ASSERT_TRUE(back) << back.error();
    // Compares bits because == would call 0.0 and -0.0 equal and hide a lost sign.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back->chargedVnd), std::bit_cast<std::uint64_t>(value))
        << to_ordered_json(r).dump();
  }
}

}  // namespace
}  // namespace orlune::api
