#include "ai/background_provider.h"

#include <mutex>
#include <utility>

namespace ryn {
namespace {

// Stands for a model this build cannot run: configure fails without a text of its own, so the
// removal entry reports the runtime/model as not configured.
class UnconfiguredProvider final : public BackgroundRemovalProvider {
 public:
  bool available() const override { return false; }
  bool configure(const std::string&, const std::string&, std::string* error) override {
    if (error) error->clear();
    return false;
  }
  void release_resources() override {}
  bool run(const std::vector<std::uint8_t>&, std::uint32_t, std::uint32_t, const BackgroundRemovalOptions&,
           std::vector<float>& mask, std::string* error) override {
    mask.clear();
    if (error) error->clear();
    return false;
  }
  BackgroundRemovalProviderStatus status() const override { return {}; }
  BackgroundRemovalModelInfo model_info() const override { return {}; }
};

std::unique_ptr<BackgroundRemovalProvider> builtin_factory(const std::string&) {
  return std::make_unique<UnconfiguredProvider>();
}

struct FactorySlot {
  std::mutex mutex;
  BackgroundRemovalProviderFactory factory;
};

FactorySlot& factory_slot() {
  static FactorySlot* slot = new FactorySlot;  // never destroyed: workers may still ask at exit
  return *slot;
}

}  // namespace

BackgroundRemovalModelInfo ben2_model_info(const std::string& model_path) {
  BackgroundRemovalModelInfo info;
  info.name = "BEN2 Base FP16";
  info.id = "ben2";
  info.model_path = model_path.empty() ? "ben2_base_fp16.onnx" : model_path;
  info.license = "MIT";
  info.device = "auto";
  info.input_width = 1024;
  info.input_height = 1024;
  info.output_name = "probability_mask";
  info.model_present = false;
  info.runtime_available = true;
  return info;
}

std::unique_ptr<BackgroundRemovalProvider> make_background_removal_provider(const std::string& model_path) {
  BackgroundRemovalProviderFactory factory;
  {
    std::lock_guard<std::mutex> lock(factory_slot().mutex);
    factory = factory_slot().factory;
  }
  return factory ? factory(model_path) : builtin_factory(model_path);
}

BackgroundRemovalProviderFactory set_background_removal_provider_factory(BackgroundRemovalProviderFactory factory) {
  std::lock_guard<std::mutex> lock(factory_slot().mutex);
  std::swap(factory_slot().factory, factory);
  return factory;
}

}  // namespace ryn
