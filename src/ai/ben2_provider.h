#pragma once

// The AI background-removal providers: a model run through ONNX Runtime with the BEN2 global
// pass and tiled edge refinement, and the BEN2 Base FP16 model itself.

#include <string>

#include "ai/background_provider.h"

namespace ryn {

inline constexpr const char* kAiModelMissing = "AI background removal model file is missing.";

class AiBackgroundRemovalProvider : public BackgroundRemovalProvider {
 public:
  explicit AiBackgroundRemovalProvider(BackgroundRemovalModelInfo info);
  bool available() const override;
  bool configure(const std::string& model_path, const std::string& device, std::string* error) override;
  void release_resources() override {}
  bool run(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
           const BackgroundRemovalOptions& options, std::vector<float>& mask, std::string* error) override;
  BackgroundRemovalProviderStatus status() const override;
  BackgroundRemovalModelInfo model_info() const override { return info_; }

 private:
  BackgroundRemovalModelInfo info_;
};

class Ben2Provider final : public AiBackgroundRemovalProvider {
 public:
  explicit Ben2Provider(const std::string& model_path);
};

}  // namespace ryn
