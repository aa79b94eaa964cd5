#pragma once

// The segmentation-model side of background removal: the model descriptor, the provider status
// and the abstract provider that the removal entry creates once per call.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ai/background_removal_options.h"

namespace ryn {

struct BackgroundRemovalModelInfo {
  std::string name;        // display name, shown as the result's model
  std::string id;          // provider id, shown as the result's provider
  std::string model_path;  // UTF-8 model file
  std::string license;
  std::string device = "auto";  // device token
  std::uint32_t input_width = 1024;   // used when the model's input width is dynamic
  std::uint32_t input_height = 1024;  // used when the model's input height is dynamic
  std::string output_name;  // recorded only: the first output is always read
  bool model_present = false;
  bool runtime_available = true;
};

// The BEN2 Base FP16 descriptor: "BEN2 Base FP16", id "ben2", licence "MIT", device "auto",
// 1024 x 1024 input, output "probability_mask"; the model path as given, or
// "ben2_base_fp16.onnx" when empty.
BackgroundRemovalModelInfo ben2_model_info(const std::string& model_path);

struct BackgroundRemovalProviderStatus {
  std::string id;
  std::string name;
  std::string license;
  bool ready = false;
  std::string reason;
};

class BackgroundRemovalProvider {
 public:
  virtual ~BackgroundRemovalProvider() = default;
  // The model file exists and the runtime path is built in.
  virtual bool available() const = 0;
  // Prepares a session for the model on the device; false with a text in `error` otherwise.
  virtual bool configure(const std::string& model_path, const std::string& device, std::string* error) = 0;
  // No caller; kept for the interface's shape.
  virtual void release_resources() = 0;
  // One float per pixel, row-major, into `mask`; false with a text in `error` otherwise.
  virtual bool run(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                   const BackgroundRemovalOptions& options, std::vector<float>& mask, std::string* error) = 0;
  virtual BackgroundRemovalProviderStatus status() const = 0;
  virtual BackgroundRemovalModelInfo model_info() const = 0;
};

// Creates the provider for a configured model path (may be empty).
using BackgroundRemovalProviderFactory =
    std::function<std::unique_ptr<BackgroundRemovalProvider>(const std::string& model_path)>;

// The factory run_ai_background_removal uses. Any thread.
std::unique_ptr<BackgroundRemovalProvider> make_background_removal_provider(const std::string& model_path);

// Replaces the factory (an empty one restores the built-in) and returns the previous one. Tests.
BackgroundRemovalProviderFactory set_background_removal_provider_factory(BackgroundRemovalProviderFactory factory);

}  // namespace ryn
