/*
 * Hands out segmentation providers through a replaceable factory held in one process-wide slot
 * behind a mutex. An empty slot stands for the built-in Ben2Provider, so nothing has to be
 * registered before the first request.
 */
#include "ai/background_provider.h"

#include <mutex>

#include "ai/ben2_provider.h"
#include <utility>

namespace ryn {
namespace {

std::unique_ptr<BackgroundRemovalProvider> builtin_factory(const std::string& model_path) {
  return std::make_unique<Ben2Provider>(model_path);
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
    // The lock covers only the copy. The factory runs after it is released, so slow construction
    // holds up no other thread and a factory may itself replace the slot without deadlock.
    std::lock_guard<std::mutex> lock(factory_slot().mutex);
    factory = factory_slot().factory;
  }
  return factory ? factory(model_path) : builtin_factory(model_path);
}

BackgroundRemovalProviderFactory set_background_removal_provider_factory(BackgroundRemovalProviderFactory factory) {
  std::lock_guard<std::mutex> lock(factory_slot().mutex);
  // After the swap the by-value parameter holds the previous factory; an empty one returned means
  // the built-in was active.
  std::swap(factory_slot().factory, factory);
  return factory;
}

}  // namespace ryn
