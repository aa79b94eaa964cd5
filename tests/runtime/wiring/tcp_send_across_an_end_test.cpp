// The TCP/IP sends across the program's end and the printer's absence, over the program's
// service and hooks and a printer port of the test's own. What a kill leaves is what lies in the
// configuration folder at that moment: the folder is copied while a send is held at a chosen
// byte, and a second service started over the copy, with a port of its own, must tell the truth
// about every sheet and send exactly what the printer does not have, once.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/log_lines.h"
#include "tcp_send_program.h"

namespace {

using namespace tcp_send_test;

struct EndCase {
  const char* name;
  bool auto_send;
  // Where the first run is when it ends: held in sheet 2 of the nest (`hold` bytes of it in the
  // port), or held after the last byte of sheet 1 once the file was noted sent.
  std::uint64_t hold;
  bool cancel_sheet_3;  // the operator cancelled the nest's third sheet before the end
  bool exit = false;    // the first run ends as File > Exit does (its end stops the send), not killed
};
inline void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class TcpSendKilledInANest : public TcpSendAcrossAnEnd, public ::testing::WithParamInterface<EndCase> {};

// A 3-sheet nest and a single output queued behind it; the first run ends in the middle of the
// nest's second sheet, or once its first sheet is whole at the printer. The start says what the
// printer may hold, sends each sheet it does not have once, in order, and then the queued output.
TEST_P(TcpSendKilledInANest, TheStartTellsEachSheetAndSendsWhatThePrinterLacksOnce) {
  const EndCase c = GetParam();
  const Strings nest_bytes = {sheet_bytes(1), sheet_bytes(2), sheet_bytes(3)};
  const std::string single_bytes = sheet_bytes(4);
  std::string nest;
  std::string single;
  std::uint64_t held_at = 0;
  {
    PrinterPort first_port;
    const bool in_sheet_2 = c.hold != 0;
    first_port.hold_at(in_sheet_2 ? c.hold : sheet_size(), in_sheet_2 ? 1 : 0);
    Program first(first_port.port(), c.auto_send);
    nest = register_output(first, files, "banner", nest_bytes);
    single = register_output(first, files, "badge", {single_bytes});
    if (c.auto_send) {
      first.service->hooks().queue_tcp_output_send(*first.service, {nest}, true);
      first.service->hooks().queue_tcp_output_send(*first.service, {single}, true);
      first.service->hooks().start_next_queued_rip_output_send(*first.service);
    } else {
      first.callbacks.print_rip_outputs({nest}, 0);
      first.callbacks.print_rip_outputs({single}, 0);
    }
    ASSERT_EQ(first.row(single).state_text, "Queued");
    if (in_sheet_2) {
      ASSERT_TRUE(qelvo_test::wait_until([&] {
        const auto streams = first_port.streams();
        return streams.size() == 2 && streams[1].count >= c.hold;
      }));
    } else {
      // Sheet 1 is whole in the port, its connection's normal end begun (after its note).
      ASSERT_TRUE(first.poll_until([&] {
        return first.row(first.sheets(nest)[0]).state_text.rfind("Waiting printer", 0) == 0 &&
               qelvo_test::read_all(config / "QELVO" / "runtime_perf_telemetry.log")
                       .find("file=1 files=3 stage=half_close_ok") != std::string::npos;
      }));
    }
    if (c.cancel_sheet_3) {
      int count = 0;
      ASSERT_TRUE(cancel_selected_output_sends(*first.service, {first.sheets(nest)[2]}, count));
    }
    held_at = first_port.streams().back().count;
    if (c.exit) {
      // The end of the program below stops the send where it is and notes how much went.
    } else {
      if (in_sheet_2) {
        // The note of what the printer acknowledged follows it within a wait slice of the send.
        ASSERT_TRUE(qelvo_test::wait_until([&] { return progress_noted(config) >= held_at; }));
      }
      copy_what_a_kill_leaves(first);
    }
  }

  PrinterPort port;
  std::unique_ptr<Program> later = start_again(port.port(), c.auto_send);
  Program& p = *later;
  const Strings sheets = p.sheets(nest);
  ASSERT_EQ(sheets.size(), 3u);
  ASSERT_TRUE(p.idle());
  const std::vector<PortStream> streams = port.streams();

  Strings expected;  // what the printer lacked, in its order
  const bool cut = c.hold != 0;
  if (cut && c.auto_send) expected.push_back(nest_bytes[1]);
  if (!cut) expected.push_back(nest_bytes[1]);
  if (!c.cancel_sheet_3) expected.push_back(nest_bytes[2]);
  expected.push_back(single_bytes);
  ASSERT_EQ(streams.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(streams[i].end, PortStream::End::normal) << "stream " << i;
    EXPECT_TRUE(streams[i].bytes == expected[i]) << "stream " << i << " is not the file expected in its place";
  }

  EXPECT_EQ(p.row(sheets[0]).state_text, "Sent") << "the printer has it: not sent again";
  const Strings cut_words = p.log_with("[WARN] The send of banner sheet 2 was cut at ");
  if (cut) {
    ASSERT_EQ(cut_words.size(), 1u);
    // What the printer had acknowledged: at least what the port read, at most that and what its
    // receive buffer holds (not the megabytes the first run's socket had taken).
    const std::regex words("\\[WARN\\] The send of banner sheet 2 was cut at ([0-9]+) of " + std::to_string(sheet_size()) +
                           " bytes when QELVO closed: the printer may hold part of it\\." +
                           (c.auto_send ? " It is sent again whole\\." : ""));
    std::smatch cut_at;
    ASSERT_TRUE(std::regex_match(cut_words[0], cut_at, words)) << cut_words[0];
    EXPECT_GE(std::stoull(cut_at[1]), held_at);
    EXPECT_LE(std::stoull(cut_at[1]), held_at + kPortBuffer);
    EXPECT_EQ(p.row(sheets[1]).state_text, c.auto_send ? "Sent again" : "Send failed");
  } else {
    EXPECT_TRUE(cut_words.empty());
    EXPECT_EQ(p.log_with("[INFO] banner sheet 1 reached the printer whole before QELVO closed: it is not sent again.")
                  .size(),
              1u);
    EXPECT_EQ(p.row(sheets[1]).state_text, "Sent");
  }
  EXPECT_EQ(p.row(sheets[2]).state_text, c.cancel_sheet_3 ? "Ready" : "Sent");
  const bool nest_whole = !c.cancel_sheet_3 && (!cut || c.auto_send);
  EXPECT_EQ(p.row(nest).state_text, nest_whole ? "Sent" : "Partially sent");
  EXPECT_EQ(p.row(single).state_text, "Sent");
  for (const RuntimeQueueRowState& row : p.store().rows) {
    EXPECT_NE(row.state, QueueItemState::sending) << row.id;
    EXPECT_NE(row.state, QueueItemState::queued) << row.id;
    EXPECT_FALSE(row.busy) << row.id;
  }

  // A later start has nothing to send and says nothing again.
  later.reset();
  PrinterPort quiet;
  std::unique_ptr<Program> again = start_again(quiet.port(), c.auto_send);
  ASSERT_TRUE(again->idle());
  EXPECT_TRUE(quiet.streams().empty());
  EXPECT_TRUE(again->log_with("[WARN] The send of ").empty());
  EXPECT_EQ(again->row(nest).state_text, nest_whole ? "Sent" : "Partially sent");
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TcpSendKilledInANest,
    ::testing::Values(EndCase{"auto_send_cut_in_sheet_2", true, 1000000, false},
                      EndCase{"operator_send_cut_in_sheet_2", false, 1000000, false},
                      EndCase{"auto_send_after_sheet_1_went_whole", true, 0, false},
                      EndCase{"auto_send_cut_with_sheet_3_cancelled", true, 1000000, true},
                      EndCase{"auto_send_ended_by_exit_in_sheet_2", true, 1000000, false, true}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// Where a kill after the operator's Cancel of a sheet being sent comes: right after the click
// (only its note on disk), after the save of the state the click changed (the send's own end not
// yet noted), or once the cancel has ended.
struct CancelKill {
  const char* name;
  bool state_saved;  // the state.json the click changed is on disk
  bool end_taken;    // the send stopped and the window took its end
};
inline void PrintTo(const CancelKill& c, std::ostream* out) { *out << c.name; }

class TcpSendKilledAfterACancel : public TcpSendAcrossAnEnd, public ::testing::WithParamInterface<CancelKill> {};

// The automatic send of one sheet is held in its middle and the operator cancels it; the program
// is killed. The start sends nothing again (the cancel was on record before the send stopped), the
// row keeps what reached the printer ("Cancelled at N %"), the log says it once where the end was
// never taken, and a later start says nothing more.
TEST_P(TcpSendKilledAfterACancel, TheCancelledSheetIsNotSentAgainAndItsRowKeepsWhatReachedThePrinter) {
  const CancelKill c = GetParam();
  const fs::path before = home.path() / "before";
  std::uint64_t held_at = 0;
  {
    PrinterPort first_port;
    first_port.hold_at(1000000);
    Program first(first_port.port(), true);
    const std::string badge = register_output(first, files, "badge", {sheet_bytes(21)});
    first.service->hooks().queue_tcp_output_send(*first.service, {badge}, true);
    first.service->hooks().start_next_queued_rip_output_send(*first.service);
    ASSERT_TRUE(qelvo_test::wait_until([&] {
      const auto streams = first_port.streams();
      return !streams.empty() && streams[0].count >= 1000000;
    }));
    held_at = first_port.streams()[0].count;
    ASSERT_TRUE(qelvo_test::wait_until([&] { return progress_noted(config) >= held_at; }));
    // The folder as it lies just before the click: what a kill leaves of everything the click
    // changes but its note.
    copy_what_a_kill_leaves(first);
    fs::rename(killed, before);
    int count = 0;
    ASSERT_TRUE(cancel_selected_output_sends(*first.service, {badge}, count));
    if (c.end_taken) {
      ASSERT_TRUE(first.idle());
    }
    copy_what_a_kill_leaves(first);
    const fs::path record = fs::path("QELVO") / "ready_rip_outputs";
    for (const char* name : {"tcp_sends.json", "tcp_sends.json.progress", "state.json"}) {
      const bool from_before = std::string(name) == "state.json" ? !c.state_saved : !c.end_taken;
      if (!from_before) continue;
      fs::remove(killed / record / name);
      fs::copy_file(before / record / name, killed / record / name);
    }
  }

  PrinterPort port;
  std::unique_ptr<Program> later = start_again(port.port(), true);
  ASSERT_TRUE(later->idle());
  EXPECT_TRUE(port.streams().empty()) << "the cancelled sheet was sent again";
  const std::string badge = later->store().rows.front().id;
  const std::regex cancelled("Cancelled at ([0-9]+) %");
  std::smatch at;
  const std::string text = later->row(badge).state_text;
  ASSERT_TRUE(std::regex_match(text, at, cancelled)) << text;
  EXPECT_GE(std::stoull(at[1]), held_at * 100 / sheet_size());
  EXPECT_LE(std::stoull(at[1]), (held_at + kPortBuffer) * 100 / sheet_size());
  const Strings said = later->log_with("[INFO] The send of badge was cancelled at ");
  if (c.end_taken) {
    EXPECT_TRUE(said.empty());
  } else {
    ASSERT_EQ(said.size(), 1u);
    const std::regex words("\\[INFO\\] The send of badge was cancelled at [0-9]+ of " + std::to_string(sheet_size()) +
                           " bytes before QELVO closed: the printer may hold part of it\\. It is not sent again\\.");
    EXPECT_TRUE(std::regex_match(said[0], words)) << said[0];
  }
  EXPECT_TRUE(later->log_with("sent again whole").empty());

  later.reset();
  PrinterPort quiet;
  std::unique_ptr<Program> again = start_again(quiet.port(), true);
  ASSERT_TRUE(again->idle());
  EXPECT_TRUE(quiet.streams().empty());
  EXPECT_TRUE(again->log_with("The send of ").empty());
  EXPECT_EQ(again->row(badge).state_text, text);
}

INSTANTIATE_TEST_SUITE_P(Kills, TcpSendKilledAfterACancel,
                         ::testing::Values(CancelKill{"right_after_the_click", false, false},
                                           CancelKill{"after_the_state_save", true, false},
                                           CancelKill{"after_the_end_was_taken", true, true}),
                         [](const ::testing::TestParamInfo<CancelKill>& info) { return std::string(info.param.name); });

// The printer's port is down for 60 s (a printer switched off for a minute): the send waits for
// it, says so on the row with its cancel and in the log once, tries again and sends the file once
// when it listens again. A file cancelled while it waits never reaches the printer. A send that
// had put bytes on the wire is never tried again by itself.
TEST_F(TcpSendAcrossAnEnd, APrinterAwayIsWaitedForAndAFileBegunIsNeverTriedAgain) {
  PrinterPort port;
  port.set_refusing(true);
  std::atomic<long long> waited_ms{0};
  std::atomic<bool> row_seen{false};
  set_printer_retry_pause([&](std::chrono::milliseconds wait, const std::function<bool()>& stop) {
    // The first wait lasts until the test saw the row; then the clock runs on at once.
    while (!row_seen.load()) {
      if (stop()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (stop()) return false;
    waited_ms += wait.count();
    if (waited_ms.load() >= 60000) port.set_refusing(false);
    return true;
  });
  struct Reset {
    ~Reset() { set_printer_retry_pause({}); }
  } reset_pause;
  qelvo_test::LogLines logged;
  Program p(port.port(), false);
  const Strings bytes = {sheet_bytes(5), sheet_bytes(15)};
  const std::string banner = register_output(p, files, "banner", bytes);
  const Strings sheets = p.sheets(banner);
  p.callbacks.print_rip_outputs({banner}, 0);
  const std::string waiting = "Waiting for the printer at " + port.endpoint();
  ASSERT_TRUE(p.poll_until([&] { return p.row(banner).state_text == waiting; }));
  EXPECT_EQ(p.row(banner).state, QueueItemState::waiting);
  EXPECT_TRUE(p.row(banner).busy) << "its cancel";
  EXPECT_EQ(p.row(sheets[0]).state_text, waiting);
  EXPECT_EQ(p.row(sheets[1]).state_text, "Waiting") << "nothing of it goes while the printer is away";
  const Strings said = p.log_with("[WARN] The printer at " + port.endpoint() + " does not answer (");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("): the send of banner (banner_1.prn) waits for it and tries again."), std::string::npos)
      << said[0];
  // The printer back, and the first report the program takes of it is of the second sheet: the
  // log still names the sheet that waited.
  port.hold_at(1000000, 1);
  row_seen = true;
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    const auto streams = port.streams();
    return streams.size() == 2 && streams[1].count >= 1000000;
  }));
  ASSERT_TRUE(p.poll_until([&] { return p.row(sheets[1]).state_text == "Sending"; }));
  port.hold_at(0);
  ASSERT_TRUE(p.idle());
  EXPECT_EQ(p.row(banner).state_text, "Sent");
  EXPECT_GE(waited_ms.load(), 60000);
  for (const std::string& sheet : bytes) EXPECT_EQ(port.whole_copies_of(sheet), 1u);
  EXPECT_EQ(port.streams().size(), 2u);
  EXPECT_EQ(p.log_with("[WARN] The printer at ").size(), 1u) << "said once, not at every try";
  EXPECT_EQ(logged.with(port.endpoint() + " does not answer"), 1u) << "the log file says it once too";
  EXPECT_EQ(logged.with("waits for the printer at " + port.endpoint()), 0u) << "nor in other words";
  EXPECT_EQ(p.log_with("[INFO] The printer at " + port.endpoint() + " answers: the send of banner (banner_1.prn) goes on.")
                .size(),
            1u);

  // Cancelled while it waits: nothing reaches the printer.
  row_seen = false;
  port.set_refusing(true);
  const std::string card = register_output(p, files, "card", {sheet_bytes(6)});
  p.callbacks.print_rip_outputs({card}, 0);
  ASSERT_TRUE(p.poll_until([&] { return p.row(card).state_text == waiting; }));
  int count = 0;
  ASSERT_TRUE(cancel_selected_output_sends(*p.service, {card}, count));
  ASSERT_TRUE(p.idle());
  EXPECT_EQ(p.row(card).state_text, "Ready");
  port.set_refusing(false);
  EXPECT_EQ(port.streams().size(), 2u);

  // Cut by the printer after its first megabyte: said, never tried again.
  row_seen = true;
  port.end_next_after(1024 * 1024, true);
  const std::string flyer = register_output(p, files, "flyer", {sheet_bytes(7)});
  p.callbacks.print_rip_outputs({flyer}, 0);
  ASSERT_TRUE(p.idle());
  EXPECT_EQ(p.row(flyer).state_text, "Send failed");
  ASSERT_EQ(port.streams().size(), 3u);
  EXPECT_EQ(port.streams()[2].end, PortStream::End::cut);
  EXPECT_EQ(p.log_with("[ERROR] RIP output send failed for flyer").size(), 1u);
}

// A nest whose second sheet's connection is reset: partly sent. Sending it again sends its
// second and third sheets only, and says which one the printer has; queued behind another send
// it does the same, and its first sheet's row never shows queued.
TEST_F(TcpSendAcrossAnEnd, APartlySentNestSendsOnlyWhatThePrinterLacks) {
  PrinterPort port;
  port.on_read([&port](std::size_t stream, std::uint64_t) {
    if (stream == 1) port.end_next_after(1, true);
  });
  Program p(port.port(), false);
  const Strings bytes = {sheet_bytes(11), sheet_bytes(12), sheet_bytes(13)};
  const std::string nest = register_output(p, files, "banner", bytes);
  const Strings sheets = p.sheets(nest);
  p.callbacks.print_rip_outputs({nest}, 0);
  ASSERT_TRUE(p.idle());
  port.on_read({});
  ASSERT_EQ(p.row(nest).state_text, "Partially sent");
  EXPECT_EQ(p.row(sheets[0]).state_text, "Sent");
  EXPECT_EQ(p.row(sheets[1]).state_text, "Send failed");
  EXPECT_EQ(p.row(sheets[2]).state_text, "Ready");

  // Behind a send that waits for its printer's reply.
  port.hold_at(sheet_size());
  const std::string other = register_output(p, files, "other", {sheet_bytes(14)});
  p.callbacks.print_rip_outputs({other}, 0);
  ASSERT_TRUE(p.poll_until([&] { return p.row(other).state_text.rfind("Waiting printer", 0) == 0; }));
  p.callbacks.print_rip_outputs({nest}, 0);
  EXPECT_EQ(p.log_with("[INFO] The printer has sheet 1 of banner already: only its other 2 sheets are sent.").size(),
            1u);
  EXPECT_EQ(p.row(nest).state_text, "Queued");
  EXPECT_EQ(p.row(sheets[0]).state_text, "Sent");
  EXPECT_EQ(p.row(sheets[1]).state_text, "Queued");
  port.hold_at(0);
  ASSERT_TRUE(p.idle());
  EXPECT_EQ(p.row(nest).state_text, "Sent");
  for (const std::string& sheet : sheets) EXPECT_EQ(p.row(sheet).state_text, "Sent") << sheet;
  for (const std::string& sheet : bytes) EXPECT_EQ(port.whole_copies_of(sheet), 1u);
  EXPECT_EQ(port.streams().size(), 5u);  // sheet 1, cut sheet 2, other, sheets 2 and 3
}

}  // namespace
