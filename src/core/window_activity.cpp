#include "core/window_activity.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace ryn {

namespace {

using Clock = std::chrono::steady_clock;

struct Frame {
  const char* what = nullptr;
  const char* detail = nullptr;
  int code = 0;
  const char* (*code_name)(int) = nullptr;
  const char* object = nullptr;
  Clock::time_point start;
};

// Deep enough for an event delivered inside a command inside an event; deeper scopes are not
// kept (their time still counts in the scopes around them).
constexpr int kMaxDepth = 24;

std::atomic<std::thread::id> window_thread{};

// Touched only on the window thread.
Frame frames[kMaxDepth];
int depth = 0;
WindowActivityNote note;
int note_depth = -1;
Clock::time_point note_end;

bool on_window_thread() {
  return std::this_thread::get_id() == window_thread.load(std::memory_order_relaxed);
}

std::string path_to(int last) {
  std::string path;
  for (int i = 0; i <= last; ++i) {
    if (!path.empty()) path += '>';
    const Frame& frame = frames[i];
    path += frame.what;
    if (frame.detail != nullptr) {
      path += ':';
      path += frame.detail;
    }
    if (frame.code_name != nullptr) {
      const char* name = frame.code_name(frame.code);
      path += ':';
      path += name != nullptr ? std::string(name) : std::to_string(frame.code);
    }
    if (frame.object != nullptr) {
      path += ':';
      path += frame.object;
    }
  }
  return path;
}

}  // namespace

void set_window_activity_thread() {
  window_thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

WindowActivity::WindowActivity(const char* what, const char* detail) noexcept {
  if (!on_window_thread() || depth >= kMaxDepth) return;
  frames[depth] = Frame{what, detail, 0, nullptr, nullptr, Clock::now()};
  ++depth;
  open_ = true;
}

WindowActivity::WindowActivity(const char* what, int code, const char* (*code_name)(int),
                               const char* object) noexcept {
  if (!on_window_thread() || depth >= kMaxDepth) return;
  frames[depth] = Frame{what, nullptr, code, code_name, object, Clock::now()};
  ++depth;
  open_ = true;
}

WindowActivity::~WindowActivity() {
  if (!open_) return;
  const int at = depth - 1;
  const Clock::time_point end = Clock::now();
  const std::int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(end - frames[at].start).count();
  // A noted scope deeper than this one that ended inside it says more about where the time
  // went; a slower sibling noted before it stays.
  const bool inner_noted = note_depth > at && note_end >= frames[at].start;
  if (ms >= kWindowActivityNoteMs && !inner_noted && ms > note.ms) {
    try {
      note.doing = path_to(at);
      note.ms = ms;
      note_depth = at;
      note_end = end;
    } catch (...) {
      // Out of memory: the stall line goes without its name.
    }
  }
  depth = at;
}

WindowActivityNote take_window_activity_note(std::int64_t open_for_ms) {
  WindowActivityNote taken;
  if (!note.doing.empty()) {
    taken = std::move(note);
  } else {
    const Clock::time_point opened_by = Clock::now() - std::chrono::milliseconds(open_for_ms);
    int open = 0;
    while (open < depth && frames[open].start <= opened_by) ++open;
    if (open > 0) taken.doing = path_to(open - 1);
  }
  note = WindowActivityNote{};
  note_depth = -1;
  return taken;
}

}  // namespace ryn
