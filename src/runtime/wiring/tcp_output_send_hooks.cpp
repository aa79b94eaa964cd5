// The program's hooks of the TCP/IP output send (runtime/wiring/tcp_output_send.h).

#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "runtime/wiring/tcp_output_send.h"

namespace ryn::gui::runtime {

// A row the printer may hold whole is sent again only once the operator said so, over the window.
void ProgramRuntimeHooks::enqueue_rip_output_for_print(ProductQtRuntimeService& s,
                                                       std::vector<std::string> ids,
                                                       const qtui::UiWindowContext& window) {
  if (!runtime::resend_of_unconfirmed_wanted(s, ids, window.native_window_id)) return;
  runtime::enqueue_rip_output_for_print(s, std::move(ids));
}

void ProgramRuntimeHooks::queue_tcp_output_send(ProductQtRuntimeService& s,
                                                std::vector<std::string> ids, bool auto_send) {
  runtime::queue_tcp_output_send(s, ids, auto_send);
}

void ProgramRuntimeHooks::start_next_queued_rip_output_send(ProductQtRuntimeService& s) {
  runtime::start_next_queued_rip_output_send(s);
}

void ProgramRuntimeHooks::apply_tcp_output_send_completion(ProductQtRuntimeService& s) {
  runtime::apply_tcp_output_send_completion(s);
}

bool ProgramRuntimeHooks::cancel_selected_output_sends(ProductQtRuntimeService& s,
                                                       const std::vector<std::string>& ids) {
  int count = 0;
  return runtime::cancel_selected_output_sends(s, ids, count);
}

bool ProgramRuntimeHooks::tcp_send_active(ProductQtRuntimeService& s) {
  return s.rip_outputs.has_active_send();
}

std::size_t ProgramRuntimeHooks::tcp_sends_queued(ProductQtRuntimeService& s) {
  return s.rip_outputs.send_queue.size();
}

void ProgramRuntimeHooks::stop_tcp_output_send_at_exit(ProductQtRuntimeService& s) {
  runtime::stop_tcp_output_send_at_exit(s);
}

}  // namespace ryn::gui::runtime
