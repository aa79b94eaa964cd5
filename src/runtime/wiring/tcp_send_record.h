#pragma once

// What reached the printer's port of each printer file a TCP/IP send began, kept on disk so that a
// start after any end - a kill included - tells the truth about each sheet. The rows of the RIP
// outputs (state.json) learn of a send only when the window thread takes its completion, and that
// save goes out on a writer thread; a process killed in between came back with rows "Sending"
// for sheets the printer had whole, and with no word of a stream it had cut. So the send task
// itself writes here, in the ready-outputs folder: when it begins a file, and when the file ends -
// sent (every byte in the socket and the file checked, written before the connection's normal
// end, so a printer never has as a finished job a file that is not noted sent), unconfirmed
// (every byte went and the printer reset the connection before acknowledging the last: it may
// hold the file whole), cut (the connection reset with part of the file at the printer) or unsent
// (it ended before any byte). Both are forced to the disk before the send goes on; a file's sent
// note, which the connection's normal end follows at once, is forced but for its folder, which is
// forced right after that end (a kill then leaves the new note, and only a machine that stops in
// that moment could lose it). While a file goes, the bytes the printer acknowledged are noted in a
// small file of their own after every chunk and as they grow (one write at a fixed place, no
// flush: it outlives the process, whatever kills it), so the start can say how much of a cut file
// the printer may hold.
//
// One fact per printer file, the latest, tied to the very file it speaks of (its device, inode,
// size and modification time when it began, as the hot folder's record ties a job's files): a
// fact whose path now names another file, or none, is not believed. A start keeps the facts of
// the outputs it restored. A file whose begin cannot be noted is not sent (the send says why), and
// one whose sent note cannot be made keeps its last byte back; other notes that fail warn once.
// The record's files are opened as every stored file is (core/json_file_io.h): never through a
// link, never waiting on a FIFO, only a regular file whose one name this is; anything else at the
// progress file's name is set aside. One mutex orders every change; only the send task writes
// while the program runs, the start reads and prunes before any send.
//
// The operator's Cancel of a file is on record before the send stops: the window's thread appends
// a line to a third small file (`path` + ".cancels", one write, no flush: it outlives the process,
// whatever kills it), before the send task hears of the cancel. A start takes a file so noted as
// cancelled whatever its fact says after (sending, cut by the program's end), and one never begun
// as not to be sent.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ryn::gui::runtime {

enum class TcpSendFileState {
  sending,      // begun, and no end noted: the process ended while the file went
  sent,         // every byte went, and the connection's normal end began
  unconfirmed,  // every byte went, and the printer reset the connection before acknowledging the last
  cut,          // the connection was reset with `bytes` of the file acknowledged by the printer
  unsent,       // it ended before any byte was in the socket
};

struct TcpSendFileFact {
  std::uint64_t number = 0;   // of its begin, unique within the record
  std::uint64_t request = 0;  // the send request it belongs to
  std::string output_id;      // the send's item: the top-level output
  std::string path;           // the printer file
  std::uint64_t size = 0;     // its bytes
  // The file it was written for, as lstat saw it at the begin.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modified_ns = 0;
  bool auto_send = false;     // the send was the automatic one after a RIP
  TcpSendFileState state = TcpSendFileState::sending;
  std::uint64_t bytes = 0;  // acknowledged by the printer at its end; while sending, at its last note
  std::string why;          // of a cut or unsent file: "cancelled", "closed" (the program's end), "failed"
};

class TcpSendRecord {
 public:
  // The record's file and the progress file beside it (`path` + ".progress"); off for an empty
  // path.
  explicit TcpSendRecord(std::string path);
  ~TcpSendRecord();
  TcpSendRecord(const TcpSendRecord&) = delete;
  TcpSendRecord& operator=(const TcpSendRecord&) = delete;

  // ready_rip_outputs_dir() / "tcp_sends.json"; empty when the folder is not known.
  static std::string default_path();

  // The facts on disk by printer file, each only while its path still names the file it was
  // written for; a file left sending has the bytes its progress noted last. A missing record has
  // none; an unreadable one none either (with a warning). Never throws.
  std::map<std::string, TcpSendFileFact> read();
  // Keeps the facts (and cancel notes) of these printer files only (the start, before any send).
  // Never throws.
  void keep_only(const std::set<std::string>& paths);
  // After read(): the operator cancelled printer file `path` of send request `request`.
  bool cancelled(std::uint64_t request, const std::string& path);

  // Window thread: the operator cancelled these printer files of send request `request`; on
  // record when this returns. Cheap (one append, no flush); warns once when it cannot be noted.
  void note_cancels(std::uint64_t request, const std::vector<std::string>& paths);

  // Send task. A file begins; returns its number, 0 when the record is off or the begin could not
  // be noted (then `failure` says why, in words; the file must not be sent).
  std::uint64_t begin(TcpSendFileFact fact, std::string& failure);
  // The bytes of file `number` the printer acknowledged so far. Cheap: one write at a fixed place.
  void progress(std::uint64_t number, std::uint64_t bytes);
  // File `number` ended; false when the note could not be written (the record warns once, and
  // `failure`, when given, says why).
  bool end(std::uint64_t number, TcpSendFileState state, std::uint64_t bytes, const std::string& why,
           std::string* failure = nullptr);
  // After the connection's normal end of a file noted sent: its note's folder forced to the disk.
  void settle();

 private:
  void load_locked();
  void load_cancels_locked();
  // The reason of a failure; empty when written.
  std::string write_locked(bool force_folder = true);
  void warn_locked(const std::string& reason);

  const std::string path_;
  std::mutex mutex_;
  bool loaded_ = false;
  bool warned_ = false;
  std::map<std::string, TcpSendFileFact> facts_;  // by path
  std::uint64_t last_number_ = 0;
  int progress_fd_ = -1;
  bool folder_unsettled_ = false;
  // The cancel notes: their own lock, so that the window's note never waits for a record write.
  std::mutex cancels_mutex_;
  int cancels_fd_ = -1;
  bool cancels_warned_ = false;
  // Read at the start (under mutex_): the cancelled files of each request.
  std::set<std::pair<std::uint64_t, std::string>> cancels_;
  bool cancels_loaded_ = false;
};

const char* tcp_send_file_state_name(TcpSendFileState state);

}  // namespace ryn::gui::runtime
