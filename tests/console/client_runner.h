// Runs the real client binary against the scripted component and captures
// exactly what a user would see.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/processes.h"

struct ClientRun {
  std::string program;                    // the program run; default: the client, mailverify
  std::vector<std::string> args;          // after the program name
  std::optional<std::string> input;       // standard input; none: /dev/null
  std::string scenario;                   // the scripted component's script
  bool registered = true;                 // false: no class registered at all
  std::string server_path;                // registered server; default: the scripted one
  std::map<std::string, std::string> env; // on top of LC_ALL=C.UTF-8 and the registry
  int kill_after_ms = 0;                  // > 0: kill the client after this long
  // Runs the client on a pseudo-terminal and types input once the prompt
  // shows, as a person would; out is then the screen's bytes, echo included.
  // On Windows: on a console whose code pages are console_code_page, with
  // input typed into its input buffer; out is then the screen, one line per
  // row with trailing blanks cut.
  bool terminal = false;
  unsigned console_code_page = 437;
  // Standard input or output not open at all, as a careless parent leaves them.
  bool stdin_closed = false;
  bool stdout_closed = false;
  // Standard output on this file instead of the pipe (/dev/full: every write
  // fails); out then stays empty.
  std::string stdout_file;
  // > 0: stop reading standard output after this many bytes and close it, so
  // the client's next write meets a pipe with no reader.
  size_t hang_up_after = 0;
  // Runs the client through another program: wrapper, then the client and
  // its arguments (a shell that lowers a limit, valgrind). Also taken from
  // $VERIFY_CLIENT_WRAPPER, split at blanks, when this is empty.
  std::vector<std::string> wrapper;
  // Hands the client descriptor 9 open without close-on-exec, as a careless
  // parent might.
  bool stray_descriptor = false;
  // Windows only: the client is started as a user starts it at a command
  // prompt, by cmd.exe from the client's folder: `cmd /c "cd /d FOLDER &&
  // NAME ARGS"`, where NAME is the program as typed (with or without .exe).
  std::string prompt_name;
};

struct ClientResult {
  std::string out;     // every byte written to standard output
  int exit_code = -1;  // -1 when killed
  std::vector<std::string> record;  // the component's record, line by line
  int server_pid = 0;               // from the record's "pid N"
  std::string server_fds;           // from the record's "fds ...": open in the server
};

ClientResult RunClient(const ClientRun& run);

using testing_support::ProcessAlive;

// The path of a built program, from the build.
std::string ClientPath();
std::string ScriptedComponentPath();
