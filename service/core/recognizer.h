#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"

// PocketSphinx's own types, kept out of the callers' sight.
typedef struct cmd_ln_s cmd_ln_t;
typedef struct ps_decoder_s ps_decoder_t;

namespace orlune::service {

struct PsConfigDeleter {
  void operator()(cmd_ln_t* config) const;
};
struct PsDecoderDeleter {
  void operator()(ps_decoder_t* decoder) const;
};

// A loaded US English model and its decoder. One decoder handles one recording at a time.
struct Recognizer {
  std::unique_ptr<cmd_ln_t, PsConfigDeleter> config;
  std::unique_ptr<ps_decoder_t, PsDecoderDeleter> decoder;
  std::uint32_t sample_rate = 0;  // the rate the model wants
};

// Loads the model folder of Debian's pocketsphinx-en-us: the acoustic model "en-us/", the
// language model "en-us.lm.bin" and the dictionary "cmudict-en-us.dict".
Result<Recognizer> load_recognizer(const std::filesystem::path& model_dir);

// The words PocketSphinx hears in mono samples at the recognizer's rate, lower case, separated
// by single spaces; empty for silence.
Result<std::string> recognize(Recognizer& recognizer, std::span<const std::int16_t> samples);

}  // namespace orlune::service
