#pragma once

// Starting a program that outlives its starter: posix_spawn with an argv vector (never a
// shell), in a session of its own so that nothing the starter's group receives reaches it, and
// not waited for (the starter is meant to end soon after; until then the ended child stays a
// zombie). Used where one program hands over to another and exits.

#include <string>
#include <vector>

namespace ryn {

struct DetachedStartRequest {
  std::string executable;              // path of the program (no PATH search)
  std::vector<std::string> arguments;  // after the program name
  std::string working_directory;       // empty: the caller's
};

// True once the program is started. Messages: "Process executable path is empty.",
// "posix_spawn failed." followed by a blank and the system's text.
bool start_detached_process(const DetachedStartRequest& request, std::string* error);

}  // namespace ryn
