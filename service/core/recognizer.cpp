#include "core/recognizer.h"

#include <err.h>
#include <pocketsphinx.h>

#include <system_error>

namespace orlune::service {

void PsConfigDeleter::operator()(cmd_ln_t* config) const {
  cmd_ln_free_r(config);
}
void PsDecoderDeleter::operator()(ps_decoder_t* decoder) const {
  ps_free(decoder);
}

Result<Recognizer> load_recognizer(const std::filesystem::path& model_dir) {
  const auto acoustic = model_dir / "en-us";
  const auto language = model_dir / "en-us.lm.bin";
  const auto dictionary = model_dir / "cmudict-en-us.dict";
  for (const auto& needed : {acoustic, language, dictionary}) {
    std::error_code ec;
    if (!std::filesystem::exists(needed, ec))
      return std::unexpected("speech model missing: " + needed.string() +
                             " (Debian package pocketsphinx-en-us)");
  }
  // PocketSphinx reports every step on stderr; this program's stderr is for its own problems.
  err_set_logfp(nullptr);

  Recognizer recognizer;
  recognizer.config.reset(cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.c_str(), "-lm",
                                      language.c_str(), "-dict", dictionary.c_str(), nullptr));
  if (!recognizer.config) return std::unexpected("speech model: invalid decoder settings");
  recognizer.decoder.reset(ps_init(recognizer.config.get()));
  if (!recognizer.decoder)
    return std::unexpected("speech model: cannot load " + model_dir.string());
  recognizer.sample_rate =
      static_cast<std::uint32_t>(cmd_ln_float_r(recognizer.config.get(), "-samprate"));
  return recognizer;
}

Result<std::string> recognize(Recognizer& recognizer, std::span<const std::int16_t> samples) {
  ps_decoder_t* ps = recognizer.decoder.get();
  if (ps_start_utt(ps) < 0) return std::unexpected("recognition failed to start");
  // The whole recording in one call ("full utterance"): the cepstral mean is then taken over
  // all of it rather than estimated as it streams, which recognises far better.
  if (ps_process_raw(ps, samples.data(), samples.size(), FALSE, TRUE) < 0) {
    ps_end_utt(ps);
    return std::unexpected("recognition failed");
  }
  if (ps_end_utt(ps) < 0) return std::unexpected("recognition failed to finish");
  const char* hypothesis = ps_get_hyp(ps, nullptr);
  return std::string(hypothesis ? hypothesis : "");
}

}  // namespace orlune::service
