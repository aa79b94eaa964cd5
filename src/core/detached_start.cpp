/*
 * Turns a start request into a SpawnPlan and hands it to spawn_process, whose non-zero return is
 * an error number that becomes the message text.
 */
#include "core/detached_start.h"

#include <sys/types.h>

#include "core/platform_paths.h"
#include "core/process_spawn.h"

namespace ryn {

namespace {

void set_error(std::string* error, std::string text) {
  // A null error means the caller wants no text.
  if (error != nullptr) *error = std::move(text);
}

}  // namespace

bool start_detached_process(const DetachedStartRequest& request, std::string* error) {
  if (request.executable.empty()) {
    set_error(error, "Process executable path is empty.");
    return false;
  }
  SpawnPlan plan;
  plan.executable = request.executable;
  // One extra slot for argv[0], which by convention names the program; the request's arguments
  // follow it.
  plan.argv.reserve(request.arguments.size() + 1);
  plan.argv.push_back(request.executable);
  plan.argv.insert(plan.argv.end(), request.arguments.begin(), request.arguments.end());
  plan.working_directory = request.working_directory;
  // A session of its own: the starter's terminal and process group signals stay with it.
  plan.group = SpawnPlan::Group::own_session;
  pid_t pid = -1;
  const int rc = spawn_process(plan, pid);
  if (rc != 0) {
    set_error(error, "posix_spawn failed. " + system_error_text(rc));
    return false;
  }
  return true;
}

}  // namespace ryn
