// The files the TCP/IP send road reads back from the configuration folder, over the program's
// service and hooks and a printer port of the test's own: a state.json whose outputs name files
// that are not their own printer files, FIFOs and second names (hard links) at the send record and
// the state file, a note of the send record for another file than the one now at its path, a send
// that only the send record knows of, and a send whose state cannot be saved.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "support/log_lines.h"
#include "support/private_tmpfs.h"
#include "tcp_send_program.h"

namespace {

using namespace tcp_send_test;
using nlohmann::json;

class TcpSendStoredFiles : public TcpSendAcrossAnEnd {
 protected:
  fs::path ready = config / "QELVO" / "ready_rip_outputs";
  fs::path victims = (fs::create_directories(home.path() / "victim"), home.path() / "victim");

  json state() const { return json::parse(qelvo_test::read_all(ready / "state.json")); }
  void write_state(const json& root) const { std::ofstream(ready / "state.json", std::ios::binary) << root.dump(2); }
  static void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  static struct stat status_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
  }
};

// A state.json whose outputs name a file outside the outputs, a path that climbs out of its
// output's folder, a link in its output's folder to a printer file elsewhere, /dev/zero and a FIFO,
// with a send of them all and of an output of its own queued and "Delete after send" on: the start
// says them once and keeps none of them, sends only the output's own printer file and deletes only
// that; nothing named is opened (the FIFO would hold the start), sent or deleted, and the program
// ends when asked.
TEST_F(TcpSendStoredFiles, AStateNamingFilesThatAreNotItsOutputsSendsAndDeletesNone) {
  const std::string own = sheet_bytes(31);
  std::string ok;
  {
    PrinterPort unused;
    Program first(unused.port(), false);
    ok = register_output(first, files, "card", {own});
    wait_for_rip_output_state_save(*first.service);
  }
  const fs::path secret = victims / "secret.txt";
  const fs::path climbed = victims / "x.txt";
  const fs::path elsewhere = victims / "printer.prt";
  const fs::path fifo = victims / "fifo.prt";
  write(secret, "the user's secret\n");
  write(climbed, "another file of the user's\n");
  write(elsewhere, sheet_bytes(32));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(ready / "ripout_11");
  fs::create_directories(ready / "ripout_12");
  fs::create_symlink(elsewhere, ready / "ripout_12" / "link.prt");
  const std::string climbing = (ready / "ripout_11" / ".." / ".." / ".." / ".." / "victim" / "x.txt").string();
  json root = state();
  const std::vector<std::pair<std::string, std::string>> named = {{"ripout:10", secret.string()},
                                                                  {"ripout:11", climbing},
                                                                  {"ripout:12", (ready / "ripout_12" / "link.prt").string()},
                                                                  {"ripout:13", "/dev/zero"},
                                                                  {"ripout:14", fifo.string()}};
  json ids = json::array({ok});
  for (const auto& [id, path] : named) {
    root["outputs"].push_back({{"id", id}, {"title", id}, {"output_paths", {path}}, {"state", "Queued"},
                               {"state_code", "queued"}});
    ids.push_back(id);
  }
  root["tcp_sends"] = json::array({{{"request", 7}, {"ids", ids}, {"auto_send", false}, {"files", json::object()}}});
  root["next_send_request"] = 8;
  write_state(root);

  PrinterPort port;
  auto later = start_again(port.port(), false, [](ryn::RipSettings& s) { s.output_tcp_delete_after_send = true; });
  ASSERT_TRUE(later->idle());
  const Strings said = later->log_with("[WARN] RIP output state: 5 file(s) it names are not printer files of their "
                                       "outputs; they are left as they are, never sent nor deleted (RIP again a "
                                       "sheet still needed): ");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find(secret.string() + " (ripout:10): it is not in the output's own folder, " +
                         (ready / "ripout_10").string()),
            std::string::npos)
      << said[0];
  EXPECT_NE(said[0].find(" (ripout:12): it is a link to another file"), std::string::npos) << said[0];
  for (const auto& [id, path] : named) EXPECT_EQ(later->store().records.count(id), 0u) << id;
  const std::vector<PortStream> streams = port.streams();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(port.whole_copies_of(own), 1u);
  EXPECT_EQ(later->store().records.count(ok), 0u) << "deleted after its send";
  EXPECT_EQ(qelvo_test::read_all(secret), "the user's secret\n");
  EXPECT_EQ(qelvo_test::read_all(climbed), "another file of the user's\n");
  EXPECT_EQ(qelvo_test::read_all(elsewhere), sheet_bytes(32));
  EXPECT_TRUE(S_ISFIFO(status_of(fifo).st_mode));
  // The start's sweep of the ready-outputs folder leaves it too.
  for (auto& task : later->service->rip_output_preview_store_tasks) {
    if (task.valid()) task.wait();
  }
  EXPECT_TRUE(fs::is_symlink(ready / "ripout_12" / "link.prt"));
  later.reset();  // File > Exit

  std::unique_ptr<Program> again = start_again(port.port(), false);
  ASSERT_TRUE(again->idle());
  EXPECT_TRUE(again->log_with("file(s) it names are not printer files").empty()) << "said once";
  EXPECT_EQ(port.streams().size(), 1u);
}

// A FIFO or a second name of a file elsewhere (a hard link) at the send record's progress file,
// at the send record and at state.json: the start does not wait on the FIFO, neither is read nor
// written through, the file elsewhere keeps its bytes, and a send goes and reaches the printer
// whole once. The progress file is set aside and made anew.
TEST_F(TcpSendStoredFiles, TheFilesOfTheSendRoadAreOnlyTheProgramsOwn) {
  struct Case {
    const char* store;
    bool fifo;
  };
  const std::string victim_bytes = std::string(42, 'v') + " the user's file\n";
  for (const Case& c : {Case{"tcp_sends.json.progress", true}, Case{"tcp_sends.json.progress", false},
                        Case{"tcp_sends.json", true}, Case{"tcp_sends.json", false}, Case{"state.json", true},
                        Case{"state.json", false}}) {
    SCOPED_TRACE(std::string(c.store) + (c.fifo ? " as a FIFO" : " as a hard link"));
    fs::remove_all(config);
    fs::create_directories(ready);
    const fs::path at = ready / c.store;
    const fs::path victim = victims / "file.txt";
    write(victim, victim_bytes);
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
    } else {
      fs::create_hard_link(victim, at);
    }
    const struct stat before = status_of(victim);
    PrinterPort port;
    {
      Program p(port.port(), false);
      const std::string sheet = sheet_bytes(40);
      const std::string id = register_output(p, files, "card", {sheet});
      p.callbacks.print_rip_outputs({id}, 0);
      ASSERT_TRUE(p.idle());
      EXPECT_EQ(p.row(id).state_text, "Sent");
      EXPECT_EQ(port.whole_copies_of(sheet), 1u);
    }
    EXPECT_EQ(qelvo_test::read_all(victim), victim_bytes);
    const struct stat after = status_of(victim);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    const struct stat now = status_of(at);
    if (c.fifo && std::string(c.store) == "state.json") {
      // A store that cannot be read is left as it is, and the session saves beside it.
      EXPECT_TRUE(S_ISFIFO(now.st_mode));
      bool saved_beside = false;
      for (const fs::directory_entry& entry : fs::directory_iterator(ready)) {
        saved_beside |= entry.path().filename().string().rfind("state.json.saved-", 0) == 0;
      }
      EXPECT_TRUE(saved_beside);
      continue;
    }
    EXPECT_TRUE(S_ISREG(now.st_mode));
    EXPECT_EQ(now.st_nlink, 1u) << "written through the second name";
    EXPECT_NE(now.st_ino, before.st_ino);
  }
}

// A note of the send record counts only for the very file it was written for: sheet 1 of a nest
// noted sent when the program was killed, and before the next start another file of the same name
// and bytes put in its place, or the file rewritten in place with other bytes of the same size (the
// same inode and size; a new printer file may also come to take the old one's inode), is sent as one
// the printer never had.
TEST_F(TcpSendStoredFiles, ANoteForAnotherFileIsNotBelieved) {
  struct Case {
    const char* what;
    bool in_place;
  };
  for (const Case& c : {Case{"another file in its place", false}, Case{"rewritten in place", true}}) {
    SCOPED_TRACE(c.what);
    fs::remove_all(config);
    const Strings bytes = {sheet_bytes(51), sheet_bytes(52)};
    std::string nest;
    {
      PrinterPort first_port;
      first_port.hold_at(sheet_size(), 0);
      Program first(first_port.port(), true);
      nest = register_output(first, files, "banner", bytes);
      first.service->hooks().queue_tcp_output_send(*first.service, {nest}, true);
      first.service->hooks().start_next_queued_rip_output_send(*first.service);
      ASSERT_TRUE(first.poll_until([&] {
        return qelvo_test::read_all(config / "QELVO" / "runtime_perf_telemetry.log")
                   .find("file=1 files=2 stage=half_close_ok") != std::string::npos;
      }));
      copy_what_a_kill_leaves(first);
    }
    const fs::path sheet_1 = killed / "QELVO" / "ready_rip_outputs" / "ripout_1" / "banner_1.prn";
    ASSERT_TRUE(fs::exists(sheet_1));
    std::string now_there = bytes[0];
    if (c.in_place) {
      const struct stat noted = status_of(sheet_1);
      const fs::file_time_type written = fs::last_write_time(sheet_1);
      now_there = sheet_bytes(53);
      ASSERT_EQ(now_there.size(), bytes[0].size());
      write(sheet_1, now_there);
      // Written a second later than the file the note was for, whatever the clock's grain.
      fs::last_write_time(sheet_1, written + std::chrono::seconds(1));
      const struct stat rewritten = status_of(sheet_1);
      ASSERT_EQ(rewritten.st_ino, noted.st_ino);
      ASSERT_EQ(rewritten.st_size, noted.st_size);
    } else {
      fs::remove(sheet_1);
      write(sheet_1, now_there);
    }

    PrinterPort port;
    std::unique_ptr<Program> later = start_again(port.port(), true);
    ASSERT_TRUE(later->idle());
    EXPECT_TRUE(later->log_with("reached the printer whole").empty());
    ASSERT_EQ(port.streams().size(), 2u);
    EXPECT_TRUE(port.streams()[0].bytes == now_there)
        << "sheet 1, never sent as far as the record of this file knows";
    EXPECT_TRUE(port.streams()[1].bytes == bytes[1]);
    EXPECT_EQ(later->row(nest).state_text, "Sent");
  }
}

// A send that only the send record knows of: the state.json that held it never reached the disk
// (an older one lies there), and the program was killed in sheet 2 of 3 of an automatic send. The
// start takes the send from the record: sheet 1 the printer has, sheet 2's cut is said and it is
// sent again whole, sheet 3 is sent.
TEST_F(TcpSendStoredFiles, ASendOnlyTheRecordKnowsIsNotDropped) {
  const Strings bytes = {sheet_bytes(61), sheet_bytes(62), sheet_bytes(63)};
  std::string nest;
  std::string held_back;
  {
    PrinterPort first_port;
    first_port.hold_at(1000000, 1);
    Program first(first_port.port(), true);
    nest = register_output(first, files, "banner", bytes);
    wait_for_rip_output_state_save(*first.service);
    held_back = qelvo_test::read_all(ready / "state.json");
    ASSERT_EQ(json::parse(held_back).at("tcp_sends").size(), 0u);
    first.service->hooks().queue_tcp_output_send(*first.service, {nest}, true);
    first.service->hooks().start_next_queued_rip_output_send(*first.service);
    ASSERT_TRUE(qelvo_test::wait_until([&] {
      const auto streams = first_port.streams();
      return streams.size() == 2 && streams[1].count >= 1000000 && progress_noted(config) >= 1000000;
    }));
    copy_what_a_kill_leaves(first);
  }
  write(killed / "QELVO" / "ready_rip_outputs" / "state.json", held_back);

  PrinterPort port;
  std::unique_ptr<Program> later = start_again(port.port(), true);
  ASSERT_TRUE(later->idle());
  const Strings sheets = later->sheets(nest);
  ASSERT_EQ(sheets.size(), 3u);
  const Strings cut = later->log_with("[WARN] The send of banner sheet 2 was cut at ");
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_NE(cut[0].find(" when QELVO closed: the printer may hold part of it. It is sent again whole."), std::string::npos)
      << cut[0];
  const std::vector<PortStream> streams = port.streams();
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_TRUE(streams[0].bytes == bytes[1]);
  EXPECT_TRUE(streams[1].bytes == bytes[2]);
  EXPECT_EQ(later->row(sheets[0]).state_text, "Sent");
  EXPECT_EQ(later->row(sheets[1]).state_text, "Sent again");
  EXPECT_EQ(later->row(sheets[2]).state_text, "Sent");
  EXPECT_EQ(later->row(nest).state_text, "Sent");
}

constexpr int kChildSkipped = 77;

// Writes into `path` until the disk holds not one byte more.
void fill_the_disk(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string block(65536, 'f');
  for (std::size_t size = block.size(); size > 0; size /= 2) {
    while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
    }
  }
  ::close(fd);
}

// A send whose state cannot be saved does not start, and the window says why: with the
// configuration disk full at Send (the configuration folder on a small tmpfs of the child's own;
// nothing reaches the printer; once room is made the same send goes).
TEST_F(TcpSendStoredFiles, ASendOnAFullConfigurationDiskDoesNotStartAndGoesOnceThereIsRoom) {
  const std::string sheet = qelvo_test::patterned_printer_file((home.path() / "scratch.prt").string(), 512, 64, 71);
  PrinterPort port;
  fs::create_directories(config);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!qelvo_test::mount_private_tmpfs(config, "2m")) std::_Exit(kChildSkipped);
    int failures = 0;
    const auto check = [&](bool ok, const std::string& what) {
      if (!ok) {
        std::fprintf(stderr, "unexpected: %s\n", what.c_str());
        ++failures;
      }
    };
    {
      Program p(port.port(), false);
      const std::string id = register_output(p, files, "card", {sheet});
      wait_for_rip_output_state_save(*p.service);
      fill_the_disk(config / "filler");
      p.callbacks.print_rip_outputs({id}, 0);
      check(p.idle(), "the send did not end");
      check(p.row(id).state_text == "Send failed", "row " + p.row(id).state_text);
      const std::string message = p.service->runtime_state.notice.message;
      check(message.rfind("TCP/IP output send failed for card (card_1.prn): the send does not start, as the RIP "
                          "outputs' state that holds it cannot be saved (",
                          0) == 0 &&
                message.find("No space left on device") != std::string::npos &&
                message.find("); make room on that disk and send it again") != std::string::npos,
            "notice " + message);
      check(port.streams().empty(), "a connection to the printer");
      fs::remove(config / "filler");
      p.callbacks.print_rip_outputs({id}, 0);
      check(p.idle(), "the send after room was made did not end");
      check(p.row(id).state_text == "Sent", "row after room was made " + p.row(id).state_text);
    }
    std::_Exit(failures == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kChildSkipped) GTEST_SKIP() << qelvo_test::kNoPrivateTmpfs;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(port.streams().size(), 1u);
  EXPECT_EQ(port.whole_copies_of(sheet), 1u);
}

// With a folder at the name of one of the two files a send saves before it starts (the send
// record, the RIP outputs' state) the send does not start, the window says why, and it goes once
// the name is free (the state's failed save alone keeps it from starting, the record being
// writable).
TEST_F(TcpSendStoredFiles, ASendWhoseStateCannotBeSavedDoesNotStart) {
  const std::string sheet = qelvo_test::patterned_printer_file((home.path() / "scratch.prt").string(), 512, 64, 71);
  struct Unsaved {
    const char* what;
    const char* file;
    const char* words;  // how the notice begins, after the output's name
  };
  for (const Unsaved& u : {Unsaved{"the send record not writable", "tcp_sends.json",
                                   "its send does not start, as it cannot be noted in the send record ("},
                           Unsaved{"only the RIP outputs' state not writable", "state.json",
                                   "the send does not start, as the RIP outputs' state that holds it cannot be "
                                   "saved ("}}) {
    SCOPED_TRACE(u.what);
    fs::remove_all(config);
    PrinterPort port;
    Program p(port.port(), false);
    const std::string id = register_output(p, files, "card", {sheet});
    // After the start's sweep of the ready-outputs folder, which would take the folder away.
    for (auto& task : p.service->rip_output_preview_store_tasks) {
      if (task.valid()) task.wait();
    }
    wait_for_rip_output_state_save(*p.service);
    fs::remove(ready / u.file);
    fs::create_directories(ready / u.file);
    p.callbacks.print_rip_outputs({id}, 0);
    ASSERT_TRUE(p.idle());
    EXPECT_EQ(p.row(id).state_text, "Send failed");
    const std::string message = p.service->runtime_state.notice.message;
    EXPECT_EQ(message.rfind(std::string("TCP/IP output send failed for card (card_1.prn): ") + u.words, 0), 0u)
        << message;
    EXPECT_NE(message.find("); see that it can be written there and send it again"), std::string::npos) << message;
    EXPECT_TRUE(port.streams().empty());
    fs::remove(ready / u.file);
    p.callbacks.print_rip_outputs({id}, 0);
    ASSERT_TRUE(p.idle());
    EXPECT_EQ(p.row(id).state_text, "Sent");
    EXPECT_EQ(port.whole_copies_of(sheet), 1u);
  }
}

}  // namespace
