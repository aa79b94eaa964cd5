#pragma once

// What the window thread is doing, named for the line that reports a stall of it. The window
// thread opens a scope around each piece of work worth naming (an event's delivery, a command,
// the snapshot and its apply, the preview's paint). A scope that lasts kWindowActivityNoteMs or
// more is noted when it ends (the deepest such scope wins over the scopes around it); the stall
// monitor takes the note when it sees the thread late. Scopes opened on any other thread cost a
// comparison and note nothing.

#include <cstdint>
#include <string>

namespace ryn {

// The window thread must answer within this: a longer stall is reported.
inline constexpr std::int64_t kWindowStallMs = 200;
// Scopes this long are noted: a stall of kWindowStallMs seen by a heartbeat of a few tens of
// milliseconds holds at least one of them, or a run of shorter ones between two beats.
inline constexpr std::int64_t kWindowActivityNoteMs = kWindowStallMs / 2;

// Makes the calling thread the one whose scopes are noted (the stall monitor's, at its start).
void set_window_activity_thread();

class WindowActivity {
 public:
  // `what` and `detail` live as long as the program (literals, meta-object names); detail may
  // be null. Neither may hold blanks (the telemetry line is split at blanks).
  explicit WindowActivity(const char* what, const char* detail = nullptr) noexcept;
  // An event's delivery: its type, named by `code_name` only if the scope is noted (null or an
  // unknown code gives the number), and the receiving object's class.
  WindowActivity(const char* what, int code, const char* (*code_name)(int),
                 const char* object) noexcept;
  ~WindowActivity();
  WindowActivity(const WindowActivity&) = delete;
  WindowActivity& operator=(const WindowActivity&) = delete;

 private:
  bool open_ = false;
};

struct WindowActivityNote {
  // The scope and those around it, outermost first, joined by ">" ("what:detail" each); empty
  // when no scope was noted.
  std::string doing;
  std::int64_t ms = 0;
};

// The note taken since the last call (then forgotten); when none, the scopes open now that
// were opened `open_for_ms` or more ago (a nested event loop runs inside them; the ones opened
// since are the caller's own), with ms 0. Window thread.
WindowActivityNote take_window_activity_note(std::int64_t open_for_ms);

}  // namespace ryn
