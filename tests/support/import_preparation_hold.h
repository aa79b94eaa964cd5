#pragma once

// Holds every import preparation (a PDF's page count, an archive's extraction, a folder's listing
// made apart) wherever it runs, until the test releases it or 5 s have passed; the gate is taken
// away with the holder. A preparation held on the window thread shows as the window's lateness.
// Header only.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "input/import/import_preparations.h"

namespace qelvo_test {

class ImportPreparationHold {
 public:
  ImportPreparationHold() {
    ryn::gui::runtime::set_import_preparation_gate_for_testing(
        [state = state_](const std::string&) {
          ++state->held;
          const auto began = std::chrono::steady_clock::now();
          while (!state->release.load() &&
                 std::chrono::steady_clock::now() - began < std::chrono::seconds(5)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        });
  }
  ~ImportPreparationHold() {
    release();
    ryn::gui::runtime::set_import_preparation_gate_for_testing({});
  }
  ImportPreparationHold(const ImportPreparationHold&) = delete;
  ImportPreparationHold& operator=(const ImportPreparationHold&) = delete;

  void release() { state_->release = true; }
  // How many preparations have come to the gate.
  int held() const { return state_->held.load(); }

 private:
  struct State {
    std::atomic<bool> release{false};
    std::atomic<int> held{0};
  };
  // Shared with the gate: the preparing thread may outlive the test body.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace qelvo_test
