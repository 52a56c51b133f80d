// services: none
// The upload of a recording against the fake service, which runs inside the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/client.h"
#include "support/fake_service.h"
#include "support/printers.h"
#include "support/wav_builder.h"

namespace orlune::api {
namespace {

using test::canned_reply;
using test::FakeService;

constexpr std::string_view kToken = "tok-123.abc";

// A 16 kHz mono 16-bit WAV whose samples spell CR LF "--" among other bytes, as a boundary
// scan would trip on.
std::vector<std::uint8_t> make_wav(std::uint32_t count) {
  // Samples are stored low byte first, so 0x0A0D becomes the bytes CR LF, and 0x2D2D after it the
  // two dashes that open a multipart boundary line.
  const std::uint16_t pattern[] = {0x0A0D, 0x2D2D, 0x0000, 0xFFFF, 0x1234};
  std::vector<std::int16_t> samples;
  // The XOR changes nothing for the first 256 samples, so the CR LF "--" run is there even in a
  // 16-sample file. Later blocks of 256 each get another value, so the audio does not simply
  // repeat every 5 samples.
  for (std::uint32_t i = 0; i < count; ++i)
    samples.push_back(static_cast<std::int16_t>(pattern[i % 5] ^ (i >> 8)));
  return test::pcm16_wav(16000, samples);
}

TEST(Transcribe, SendsMultipartFormAndReadsAnswer) {
  FakeService service;
  service.set_transcribe_text("xin chào thế giới");
  auto wav = make_wav(48000);  // 3 s
  const std::string sent(wav.begin(), wav.end());

  // The base ends in two slashes and the prompt has spaces around it: the target must come out as
  // "/base/v1/transcribe", while the prompt must arrive untrimmed.
  auto result = transcribe(service.url() + "/base//", kToken, "vi", "  word ", wav);
  ASSERT_TRUE(result) << result.error();
  // The fake service's account, with the 3 s taken from its free seconds.
  EXPECT_EQ(*result, (TranscribeResponse{.text = "xin chào thế giới",
                                         .seconds = 3,
                                         .chargedVnd = 0,
                                         .account = {.userId = "user-1",
                                                     .email = "user@example.com",
                                                     .name = "Test User",
                                                     .avatarUrl = std::nullopt,
                                                     .freeRemainingSeconds = 597,
                                                     .walletBalanceVnd = 50000,
                                                     .subscription = {.active = false,
                                                                      .renewsAt = std::nullopt}}}));

  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/base/v1/transcribe");
  EXPECT_EQ(r.header("Authorization"), "Bearer " + std::string(kToken));
  EXPECT_EQ(r.header("Accept"), "*/*");
  EXPECT_EQ(r.header("User-Agent"), std::nullopt);
  // Only the start is compared, as the boundary after it is chosen by the sender.
  EXPECT_TRUE(r.header("Content-Type").value_or("").starts_with("multipart/form-data; boundary="));
  // The length is known before sending: no chunked upload.
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  EXPECT_EQ(r.header("Transfer-Encoding"), std::nullopt);

  auto parts = test::split_multipart(r);
  // The parts are read through this pointer and by index below, so a body that does not split, or
  // splits into another number of parts, has to end the test here.
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[0].header_lines,
            (std::vector<std::string>{
                R"(Content-Disposition: form-data; name="audio"; filename="recording.wav")",
                "Content-Type: audio/wav"}));
  // Compared inside EXPECT_TRUE, so a mismatch does not print some 96000 bytes of audio.
  EXPECT_TRUE((*parts)[0].data == sent);
  EXPECT_EQ((*parts)[1].header_lines,
            std::vector<std::string>{R"(Content-Disposition: form-data; name="language")"});
  EXPECT_EQ((*parts)[1].data, "vi");
  EXPECT_EQ((*parts)[2].header_lines,
            std::vector<std::string>{R"(Content-Disposition: form-data; name="initial_prompt")"});
  EXPECT_EQ((*parts)[2].data, "  word ");
}

// "auto" and an empty language are left out, but the match is exact: "Auto" is sent. A prompt is
// left out when it is only white space, Unicode's included (U+3000, U+00A0, U+2028); the
// zero-width space U+200B does not count as such. A prompt that is sent keeps its outer spaces.
TEST(Transcribe, SendsLanguageAndPromptOnlyWhenTheySaySomething) {
  struct Case {
    std::string language;
    std::string prompt;
    std::vector<std::pair<std::string, std::string>> text_parts;
  };
  const Case cases[] = {
      {"auto", "", {}},
      {"", " \t\r\n ", {}},
      {"Auto", "\u3000\u00A0\u2028", {{"language", "Auto"}}},
      {"en",
       "\u00A0Orlune, VND\n",
       {{"language", "en"}, {"initial_prompt", "\u00A0Orlune, VND\n"}}},
      {"auto", "\u200B", {{"initial_prompt", "\u200B"}}},
  };
  FakeService service;
  for (const auto& c : cases) {
    SCOPED_TRACE("language '" + c.language + "' prompt '" + c.prompt + "'");
    auto result = transcribe(service.url(), kToken, c.language, c.prompt, make_wav(16));
    ASSERT_TRUE(result) << result.error();
    // The service is shared by the cases and keeps its earlier requests, so this case's upload is
    // the last one.
    auto parts = test::split_multipart(service.requests().back());
    ASSERT_TRUE(parts);
    ASSERT_FALSE(parts->empty());
    EXPECT_EQ(parts->front().name, "audio");
    std::vector<std::pair<std::string, std::string>> text_parts;
    // Starts after the audio part, which comes first in every upload; what remains must match in
    // order as well as in content.
    for (auto it = parts->begin() + 1; it != parts->end(); ++it)
      text_parts.emplace_back(it->name, it->data);
    EXPECT_EQ(text_parts, c.text_parts);
  }
}

TEST(Transcribe, FailsWithStatusAndAnswerTexts) {
  const std::string valid =
      R"({"text":"t","seconds":1,"chargedVnd":0,"account":{"userId":"u","email":"e","name":"n",)"
      R"("freeRemainingSeconds":1,"walletBalanceVnd":0,"subscription":{"active":false}}})";
  const std::string no_account = R"({"text":"t","seconds":1,"chargedVnd":0})";
  std::string text_seconds = valid;
  // 11 is the length of the text "seconds":1 with its quotes. Only that number turns into the
  // string "12", so the type of one member is the sole thing wrong with this answer.
  text_seconds.replace(text_seconds.find("\"seconds\":1"), 11, R"("seconds":"12")");
  // The body follows the description whole, so a failed reading shows what the service really
  // sent.
  const std::string em = " \u2014 body: ";
  struct Case {
    int status;
    std::string body;
    std::string starts;
    std::string ends;
  };
  const Case cases[] = {
      {402, "insufficient balance", "api error 402: insufficient balance",
       "api error 402: insufficient balance"},
      {500, "", "api error 500: ", "api error 500: "},
      {200, no_account, "bad transcribe response: missing member \"account\"" + em + no_account,
       no_account},
      {200, text_seconds,
       "bad transcribe response: member \"seconds\" must be a number, not a string" + em +
           text_seconds,
       text_seconds},
      {200, "not json", "bad transcribe response: ", em + "not json"},
      {200, "", "bad transcribe response: ", em},
  };
  FakeService service;
  for (const auto& c : cases) {
    service.script("/v1/transcribe", canned_reply(c.status, c.body));
    auto result = transcribe(service.url(), kToken, "auto", "", make_wav(16));
    ASSERT_FALSE(result) << c.body;
    EXPECT_TRUE(result.error().starts_with(c.starts)) << result.error();
    EXPECT_TRUE(result.error().ends_with(c.ends)) << result.error();
  }
  // The unaltered answer must be accepted. Without this, the cases made from it could be failing
  // for some other reason than the member they change.
  service.script("/v1/transcribe", canned_reply(200, valid));
  EXPECT_TRUE(transcribe(service.url(), kToken, "auto", "", make_wav(16)));
}

}  // namespace
}  // namespace orlune::api
