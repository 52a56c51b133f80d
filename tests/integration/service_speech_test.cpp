// services: none
// Speech through orlune-service: English sentences spoken by espeak-ng at test time, sent by
// the app's client at the model's rate and at a device rate that the service resamples.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "api/client.h"
#include "app/deep_link.h"
#include "support/local_service.h"

namespace orlune::test {
namespace {

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

struct Spoken {
  std::vector<std::uint8_t> wav;
  double seconds = 0;  // as soxi counts it
};

// espeak-ng's voice, then sox to mono 16-bit at `rate`: a recording as a microphone gives it.
Spoken speak(const std::string& sentence, int rate) {
  const auto dir = fresh_dir("speech");
  const auto voice = dir / "voice.wav";
  const auto recording = dir / "recording.wav";
  const std::string command = "espeak-ng -v en-us+f2 -s 140 -w '" + voice.string() + "' '" +
                              sentence + "' && sox '" + voice.string() + "' -r " +
                              std::to_string(rate) + " -c 1 -b 16 -e signed-integer '" +
                              recording.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  Spoken spoken;
  const std::string bytes = read_file(recording);
  spoken.wav.assign(bytes.begin(), bytes.end());
  FILE* soxi = popen(("soxi -s '" + recording.string() + "'").c_str(), "r");
  EXPECT_TRUE(soxi);
  long long samples = 0;
  if (soxi) {
    EXPECT_EQ(std::fscanf(soxi, "%lld", &samples), 1);
    pclose(soxi);
  }
  spoken.seconds = static_cast<double>(samples) / rate;
  return spoken;
}

TEST(ServiceSpeech, RecognisesSimpleEnglishAtAnyRate) {
  auto service = start_service();
  ASSERT_TRUE(service);
  auto approved = httplib::Client(service->url).Post("/auth/google/approve", "", "");
  ASSERT_TRUE(approved);
  const std::string token =
      app::param_from_deep_link(approved->get_header_value("Location"), "token").value_or("");
  ASSERT_FALSE(token.empty());

  const std::vector<std::string> digits{"one", "two",   "three", "four", "five",
                                        "six", "seven", "eight", "nine", "ten"};
  for (int rate : {16000, 44100}) {
    SCOPED_TRACE(rate);
    auto counted = speak("one two three four five six seven eight nine ten", rate);
    // Asked for Vietnamese: the one model there is still hears English.
    auto result = api::transcribe_with(service->url, token, "vi", "", counted.wav, {});
    ASSERT_TRUE(result) << result.error();
    EXPECT_NEAR(result->seconds, counted.seconds, 1e-9);
    const auto heard = words(result->text);
    const auto found = std::ranges::count_if(
        digits, [&](const std::string& d) { return std::ranges::find(heard, d) != heard.end(); });
    // PocketSphinx mishears a word now and then; most must come through.
    EXPECT_GE(found, 8) << result->text;

    auto sentence = api::transcribe_with(service->url, token, "en", "",
                                         speak("please call me tomorrow morning", rate).wav, {});
    ASSERT_TRUE(sentence) << sentence.error();
    const auto said = words(sentence->text);
    for (const char* word : {"please", "call", "tomorrow"})
      EXPECT_THAT(said, testing::Contains(word));
  }
}

}  // namespace
}  // namespace orlune::test
