#pragma once

// Starting and ending the helper programs the fixtures run (Xvfb, the shadow server's script,
// xsetroot, the input recorder). Safe to call from multi-threaded test processes: children are
// made with posix_spawn, inherit no descriptors beyond stdio, and get default signal actions.

#include <chrono>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace peers {

using EnvironmentOverrides = std::vector<std::pair<std::string, std::string>>;

// Starts argv[0] (searched in PATH) with the caller's environment plus `env`. Standard output
// and error go to `outputFile` when given, else to the caller's. Throws std::runtime_error.
pid_t spawnProcess(const std::vector<std::string>& argv, const EnvironmentOverrides& env = {},
                   const std::string& outputFile = {});

// Runs a program to its end and returns its exit status (128 + signal when killed). A program
// still running after `timeout` is killed and std::runtime_error thrown.
int runProcess(const std::vector<std::string>& argv, const EnvironmentOverrides& env = {},
               std::chrono::milliseconds timeout = std::chrono::seconds(30),
               const std::string& outputFile = {});

// Ends a child: SIGTERM, then SIGKILL after `grace`; always reaps it.
void endProcess(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(3));

// True while the child has not exited (reaps it when it has).
bool processRunning(pid_t pid);

} // namespace peers
