// What the rows and the log say of a sheet by how the printer's port ends its stream or holds it,
// over the program's service and hooks: a print server that reads a job whole and then resets the
// connection, and the counts of a send the printer holds in the middle (its progress, a cancel
// there, the printer's reset there), each checked against what the port read.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "tcp_send_program.h"

namespace {

using namespace tcp_send_test;
using nlohmann::json;

class TcpSendPrinterEnds : public TcpSendAcrossAnEnd {
 protected:
  // What the send record holds of the printer file at `path` ("sent", "unconfirmed", ...).
  std::string noted_state(const std::string& path) const {
    const json record =
        json::parse(qelvo_test::read_all(config / "QELVO" / "ready_rip_outputs" / "tcp_sends.json"), nullptr, false);
    if (!record.is_object()) return {};
    for (const json& fact : record.value("files", json::array())) {
      if (fact.value("path", "") == path) return fact.value("state", "");
    }
    return {};
  }
};

// A print server that reads each job whole (the size its header gives) and then resets the
// connection (SO_LINGER 0). Whether the printer acknowledged the last bytes before its reset is
// the kernel's race: a sheet acknowledged whole reads "Sent"; one whose last bytes were not reads
// "Sent (unconfirmed)" and is said with what to do, is not taken for unsent (no "Send failed",
// no failure notice) and is never sent again by itself - a start after a kill at that moment
// included, whose row said "Sending". Sheets are sent until one ends so.
TEST_F(TcpSendPrinterEnds, APrinterThatResetsOnceItHasTheWholeSheetMayHoldIt) {
  std::string unconfirmed;
  std::string unconfirmed_file;
  std::size_t sends = 0;
  {
    PrinterPort first_port;
    first_port.end_each_after(sheet_size(), true);
    Program first(first_port.port(), true);
    for (unsigned attempt = 0; attempt < 40 && unconfirmed.empty(); ++attempt) {
      const std::string id = register_output(first, files, "card" + std::to_string(attempt), {sheet_bytes(100 + attempt)});
      const std::string file = first.store().records.at(id).output_paths.front();
      first.service->hooks().queue_tcp_output_send(*first.service, {id}, true);
      first.service->hooks().start_next_queued_rip_output_send(*first.service);
      ++sends;
      // The send's end before the window takes it: what a kill at this moment leaves.
      ASSERT_TRUE(qelvo_test::wait_until([&] { return first.store().active_send_finished(); }));
      if (noted_state(file) == "unconfirmed") {
        unconfirmed = id;
        unconfirmed_file = file;
        copy_what_a_kill_leaves(first);
      }
      ASSERT_TRUE(first.idle());
      if (unconfirmed.empty()) {
        EXPECT_EQ(noted_state(file), "sent");
        EXPECT_EQ(first.row(id).state_text, "Sent") << "acknowledged whole before the reset";
      }
    }
    ASSERT_FALSE(unconfirmed.empty()) << "no reset came before the printer acknowledged the last bytes";
    const RuntimeQueueRowState& row = first.row(unconfirmed);
    EXPECT_EQ(row.state_text, "Sent (unconfirmed)");
    EXPECT_EQ(row.state, QueueItemState::sent);
    EXPECT_TRUE(row.sendable) << "the operator sends it again once the printer is checked";
    const std::string title = row.title;
    const Strings said = first.log_with(" reset the connection as the last bytes of " + title + " went");
    ASSERT_EQ(said.size(), 1u);
    const std::regex words("\\[WARN\\] The printer at " + first_port.endpoint() +
                           " reset the connection as the last bytes of " + title + " went \\(it acknowledged ([0-9]+) of " +
                           std::to_string(sheet_size()) +
                           " bytes\\): it may hold the whole sheet; check it before sending it again\\.");
    std::smatch acknowledged;
    ASSERT_TRUE(std::regex_match(said[0], acknowledged, words)) << said[0];
    EXPECT_LT(std::stoull(acknowledged[1]), sheet_size());
    EXPECT_TRUE(first.log_with("[ERROR]").empty());
    EXPECT_TRUE(first.log_with(title + ".").empty()) << "not among the sheets said sent";
    EXPECT_EQ(first.service->runtime_state.status_text(), said[0].substr(7));
    EXPECT_NE(first.service->runtime_state.notice.code, "product_gui_runtime.output_send_failed");
    // Each sheet reached the port once: read whole, and the connection reset by the port.
    const std::vector<PortStream> streams = first_port.streams();
    ASSERT_EQ(streams.size(), sends);
    for (const PortStream& stream : streams) {
      EXPECT_EQ(stream.count, sheet_size());
      EXPECT_EQ(stream.end, PortStream::End::cut);
    }
  }

  // Started again over what a kill left before the window took that send: its row said sending.
  PrinterPort port;
  std::unique_ptr<Program> later = start_again(port.port(), true);
  ASSERT_TRUE(later->idle());
  EXPECT_TRUE(port.streams().empty()) << "sent again by itself";
  EXPECT_EQ(later->row(unconfirmed).state_text, "Sent (unconfirmed)");
  const std::string title = later->row(unconfirmed).title;
  EXPECT_EQ(later->log_with("[WARN] The printer reset the connection as the last bytes of " + title +
                            " went, before QELVO closed (it acknowledged ")
                .size(),
            1u);
  for (const RuntimeQueueRowState& row : later->store().rows) {
    EXPECT_NE(row.state, QueueItemState::queued) << row.id;
    EXPECT_NE(row.state, QueueItemState::sending) << row.id;
  }
  later.reset();
  std::unique_ptr<Program> again = start_again(port.port(), true);
  ASSERT_TRUE(again->idle());
  EXPECT_TRUE(port.streams().empty());
  EXPECT_TRUE(again->log_with("reset the connection").empty()) << "said once";
  EXPECT_EQ(again->row(unconfirmed).state_text, "Sent (unconfirmed)");
}

// The printer holds a sheet at its middle: the row's percent and the status line are of what it
// acknowledged - at least what the port read, at most that and the port's receive buffer, not the
// megabytes more the program's socket took. A cancel there says how much of the sheet the printer
// may hold, on the row and in the log; so does the printer's own reset there.
TEST_F(TcpSendPrinterEnds, CountsAreOfWhatThePrinterAcknowledged) {
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "reset by the printer");
    PrinterPort port;
    const std::uint64_t held = sheet_size() / 2;
    port.hold_at(held);
    Program p(port.port(), false);
    const std::string title = cancel ? "card" : "flyer";
    const std::string id = register_output(p, files, title, {sheet_bytes(cancel ? 21 : 22)});
    p.callbacks.print_rip_outputs({id}, 0);
    ASSERT_TRUE(qelvo_test::wait_until([&] {
      const auto streams = port.streams();
      return !streams.empty() && streams[0].count >= held;
    }));
    const auto percent_of = [](std::uint64_t bytes) { return static_cast<int>(bytes * 100 / sheet_size()); };
    const int low = percent_of(held) - 1;
    const int high = percent_of(held + kPortBuffer) + 1;
    ASSERT_TRUE(p.poll_until([&] { return p.row(id).percent >= low; }));
    EXPECT_LE(p.row(id).percent, high);
    EXPECT_EQ(p.row(id).state_text, "Sending");
    std::smatch shown;
    const std::string status = p.service->runtime_state.status_text();
    ASSERT_TRUE(std::regex_match(status, shown, std::regex("Sending RIP output " + title + " ([0-9]+)%\\.\\.\\."))) << status;
    EXPECT_GE(std::stoi(shown[1]), low);
    EXPECT_LE(std::stoi(shown[1]), high);

    std::string line;
    if (cancel) {
      int count = 0;
      ASSERT_TRUE(cancel_selected_output_sends(*p.service, {id}, count));
      ASSERT_TRUE(p.idle());
      std::smatch row_words;
      const std::string text = p.row(id).state_text;
      ASSERT_TRUE(std::regex_match(text, row_words, std::regex("Cancelled at ([0-9]+) %"))) << text;
      EXPECT_GE(std::stoi(row_words[1]), low);
      EXPECT_LE(std::stoi(row_words[1]), high);
      EXPECT_EQ(p.row(id).state, QueueItemState::ready);
      const Strings said = p.log_with("[INFO] The send of card was cancelled at ");
      ASSERT_EQ(said.size(), 1u);
      line = said[0];
    } else {
      port.end_next_after(held, true);
      ASSERT_TRUE(p.idle());
      EXPECT_EQ(p.row(id).state_text, "Send failed");
      const Strings said = p.log_with("[ERROR] RIP output send failed for flyer (flyer_1.prn) to " + port.endpoint());
      ASSERT_EQ(said.size(), 1u);
      line = said[0];
    }
    std::smatch counted;
    ASSERT_TRUE(std::regex_search(line, counted,
                                  std::regex(" at ([0-9]+) of " + std::to_string(sheet_size()) +
                                             " bytes: the printer may hold part of it\\.$")))
        << line;
    EXPECT_GE(std::stoull(counted[1]), held) << line;
    EXPECT_LE(std::stoull(counted[1]), held + kPortBuffer) << line;
    port.hold_at(0);
    ASSERT_TRUE(qelvo_test::wait_until([&] { return port.streams()[0].end != PortStream::End::open; }));
    EXPECT_NE(port.streams()[0].end, PortStream::End::normal);
    EXPECT_EQ(port.streams().size(), 1u);
  }
}

}  // namespace
