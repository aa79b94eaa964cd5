#include "core/detached_start.h"

#include <spawn.h>
#include <unistd.h>

#include "core/platform_paths.h"

extern char** environ;

namespace ryn {

namespace {

void set_error(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

}  // namespace

bool start_detached_process(const DetachedStartRequest& request, std::string* error) {
  if (request.executable.empty()) {
    set_error(error, "Process executable path is empty.");
    return false;
  }
  std::vector<std::string> texts;
  texts.reserve(request.arguments.size() + 1);
  texts.push_back(request.executable);
  texts.insert(texts.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_init(&actions);
  // A session of its own: the starter's terminal and process group signals stay with it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  if (!request.working_directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, request.working_directory.c_str());
  }
  pid_t pid = -1;
  const int rc =
      ::posix_spawn(&pid, request.executable.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    set_error(error, "posix_spawn failed. " + system_error_text(rc));
    return false;
  }
  return true;
}

}  // namespace ryn
