#pragma once
// Child processes with fixed argument lists. The program is found through
// PATH (posix_spawnp); nothing ever goes through a shell unless argv itself
// names one. No SIGCHLD disposition is changed by this module, so callers
// that wait for their own child (run_capture) keep working.
#include <string>
#include <vector>

#include "app/result.h"

namespace vantrove {

using Argv = std::vector<std::string>;

// Starts argv[0] with the given arguments; the child inherits standard input,
// output and error. The caller never waits: a detached reaper thread waits
// for exactly this child's pid, so finished children do not linger as
// zombies and no other waitpid in the process is disturbed. Returns the
// start error (strerror text) or success; fire-and-forget callers ignore it.
Status spawn_detached(const Argv& argv);

struct ChildOutput {
  bool exited = false;  // ended by a normal exit (not by a signal)
  int exit_code = -1;   // with exited
  int signal = 0;       // without exited: the terminating signal
  std::string out;      // standard output, as read
  std::string err;      // standard error, as read

  bool success() const { return exited && exit_code == 0; }
};

// Starts argv[0] with standard input on /dev/null, captures standard output
// and standard error, and waits for the child with no time limit. The error
// is the operating system's description of a failed start (strerror).
Result<ChildOutput> run_capture(const Argv& argv);

}  // namespace vantrove
